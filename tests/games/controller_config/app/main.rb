# The controller mapping screen, first as the engine shows it for a raw
# joystick (a screenshot once the highlight is at full strength, then
# Escape; the game's tick is blocked meanwhile), then as a table of cases
# driven through the raw-joystick receivers. Saving writes the real mapping
# file beside the engine, which the test reads.

require "app/table.rb"

FAKE_ID = 40
$game_ticks = 0

def cfg
  $kex.controller_config
end

# The first showing: photographed at full highlight, then dismissed.
def watch_the_screen
  def cfg.tick args
    if $photographed && !$escaped
      $escaped = true
      args.inputs.keyboard.key_down.escape = Kernel.tick_count
    end
    drawn = @part_alpha
    showing = __original_tick__ args
    if showing && @fading == 0 && drawn == 255 && !$photographed
      $photographed = Kernel.global_tick_count
      $game_ticks_while_shown = $game_ticks
      args.outputs.screenshots << { x: 0, y: 0, w: 1280, h: 720, path: "shots/mapping.png" }
    end
    showing
  end
end

KEX::Controller::Config.send :alias_method, :__original_tick__, :tick

# Calls of the raw-joystick bindings the screen makes (the real ones need
# joysticks the window system knows; add_controller_config stays real).
def watch_bindings
  $closed = []
  $converted = []
  misc = $kex.ffi_misc
  def misc.close_raw_joystick id
    $closed << id
    nil
  end

  def misc.convert_rawjoystick_to_controller id
    $converted << id
    nil
  end
end

def labels_of args
  args.outputs.primitives.to_a.select { |p| p.is_a?(Array) && p[2].is_a?(String) }.map { |p| p[2] }
end

def borders_of args
  args.outputs.primitives.to_a.select { |p| p.is_a?(Array) && p.length == 8 && p[4] == 255 && p[5] == 0 }
end

def key args, name
  args.inputs.keyboard.key_down.clear
  args.inputs.keyboard.key_down.__send__ :"#{name}=", Kernel.tick_count
  cfg.tick args
  args.inputs.keyboard.key_down.clear
end

# Ticks of the screen until the running fade ends.
def settle args
  start = cfg.toggled_at
  with_global_tick_count(start + cfg.animation_duration) { cfg.tick args }
end

def show args, id = FAKE_ID, name = "Pad, Deluxe", guid = "03000000aaaa0000cccc000000000000"
  $kex.rawjoystick_connected id, name, guid
  cfg.tick args
  settle args
end

def press id, button
  $kex.rawjoystick_button id, button, true
  $kex.rawjoystick_button id, button, false
end

def close_screen args
  return unless cfg.target
  settle args unless cfg.fading == 0
  key args, :escape
  settle args
  cfg.raw_joysticks.clear
end

def waiting_cases args
  args.outputs.primitives.clear
  check "nothing waiting", [false, false], [cfg.tick(args), cfg.should_tick?]
  $kex.rawjoystick_connected(-1, "Bad", "guid")
  check "a negative id is ignored", {}, cfg.raw_joysticks
  $kex.rawjoystick_connected 10, "First", "g10"
  $kex.rawjoystick_connected 11, "Second", "g11"
  $kex.rawjoystick_connected 12, "No guid", nil
  $kex.rawjoystick_disconnected 11
  check "a waiting joystick that goes is closed", [[10, 12], [11]], [cfg.raw_joysticks.keys, $closed]
  $kex.rawjoystick_disconnected 99
  check "an unknown id is ignored", [11], $closed
  check "the first to arrive is shown", [true, 10, 1, true], [cfg.tick(args), cfg.target[0], cfg.fading, cfg.should_tick?]
  check "the game's tick is skipped", true, $kex.skip_tick_usr_engine?
  check "fading in: the picture only", ["First", "We don't recognize this controller, so tell us about it!"],
        labels_of(args)
  check "a fade-in starts transparent", 0, args.outputs.primitives.to_a[0][7]
  args.outputs.primitives.clear
  press 10, 0
  check "no binding while fading", [], cfg.bindings
  settle args
  check "faded in", [0, 255], [cfg.fading, args.outputs.primitives.to_a[0][7]]
  check "the prompt", true, labels_of(args).include?("Please press the A button.")
  check "the keys", true,
        labels_of(args).include?("[ESCAPE]: Ignore controller, [BACKSPACE]: Go back one button, [SPACE]: Skip this button")
  check "the highlight", [[919, 282, 41, 41, 255, 0, 0, 0], [918, 281, 43, 43, 255, 0, 0, 0], [917, 280, 45, 45, 255, 0, 0, 0]],
        borders_of(args)
  args.outputs.primitives.clear
  25.times { cfg.tick args }
  check "the highlight pulses up to 255 and down", [255, -10], [cfg.part_alpha, cfg.part_alpha_increment]
  args.outputs.primitives.clear
  close_screen args
  check "escape closes the joystick", [false, [11, 10]], [cfg.should_tick?, $closed]
  check "a joystick without a guid is passed over", [false, {}], [cfg.tick(args), cfg.raw_joysticks]
end

def binding_cases args
  show args
  press FAKE_ID, 3
  check "a press binds the A button", [["b3"], 1], [cfg.bindings, cfg.current_part]
  press FAKE_ID, 3
  check "the same button for B is refused", [["b3"], 1], [cfg.bindings, cfg.current_part]
  press 41, 4
  check "another joystick is ignored", 1, cfg.current_part
  $kex.rawjoystick_axis FAKE_ID, 2, 0
  $kex.rawjoystick_axis FAKE_ID, 2, 15000
  $kex.rawjoystick_axis FAKE_ID, 2, 0
  check "15000 and back binds nothing", 1, cfg.current_part
  $kex.rawjoystick_axis FAKE_ID, 2, 20000
  check "not while held far", 1, cfg.current_part
  $kex.rawjoystick_axis FAKE_ID, 2, 5000
  check "20000 back to 5000 binds +a2", ["b3", "+a2"], cfg.bindings
  $kex.rawjoystick_axis FAKE_ID, 2, 0
  $kex.rawjoystick_axis FAKE_ID, 2, -30000
  $kex.rawjoystick_axis FAKE_ID, 2, -100
  check "the other way binds -a2", ["b3", "+a2", "-a2"], cfg.bindings
  $kex.rawjoystick_hat FAKE_ID, 0, 8
  $kex.rawjoystick_hat FAKE_ID, 0, 0
  check "a hat binds h0.8", "h0.8", cfg.bindings[3]
  key args, :backspace
  check "backspace unbinds the part before", [3, nil, false], [cfg.current_part, cfg.bindings[3], cfg.used_bindings.key?("h0.8")]
  $kex.rawjoystick_hat FAKE_ID, 0, 8
  check "so it can be bound again", [4, "h0.8"], [cfg.current_part, cfg.bindings[3]]
  key args, :space
  check "space skips", [5, nil], [cfg.current_part, cfg.bindings[4]]
  close_screen args
end

def string_of bindings, name = "Pad, Deluxe"
  cfg.target = [FAKE_ID, { name: name, guid: "0300abcd" }]
  cfg.bindings = bindings
  cfg.build_binding_string
end

def binding_string_cases args
  left = [nil, nil, nil, nil]
  check "a pair", "0300abcd,Pad  Deluxe,platform:Linux,a:b0,leftx:a0",
        string_of(["b0", nil, nil, nil, "-a0", "+a0"])
  check "an inverted pair", "0300abcd,Pad  Deluxe,platform:Linux,leftx:a0~", string_of(left + ["+a0", "-a0"])
  check "a half alone", "0300abcd,Pad  Deluxe,platform:Linux,-leftx:-a0", string_of(left + ["-a0"])
  check "halves of two axes", "0300abcd,Pad  Deluxe,platform:Linux,-leftx:-a0,+leftx:+a1",
        string_of(left + ["-a0", "+a1"])
  check "a hat and a button on a stick half", "0300abcd,Pad  Deluxe,platform:Linux,-lefty:h0.1,+lefty:b2",
        string_of(left + [nil, nil, "h0.1", "b2"])
  all = ["b0", "b1", "b2", "b3", "-a0", "+a0", "-a1", "+a1", "b4", "-a2", "+a2", "+a3", "-a3", "b5", "b6", "+a4", "b7",
         "+a5", "h0.1", "h0.2", "h0.4", "h0.8", "b8", "b9", "b10"]
  check "every control", "0300abcd,Pad,platform:Linux,a:b0,b:b1,x:b2,y:b3,leftx:a0,lefty:a1,leftstick:b4,rightx:a2," \
                         "righty:a3~,rightstick:b5,leftshoulder:b6,lefttrigger:+a4,rightshoulder:b7,righttrigger:+a5," \
                         "dpup:h0.1,dpright:h0.2,dpdown:h0.4,dpleft:h0.8,back:b8,guide:b9,start:b10",
        string_of(all, "Pad")
  cfg.target = nil
  cfg.bindings = []
end

def trying_and_saving_cases args
  $closed.clear
  show args, FAKE_ID, "Pad, with\r\nbreaks", "03000000aaaa0000cccc000000000000"
  $kex.rawjoystick_connected 42, "Twin", "03000000aaaa0000cccc000000000000"
  $kex.rawjoystick_connected 43, "Other", "03000000bbbb0000cccc000000000000"
  25.times { |i| press FAKE_ID, i }
  check "after the last control: the test stage", [true, 25], [cfg.playing_around, cfg.bindings.compact.length]
  args.outputs.primitives.clear
  $kex.rawjoystick_button FAKE_ID, 30, true
  check "the test stage binds nothing", [25, false], [cfg.bindings.compact.length, cfg.used_bindings.key?("b30")]
  $kex.rawjoystick_button FAKE_ID, 5, true
  cfg.tick args
  check "the test stage's texts", true,
        labels_of(args).include?("Now play around with the controller, and make sure it feels right!") &&
        labels_of(args).include?("[ESCAPE]: Reconfigure, [SPACE]: Save this configuration")
  check "a held button lights its control", [[497, 246, 41, 41, 255, 0, 0, 255]],
        borders_of(args).select { |b| b[2] == 41 }
  $kex.rawjoystick_button FAKE_ID, 5, false
  args.outputs.primitives.clear
  key args, :escape
  check "escape in the test stage starts again", [true, false, 0, []],
        [cfg.should_tick?, cfg.playing_around, cfg.current_part, cfg.bindings]
  25.times { |i| press FAKE_ID, i }
  key args, :space
  check "space saves: the joystick and its twin become controllers", [[FAKE_ID, 42], -1, -1],
        [$converted, cfg.target[0], cfg.fading]
  check "the twin waits no more", [nil, "03000000bbbb0000cccc000000000000"],
        [cfg.raw_joysticks[42][:guid], cfg.raw_joysticks[43][:guid]]
  settle args
  check "the screen closes without closing a converted joystick", [nil, false, []], [cfg.target, cfg.should_tick?, $closed]
  check "the other model is shown next", [true, 43], [cfg.tick(args), cfg.target[0]]
  close_screen args
end

def disconnect_cases args
  $closed.clear
  show args
  press FAKE_ID, 0
  $kex.rawjoystick_disconnected FAKE_ID
  check "the target's disconnect fades the screen out", [-1, -1, [FAKE_ID]], [cfg.fading, cfg.target[0], $closed]
  press FAKE_ID, 1
  check "and its events are ignored", ["b0"], cfg.bindings
  settle args
  check "then the game goes on without Escape", [false, [FAKE_ID]], [cfg.should_tick?, $closed]
end

def tick args
  $game_ticks += 1
  if args.tick_count == 1
    watch_the_screen
    $kex.rawjoystick_connected FAKE_ID, "Screen Pad", "03000000aaaa0000dddd000000000000"
    return
  end
  return unless $escaped
  run_table_once(backtrace: true) do
    check "the game's tick was blocked while the screen showed", [2, 3], [$game_ticks_while_shown, $game_ticks]
    cfg.singleton_class.send :remove_method, :tick
    watch_bindings
    args.inputs.keyboard.clear
    waiting_cases args
    binding_cases args
    binding_string_cases args
    trying_and_saving_cases args
    disconnect_cases args
  end
end
