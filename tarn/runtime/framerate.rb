# Frame-rate estimate, diagnostics and slow motion.
module KEX
  class Runtime
    # stand-in for the diagnostics report and its primitives
    module FramerateDiagnostics
      # stand-in: a report is requested but never printed yet
      def framerate_diagnostics
        @framerate_diagnostics_requested = true
        nil
      end
    end

    # stand-in for the frame-rate estimate: it always reads 60; slow motion works
    module Framerate
      def framerate_init
        @tick_time = Time.new.to_i
        nil
      end

      # stand-in: nothing is measured yet
      def check_framerate
        nil
      end

      def reset_framerate_calculation
        @tick_speed_sum = 0
        @tick_speed_count = 0
        @previous_framerate = 0
        nil
      end

      # stand-in: the estimate is not computed yet
      def current_framerate
        60
      end

      def slowmo! factor
        @slowmo_was_invoked = true
        factor = factor.to_i
        factor = 1 if factor < 1
        return nil if factor == @slowmo_factor
        if factor != 1
          message = "Simulation loop slowed down to #{60 / factor} fps. ~args.kex.slowmo! #{factor}~"
          notify! message
          log_info message
        else
          log_info "~def tick args~ SlowMo factor has been set to normal speed."
        end
        @slowmo_factor = factor
        @slowmo_factor_debounce = nil
        nil
      end

      # One step of the slow-motion countdown, at the start of every pass
      # while the factor is above 1: the game's tick runs on one pass in
      # factor passes.
      def advance_slowmo_countdown
        return nil unless @slowmo_factor && @slowmo_factor > 1
        @slowmo_factor_debounce = @slowmo_factor - 1 if @slowmo_factor_debounce.nil?
        if @slowmo_factor_debounce > 0
          @slowmo_factor_debounce -= 1
        else
          @slowmo_factor_debounce = nil
        end
        nil
      end
    end
  end
end
