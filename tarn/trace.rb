module KEX
  # stand-in for the method tracer
  module Trace
    # stand-in: tracing records nothing yet
    def self.trace! instance = nil
      nil
    end

    # stand-in: no class is traced yet
    def self.untrace_classes!
      nil
    end
  end
end
