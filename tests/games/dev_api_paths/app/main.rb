# Paths that the development routes and the game's own file services must
# refuse: serves the development API on the port the test chose (cvar
# test.port) and, once an eval sets $deep_write to a path, writes that
# path from its own tick without a rescue, so the refusal is reported as
# the game's exception at the line below.
unless $registered
  $registered = true
  $kex.ffi_misc.cvar_register "test.port", "the port the development server listens on", "int", "0"
end

def boot args
  $kex.start_server! port: $kex.ffi_misc.cvar_get("test.port")
end

def tick args
  puts "ticking" if args.state.tick_count == 30
  path = $deep_write
  $deep_write = nil
  $kex.write_file path, "deep" if path # the game's own deep write
end
