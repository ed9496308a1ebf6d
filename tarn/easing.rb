module KEX
  # stand-in for the easing curves over a tick-based progress
  module Easing
    # stand-in for the eased progress: nil until the curves exist
    def self.ease_extended start_tick, current_tick, end_tick, default_before, default_after, *definitions
      nil
    end

    # stand-in for the spline's value: nil until the curves exist
    def self.ease_spline_extended start_tick, current_tick, end_tick, spline
      nil
    end

    # stand-in for the value of the definitions at progress 0
    def self.initial_value *definitions
      nil
    end

    # stand-in for the value of the definitions at progress 1
    def self.final_value *definitions
      nil
    end
  end
end
