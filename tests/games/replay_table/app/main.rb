# Recording and replay as a table inside the engine: the file a recording
# writes, what a replay calls and when, the errors of use, hostile replay
# files, version 2 files, and what both starts clear. The recorder's ticks
# are driven by hand (tick and stage_replay_values, as the runtime's
# before-tick step calls them), so one game tick runs the whole table.

require "app/table.rb"

SDLK_A = 97

# The receivers a replay calls, watched: each call's name and arguments.
WATCHED = [:key_down_raw, :key_up_raw, :mouse_move, :mouse_button_pressed, :mouse_wheel, :finger_down,
           :finger_move, :finger_up, :key_down_player_three, :left_analog_x_player_1].freeze

def watch_receivers
  $calls = []
  WATCHED.each do |name|
    $kex.singleton_class.send :alias_method, :"__watched_#{name}", name
    $kex.singleton_class.send(:define_method, name) do |*given|
      $calls << [name, *given]
      __send__ :"__watched_#{name}", *given
    end
  end
end

# What goes into the console's prompt, shown or not.
def watch_prompt
  $prompts = []
  console = $kex.console
  def console.set_command command, reason = nil
    $prompts << command
  end

  def console.set_command_silent command, reason = nil
    $prompts << [:silent, command]
  end
end

def rec
  $recording
end

def passes n
  n.times do
    rec.stage_replay_values
    rec.tick
  end
end

def reading path
  $kex.read_file path
end

def lines_of path
  (reading(path) || "").split("\n")
end

def replay_file entries, version: "3.0", stopped_at: 30, seed: 7
  head = ["replay_version #{version}", "stopped_at #{stopped_at}", "seed #{seed}", "recorded_at today"]
  (head + entries).join("\n") + "\n"
end

def fresh_model
  $kex.clear_input_model
  $calls.clear
  $prompts.clear
end

def recording_cases args
  fresh_model
  log = logged_texts { rec.start_recording }
  check "start without a seed only logs", [false, "$recording.start SEED_NUMBER"], [rec.is_recording?, $prompts.last]
  check "its message", true, log.any? { |t| t.include?("you must provide an integer value to\nseed random number") }

  rec.start_recording 42
  check "recording", [true, 0, 1, []], [rec.is_recording?, rec.tick_count, rec.global_input_order, rec.input_history]
  check "seeded", 42, $kex.seed
  log = logged_texts { rec.start_recording 43 }
  check "a second start only logs", [42, "$recording.cancel"], [rec.seed_number, $prompts.last]
  check "its message", true, log.any? { |t| t.include?("You are already recording") }
  log = logged_texts { $kex.set_rng 5 }
  check "the seed stays while recording", [42, true], [$kex.seed, log.any? { |t| t.include?("Attempting to set the RNG was ignored") }]

  passes 12
  $kex.key_down_raw SDLK_A, 0
  passes 288
  log = logged_texts { rec.stop_recording }
  check "stop without a file name only logs", [true, "$recording.stop 'replay.txt'"], [rec.is_recording?, $prompts.last]
  check "its message", true, log.any? { |t| t.include?("$recording.cancel") }
  log = logged_texts { rec.stop_recording "rec.txt" }
  lines = lines_of "rec.txt"
  check "five lines", 5, lines.length
  check "head", ["replay_version 3.0", "stopped_at 300", "seed 42"], lines[0, 3]
  check "time line", true, lines[3].to_s.start_with?("recorded_at 20")
  check "the press, in tick 12", "[:key_down_raw, 97, 0, 0, 2, 1, 12]", lines[4]
  check "last_replay.txt too", reading("rec.txt"), reading("last_replay.txt")
  check "stopped", [false, nil], [rec.is_recording?, rec.input_history]
  check "the prompt replays it", "$replay.start 'rec.txt'", $prompts.last
  check "saved message", true, log.any? { |t| t.include?("The recording has been saved successfully at rec.txt.") }
  check "not recording", true, logged_texts { rec.stop_recording "x.txt" }.any? { |t| t.include?("You are not currently recording") }
end

def replay_cases args
  fresh_model
  srand 42
  expected_draws = [rand(1000), rand(1000), rand(1000)]
  check "start", true, rec.start_replay("rec.txt")
  check "seeded from the file", [42, expected_draws], [$kex.seed, [rand(1000), rand(1000), rand(1000)]]
  check "replay data", [42, 300, [12]], [$replay_data[:seed], $replay_data[:stopped_at], $replay_data[:input_history].keys]
  log = logged_texts { $kex.set_rng 9 }
  check "set_rng warns while replaying", [42, true],
        [$kex.seed, log.any? { |t| t.include?("either in record or replay mode") }]
  passes 12
  check "nothing before tick 12", [], $calls
  $kex.key_down_raw 98, 0
  check "a live key press does nothing", [false, 0], [!!args.inputs.keyboard.key_down.b, $calls.length - 1]
  $calls.clear
  passes 1
  check "tick 12 calls key_down_raw with Integers and :replay", [[:key_down_raw, 97, 0, :replay]], $calls
  check "and it reached the model", true, args.inputs.keyboard.key_down.a.is_a?(Integer)
  passes 287
  check "still replaying at 299", true, rec.is_replaying?
  log = logged_texts { passes 1 }
  check "done at 300", [false, nil], [rec.is_replaying?, $replay_data]
  check "completion message", true,
        log.include?("Replay completed [rec.txt]. To rerun, bring up the Console and press enter.")
  check "enter reruns it", [:silent, "$replay.start 'rec.txt'"], $prompts.last
  log = logged_texts { rec.stop_replay }
  check "stop without a replay only logs", [true, "$replay.start 'replay.txt'"],
        [log.any? { |t| t.include?("No replay is currently running") }, $prompts.last]

  check "$replay.start without a name plays last_replay.txt", [true, "last_replay.txt"],
        [$replay.start, rec.replay_file_name]
  $replay.stop
  check "$replay.stop", false, rec.is_replaying?
  log = logged_texts { rec.start_replay nil }
  check "the recorder wants a name", [false, [:silent, "$replay.start 'replay.txt'"]], [rec.is_replaying?, $prompts.last]
  check "its message", true, log.any? { |t| t.include?("Please provide a file name") }
  check "a missing file", false, rec.start_replay("no_such_file.txt")
end

def controller_and_analog_cases args
  fresh_model
  rec.start_recording 3
  passes 2
  $kex.controller_key_down 3, 15
  $kex.left_analog_x_player_1 20000
  passes 1
  rec.stop_recording "pad.txt"
  check "player three's key", "[:key_down_player_three, 15, 0, 0, 1, 1, 2]", lines_of("pad.txt")[4]
  $calls.clear
  rec.start_replay "pad.txt"
  passes 3
  check "replays to player three", [[:key_down_player_three, 15, :replay], [:left_analog_x_player_1, 20000, :replay]],
        $calls
  check "player three's a", true, args.inputs.controller_three.key_down.a.is_a?(Integer)
  rec.stop_replay
end

# Wheel direction and finger positions need a third value: they replay as
# they were received.
def wheel_and_finger_cases args
  fresh_model
  rec.start_recording 5
  $kex.mouse_wheel 1, -2, true
  $kex.finger_down 2, 300, 400
  passes 1
  $kex.finger_move 2, 310.5, 410
  $kex.finger_up 2
  $kex.mouse_move 12, 34
  $kex.mouse_button_pressed 3
  passes 1
  rec.stop_recording "touch.txt"
  recorded = $calls.map { |c| c + [:replay] }
  $calls.clear
  rec.start_replay "touch.txt"
  passes 3
  check "replayed as received", recorded, $calls
  check "finger position", "[:finger_move, 2, 310.5, 410, 3, 3, 1]", lines_of("touch.txt")[6]
  rec.stop_replay
end

# A file a recording of the older format wrote: a finger's y where the
# count goes, finger_up with a count of 0, the wheel without direction.
def version_2_cases args
  fresh_model
  text = replay_file(["[:finger_down, 1, 100, 200, 1, 0]", "[:finger_up, 1, 0, 0, 2, 1]", "[:mouse_wheel, 0, 3, 2, 3, 0]",
                      "[:key_down_raw, 97, 0, 2, 4, 0]", "", "[:mouse_move, 5, 6, 2, 5, 1]"], version: "2.0")
  $kex.write_file "v2.txt", text
  check "a version 2 file starts", true, rec.start_replay("v2.txt")
  passes 2
  check "and replays, in order within each tick",
        [[:finger_down, 1, 100, 200, :replay], [:mouse_wheel, 0, 3, :replay], [:key_down_raw, 97, 0, :replay],
         [:finger_up, 1, :replay], [:mouse_move, 5, 6, :replay]], $calls
  rec.stop_replay
  $kex.write_file "v1.txt", replay_file([], version: "1.0")
  log = logged_texts { check "version 1.0 is refused", false, rec.start_replay("v1.txt") }
  check "incompatible", true, log.any? { |t| t.include?("The replay file v1.txt is not compatible with this version") }
end

HOSTILE = [
  ["unknown method", "[:explode, 1, 0, 0, 1, 2, 0]", "is not an input that recordings write"],
  ["system", "[:system, 0, 0, 0, 0, 2, 0]", ":system is not an input"],
  ["system with a command", "[:system(\"touch pwned\"), 0, 0, 0, 0, 2, 0]", "is not an input"],
  ["send", "[:__send__, 0, 0, 0, 0, 2, 0]", "is not an input"],
  ["no colon", "[key_down_raw, 97, 0, 0, 2, 2, 0]", "is not an input"],
  ["missing fields", "[:key_down_raw, 97, 0]", "has 7 fields, this one has 3"],
  ["too many fields", "[:key_down_raw, 97, 0, 0, 2, 2, 0, 9]", "this one has 8"],
  ["no closing bracket", "[:key_down_raw, 97, 0, 0, 2, 2, 0", "ends with ]"],
  ["non-numeric", "[:key_down_raw, abc, 0, 0, 2, 2, 0]", "abc is no number"],
  ["code for a number", "[:key_down_raw, `touch pwned`, 0, 0, 2, 2, 0]", "is no number"],
  ["huge number", "[:key_down_raw, 99999999999999999999, 0, 0, 2, 2, 0]", "is no number"],
  ["huge tick", "[:key_down_raw, 97, 0, 0, 2, 2, 4294967296]", "is no number"],
  ["huge float", "[:mouse_move, 1.0e+300, 0, 0, 2, 2, 0]", "is no number"],
  ["NaN", "[:mouse_move, NaN, 0, 0, 2, 2, 0]", "is no number"],
  ["negative tick", "[:key_down_raw, 97, 0, 0, 2, 2, -1]", "0 or more"],
  ["a Float key", "[:key_down_raw, 97.5, 0, 0, 2, 2, 0]", "must be a whole number"],
  ["wrong count", "[:key_down_raw, 97, 0, 0, 0, 2, 0]", "takes 2 values, the entry gives 0"],
  ["a slot without a key", "[:key_down_player_three, 5, 0, 0, 1, 2, 0]", "controller key slot"],
  ["NUL byte", "[:key_down_raw, 97\x00, 0, 0, 2, 2, 0]", "holds the byte 0"],
  ["binary bytes", "\xff\xfe\x80garbage", "holds the byte 255"],
  ["escape sequence", "\e[31m", "holds the byte 27"],
  ["garbage", "garbage", "no header line and no entry"],
  ["bad seed", "seed abc", "a seed line"],
  ["huge stopped_at", "stopped_at 99999999999999", "a stopped_at line"]
].freeze

# Each file starts with a valid entry in tick 0: a refusal comes before
# anything is replayed, and the game goes on untouched.
def hostile_cases args
  HOSTILE.each do |what, line, reason|
    fresh_model
    args.state.untouched = what
    tick_before = Kernel.tick_count
    $kex.write_file "hostile.txt", replay_file(["[:key_down_raw, 97, 0, 0, 2, 1, 0]", line])
    started = nil
    log = capture_log { started = $kex.start_replay "hostile.txt" }
    error = log.find { |entry| entry[2].include?("Replay data seems corrupt") }
    check "#{what}: refused", [false, false], [started, rec.is_replaying?]
    check "#{what}: says why", true, !error.nil? && error[2].include?(reason) && error[2].include?("line 6 of hostile.txt")
    check "#{what}: logged as an error", 4, error && error[1]
    passes 1
    check "#{what}: nothing replayed, nothing reset", [[], what, tick_before],
          [$calls, args.state.untouched, Kernel.tick_count]
  end
  check "no command ran", nil, $kex.stat_file("pwned")
  [["no stopped_at", "replay_version 3.0\nseed 1\n", "no stopped_at line"],
   ["no seed", "replay_version 3.0\nstopped_at 10\n", "no seed line"],
   ["empty", "", "not compatible"]].each do |what, text, reason|
    $kex.write_file "hostile.txt", text
    started = nil
    log = logged_texts { started = $kex.start_replay "hostile.txt" }
    check "#{what}: refused", [false, true], [started, log.any? { |t| t.include?(reason) }]
  end
  $kex.write_file "ok.txt", replay_file(["[:mouse_move, 100, 1.5, 0, 2, 1, 0]"])
  rec.start_replay "ok.txt"
  passes 1
  check "integers stay Integers, floats Floats", [[:mouse_move, 100, 1.5, :replay]], $calls
  check "as the receiver got them", [Integer, Float], [$calls[0][1].class, $calls[0][2].class]
  rec.stop_replay
end

# An entry the game refuses is reported once, with its line and why, and
# skipped: the replay and the game go on.
def refused_entry_cases args
  fresh_model
  text = replay_file(["[:key_down_raw, 1, 0, 0, 2, 1, 5]", "[:key_down_raw, 97, 0, 0, 2, 2, 5]",
                      "[:key_up_raw, 1, 0, 0, 2, 3, 6]"], stopped_at: 12)
  $kex.write_file "refused.txt", text
  check "a file with a key without a name starts", true, rec.start_replay("refused.txt")
  log = capture_log { passes 8 }
  errors = log.select { |entry| entry[1] == 4 }.map { |entry| entry[2] }
  check "the refused entries, each reported once", 2, errors.length
  check "with the line and why", true,
        errors[0].to_s.include?("Line 5 of the replay refused.txt could not be applied (NoMethodError: ") &&
          errors[0].include?("the property isn't available for raw_key 1")
  check "and that the replay goes on", true, errors[0].to_s.include?("It is skipped; the replay goes on.")
  check "the line of the second", true, errors[1].to_s.include?("Line 7 of the replay refused.txt")
  check "the entry beside it is applied", [[:key_down_raw, 1, 0, :replay], [:key_down_raw, 97, 0, :replay],
                                           [:key_up_raw, 1, 0, :replay]], $calls
  check "the replay's ticks go on", [true, 8], [rec.is_replaying?, rec.tick_count]
  log = logged_texts { passes 5 }
  check "and it completes", [false, true],
        [rec.is_replaying?, log.include?("Replay completed [refused.txt]. To rerun, bring up the Console and press enter.")]

  # A file full of them: the first ten are reported, then one line says
  # the rest go unreported.
  fresh_model
  entries = (1..30).map { |i| "[:key_down_raw, 1, 0, 0, 2, #{i}, 1]" }
  $kex.write_file "refused.txt", replay_file(entries, stopped_at: 3)
  rec.start_replay "refused.txt"
  log = capture_log { passes 4 }
  errors = log.select { |entry| entry[1] == 4 }.map { |entry| entry[2] }
  check "at most ten reports", 10, errors.length
  check "the last says so", true, errors.last.to_s.include?("skipped without a report")
  check "and the replay completed", false, rec.is_replaying?
end

# A call that raises is not recorded: the file stays readable and replays.
def raising_call_cases args
  fresh_model
  rec.start_recording 4
  passes 1
  check "a slot without a key raises", KeyError, (raised { $kex.controller_key_down 1, 7 } || [])[0]
  check "a key without a place raises", true, !raised { $kex.key_down_raw 1, 0 }.nil?
  $kex.key_down_raw SDLK_A, 0
  passes 1
  check "only the accepted call is recorded", [[:key_down_raw, 97, 0, 0, 2, 1, 1]], rec.input_history
  rec.stop_recording "raised.txt"
  check "the file replays", true, rec.start_replay("raised.txt")
  rec.stop_replay
end

def clearing_cases args
  inputs = args.inputs
  [["recording", -> { rec.start_recording 8 }, -> { rec.cancel }],
   ["replay", -> { rec.start_replay "ok.txt" }, -> { rec.stop_replay }]].each do |what, start, stop|
    fresh_model
    $kex.key_down_raw SDLK_A, 0
    $kex.next_keyboard_inputs_after_tick
    $kex.mouse_move 300, 300
    $kex.mouse_button_pressed 1
    $kex.left_analog_x_player_1 20000
    $kex.finger_down 1, 10, 10
    start.call
    check "#{what} starts from a clear model", [false, 0, 0, 0, 0, {}],
          [!!inputs.keyboard.key_held.a, inputs.mouse.x, inputs.mouse.y, inputs.mouse.button_bits,
           inputs.controller_one.left_analog_x_raw, inputs.touch]
    stop.call
  end
  fresh_model
  $kex.left_analog_x_player_1 20000
  rec.start_recording 8
  $kex.left_analog_x_player_1 20000
  check "the remembered stick value is forgotten", [[:left_analog_x_player_1, 20000, 0, 0, 1, 1, 0]],
        rec.input_history
  rec.cancel
end

def use_cases args
  fresh_model
  rec.start_recording 9
  log = logged_texts { check "no replay during a recording", false, rec.start_replay("ok.txt") }
  check "its message", true, log.any? { |t| t.include?("You are currently recording") }
  log = logged_texts { check "a path outside the game is refused", false, rec.stop_recording("../outside.txt") }
  check "and the recording goes on", [true, true], [rec.is_recording?, log.any? { |t| t.include?("could not be saved") }]
  before = reading "last_replay.txt"
  $kex.quit!
  check "quitting without --record saves nothing", [true, before], [rec.is_recording?, reading("last_replay.txt")]
  rec.stop_recording "it's.txt"
  check "a name with a quote stays a String in the prompt", "$replay.start 'it\\'s.txt'", $prompts.last
  rec.start_recording 9
  rec.cancel
  check "cancelled", false, rec.is_recording?
  log = logged_texts { rec.start_replay "ok.txt"; rec.start_recording 1 }
  check "no recording during a replay", [false, true],
        [rec.is_recording?, log.any? { |t| t.include?("You are currently replaying a recording") }]
  rec.stop_replay
end

def replay_mouse_cases args
  fresh_model
  rec.start_replay "ok.txt"
  mouse = args.inputs.mouse
  borders = args.outputs.borders
  borders.clear
  with_tick_count(50) do
    mouse.x = 100
    mouse.y = 200
    mouse.click = KEX::MousePoint.new 100, 200
    $kex.render_replay_mouse
  end
  mouse.click = nil
  check "the pointer", [[95, 195, 10, 10], [94, 194, 12, 12, 255, 255, 255]], borders.to_a[0, 2]
  borders.clear
  with_tick_count(56) { $kex.render_replay_mouse }
  grown = borders.to_a[2, 2].map { |box| box.map { |v| v.is_a?(Float) ? (v * 1000).round / 1000.0 : v } }
  check "the click grows", [[90.0, 190.0, 20.0, 20.0, 0, 0, 0, 127.5], [89.5, 189.5, 21.0, 21.0, 255, 255, 255, 127.5]],
        grown
  borders.clear
  with_tick_count(63) { $kex.render_replay_mouse }
  check "and is forgotten after 0.2 seconds", 2, borders.length
  rec.stop_replay
  borders.clear
  $kex.render_replay_mouse
  check "nothing without a replay", 0, borders.length
end

# Engine-internal draws never move the game's random sequence.
def randomness_cases args
  srand 11
  first = rand(100000)
  srand 11
  KEX::Runtime::HTTPRequest.new $kex, "127.0.0.1", "GET", "/", {}, "", nil
  check "a request id draws from the engine's own generator", first, rand(100000)
end

def tick args
  return if args.tick_count < 1
  run_table_once(backtrace: true) do
    watch_receivers
    watch_prompt
    recording_cases args
    replay_cases args
    controller_and_analog_cases args
    wheel_and_finger_cases args
    version_2_cases args
    hostile_cases args
    refused_entry_cases args
    raising_call_cases args
    clearing_cases args
    use_cases args
    replay_mouse_cases args
    randomness_cases args
  end
end
