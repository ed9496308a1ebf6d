# The input model as a table inside the engine: key names and characters,
# key sets, the keyboard's per-tick steps, mouse, touch, controller keys
# and sticks, the replay rule and what a recording is handed.

require "app/table.rb"

SDLK_LEFT = 0x40000050
SDLK_HOME = 0x4000004A
SDLK_LCTRL = 0x400000E0
SDLK_LSHIFT = 0x400000E1
SDLK_F1 = 0x4000003A

$recorded = []
$replaying = false
$replay_stopped = 0

def stub_runtime
  class << $kex
    def record_input_history name, v1, v2, count, clear_cache = false, v3 = nil
      $recorded << (v3.nil? ? [name, v1, v2, count] : [name, v1, v2, count, v3])
    end
  end
  rec = $kex.recording
  def rec.is_replaying?
    $replaying
  end

  def rec.is_recording?
    !$replaying
  end

  def rec.stop_replay message = "Replay has been stopped."
    $replay_stopped += 1
  end
end

def fresh_inputs
  $kex.clear_input_model
  inputs = $args.inputs
  inputs.clear
  inputs.keyboard.clear
  inputs.text.clear
  inputs.mouse.x = 0
  inputs.mouse.y = 0
  inputs.mouse.previous_x = 0
  inputs.mouse.previous_y = 0
  inputs.mouse.button_bits = 0
  $kex.reset_touch_count
  $recorded.clear
  $replaying = false
  inputs
end

def message_of
  yield
  "no error"
rescue Exception => e
  "#{e.class}: #{e.message}"
end

class Incomplete
  def key_down; end
  def up; end
end

def key_name_cases
  k = KEX::KeyboardKeys
  check "a", [:a], k.sdl_to_key(97, 0)
  check "shift 1", [:exclamation_point, :shift], k.sdl_to_key(49, 1)
  check "shift 1 char", "!", k.char_with_shift(49, 1)
  check "right shift a", [:a, :shift], k.sdl_to_key(97, 2)
  check "caps lock a char", "a", k.char_with_shift(97, 0x2000)
  check "caps lock a", [:a], k.sdl_to_key(97, 0x2000)
  check "shift and caps lock give no capital", "a", k.char_with_shift(97, 0x2001)
  check "left arrow", [:left], k.sdl_to_key(SDLK_LEFT, 0)
  check "home", [:home], k.sdl_to_key(SDLK_HOME, 0)
  check "left control", [:control_left, :control, :control], k.sdl_to_key(SDLK_LCTRL, 0x40)
  check "left shift", [:shift_left, :shift, :shift], k.sdl_to_key(SDLK_LSHIFT, 1)
  check "F1 has no name", nil, k.sdl_to_key(SDLK_F1, 0)
  check "negative symbol", nil, k.sdl_to_key(-5, 0)
  check "minus", [:hyphen, :minus], k.sdl_to_key(45, 0)
  check "hash", [:hash, :shift], k.sdl_to_key(51, 1)
  check "percent", [:percent_sign, :shift], k.sdl_to_key(53, 1)
  check "modifier order", [:s, :alt, :meta, :control, :shift], k.sdl_to_key(115, 0x100 | 0x800 | 0x80 | 0x1)
  check "enter", [:enter], k.sdl_to_key(13, 0)
  check "delete", [:delete], k.sdl_to_key(127, 0)
  check "space", [:space], k.sdl_to_key(32, 0)
  check "backtick with shift is tilde", [:tilde, :shift], k.sdl_to_key(96, 1)
  check "names are the caller's own", [:a], (k.sdl_to_key(97, 0) << :x; k.sdl_to_key(97, 0))
  check "own names leave the modifiers out", [:exclamation_point], k.sdl_to_own_key(49, 1)
  check "e acute is valid UTF-8", [195, 169], k.utf_8_char(233).bytes
  check "superscript two", "²", k.utf_8_char(178)
  check "section sign", "§", k.utf_8_char(167)
  check "ordinal indicator", "º", k.utf_8_char(186)
  check "ascii", "a", k.utf_8_char(97)
  check "symbols above 255 have no character", nil, k.char_with_shift(SDLK_LEFT, 1)
  check "capital rows", [:a], k.char_to_method("A")
  check "rows are copies", [:a], (k.char_to_method("A") << :x; k.char_to_method("A"))
  check "no row: the character", [:"é"], k.char_to_method("é", 233)
  check "no row and no character: the raw key", [5], k.char_to_method(nil, 5)
  check "table size", 93, k.char_to_method_hash.size
  check "character row", { char_or_raw_key: "A", char: "A", string_representation: "\"A\"" },
        k.method_to_key_hash[:a]
  check "raw key row", { char_or_raw_key: SDLK_HOME, raw_key: SDLK_HOME, string_representation: "raw_key == 1073741898" },
        k.method_to_key_hash[:home]
  check "space row is stripped", "\"\"", k.method_to_key_hash[:space][:string_representation]
end

def key_set_cases
  keys = KEX::KeyboardKeys.new
  with_tick_count(7) { keys.set [:a, :b] }
  check "set stores the tick count", [7, 7], [keys.a, keys.b]
  check "truthy keys", [:a, :b], keys.truthy_keys.sort
  keys.set [:c], false
  check "set with false", false, keys.c
  check "blank names are skipped", nil, (keys.set([" ", ""]); nil)
  check "bang read answers and clears", [7, false], [keys.a!, keys.a!]
  check "get", [[:b, 7], [:c, false]], keys.get([:b!, :c])
  check "get with a bang cleared", false, keys.b
  keys.set [:x, :y]
  check "all? true", true, keys.all?([:x, :y])
  check "all? false", false, keys.all?([:x, :z])
  check "any? with a bang clears", [true, false], [keys.any?([:z, :x!]), keys.x ? true : false]
  keys.clear_key :y!
  check "clear_key", false, keys.y
  keys.set [:left]
  check "left_right", -1, keys.left_right
  keys.clear
  check "clear", [], keys.truthy_keys
  keys.set [:hash]
  check "hash is a key", [:hash], keys.truthy_keys
  check "hash stays the object's hash", true, keys.hash.is_a?(Integer)
  check "hash read through the key set", true, keys.all?([:hash])
  keys.char = "a"
  keys.raw_key = 97
  check "char and raw key are no keys", [:hash], keys.truthy_keys
  check "unknown key", true, message_of { keys.zzz }.include?("There is no key on the keyboard called :zzz")
  check "unknown key suggests", true, message_of { keys.ente }.include?(":enter (")
  keys.raw_key = 233
  text = message_of { keys.set [:"é"] }
  check "set error", true, text.start_with?("NoMethodError: * ERROR:\nAttempted to set the a key")
  check "set error names the raw key", true, text.include?("available for raw_key 233 é.")
  check "all names", 99, keys.all.length
end

def keyboard_cases
  inputs = fresh_inputs
  kb = inputs.keyboard
  with_tick_count(4) { kb.key_held.set [:a] }
  check "left from a", 4, kb.left
  check "left_arrow ignores a", nil, kb.left_arrow
  check "directional vector", { x: -1, y: 0 }, kb.directional_vector
  with_tick_count(4) { kb.key_held.set [:w] }
  v = kb.directional_vector
  check "diagonal", [-0.707, 0.707], [(v[:x] * 1000).round / 1000.0, (v[:y] * 1000).round / 1000.0]
  check "angle", 135.0, kb.directional_angle.round(3)
  check "p", nil, kb.p
  check "missing method reads down or held", 4, kb.w
  check "key lists", { down: [], held: [:a, :w], down_or_held: [:a, :w], up: [] },
        kb.key.transform_values(&:sort)
  kb.clear
  check "no direction", nil, kb.directional_vector
  # ctrl_s: s went down while control is held from before.
  with_tick_count(5) { kb.key_held.set [:control] }
  with_tick_count(6) { kb.key_down.set [:s] }
  check "ctrl_s", 6, kb.ctrl_s
  kb.clear
  check "mixin needs the directional api", true,
        message_of { Incomplete.include KEX::DirectionalInputHelperMethods }
          .include?("- key_held: false\n- key_down: true\n- up: true\n- down: false")
end

def keyboard_receiver_cases
  inputs = fresh_inputs
  kb = inputs.keyboard
  with_tick_count(9) { $kex.key_down_raw 97, 0 }
  check "down", 9, kb.key_down.a
  check "down char", ["a", 97], [kb.key_down.char, kb.key_down.raw_key]
  check "recorded", [[:key_down_raw, 97, 0, 2]], $recorded
  with_tick_count(9) { $kex.next_keyboard_inputs_after_tick }
  check "held after the tick", [false, 9], [kb.key_down.a, kb.key_held.a]
  check "char lasts one tick", false, kb.key_down.char
  with_tick_count(10) { $kex.key_down_raw 97, 0, false }
  check "repeats add nothing", false, kb.key_down.a
  with_tick_count(11) { $kex.key_up_raw 97, 0 }
  check "up", 11, kb.key_up.a
  with_tick_count(12) { $kex.next_keyboard_inputs_before_tick }
  check "released before the tick", [false, false], [kb.key_down.a, kb.key_held.a]
  with_tick_count(12) { $kex.next_keyboard_inputs_after_tick }
  check "up cleared after the tick", false, kb.key_up.a

  # Let go and pressed again within one tick: the release and the new
  # press are both seen, and the key is held again from the next tick.
  inputs = fresh_inputs
  kb = inputs.keyboard
  with_tick_count(20) { $kex.key_down_raw 97, 0 }
  with_tick_count(20) { $kex.inputs_after_tick }
  with_tick_count(21) { $kex.key_up_raw 97, 0 }
  with_tick_count(21) { $kex.key_down_raw 97, 0 }
  with_tick_count(21) { $kex.next_keyboard_inputs_before_tick }
  check "released and pressed again in one tick", [21, 21, false], [kb.key_up.a, kb.key_down.a, kb.key_held.a]
  with_tick_count(21) { $kex.inputs_after_tick }
  check "held after that tick", [false, false, 21], [kb.key_up.a, kb.key_down.a, kb.key_held.a]
  # Let go, pressed and let go again: the press is seen with the first
  # release, the second release in the next tick.
  with_tick_count(22) { $kex.key_up_raw 97, 0 }
  with_tick_count(22) { $kex.key_down_raw 97, 0 }
  with_tick_count(22) { $kex.key_up_raw 97, 0 }
  with_tick_count(22) { $kex.next_keyboard_inputs_before_tick }
  check "released, pressed and released in one tick", [22, 22, false],
        [kb.key_up.a, kb.key_down.a, kb.key_held.a]
  with_tick_count(22) { $kex.inputs_after_tick }
  check "the second release in the next tick", [22, false, false], [kb.key_up.a, kb.key_down.a, kb.key_held.a]
  with_tick_count(23) { $kex.inputs_after_tick }

  # "!" released after shift: its own names go up, shift stays for its key.
  inputs = fresh_inputs
  kb = inputs.keyboard
  $kex.key_down_raw SDLK_LSHIFT, 1
  $kex.key_down_raw 49, 1
  check "shifted down", [:exclamation_point, :shift, :shift_left], kb.key_down.truthy_keys.sort
  $kex.next_keyboard_inputs_after_tick
  $kex.key_up_raw 97, 1
  check "another key's release leaves shift held", [:a], kb.key_up.truthy_keys
  $kex.key_up_raw 49, 0
  check "release after shift", [:a, :exclamation_point, :one], kb.key_up.truthy_keys.sort
  $kex.key_up_raw SDLK_LSHIFT, 0
  check "shift up", [:a, :exclamation_point, :one, :shift, :shift_left], kb.key_up.truthy_keys.sort
  $kex.next_keyboard_inputs_before_tick
  check "nothing stays held", [], kb.key_held.truthy_keys
  $kex.next_keyboard_inputs_after_tick

  inputs = fresh_inputs
  check "unknown key raises the set error", true,
        message_of { $kex.key_down_raw 233, 0 }.include?("property isn't available for raw_key 233")
  check "char of an unknown key", [195, 169], inputs.keyboard.key_down.char.bytes
  $kex.textinput "é"
  check "text", ["é"], inputs.text
  $kex.window_keyboard_focus_changed true
  check "keyboard focus", true, inputs.keyboard.has_focus
end

def mouse_cases
  inputs = fresh_inputs
  m = inputs.mouse
  with_tick_count(3) { $kex.mouse_move_relative 200, 100, 7, 7 }
  check "grid position", [200.0, 620.0], [m.x, m.y]
  check "relative from the previous position", [200.0, 620.0], [m.relative_x, m.relative_y]
  check "moved", [true, 3], [m.moved, m.moved_at]
  check "recorded before the conversion", [[:mouse_move, 200, 100, 2]], $recorded
  $kex.mouse_move 210, 90
  check "relative", [10.0, 10.0], [m.relative_x, m.relative_y]
  with_tick_count(3) do
    $kex.mouse_button_pressed 1
    $kex.mouse_button_pressed 3
  end
  check "two buttons, one click", [5, true, false, true], [m.button_bits, m.button_left, m.button_middle, m.button_right]
  check "click point", { x: 210.0, y: 630.0, created_at: 3, global_created_at: Kernel.global_tick_count }, m.click.to_hash
  check "down is the click", true, m.down.equal?(m.click)
  check "inputs.click", { x: 210.0, y: 630.0, w: 0, h: 0 }, inputs.click
  # The buttons were pressed in this tick: their release waits for the
  # next (taps have their own table).
  $kex.mouse_button_up 1
  check "a release in the tick of the press waits", [5, nil], [m.button_bits, m.up]
  $kex.apply_waiting_inputs
  check "up", [4, false, true, 210.0], [m.button_bits, m.button_left, m.button_right, m.up.x]
  check "inside rect", [true, false], [m.inside_rect?({ x: 200, y: 600, w: 20, h: 40 }), m.inside_rect?([0, 0, 10, 10])]
  check "inside circle", [true, false], [m.inside_circle?({ x: 215, y: 630 }, 6), m.inside_circle?({ x: 220, y: 630 }, 10)]
  check "intersect rect", true, m.intersect_rect?({ x: 200, y: 600, w: 20, h: 40 })
  check "point", { x: 210.0, y: 630.0, w: 0, h: 0 }, m.position
  with_global_tick_count(40) do
    with_tick_count(20) { $kex.mouse_wheel 0, 1 }
  end
  with_global_tick_count(41) do
    with_tick_count(21) { $kex.mouse_wheel 1, -3, true }
  end
  check "wheel adds up", { x: 1, y: -2, inverted: false, created_at: 21, global_created_at: 41 }, m.wheel
  click = m.click
  m.clear
  check "clear keeps the click as previous", [210.0, 3], [m.previous_click.x, m.previous_click.created_at]
  check "clear", [nil, nil, nil, nil, 0], [m.click, m.up, m.moved, m.wheel, m.relative_x]
  check "position and buttons persist", [210.0, 4], [m.x, m.button_bits]
  check "previous click is a new point", false, m.previous_click.equal?(click)
  $kex.mouse_pressed
  $kex.mouse_up
  $kex.apply_waiting_inputs
  check "button 1 shortcuts", 4, m.button_bits
  check "huge buttons", "no error", message_of { $kex.mouse_button_pressed 200; $kex.mouse_button_up 200 }
  $kex.window_mouse_focus_changed true
  check "mouse focus", true, m.has_focus
end

def touch_cases
  inputs = fresh_inputs
  with_tick_count(5) { $kex.finger_down 1, 100, 200 }
  finger = inputs.touch[1]
  check "finger", [100.0, 520.0, 0, true, 5, true], [finger.x, finger.y, finger.touch_order, finger.moved, finger.down_at,
                                                     finger.first_tick_down]
  check "finger one", true, inputs.finger_one.equal?(finger)
  check "finger left", { x: 100.0, y: 520.0, w: 1, h: 1 }, inputs.finger_left
  $kex.finger_down 2, 640, 200
  check "finger two", 1, inputs.finger_two.touch_order
  check "x 640 is on neither half", nil, inputs.finger_right
  with_tick_count(6) { $kex.finger_move 1, 900, 100 }
  check "moved", [900.0, 620.0, 6, 5], [finger.x, finger.y, finger.moved_at, finger.down_at]
  check "finger right", { x: 900.0, y: 620.0, w: 1, h: 1 }, inputs.finger_right
  check "unknown finger", nil, $kex.finger_move(9, 1, 1)
  check "finger point", [900.0, 620.0], finger.point.to_a
  check "finger inside rect", true, finger.inside_rect?({ x: 800, y: 600, w: 200, h: 100 })
  $kex.apply_waiting_inputs
  $kex.finger_up 1
  check "up", [[2], nil, nil], [inputs.touch.keys, inputs.finger_one, inputs.finger_right]
  $kex.finger_up 2
  check "all up", [{}, nil, nil, nil], [inputs.touch, inputs.finger_one, inputs.finger_two, inputs.finger_left]
  $kex.finger_down 3, 10, 10
  check "order starts again", 0, inputs.touch[3].touch_order
  check "recorded with its y as a third value", [:finger_down, 3, 10, 3, 10], $recorded.last
  $kex.finger_up 3
end

def controller_cases
  inputs = fresh_inputs
  c = inputs.controller_three
  with_tick_count(10) { $kex.controller_key_down 3, 15 }
  check "down belongs to the tick about to run", 11, c.key_down.a
  check "recorded by player word", [:key_down_player_three, 15, 0, 1], $recorded.last
  with_tick_count(11) { $kex.key_held_player_three 15 }
  with_tick_count(12) { $kex.controller_key_held 3, 15 }
  check "held keeps its first tick", [nil, 12], [c.key_down.a, c.key_held.a]
  with_tick_count(13) { $kex.controller_key_up 3, 15 }
  check "up", [nil, nil, 14], [c.key_down.a, c.key_held.a, c.key_up.a]
  check "slot without a key", "KeyError", message_of { $kex.controller_key_down 1, 5 }.split(":").first
  check "layout error", "RuntimeError:  * ERROR:\n Layout#set_key failed for player_num: 2, raw_key: 15, event: key_sideways.\n\n",
        message_of { $kex.controller_key_event 2, 15, :key_sideways }
  $kex.controller_key_down 1, 28
  $kex.controller_key_down 1, 29
  check "back and guide", [true, true], [!!inputs.controller_one.key_down.back, !!inputs.controller_one.key_down.guide]
  check "truthy keys", [:select, :home], inputs.controller_one.key_down.truthy_keys
  $kex.controller_four_connected
  check "connected", [false, false, false, true], inputs.controllers.map(&:connected)
  $kex.controller_four_disconnected
  check "disconnected", false, inputs.controller_four.connected
  $kex.clear_inputs
  check "down and up are cleared after the tick, held persists", [nil, nil, nil], [c.key_down.a, c.key_up.a,
                                                                                 inputs.controller_one.key_down.home]

  $recorded.clear
  $kex.left_analog_x_player_2 19999
  $kex.left_analog_y_player_2 32767
  $kex.right_analog_x_player_2(-1500)
  two = inputs.controller_two
  check "sticks", [19000, 0.5, -32000, -1.0, -1000, 0.0],
        [two.left_analog_x_raw, two.left_analog_x_perc, two.left_analog_y_raw, two.left_analog_y_perc,
         two.right_analog_x_raw, two.right_analog_x_perc]
  check "stick records", [[:left_analog_x_player_2, 19000, 0, 1], [:left_analog_y_player_2, 32000, 0, 1],
                          [:right_analog_x_player_2, -1000, 0, 1]], $recorded
  $recorded.clear
  $kex.left_analog_x_player_2 19500
  check "same step changes nothing", [[], 19000], [$recorded, two.left_analog_x_raw]
  $kex.headset_position 1.0, 2.0, 3.0, 4.0, 5.0, 6.0
  check "headset", { position: { x: 1.0, y: 2.0, z: 3.0 }, orientation: { x: 4.0, y: 5.0, z: 6.0 } }, inputs.headset
  $kex.left_controller_position 1.0, 0.0, 0.0, 0.0, 0.0, 0.0
  check "hand", 1.0, inputs.controller_one.left_hand[:position][:x]
end

# Presses and releases that reach the model before one tick, for each kind
# of button: every press is seen as down, every release as up; a release
# that follows a press of the same tick comes in the next tick, with what
# follows it. A row: the case, the events before tick n (one list per
# tick, to start from a held button), the events before tick n, and what
# the game sees in ticks n, n + 1, ... as [down, held, up] (for the mouse
# [click, button down without a click, up]; for a finger [touching, first
# tick]); then, for controllers, the reports of the ticks after n.
D = :down
U = :up
H = :held

TAP_ROWS = [
  ["press", [], [D], [[true, false, false], [false, true, false]]],
  ["release", [[D], []], [U], [[false, false, true], [false, false, false]]],
  ["press and release", [], [D, U], [[true, false, false], [false, false, true], [false, false, false]]],
  ["release and press", [[D], []], [U, D], [[true, false, true], [false, true, false]]],
  ["press, release and press", [], [D, U, D],
   [[true, false, false], [true, false, true], [false, true, false]]],
  ["release, press and release", [[D], []], [U, D, U],
   [[true, false, true], [false, false, true], [false, false, false]]],
  ["two taps", [], [D, U, D, U],
   [[true, false, false], [true, false, true], [false, false, true], [false, false, false]]]
].freeze

# The same rows with the reports the native side adds: a key that is down
# is reported held in every tick after the one it went down in.
CONTROLLER_TAP_ROWS = [
  ["press and release", [], [D, U], [[true, false, false], [false, false, true], [false, false, false]]],
  ["release and press", [[D], [H]], [U, D], [[true, false, true], [false, true, false]], [[H]]],
  ["press, release and press", [], [D, U, D],
   [[true, false, false], [true, false, true], [false, true, false]], [[], [H]]],
  ["release, press and release", [[D], [H]], [U, D, U],
   [[true, false, true], [false, false, true], [false, false, false]]]
].freeze

def tap_event device, event
  case device
  when :keyboard then event == D ? $kex.key_down_raw(97, 0) : $kex.key_up_raw(97, 0)
  when :mouse then event == D ? $kex.mouse_button_pressed(1) : $kex.mouse_button_up(1)
  when :finger then event == D ? $kex.finger_down(1, 100, 100) : $kex.finger_up(1)
  when :controller
    $kex.__send__({ D => :controller_key_down, H => :controller_key_held, U => :controller_key_up }[event], 2, 15)
  end
end

def tap_seen device, inputs
  case device
  when :keyboard
    kb = inputs.keyboard
    [kb.key_down.a, kb.key_held.a, kb.key_up.a].map { |v| v ? true : false }
  when :mouse
    m = inputs.mouse
    [!m.click.nil?, m.button_left && m.click.nil?, !m.up.nil?]
  when :finger
    finger = inputs.touch[1]
    [!finger.nil?, finger ? finger.first_tick_down : false]
  when :controller
    c = inputs.controller_two
    [c.key_down.a, c.key_held.a, c.key_up.a].map { |v| v ? true : false }
  end
end

# Runs the events through the model tick by tick, as the runtime does:
# the events before a tick arrive with the tick count of the tick before,
# then the steps before the game's tick, the game's tick (which looks),
# the steps after it.
def tap_ticks device, before, events, ticks, after = []
  inputs = fresh_inputs
  seen = []
  tick = 30
  later = Array.new(ticks - 1) { |i| after[i] || [] }
  (before + [events] + later).each_with_index do |list, index|
    with_tick_count(tick - 1) { list.each { |event| tap_event device, event } }
    with_tick_count(tick) do
      $kex.next_keyboard_inputs_before_tick
      seen << tap_seen(device, inputs) if index >= before.length
      $kex.inputs_after_tick
    end
    tick += 1
  end
  seen
end

def tap_cases
  [[:keyboard, TAP_ROWS], [:mouse, TAP_ROWS], [:controller, CONTROLLER_TAP_ROWS]].each do |device, rows|
    rows.each do |what, before, events, expected, after|
      check "#{device}: #{what}", expected, tap_ticks(device, before, events, expected.length, after || [])
    end
  end
  check "finger: down and up", [[true, true], [false, false]], tap_ticks(:finger, [], [D, U], 2)
  check "finger: up, down and up", [[true, true], [false, false]], tap_ticks(:finger, [[D], []], [U, D, U], 2)
  # Values: the press of a tap belongs to its tick, the release to the next.
  inputs = fresh_inputs
  kb = inputs.keyboard
  with_tick_count(40) do
    $kex.key_down_raw 32, 0
    $kex.key_up_raw 32, 0
    $kex.mouse_move 100, 100
    $kex.mouse_button_pressed 1
    $kex.mouse_move 200, 100
    $kex.mouse_button_up 1
  end
  check "tap down value", [40, nil, nil], [kb.key_down.space, kb.key_held.space, kb.key_up.space]
  check "the click at the press, with its button", [100.0, 40, 1],
        [inputs.mouse.click.x, inputs.mouse.click.created_at, inputs.mouse.button_bits]
  with_tick_count(41) { $kex.inputs_after_tick }
  check "tap up value", [false, false, 41], [kb.key_down.space, kb.key_held.space, kb.key_up.space]
  check "the release where it came", [200.0, 41, 0], [inputs.mouse.up.x, inputs.mouse.up.created_at,
                                                      inputs.mouse.button_bits]
  # Other keys are not held back by one that waits.
  inputs = fresh_inputs
  kb = inputs.keyboard
  $kex.key_down_raw 97, 0
  $kex.key_up_raw 97, 0
  $kex.key_down_raw 98, 0
  check "another key goes on", [true, true, false], [!!kb.key_down.a, !!kb.key_down.b, !!kb.key_up.a]
  $kex.key_up_raw 98, 0
  $kex.inputs_after_tick
  check "both up in the next tick", [:a, :b], kb.key_up.truthy_keys.sort
  # Recorded as they came, once each (a replay then waits the same way).
  inputs = fresh_inputs
  $kex.key_down_raw 97, 0
  $kex.key_up_raw 97, 0
  $kex.inputs_after_tick
  check "recorded once, as they came", [[:key_down_raw, 97, 0, 2], [:key_up_raw, 97, 0, 2]], $recorded
  # A recording or replay starts without what waited.
  $kex.key_down_raw 97, 0
  $kex.key_up_raw 97, 0
  $kex.clear_input_model
  $kex.inputs_after_tick
  check "nothing waits after a start", false, !!inputs.keyboard.key_up.a
end

# Calls that raise while applied are not recorded: their entry would spoil
# the file.
def refused_call_cases
  inputs = fresh_inputs
  [["a key without a place", -> { $kex.key_down_raw 1, 0 }],
   ["a controller slot without a key", -> { $kex.controller_key_down 1, 7 }],
   ["a player beyond four", -> { $kex.controller_key_down 5, 15 }],
   ["player zero", -> { $kex.controller_key_up 0, 15 }],
   ["an event that is none", -> { $kex.controller_key_event 2, 15, :key_sideways }],
   ["a wheel of text", -> { $kex.mouse_wheel 1, 1; $kex.mouse_wheel "x", 1 }]].each do |what, call|
    $recorded.clear
    error = message_of(&call)
    check "#{what}: raises", true, error != "no error"
    check "#{what}: not recorded", [], $recorded.reject { |entry| entry[0] == :mouse_wheel && entry[1] == 1 }
  end
  check "player zero reaches no controller", [nil, nil], [inputs.controller_four.key_up.a, inputs.controller_one.key_up.a]
end

def replay_cases
  inputs = fresh_inputs
  $replaying = true
  $kex.key_down_raw 97, 0
  $kex.mouse_move 100, 100
  $kex.mouse_button_pressed 1
  $kex.controller_key_down 1, 15
  $kex.left_analog_x_player_1 30000
  check "live input is ignored", [false, 0, 0, nil, 0, []],
        [!!inputs.keyboard.key_down.a, inputs.mouse.x, inputs.mouse.button_bits, inputs.controller_one.key_down.a,
         inputs.controller_one.left_analog_x_raw, $recorded]
  check "a key without a name is ignored", "no error", message_of { $kex.key_down_raw SDLK_F1, 0 }
  $kex.key_down_raw 96, 0
  check "the console key stops the replay", 1, $replay_stopped
  $kex.textinput "x"
  check "text is not suppressed", ["x"], inputs.text
  $kex.key_down_raw 97.0, 0.0, :replay
  $kex.mouse_move 100.0, 100.0, :replay
  $kex.mouse_button_pressed 1.0, :replay
  $kex.mouse_wheel 0.0, 2.0, :replay
  $kex.controller_key_down 1.0, 15.0, :replay
  $kex.finger_down 1.0, 10.0, 20.0, :replay
  $kex.left_analog_x_player_1 30000.0, :replay
  check "replayed values", [true, 100.0, 1, 2.0, true, [1], 30000],
        [inputs.keyboard.key_down.a.is_a?(Integer), inputs.mouse.x, inputs.mouse.button_bits, inputs.mouse.wheel[:y],
         inputs.controller_one.key_down.a.is_a?(Integer), inputs.touch.keys, inputs.controller_one.left_analog_x_raw]
  $kex.finger_up 1.0, :replay
  $replaying = false
  $kex.left_analog_x_player_1 0
end

def inputs_cases
  inputs = fresh_inputs
  inputs.controller_one.activate_held :up
  check "up from controller one", true, inputs.up.is_a?(Integer)
  check "up_down", 1, inputs.up_down
  check "directional angle", 90.0, inputs.directional_angle
  inputs.keyboard.key_down.set [:left]
  check "keyboard first", { x: -1, y: 0 }, inputs.directional_vector
  inputs.clear
  check "clear", [nil, nil, nil], [inputs.up, inputs.finger_one, inputs.click]
  check "serialize", [:controller_one, :controller_two, :controller_three, :controller_four, :keyboard, :mouse, :text],
        inputs.serialize.keys
  check "keyboard serialize", [:key_up, :key_held, :key_down, :has_focus], inputs.keyboard.serialize.keys
end

def tick args
  run_table_once do
    stub_runtime
    key_name_cases
    key_set_cases
    keyboard_cases
    keyboard_receiver_cases
    mouse_cases
    touch_cases
    controller_cases
    tap_cases
    refused_call_cases
    replay_cases
    inputs_cases
  end
end
