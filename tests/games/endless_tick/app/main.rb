# A tick that never returns: the engine must still end on a quit request.
# The log line is handed on only at the end of a tick, so it reaches the log
# file only if the engine writes out what it holds when it gives up.
def tick args
  if args.tick_count == 3
    $kex.log_info "entering an endless loop", "Game"
    $kex.write_file "looping.txt", "yes"
    loop { $spin = ($spin || 0) + 1 }
  end
end
