# Writes log output onto a logs/ folder that the test has put on a small,
# nearly full file system (a ballast file takes most of it): the engine log
# and logs/puts.txt run out of room in the middle of a line. Then the game
# deletes the ballast, logs some more, waits until its console has shown
# both failures (they come from the log's writer thread), says so, and
# quits. The test reads the files after the run. With data/quiet_after
# present, nothing more goes to logs/puts.txt after the ballast is gone, so
# only the last try at quit can write what it holds.

LINE_WIDTH = 1000

def numbered tag, n
  text = "#{tag} #{n} "
  text + "." * (LINE_WIDTH - text.length)
end

def console_showed? text
  lines = $kex.console.instance_variable_get(:@log) || []
  lines.any? { |line| line.include?(text) }
end

def tick args
  t = Kernel.tick_count
  $quiet_after = !$kex.ffi_file.read("data/quiet_after").nil? if $quiet_after.nil?
  if t < 30
    5.times { |i| puts numbered("before", t * 5 + i) }
  elsif t == 30
    $kex.ffi_file.delete "logs/ballast"
    log_warn "ballast deleted"
  elsif t < 40 && !$quiet_after
    5.times { |i| puts numbered("after", (t - 31) * 5 + i) }
  elsif !$reported
    engine = console_showed?("Failed to write log file 'logs/full-disk-logs.log'")
    copy = console_showed?("logs/puts.txt cannot be written")
    # A generous deadline: the writer thread may lag on a loaded machine.
    return unless (engine && copy) || t > 6_000
    $reported = true
    log_warn "console showed: engine log #{engine}, puts copy #{copy}"
    $kex.request_quit
  end
end
