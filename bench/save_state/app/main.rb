# Saving and loading a game state of about 1 MB: the state of a game with a
# few thousand entities (numbers, Strings, Symbols, nested Hashes and
# Arrays), a tile map and a message log. Each step runs RUNS times; the
# line gives the simulation thread's CPU time per run (from
# /proc/thread-self/stat, so other load on the machine does not count) and
# the median wall time. Run with bench/save_state.sh.

RUNS = 30
ENEMIES = 2900

def build_state
  state = KEX::OpenEntity.new
  state.tick_count = 12_345
  state.enemies = Array.new(ENEMIES) do |i|
    KEX::Entity.new_entity(:enemy, { x: i * 1.37, y: 720 - i * 0.29, hp: 100 - i % 37, name: "enemy #{i}",
                                     path: "sprites/enemy_#{i % 12}.png", tags: [:walker, :hostile],
                                     velocity: { dx: (i % 7) * 0.25, dy: -0.5 } })
  end
  state.tiles = Array.new(150) { |row| Array.new(150) { |col| (row * 31 + col * 17) % 9 } }
  state.log = Array.new(2000) { |i| "tick #{i * 60}: the player picked up item #{i % 40} (\"#{i}\")" }
  state.player = KEX::Entity.new_entity(:player, { x: 640.0, y: 360.0, inventory: Array.new(40) { |i| { id: i, count: i % 5 } } })
  state
end

# CPU time of this thread in ms (clock ticks of 10 ms).
def thread_cpu_ms
  fields = File.open("/proc/thread-self/stat") { |f| f.read }.split(") ", 2)[1].split(" ")
  (fields[11].to_i + fields[12].to_i) * 10.0
end

# [CPU ms per run, median wall ms]
def measure
  walls = []
  cpu = thread_cpu_ms
  RUNS.times do
    t = Time.now
    yield
    walls << (Time.now - t) * 1000.0
  end
  [(thread_cpu_ms - cpu) / RUNS, walls.sort[RUNS / 2]]
end

def tick args
  return unless args.state.tick_count == 0
  state = build_state
  text = $kex.serialize_state(state)
  value = KEX::Literal.parse(text)
  steps = [["save", measure { $kex.serialize_state(state) }],
           ["load", measure { $kex.deserialize_state(text) }],
           ["parse", measure { KEX::Literal.parse(text) }],
           ["rebuild", measure { KEX::Literal.rebuild(value) }]]
  puts format("save_state bench: %d bytes, %d entities; ", text.length, ENEMIES + 2) +
       steps.map { |name, (cpu, wall)| format("%s %.1f ms (wall %.1f)", name, cpu, wall) }.join(", ") +
       " per run, #{RUNS} runs"
  $kex.request_quit
end
