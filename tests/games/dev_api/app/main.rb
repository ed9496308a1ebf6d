# The development API's fixture: starts the server on the port the test
# chose (cvar test.port; in production only with test.enable_in_prod) and
# leaves every request but "/game/hello" (and those that ask for the game,
# below) to the development routes. The recorder and the replay shortcut
# are spies, so the control routes' calls can be read back with an eval.
$version_mark = "v1"
puts "main loaded #{$version_mark}"

unless $registered
  $registered = true
  misc = $kex.ffi_misc
  misc.cvar_register "test.port", "the port the development server listens on", "int", "0"
  misc.cvar_register "test.enable_in_prod", "start the server in production too", "bool", "false"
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
  misc = $kex.ffi_misc
  $kex.start_server! port: misc.cvar_get("test.port"), enable_in_prod: misc.cvar_get("test.enable_in_prod")
  $recording = ControlSpy.new
  $replay = ControlSpy.new
  $resets = 0
end

def reset
  $resets += 1
end

# A request carrying "X-Game-Answers" is the game's whatever its path, the
# engine's own paths included.
def tick args
  args.inputs.http_requests.each do |request|
    if request.uri == "/game/hello"
      request.respond 200, "hello from the game", { "Content-Type" => "text/plain" }
    elsif request.header_value "X-Game-Answers"
      request.respond 200, "answered by the game", { "Content-Type" => "text/plain" }
    end
  end
  puts "ticking" if args.state.tick_count == 30
  args.outputs.labels << { x: 20, y: 700, text: "tick #{args.state.tick_count}" }
end
