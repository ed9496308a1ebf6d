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
    end
  end
end
