# The development API's fixture: starts the server on the port the test
# chose (cvar test.port) and leaves every request to the development
# routes. The recorder and the replay shortcut are spies, so the control
# routes' calls can be read back with an eval.
VERSION_MARK = "v1"
puts "main loaded #{VERSION_MARK}"

unless $registered
  $registered = true
  $kex.ffi_misc.cvar_register "test.port", "the port the development server listens on", "int", "0"
end

class ControlSpy
  attr_reader :calls

  def initialize
    @calls = []
  end

  def start *values
    @calls << [:start, *values]
  end

  def stop *values
    @calls << [:stop, *values]
  end
end

def boot args
  $kex.start_server! port: $kex.ffi_misc.cvar_get("test.port")
  $recording = ControlSpy.new
  $replay = ControlSpy.new
  $resets = 0
end

def reset
  $resets += 1
end

def tick args
  args.outputs.labels << { x: 20, y: 700, text: "tick #{args.state.tick_count}" }
end
