# The accessor cache of Hashes: the first read of a name a Hash has no
# method for goes through method_missing, which defines a reader on that
# one Hash; later reads call it directly. COUNT Hashes, all kept alive, are
# read once (first reads), then again (cached reads), then written through
# a new name (first writes). The line gives the simulation thread's CPU
# time per read (from /proc/thread-self/stat, so other load on the machine
# counts less) and the wall time. Run with bench/hash_accessors.sh.

COUNT = 200_000

# CPU time of this thread in ms (clock ticks of 10 ms).
def thread_cpu_ms
  fields = File.open("/proc/thread-self/stat") { |f| f.read }.split(") ", 2)[1].split(" ")
  (fields[11].to_i + fields[12].to_i) * 10.0
end

# [CPU µs per Hash, wall µs per Hash, failures]
def measure hashes
  failures = 0
  cpu = thread_cpu_ms
  t = Time.now
  i = 0
  while i < hashes.length
    begin
      yield hashes[i]
    rescue StandardError
      failures += 1
    end
    i += 1
  end
  wall = Time.now - t
  [(thread_cpu_ms - cpu) * 1000.0 / hashes.length, wall * 1_000_000.0 / hashes.length, failures]
end

def tick args
  return unless args.state.tick_count == 0
  hashes = Array.new(COUNT) { |i| { hp: i } }
  steps = [["first read", measure(hashes) { |h| h.hp }],
           ["cached read", measure(hashes) { |h| h.hp }],
           ["first write", measure(hashes) { |h| h.mp = 1 }]]
  text = steps.map { |name, (cpu, wall, failures)| format("%s %.2f µs (wall %.2f, %d failed)", name, cpu, wall, failures) }
  puts "hash_accessors bench: #{COUNT} Hashes; #{text.join(', ')} per Hash"
  $kex.request_quit
end
