# Fills the engine log with 2 MiB of lines (2048 lines of 1 KiB) and serves
# the development routes on the port the test chose (cvar test.port), so
# that GETs of /tarn/log/ each read a long log.
unless $registered
  $registered = true
  $kex.ffi_misc.cvar_register "test.port", "the port the development server listens on", "int", "0"
end

def boot args
  $kex.start_server! port: $kex.ffi_misc.cvar_get("test.port")
  line = "a long log line " + "-" * 1000
  2048.times { |i| $kex.ffi_misc.log "Game", 2, "#{i} #{line}" }
  $kex.ffi_misc.log "Game", 2, "the log is long"
end

def tick args
  args.outputs.labels << { x: 20, y: 700, text: "tick #{args.state.tick_count}" }
end
