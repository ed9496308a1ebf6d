module KEX
  # stand-in for the full args object: state, tick count and the runtime.
  class Args
    attr_accessor :state, :tick_count
    attr_reader :runtime, :cvars

    def initialize runtime, recording
      @runtime = runtime
      @recording = recording
      @tick_count = -1
      @state = KEX.const_defined?(:OpenEntity) ? KEX::OpenEntity.new : StandInState.new
      @cvars = {}
    end

    def kex
      @runtime
    end

    # stand-in for args.state: an attribute bag over a Hash.
    class StandInState
      def initialize
        @hash = {}
      end

      def method_missing name, *values
        key = name.to_s
        if key.end_with?("=")
          @hash[key[0..-2].to_sym] = values[0]
        else
          @hash[name]
        end
      end

      def respond_to_missing? name, include_all = false
        true
      end
    end
  end
end
