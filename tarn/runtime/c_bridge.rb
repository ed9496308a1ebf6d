# The runtime methods the simulation thread calls by name every tick. The
# input receivers among them feed the input model; until that model exists
# they only accept their arguments.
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

      # stand-in for the stick receivers of the input model: the values are accepted and dropped
      (1..4).each do |player|
        %w[left_analog_x left_analog_y right_analog_x right_analog_y].each do |stick|
          define_method("#{stick}_player_#{player}") { |value, *_replay| nil }
        end
      end

      # stand-in for the VR pose receivers of the input model
      def left_controller_position *_values
        nil
      end

      # stand-in for the VR pose receivers of the input model
      def right_controller_position *_values
        nil
      end

      # stand-in for the VR pose receivers of the input model
      def headset_position *_values
        nil
      end

      # stand-in for the controller key receivers of the input model
      def controller_key_down player, key, *_replay
        nil
      end

      # stand-in for the controller key receivers of the input model
      def controller_key_held player, key, *_replay
        nil
      end

      # stand-in for the controller key receivers of the input model
      def controller_key_up player, key, *_replay
        nil
      end

      # Each complete request of the embedded server, listed until answered.
      def new_http_request address, method, uri, headers, body, cptr
        @http_requests << HTTPRequest.new(self, address, method, uri, headers, body, cptr)
        nil
      end

      # stand-in for the keyboard's before-tick step of the input model
      def next_keyboard_inputs_before_tick
        nil
      end

      # stand-in for the keyboard's after-tick step of the input model
      def next_keyboard_inputs_after_tick
        nil
      end

      # stand-in for the input model's after-tick clearing; the reload lists
      # are emptied here as the real step does
      def clear_inputs
        @files_reloaded.clear if @files_reloaded.is_a?(Array)
        @reloaded_files.clear if @reloaded_files.is_a?(Array)
        inputs = args.inputs
        inputs.text.clear if inputs.text.is_a?(Array)
        inputs.http_requests.clear if inputs.http_requests.is_a?(Array)
        nil
      end
    end
  end
end
