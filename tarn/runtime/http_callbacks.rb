# The callbacks object of one outgoing HTTP request: native code calls it
# by name while the transfer runs and fills the progress Hash the caller
# polls.
module KEX
  class Runtime
    class HTTPCallbacks
      attr_accessor :state

      # Takes the progress Hash the binding made (nil: the request did not start).
      def ready state
        @state = state
        return nil if state.nil?
        state[:cancel] = false
        state[:response_headers] = {}
        state[:response_data] = ""
        state
      end

      def http_response_header name, value
        @state[:response_headers][name] = value
        !@state[:cancel]
      end

      def http_response_data data
        @state[:response_data] << data
        !@state[:cancel]
      end

      # The caller's Hash keeps its final values.
      def http_done
        @state = nil
      end
    end
  end
end
