module KEX
  # Eased progress between a start tick and an end tick. A chain of
  # definitions (curve names of this module or procs called with
  # progress, start tick and duration) eases the plain progress left to
  # right; a spline follows cubic Bezier segments instead. The module keeps
  # no state.
  module Easing
    def self.ease start_tick, current_tick, duration, *definitions
      ease_extended start_tick, current_tick, start_tick + duration,
                    initial_value(*definitions), final_value(*definitions), *definitions
    end

    # The two defaults are accepted for the callers' sake and not used.
    def self.ease_extended start_tick, current_tick, end_tick, default_before, default_after, *definitions
      definitions.flatten!
      definitions = [:identity] if definitions.empty?
      duration = end_tick - start_tick
      elapsed = current_tick - start_tick
      progress = elapsed.percentage_of(duration).cap_min_max(0, 1)
      definitions.each do |definition|
        progress = exec_definition definition, start_tick, duration, progress
      end
      progress
    end

    def self.ease_spline start_tick, current_tick, duration, spline
      ease_spline_extended start_tick, current_tick, start_tick + duration, spline
    end

    # The segments share the progress range equally. Before the start the
    # first segment is extrapolated (never a segment counted from the end);
    # with no duration to measure by, the first value is the answer.
    def self.ease_spline_extended start_tick, current_tick, end_tick, spline
      return spline[-1][-1] if current_tick >= end_tick
      progress = (current_tick - start_tick).fdiv(end_tick - start_tick)
      position = progress.fdiv(1.fdiv(spline.length))
      if position.finite?
        index = position.to_i.clamp(0, spline.length - 1)
        t = position - index
      else
        index = 0
        t = 0
      end
      KEX::Geometry.cubic_bezier t, *spline[index]
    end

    def self.initial_value *definitions
      definitions.flatten!
      exec_definition definitions[-1] || :identity, 0, 10, 0
    end

    def self.final_value *definitions
      definitions.flatten!
      exec_definition definitions[-1] || :identity, 0, 10, 1.0
    end

    def self.exec_definition definition, start_tick, duration, x
      if definition.is_a?(Symbol)
        send(definition, x).cap_min_max(0, 1)
      elsif definition.is_a?(Proc)
        definition.call(x, start_tick, duration).cap_min_max(0, 1)
      else
        raise "* ERROR:\nI don't know how to execute easing function with definition #{definition}.\n\n"
      end
    end

    # The curves, not clamped. quart and quint are the fifth and sixth
    # powers.

    def self.identity x
      x
    end

    def self.flip x
      1 - x
    end

    def self.quad x
      x * x
    end

    def self.cube x
      x * x * x
    end

    def self.quart x
      x * x * x * x * x
    end

    def self.quint x
      x * x * x * x * x * x
    end

    def self.smooth_start_quad x
      quad x
    end

    def self.smooth_start_cube x
      cube x
    end

    def self.smooth_start_quart x
      quart x
    end

    def self.smooth_start_quint x
      quint x
    end

    def self.smooth_stop_quad x
      flip quad(flip(x))
    end

    def self.smooth_stop_cube x
      flip cube(flip(x))
    end

    def self.smooth_stop_quart x
      flip quart(flip(x))
    end

    def self.smooth_stop_quint x
      flip quint(flip(x))
    end
  end
end

Easing = KEX::Easing
