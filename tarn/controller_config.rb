module KEX
  class Controller
    # stand-in for the controller mapping screen: it never shows
    class Config
      def initialize runtime
        @runtime = runtime
      end

      def tick args
        nil
      end

      def should_tick?
        false
      end

      # stand-in: raw joysticks are not offered for mapping yet
      def rawjoystick_connected id, name, guid
        nil
      end

      # stand-in: raw joysticks are not offered for mapping yet
      def rawjoystick_disconnected id
        nil
      end

      # stand-in: raw joysticks are not offered for mapping yet
      def rawjoystick_axis id, axis, value
        nil
      end

      # stand-in: raw joysticks are not offered for mapping yet
      def rawjoystick_hat id, hat, value
        nil
      end

      # stand-in: raw joysticks are not offered for mapping yet
      def rawjoystick_button id, button, pressed
        nil
      end
    end
  end
end
