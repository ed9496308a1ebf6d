module KEX
  # stand-in for the method tracer
  module Trace
    # stand-in: tracing records nothing yet
    def self.trace! instance = nil
      nil
    end
  end
end
