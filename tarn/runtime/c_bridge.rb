# The runtime methods the simulation thread calls by name every tick. The
# input receivers among them feed the input model (args.inputs).
module KEX
  class Runtime
    module CBridge
      def current_fps calc, render
        @current_framerate_calc = calc
        @current_framerate_render = render
        nil
      end

      # The twelve screen figures, in the order native code sends them.
      def device_and_render_sizes allscreen_left, allscreen_right, allscreen_top, allscreen_bottom,
                                  allscreen_width, allscreen_height, allscreen_offset_x, allscreen_offset_y,
                                  native_width, native_height, native_scale, native_scale_enum
        grid = args.grid
        grid.allscreen_left = allscreen_left
        grid.allscreen_right = allscreen_right
        grid.allscreen_top = allscreen_top
        grid.allscreen_bottom = allscreen_bottom
        grid.allscreen_width = allscreen_width
        grid.allscreen_height = allscreen_height
        grid.allscreen_offset_x = allscreen_offset_x
        grid.allscreen_offset_y = allscreen_offset_y
        grid.native_width = native_width
        grid.native_height = native_height
        grid.native_scale = native_scale
        grid.native_scale_enum = native_scale_enum
        nil
      end

      def set_resize_occurred value
        args.events[:resize_occurred] = value
        nil
      end

      def audio
        args.audio
      end

      def new_log_entry level, ms, subsystem, text
        console.add_text text, level
        nil
      end

      def quit_requested?
        @quit_requested
      end

      # Each complete request of the embedded server, listed until answered.
      def new_http_request address, method, uri, headers, body, cptr
        @http_requests << HTTPRequest.new(self, address, method, uri, headers, body, cptr)
        nil
      end

      # Native key slot to controller key name.
      RAW_CONTROLLER_KEY_LOOKUP = { 1 => :up, 2 => :down, 3 => :left, 4 => :right, 13 => :start, 14 => :b, 15 => :a,
                                    16 => :x, 17 => :y, 18 => :l1, 19 => :r1, 20 => :l3, 21 => :r3, 22 => :l2,
                                    23 => :r2, 24 => :directional_up, 25 => :directional_down,
                                    26 => :directional_left, 27 => :directional_right, 28 => :select,
                                    29 => :home }.freeze
      PLAYER_WORDS = %w[one two three four].freeze
      # The recording's names of the controller key events, by event and player.
      CONTROLLER_EVENT_NAMES = [:key_down, :key_held, :key_up].map do |event|
        [event, PLAYER_WORDS.map { |word| :"#{event}_player_#{word}" }]
      end.to_h.freeze

      # While a replay runs, only the replayer's own calls (the last
      # argument :replay) reach the model; a call that was applied goes to
      # an active recording (one that raised is left out: its entry would
      # spoil the file). (The receivers ask the recorder themselves: they
      # run for every event, and a call less each counts.)
      def __live_input_ignored__ replay
        @recording.is_replaying? && !(replay == :replay)
      end

      # ---------------------------------------------------------------- taps within one tick

      # A press and its release that reach the model before the same tick
      # would cancel out, and the game would never see the press. So the
      # release, and whatever follows it for the same key, button or
      # finger, waits for the next tick: the game sees such a tap as it
      # sees the shortest real one, down in one tick and up in the next.
      def __input_waiting__? device, id
        waiting = @inputs_waiting
        return false if waiting.nil? || waiting.empty?
        waiting.any? { |entry| entry[0] == device && entry[1] == id }
      end

      def __wait_for_next_tick__ device, id, method, *values
        (@inputs_waiting ||= []) << [device, id, method, values]
        nil
      end

      # After the game's tick: what waited is applied in the order it came
      # (a second tap behind the first waits once more).
      def apply_waiting_inputs
        return nil if @slowmo_factor_debounce
        @mouse_buttons_pressed = nil
        @fingers_put_down = nil
        waiting = @inputs_waiting
        return nil if waiting.nil? || waiting.empty?
        @inputs_waiting = []
        waiting.each do |entry|
          begin
            __send__ entry[2], *entry[3]
          rescue Exception => e
            log_error "An input that waited for this tick could not be applied: #{e.message}", "Engine"
          end
        end
        nil
      end

      # ---------------------------------------------------------------- keyboard

      def key_down_raw sym, mod, replay = false
        if @recording.is_replaying? && !(replay == :replay)
          entry = KEX::KeyboardKeys.__key_names__ sym.to_i, mod.to_i
          recording.stop_replay if entry && console.console_toggle_keys.include?(:"#{entry[1].first}!")
          return nil
        end
        result = key_down_in_game sym.to_i, mod.to_i
        record_input_history :key_down_raw, sym, mod, 2 if @recording.is_recording?
        result
      end

      def key_up_raw sym, mod, replay = false
        return nil if @recording.is_replaying? && !(replay == :replay)
        result = key_up_in_game sym.to_i, mod.to_i
        record_input_history :key_up_raw, sym, mod, 2 if @recording.is_recording?
        result
      end

      # Repeats of a held key add nothing: only names not held yet go down.
      def key_down_in_game sym, mod
        entry = KEX::KeyboardKeys.__key_names__ sym, mod
        return nil unless entry
        return __wait_for_next_tick__(:key, sym, :key_down_in_game, sym, mod) if __input_waiting__?(:key, sym)
        keyboard = @args.inputs.keyboard
        held = keyboard.key_held
        fresh = entry[2].reject { |name| held.value_of name }
        pressed = (@keys_pressed_by_sym ||= {})
        before = pressed[sym]
        pressed[sym] = before ? before | entry[0] : entry[0]
        key_down = keyboard.key_down
        key_down.char = entry[3] && entry[3].dup
        key_down.raw_key = sym
        key_down.set fresh
      end

      # A key releases the names it went down with, whatever the modifiers
      # are now (shift let go before "1" still releases "!"); the modifiers
      # themselves are released by their own keys, so letting go of "a"
      # while shift stays down leaves shift held. A released key is held no
      # longer, so a press after it in the same tick is a new press.
      def key_up_in_game sym, mod
        entry = KEX::KeyboardKeys.__key_names__ sym, mod
        return nil unless entry
        return __wait_for_next_tick__(:key, sym, :key_up_in_game, sym, mod) if __input_waiting__?(:key, sym)
        pressed = (@keys_pressed_by_sym ||= {})
        names = entry[0] | (pressed[sym] || [])
        keyboard = @args.inputs.keyboard
        key_down = keyboard.key_down
        if names.any? { |name| key_down.value_of name }
          return __wait_for_next_tick__(:key, sym, :key_up_in_game, sym, mod)
        end
        pressed.delete sym
        keyboard.key_up.set names
        held = keyboard.key_held
        names.each { |name| held.clear_key name if held.value_of name }
        nil
      end

      def textinput text
        args.inputs.text << text
        nil
      end

      # Released keys are no longer held. (Their releases already cleared
      # them; this catches keys a game put into key_up itself.) A key that
      # is down now went down after its release, so it stays down.
      def next_keyboard_inputs_before_tick
        return nil if @slowmo_factor_debounce
        keyboard = args.inputs.keyboard
        held = keyboard.key_held
        keyboard.key_up.truthy_keys.each { |name| held.clear_key name if held.value_of name }
        nil
      end

      # After the tick, keys that went down are held from then on.
      def next_keyboard_inputs_after_tick
        return nil if @slowmo_factor_debounce
        keyboard = args.inputs.keyboard
        key_down = keyboard.key_down
        down = key_down.truthy_keys
        down.each { |name| key_down.clear_key name }
        key_down.char = false if key_down.char
        key_down.raw_key = false if key_down.raw_key
        keyboard.key_held.set down
        keyboard.key_up.clear
        nil
      end

      # ---------------------------------------------------------------- mouse

      def untransform_mouse_x x
        @args.grid.untransform_x x
      end

      def untransform_mouse_y y
        @args.grid.untransform_y y
      end

      # The raw relative motion is not used: relative_x and relative_y
      # follow from the positions.
      def mouse_move_relative x, y, xrel, yrel, replay = false
        recording = @recording
        return nil if recording.is_replaying? && !(replay == :replay)
        # untransform_mouse_x and _y, with the grid fetched once: the pointer
        # moves many times a tick.
        grid = @args.grid
        @args.inputs.mouse.__moved_to__ grid.untransform_x(x), grid.untransform_y(y)
        record_input_history :mouse_move, x, y, 2 if recording.is_recording?
        nil
      end

      def mouse_move x, y, replay = false
        mouse_move_relative x, y, 0, 0, replay
      end

      # The bit of a button in button_bits; none for numbers past what an
      # Integer holds (X11 reports buttons up to 251).
      def __button_bit__ button
        bit = button.to_i - 1
        bit >= 0 && bit < 62 ? 1 << bit : 0
      end

      # Any button counts as a click.
      def mouse_button_pressed button, replay = false
        return nil if __live_input_ignored__ replay
        mouse = args.inputs.mouse
        __mouse_button_pressed_in_game__ button.to_i, mouse.x, mouse.y
        record_input_history :mouse_button_pressed, button, 0, 1 if @recording.is_recording?
        print_help_when_mouse_clicked
        nil
      end

      def mouse_button_up button, replay = false
        return nil if __live_input_ignored__ replay
        mouse = args.inputs.mouse
        __mouse_button_up_in_game__ button.to_i, mouse.x, mouse.y
        record_input_history :mouse_button_up, button, 0, 1 if @recording.is_recording?
        nil
      end

      # A press or release that waits keeps the position it came at.
      def __mouse_button_pressed_in_game__ button, x, y
        if __input_waiting__?(:mouse, button)
          return __wait_for_next_tick__(:mouse, button, :__mouse_button_pressed_in_game__, button, x, y)
        end
        mouse = args.inputs.mouse
        mouse.button_bits = mouse.button_bits | __button_bit__(button)
        mouse.click = KEX::MousePoint.new x, y
        (@mouse_buttons_pressed ||= {})[button] = true
        nil
      end

      # A button that went down in this tick goes up in the next, so the
      # game sees the click with its button.
      def __mouse_button_up_in_game__ button, x, y
        pressed = @mouse_buttons_pressed
        if __input_waiting__?(:mouse, button) || (pressed && pressed[button])
          return __wait_for_next_tick__(:mouse, button, :__mouse_button_up_in_game__, button, x, y)
        end
        mouse = args.inputs.mouse
        mouse.button_bits = mouse.button_bits & ~__button_bit__(button)
        mouse.up = KEX::MousePoint.new x, y
        nil
      end

      def mouse_pressed replay = false
        mouse_button_pressed 1, replay
      end

      def mouse_up replay = false
        mouse_button_up 1, replay
      end

      # A replayed wheel entry carries :replay where the direction flag goes.
      def mouse_wheel x, y, inverted = false, replay = false
        if inverted == :replay
          replay = :replay
          inverted = false
        end
        return nil if __live_input_ignored__ replay
        mouse = args.inputs.mouse
        wheel = mouse.wheel
        if wheel.nil?
          mouse.wheel = { x: x, y: y, inverted: inverted, created_at: Kernel.tick_count,
                          global_created_at: Kernel.global_tick_count }
        else
          wheel[:x] += x
          wheel[:y] += y
          wheel[:created_at] = Kernel.tick_count
          wheel[:global_created_at] = Kernel.global_tick_count
        end
        record_input_history :mouse_wheel, x, y, 3, false, inverted ? 1 : 0 if @recording.is_recording?
        nil
      end

      # ---------------------------------------------------------------- touch

      def finger_down number, x, y, replay = false
        __finger_at__ :finger_down, :__finger_down_in_game__, number, x, y, replay
      end

      def finger_move number, x, y, replay = false
        __finger_at__ :finger_move, :__finger_move_in_game__, number, x, y, replay
      end

      # The position is recorded as received, before the grid conversion.
      def __finger_at__ name, apply, number, x, y, replay
        return nil if __live_input_ignored__ replay
        __send__ apply, number, untransform_mouse_x(x), untransform_mouse_y(y)
        record_input_history name, number, x, 3, false, y if @recording.is_recording?
        nil
      end

      def finger_up number, replay = false
        return nil if __live_input_ignored__ replay
        __finger_up_in_game__ number
        record_input_history :finger_up, number, 0, 1 if @recording.is_recording?
        nil
      end

      # Grid coordinates from here on.
      def __finger_down_in_game__ number, x, y
        if __input_waiting__?(:finger, number)
          return __wait_for_next_tick__(:finger, number, :__finger_down_in_game__, number, x, y)
        end
        inputs = args.inputs
        finger = (inputs.touch[number] ||= KEX::FingerTouch.new)
        finger.moved = true
        finger.down_at = Kernel.tick_count
        finger.moved_at = Kernel.tick_count
        finger.x = x
        finger.y = y
        finger.touch_order = increase_touch_count
        finger.global_down_at = Kernel.global_tick_count
        finger.global_moved_at = Kernel.global_tick_count
        inputs.finger_one = finger if finger.touch_order == 0
        inputs.finger_two = finger if finger.touch_order == 1
        inputs.finger_left = { x: x, y: y, w: 1, h: 1 } if x < 640
        inputs.finger_right = { x: x, y: y, w: 1, h: 1 } if x > 640
        (@fingers_put_down ||= {})[number] = true
        nil
      end

      def __finger_move_in_game__ number, x, y
        if __input_waiting__?(:finger, number)
          return __wait_for_next_tick__(:finger, number, :__finger_move_in_game__, number, x, y)
        end
        inputs = args.inputs
        finger = inputs.touch[number]
        return nil unless finger
        finger.moved = true
        finger.moved_at = Kernel.tick_count
        finger.x = x
        finger.y = y
        finger.global_moved_at = Kernel.global_tick_count
        inputs.finger_left = { x: x, y: y, w: 1, h: 1 } if x < 640
        inputs.finger_right = { x: x, y: y, w: 1, h: 1 } if x > 640
        nil
      end

      # A finger put down in this tick is lifted in the next: the game sees
      # it for one tick at least.
      def __finger_up_in_game__ number
        put_down = @fingers_put_down
        if __input_waiting__?(:finger, number) || (put_down && put_down[number])
          return __wait_for_next_tick__(:finger, number, :__finger_up_in_game__, number)
        end
        inputs = args.inputs
        finger = inputs.touch[number]
        if finger && finger.x < 640
          inputs.finger_left = nil
        elsif finger && finger.x > 640
          inputs.finger_right = nil
        end
        if finger
          inputs.touch.delete number
          inputs.finger_one = nil if finger.touch_order == 0
          inputs.finger_two = nil if finger.touch_order == 1
        end
        if inputs.touch.empty?
          reset_touch_count
          inputs.finger_one = nil
          inputs.finger_two = nil
          inputs.finger_left = nil
          inputs.finger_right = nil
        end
        nil
      end

      # ---------------------------------------------------------------- controllers

      def controller_key_down player, slot, replay = false
        controller_key_event player, slot, :key_down, replay
      end

      def controller_key_held player, slot, replay = false
        controller_key_event player, slot, :key_held, replay
      end

      def controller_key_up player, slot, replay = false
        controller_key_event player, slot, :key_up, replay
      end

      PLAYER_WORDS.each_with_index do |word, index|
        [:key_down, :key_held, :key_up].each do |event|
          define_method("#{event}_player_#{word}") do |slot, replay = false|
            controller_key_event index + 1, slot, event, replay
          end
        end
        define_method("controller_#{word}_connected") do
          args.inputs.controllers[index].instance_variable_set :@connected, true
          nil
        end
        define_method("controller_#{word}_disconnected") do
          args.inputs.controllers[index].instance_variable_set :@connected, false
          nil
        end
      end

      def controller_key_event player, slot, event, replay = false
        return nil if @recording.is_replaying? && !(replay == :replay)
        player = player.to_i
        names = CONTROLLER_EVENT_NAMES[event]
        unless names
          raise " * ERROR:\n" \
                " Layout#set_key failed for player_num: #{player}, raw_key: #{slot}, event: #{event}.\n" \
                "\n"
        end
        raise KeyError, "player #{player} is not one of the four players" unless player >= 1 && player <= 4
        slot = slot.to_i
        key = RAW_CONTROLLER_KEY_LOOKUP[slot] || raise(KeyError, "key not found: #{slot}")
        __controller_key_in_game__ player * 64 + slot, player, key, event
        record_input_history names[player - 1], slot, 0, 1 if @recording.is_recording?
        nil
      end

      # A key that went down in this tick goes up in the next.
      def __controller_key_in_game__ id, player, key, event
        controller = @args.inputs.controllers[player - 1]
        if __input_waiting__?(:controller, id) || (event == :key_up && controller.key_down.__send__(key))
          return __wait_for_next_tick__(:controller, id, :__controller_key_in_game__, id, player, key, event)
        end
        if event == :key_down
          controller.activate_down key
        elsif event == :key_held
          controller.activate_held key
        else
          controller.activate_up key
        end
        nil
      end

      def analog_to_perc value
        (value / 8000.0).to_i / 4.0
      end

      # The sticks' raw values arrive every tick; the model changes (and a
      # recording notes it) only when the value in steps of 1000 changes.
      (1..4).each do |player|
        %w[left right].each do |side|
          %w[x y].each do |axis|
            name = :"#{side}_analog_#{axis}_player_#{player}"
            index = (player - 1) * 4 + (side == "left" ? 0 : 2) + (axis == "x" ? 0 : 1)
            raw = :"@#{side}_analog_#{axis}_raw"
            perc = :"@#{side}_analog_#{axis}_perc"
            sign = axis == "y" ? -1 : 1
            define_method(name) do |value, replay = false|
              return nil if @recording.is_replaying? && !(replay == :replay)
              quantised = value.idiv(1000) * 1000
              previous = (@analog_previous ||= Array.new(16, 0))
              return nil if previous[index] == quantised
              previous[index] = quantised
              record_input_history name, quantised, 0, 1 if @recording.is_recording?
              controller = @args.inputs.controllers[player - 1]
              controller.instance_variable_set raw, sign * quantised
              controller.instance_variable_set perc, analog_to_perc(sign * quantised)
              nil
            end
          end
        end
      end

      def window_keyboard_focus_changed value
        args.inputs.keyboard.has_focus = value
        nil
      end

      def window_mouse_focus_changed value
        args.inputs.mouse.has_focus = value
        nil
      end

      def left_controller_position px, py, pz, ox, oy, oz
        __set_pose__ args.inputs.controller_one.left_hand, px, py, pz, ox, oy, oz
      end

      def right_controller_position px, py, pz, ox, oy, oz
        __set_pose__ args.inputs.controller_one.right_hand, px, py, pz, ox, oy, oz
      end

      def headset_position px, py, pz, ox, oy, oz
        __set_pose__ args.inputs.headset, px, py, pz, ox, oy, oz
      end

      def __set_pose__ pose, px, py, pz, ox, oy, oz
        position = pose[:position]
        position[:x] = px
        position[:y] = py
        position[:z] = pz
        orientation = pose[:orientation]
        orientation[:x] = ox
        orientation[:y] = oy
        orientation[:z] = oz
        nil
      end

      # Raw joysticks belong to the controller mapping screen.
      def rawjoystick_connected id, name, guid
        controller_config.rawjoystick_connected id, name, guid
      end

      def rawjoystick_disconnected id
        controller_config.rawjoystick_disconnected id
      end

      def rawjoystick_axis id, axis, value
        controller_config.rawjoystick_axis id, axis, value
      end

      def rawjoystick_hat id, hat, value
        controller_config.rawjoystick_hat id, hat, value
      end

      def rawjoystick_button id, button, pressed
        controller_config.rawjoystick_button id, button, pressed
      end

      # What a recording and a replay start from, so that both runs see the
      # same model: no key or button down, the pointer at 0, 0, no finger,
      # sticks at rest (and their last reported values forgotten, so the
      # next report is noted again).
      def clear_input_model
        inputs = args.inputs
        inputs.clear
        inputs.text.clear if inputs.text.is_a?(Array)
        inputs.finger_left = nil
        inputs.finger_right = nil
        mouse = inputs.mouse
        mouse.x = 0
        mouse.y = 0
        mouse.previous_x = 0
        mouse.previous_y = 0
        mouse.button_bits = 0
        mouse.previous_click = nil
        mouse.moved_at = nil
        mouse.global_moved_at = nil
        inputs.controllers.each do |controller|
          [:@left_analog_x_raw, :@left_analog_y_raw, :@left_analog_x_perc, :@left_analog_y_perc,
           :@right_analog_x_raw, :@right_analog_y_raw, :@right_analog_x_perc,
           :@right_analog_y_perc].each { |name| controller.instance_variable_set name, 0 }
        end
        @analog_previous = Array.new(16, 0)
        @keys_pressed_by_sym = {}
        @inputs_waiting = nil
        @mouse_buttons_pressed = nil
        @fingers_put_down = nil
        reset_touch_count
        nil
      end

      # The input model's steps after the game's tick, in their order:
      # pressed keys become held, what lasts one tick is cleared, fingers
      # are no longer new, and what waited for the next tick comes in.
      def inputs_after_tick
        next_keyboard_inputs_after_tick
        clear_inputs
        args.inputs.touch.each_value { |finger| finger.first_tick_down = false }
        apply_waiting_inputs
      end

      # After every tick: the reload lists, then (unless slow motion skips
      # the pass) what lasts one tick only.
      def clear_inputs
        @files_reloaded.clear if @files_reloaded.is_a?(Array)
        @reloaded_files.clear if @reloaded_files.is_a?(Array)
        return nil if @slowmo_factor_debounce
        inputs = args.inputs
        inputs.controllers.each do |controller|
          controller.key_down.clear
          controller.key_up.clear
        end
        inputs.mouse.clear
        inputs.text.clear if inputs.text.is_a?(Array)
        inputs.http_requests.clear if inputs.http_requests.is_a?(Array)
        nil
      end
    end
  end
end
