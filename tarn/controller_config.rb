# The controller mapping screen: a joystick that SDL does not know as a game
# controller takes over the window, the player presses each control in
# turn, tries the result and saves it; the mapping is stored for the next
# start and the joystick becomes a controller bound to a player. The game's
# tick does not run while the screen shows.
module KEX
  class Controller
    class Config
      # The controls in asking order: the highlight's place on the 1280 by
      # 720 picture, the prompt and the field of the SDL mapping.
      PARTS = [
        [919, 282, "A button", "a"], [960, 323, "B button", "b"], [878, 323, "X button", "x"],
        [919, 365, "Y button", "y"],
        [433, 246, "left stick left", "-leftx"], [497, 246, "left stick right", "+leftx"],
        [466, 283, "left stick up", "-lefty"], [466, 218, "left stick down", "+lefty"],
        [466, 246, "left stick button", "leftstick"],
        [741, 246, "right stick left", "-rightx"], [802, 246, "right stick right", "+rightx"],
        [773, 283, "right stick up", "-righty"], [773, 218, "right stick down", "+righty"],
        [772, 246, "right stick button", "rightstick"],
        [263, 465, "left shoulder button", "leftshoulder"], [263, 503, "left trigger", "lefttrigger"],
        [977, 465, "right shoulder button", "rightshoulder"], [977, 503, "right trigger", "righttrigger"],
        [318, 365, "D-pad up", "dpup"], [360, 322, "D-pad right", "dpright"], [318, 280, "D-pad down", "dpdown"],
        [275, 322, "D-pad left", "dpleft"],
        [570, 402, "select/back button", "back"], [619, 448, "guide/home button", "guide"],
        [669, 402, "start button", "start"]
      ].map { |x, y, text, field| { x: x, y: y, text: text, field: field }.freeze }.freeze

      # The stick halves whose binding pairs up with the next part's.
      NEGATIVE_HALVES = ["-leftx", "-lefty", "-rightx", "-righty"].freeze

      PICTURE = "tarnwick-controller.png"
      TITLE = "We don't recognize this controller, so tell us about it!"
      BINDING_KEYS = "[ESCAPE]: Ignore controller, [BACKSPACE]: Go back one button, [SPACE]: Skip this button"
      TRYING_TEXT = "Now play around with the controller, and make sure it feels right!"
      TRYING_KEYS = "[ESCAPE]: Reconfigure, [SPACE]: Save this configuration"

      # An axis counts as pushed far at this distance from where it
      # started, and as let go again within the second.
      AXIS_FAR = 16000
      AXIS_BACK = 10000

      attr_accessor :runtime, :raw_joysticks, :target, :animation_duration, :toggled_at, :fading, :current_part,
                    :part_alpha, :part_alpha_increment, :joystick_state, :playing_around, :used_bindings,
                    :bindings, :parts

      def initialize runtime
        @runtime = runtime
        @raw_joysticks = {}
        @target = nil
        @animation_duration = 1.5.seconds
        @toggled_at = 0
        @fading = 0
        @current_part = 0
        @part_alpha = 0
        @part_alpha_increment = 10
        @joystick_state = { axes: [], hats: [], buttons: [] }
        @playing_around = false
        @used_bindings = {}
        @bindings = []
        @parts = PARTS
        @waiting_axes = {}
      end

      # ---------------------------------------------------------------- raw joysticks

      def rawjoystick_connected id, name, guid
        return nil if id < 0
        @raw_joysticks[id] = { name: name, guid: guid }
        nil
      end

      # The target is no longer in the waiting list, so its own id is
      # checked first: a mapped joystick that goes away closes the screen.
      def rawjoystick_disconnected id
        return nil if id < 0
        if @target && @target[0] == id
          @raw_joysticks.delete id
          @runtime.ffi_misc.close_raw_joystick id
          @target[0] = -1
          @toggled_at = Kernel.global_tick_count
          @fading = -1
          return nil
        end
        return nil unless @raw_joysticks.key?(id)
        @raw_joysticks.delete id
        @waiting_axes.delete id
        @runtime.ffi_misc.close_raw_joystick id
        nil
      end

      # An axis starts where it was first seen, so its first value counts
      # even when it comes while the screen fades or the joystick waits in
      # line (SDL reports an axis's resting value once, before its first
      # movement): a stick flicked to its end in one report, or a digital
      # axis, still binds. Only the target offers bindings, when not fading.
      def rawjoystick_axis id, axis, value
        axes = __axes_of__ id
        return nil unless axes
        record = (axes[axis] ||= { moving: false, startingval: 0, currentval: 0, farthestval: 0 })
        record[:currentval] = value
        unless record[:moving]
          record[:moving] = true
          record[:startingval] = value
          record[:farthestval] = value
        end
        return nil unless __listening_to__? id
        start = record[:startingval]
        distance = (value - start).abs
        farthest = (record[:farthestval] - start).abs
        if distance > farthest
          record[:farthestval] = value
          farthest = distance
        end
        # Pushed far and let go.
        if farthest >= AXIS_FAR && distance <= AXIS_BACK
          __offer__ "#{record[:farthestval] < 0 ? "-a" : "+a"}#{axis}"
        end
        nil
      end

      def rawjoystick_hat id, hat, value
        return nil unless __listening_to__? id
        @joystick_state[:hats][hat] = value
        __offer__ "h#{hat}.#{value}" unless value == 0
        nil
      end

      def rawjoystick_button id, button, pressed
        return nil unless __listening_to__? id
        @joystick_state[:buttons][button] = pressed
        __offer__ "b#{button}" if pressed
        nil
      end

      def __listening_to__? id
        @target && @target[0] == id && @fading == 0
      end

      def __axes_of__ id
        return @joystick_state[:axes] if @target && @target[0] == id
        return nil unless @raw_joysticks.key?(id)
        @waiting_axes[id] ||= []
      end

      # While the player tries the mapping, the controls only light up.
      def __offer__ text
        return nil if @playing_around
        next_part if set_binding text
        nil
      end

      # ---------------------------------------------------------------- the screen

      def should_tick?
        !@target.nil?
      end

      # True while the screen shows.
      def tick args
        return true if play_around args
        return false unless choose_target
        if @fading == 0
          key_down = args.inputs.keyboard.key_down
          if key_down.escape
            @toggled_at = Kernel.global_tick_count
            @fading = -1
          elsif key_down.backspace
            previous_part
          elsif key_down.space
            next_part
          end
        end
        fading_out = @fading == -1
        alpha = calc_fading
        if fading_out && @fading == 0
          id = @target[0]
          @runtime.ffi_misc.close_raw_joystick id if id.is_a?(Integer) && id >= 0
          @target = nil
          return false
        end
        render_basics args, fading_out ? "" : TITLE, alpha
        # Only the picture while fading (a fade-out starts at full alpha).
        return true if alpha < 255 || @fading != 0
        width = @runtime.logical_width
        part = @parts[@current_part]
        primitives = args.outputs.primitives
        primitives << [width / 2, 575, "Please press the #{part[:text]}.", 0, 1, 0, 0, 0, 255].label
        render_part_highlight args, part, @part_alpha
        primitives << [width / 2, 90, BINDING_KEYS, 0, 1, 0, 0, 0, 255].label
        @part_alpha += @part_alpha_increment
        if @part_alpha_increment > 0 && @part_alpha >= 255
          @part_alpha = 255
          @part_alpha_increment = -10
        elsif @part_alpha_increment < 0 && @part_alpha <= 0
          @part_alpha = 0
          @part_alpha_increment = 10
        end
        true
      end

      # The next waiting joystick with a guid, in arrival order.
      def choose_target
        return true if @target
        until @raw_joysticks.empty?
          id = @raw_joysticks.keys.first
          joystick = @raw_joysticks.delete id
          axes = @waiting_axes.delete id
          next unless id >= 0 && joystick[:guid]
          @target = [id, joystick]
          @toggled_at = Kernel.global_tick_count
          @fading = 1
          @current_part = 0
          @part_alpha = 0
          @part_alpha_increment = 10
          @joystick_state = { axes: axes || [], hats: [], buttons: [] }
          @used_bindings = {}
          @playing_around = false
          @bindings = []
          return true
        end
        false
      end

      def set_binding text
        return false if @used_bindings.key?(text)
        @used_bindings[text] = @current_part
        @bindings[@current_part] = text
        true
      end

      def next_part
        if @current_part < @parts.length - 1
          move_to_different_part @current_part + 1
        else
          @playing_around = true
        end
        nil
      end

      def previous_part
        return nil unless @current_part > 0
        index = @current_part - 1
        text = @bindings[index]
        @used_bindings.delete text if text
        @bindings[index] = nil
        move_to_different_part index
        nil
      end

      # An axis must be moved again for the new part.
      def move_to_different_part index
        @current_part = index
        @joystick_state[:axes].each { |record| record[:farthestval] = record[:startingval] if record }
        nil
      end

      # The SDL mapping line of the bindings: a stick half and the next
      # part's half on the same axis make one full axis (inverted with ~
      # when pushing towards the negative half raised the axis).
      def build_binding_string
        pairs = []
        i = 0
        while i < @parts.length
          field = @parts[i][:field]
          binding = @bindings[i]
          if binding.nil?
            i += 1
            next
          end
          following = @bindings[i + 1]
          if NEGATIVE_HALVES.include?(field) && following && binding[2..-1] == following[2..-1]
            if binding.start_with?("-a") && following.start_with?("+a")
              pairs << "#{field[1..-1]}:#{binding[1..-1]}"
              i += 2
              next
            elsif binding.start_with?("+a") && following.start_with?("-a")
              pairs << "#{field[1..-1]}:#{binding[1..-1]}~"
              i += 2
              next
            end
          end
          pairs << "#{field}:#{binding}"
          i += 1
        end
        joystick = @target[1]
        name = joystick[:name].to_s.gsub(",") { " " }
        "#{joystick[:guid]},#{name},platform:#{@runtime.platform},#{pairs.join(",")}"
      end

      def calc_fading
        return 255 if @fading == 0
        if @fading == 1
          value = @toggled_at.global_ease @animation_duration, :flip, :quint, :flip
          if value >= 1.0
            value = 1.0
            @fading = 0
          end
        else
          value = @toggled_at.global_ease @animation_duration, :flip, :quint
          if value <= 0.0
            value = 0.0
            @fading = 0
          end
        end
        (value * 255.0).to_i
      end

      # The test stage: false when it is not on.
      def play_around args
        return false unless @playing_around
        key_down = args.inputs.keyboard.key_down
        if key_down.escape
          @part_alpha = 0
          @part_alpha_increment = 10
          @used_bindings = {}
          @bindings = []
          @playing_around = false
          move_to_different_part 0
          # Still showing: the same Escape must not also drop the joystick.
          return true
        end
        if key_down.space
          ffi_misc = @runtime.ffi_misc
          id = @target[0]
          guid = @target[1][:guid]
          ffi_misc.add_controller_config build_binding_string
          ffi_misc.convert_rawjoystick_to_controller id
          @target[0] = -1
          # The same model waiting as well becomes a controller by the same
          # mapping.
          @raw_joysticks.each do |other_id, joystick|
            next unless joystick[:guid] == guid
            ffi_misc.convert_rawjoystick_to_controller other_id
            joystick[:guid] = nil
          end
          @playing_around = false
          @toggled_at = Kernel.global_tick_count
          @fading = -1
          return false
        end
        render_basics args, TRYING_TEXT
        args.outputs.primitives << [@runtime.logical_width / 2, 90, TRYING_KEYS, 0, 1, 0, 0, 0, 255].label
        @joystick_state[:axes].each_with_index do |record, axis|
          next unless record && record[:currentval].abs >= AXIS_FAR
          render_part_highlight_from_bindstr args, "#{record[:currentval] < 0 ? "-a" : "+a"}#{axis}"
        end
        @joystick_state[:hats].each_with_index do |value, hat|
          render_part_highlight_from_bindstr args, "h#{hat}.#{value}" if value && value != 0
        end
        @joystick_state[:buttons].each_with_index do |pressed, button|
          render_part_highlight_from_bindstr args, "b#{button}" if pressed
        end
        true
      end

      # ---------------------------------------------------------------- drawing

      def render_basics args, text, alpha = 255
        width = @runtime.logical_width
        height = @runtime.logical_height
        primitives = args.outputs.primitives
        primitives << [0, 0, width, height, 255, 255, 255, alpha].solid
        primitives << [0, 0, width, height, PICTURE, 0, alpha, 255, 255, 255].sprite
        primitives << [width / 2, 700, @target[1][:name].to_s, 2, 1, 0, 0, 0, alpha].label
        primitives << [width / 2, 650, text, 0, 1, 0, 0, 0, 255].label unless text.empty?
        nil
      end

      def render_part_highlight args, part, alpha = 255
        x = part[:x]
        y = part[:y]
        primitives = args.outputs.primitives
        primitives << [x, y, 41, 41, 255, 0, 0, alpha].border
        primitives << [x - 1, y - 1, 43, 43, 255, 0, 0, alpha].border
        primitives << [x - 2, y - 2, 45, 45, 255, 0, 0, alpha].border
        nil
      end

      def render_part_highlight_from_bindstr args, text, alpha = 255
        index = @used_bindings[text]
        render_part_highlight args, @parts[index], alpha if index
        nil
      end
    end
  end
end
