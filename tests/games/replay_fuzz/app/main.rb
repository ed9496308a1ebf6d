# Mutated replay files through the replay reader and player, one after
# another inside the running game: each must be refused, or replay until it
# completes (or until all its inputs are applied, when it would only idle
# on), while the replay's ticks and the game's tick go on. The mutations
# come from a fixed seed, so a run is repeatable; "fuzz_settings.txt" gives
# the number of mutants and the seed.

require "app/table.rb"

BASE_REPLAY = [
  "replay_version 3.0",
  "stopped_at 40",
  "seed 9",
  "recorded_at 2026-01-01 00:00:00 +0000",
  "[:key_down_raw, 100, 0, 0, 2, 1, 2]",
  "[:key_up_raw, 100, 0, 0, 2, 2, 2]",
  "[:key_down_raw, 1073741903, 0, 0, 2, 3, 3]",
  "[:mouse_move, 300, 200, 0, 2, 4, 4]",
  "[:mouse_button_pressed, 1, 0, 0, 1, 5, 5]",
  "[:mouse_button_up, 1, 0, 0, 1, 6, 5]",
  "[:mouse_wheel, 0, 1, 0, 3, 7, 6]",
  "[:finger_down, 1, 100, 200, 3, 8, 7]",
  "[:finger_move, 1, 110.5, 210, 3, 9, 8]",
  "[:finger_up, 1, 0, 0, 1, 10, 8]",
  "[:key_down_player_one, 15, 0, 0, 1, 11, 9]",
  "[:key_held_player_one, 15, 0, 0, 1, 12, 10]",
  "[:key_up_player_one, 15, 0, 0, 1, 13, 11]",
  "[:left_analog_x_player_1, 20000, 0, 0, 1, 14, 12]",
  "[:key_up_raw, 1073741903, 0, 0, 2, 15, 20]",
  "[:key_down_raw, 49, 1, 0, 2, 16, 21]",
  "[:key_up_raw, 49, 1, 0, 2, 17, 22]",
  "[:mouse_button_pressed, 3, 0, 0, 1, 18, 30]",
  "[:mouse_button_up, 3, 0, 0, 1, 19, 31]"
].freeze

NAMES = (KEX::Recording::REPLAY_INPUTS.keys + ["system", "eval", "__send__", "exit", "key_down_raw(1)", "",
                                                "instance_eval", "tick"]).freeze
NUMBERS = ["0", "-1", "1", "2", "5", "13", "27", "96", "97", "127", "255", "256", "1073741903", "2147483647",
           "2147483648", "-2147483648", "99999999999", "999999999999999", "1.5", "-0.5", "0.0", "1e5", "1.0e+300",
           "1.5e-7", "NaN", "Infinity", "", "-", "abc", "0x10", "1_000", " 7 ", "7.", ".5", "--1"].freeze
# A replay still running after this many ticks is stopped: the base file's
# inputs end in tick 31, and what a mutant puts later (a far stopped_at, an
# entry in a far tick) would only have it idle on for years.
IDLE_LIMIT = 240

# A 31-bit linear congruential generator: the game's own random numbers
# are the replays' business.
class FuzzRandom
  def initialize seed
    @state = seed % 2147483648
  end

  def below n
    @state = (@state * 1103515245 + 12345) % 2147483648
    (@state >> 8) % n
  end

  def pick list
    list[below(list.length)]
  end
end

def fields_of line
  line.start_with?("[") && line.end_with?("]") ? line[1..-2].split(", ") : nil
end

def entry_line fields
  "[" + fields.join(", ") + "]"
end

# One mutation of the file's lines, chosen by the generator.
def mutate lines, r
  lines = [""] if lines.empty?
  i = r.below(lines.length)
  line = lines[i]
  fields = fields_of line
  case r.below(16)
  when 0 # a byte replaced, any byte
    unless line.empty?
      at = r.below(line.bytesize)
      bytes = line.bytes
      bytes[at] = r.below(256)
      lines[i] = bytes.pack("C*")
    end
  when 1 # a printable character inserted
    at = r.below(line.length + 1)
    lines[i] = line[0, at] + (32 + r.below(95)).chr + line[at..-1].to_s
  when 2 # a character removed
    at = r.below([line.length, 1].max)
    lines[i] = line[0, at].to_s + line[(at + 1)..-1].to_s
  when 3 then lines.insert(i, line)
  when 4 then lines.delete_at(i) if lines.length > 1
  when 5
    j = r.below(lines.length)
    lines[i], lines[j] = lines[j], lines[i]
  when 6, 7 # a value replaced by an odd number, or by a small one (most
    # key codes below 256 have no name)
    if fields && fields.length > 1
      fields[1 + r.below(fields.length - 1)] = r.below(2) == 0 ? r.pick(NUMBERS) : r.below(300).to_s
      lines[i] = entry_line fields
    end
  when 8, 9 # another input's name, or none at all
    if fields
      fields[0] = ":" + r.pick(NAMES)
      lines[i] = entry_line fields
    end
  when 10 # another tick
    if fields && fields.length == 7
      fields[6] = r.below(50).to_s
      lines[i] = entry_line fields
    end
  when 11 # another value count
    if fields && fields.length == 7
      fields[4] = r.below(5).to_s
      lines[i] = entry_line fields
    end
  when 12 # an entry of a random input with plausible values
    values = Array.new(3) { r.below(4) == 0 ? r.pick(NUMBERS) : (r.below(600) - 100).to_s }
    name = r.below(4) == 0 ? r.pick(NAMES) : r.pick(KEX::Recording::REPLAY_INPUTS.keys)
    count = (KEX::Recording::REPLAY_INPUTS[name] || [0]).length
    lines.insert([4 + r.below([lines.length - 3, 1].max), lines.length].min,
                 entry_line([":" + name] + values + [count.to_s, (100 + r.below(50)).to_s, r.below(45).to_s]))
  when 13 # a header changed
    lines[1] = "stopped_at " + r.pick(["0", "1", "3", "39", "41", "100000", "-1", "x", "2147483647"])
  when 14 then lines[0] = r.pick(["replay_version 2.0", "replay_version 3.1", "replay_version", " replay_version 3.0 "])
  when 15 # cut short
    text = lines.join("\n")
    return text[0, r.below(text.length + 1)].split("\n")
  end
  lines
end

def mutant r
  lines = BASE_REPLAY.dup
  (1 + r.below(4)).times { lines = mutate(lines, r) }
  lines.join("\n") + "\n"
end

def settings
  text = $kex.read_file("fuzz_settings.txt") || ""
  words = text.split
  { mutants: (words[1] || "100").to_i, seed: (words[3] || "1").to_i }
end

def fail_fuzz what
  f = $fuzz
  check "mutant #{f[:index]}: #{what}; the file:\n#{(f[:text] || "")[0, 3000]}", true, false
  f[:done] = true
  report_results
end

# An exception the engine reports from the tick pauses the game: a
# mutant that makes one has wedged it.
def watch_tick_exceptions
  return if $fuzz_watching
  $fuzz_watching = true
  class << $kex
    alias_method :__fuzz_original_report__, :__report_tick_exception__
    def __report_tick_exception__ e
      __fuzz_original_report__ e
      fail_fuzz "the tick raised #{e.class}: #{e.message.to_s[0, 500]}" unless $fuzz[:done]
    end
  end
end

def start_next_mutant f
  f[:index] += 1
  f[:text] = mutant f[:random]
  $kex.write_file "fuzz_replay.txt", f[:text]
  started = begin
              $replay.start "fuzz_replay.txt"
            rescue Exception => e
              return fail_fuzz "starting it raised #{e.class}: #{e.message.to_s[0, 500]}"
            end
  if $recording.is_replaying?
    return fail_fuzz "started, but the start answered #{started.inspect}" unless started == true
    data = $replay_data
    f[:active] = true
    f[:replay_tick] = $recording.tick_count
  else
    return fail_fuzz "not started, but the start answered #{started.inspect}" if started
    f[:outcomes][:refused] += 1
    check "mutant #{f[:index]} refused", true, $replay_data.nil?
  end
end

def follow_replay f
  unless $recording.is_replaying?
    f[:active] = false
    f[:outcomes][:completed] += 1
    check "mutant #{f[:index]} completed", [nil, false], [$replay_data, $recording.is_replaying?]
    return true
  end
  now = $recording.tick_count
  return fail_fuzz "the replay's tick stayed at #{now}" unless now > f[:replay_tick]
  f[:replay_tick] = now
  if now >= IDLE_LIMIT
    $replay.stop
    f[:active] = false
    f[:outcomes][:stopped] += 1
    check "mutant #{f[:index]} ran on past its inputs and was stopped", false, $recording.is_replaying?
    return true
  end
  false
end

def tick args
  watch_tick_exceptions
  f = ($fuzz ||= begin
                   s = settings
                   $kex.console.disable
                   { index: 0, count: s[:mutants], random: FuzzRandom.new(s[:seed]), outcomes: Hash.new(0) }
                 end)
  return if f[:done]
  # Whatever the replay feeds in, the game reads it like any game.
  inputs = args.inputs
  args.state.seen ||= 0
  args.state.seen += inputs.keyboard.key_down.truthy_keys.length + inputs.touch.length
  args.state.seen += 1 if inputs.mouse.click
  args.outputs.solids << { x: inputs.mouse.x, y: inputs.mouse.y, w: 10, h: 10, r: 200 }

  return if f[:active] && !follow_replay(f)
  return if f[:done]
  if f[:index] >= f[:count]
    outcomes = f[:outcomes]
    puts "fuzz outcomes: #{outcomes[:refused]} refused, #{outcomes[:completed]} completed, " \
         "#{outcomes[:stopped]} stopped once past their inputs"
    check "every mutant ended", f[:count], outcomes[:refused] + outcomes[:completed] + outcomes[:stopped]
    check "many mutants were replayed", true, outcomes[:completed] + outcomes[:stopped] >= f[:count] / 5
    check "many were refused", true, outcomes[:refused] >= f[:count] / 10
    f[:done] = true
    report_results
    return
  end
  start_next_mutant f
end
