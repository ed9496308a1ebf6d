module KEX
  # stand-in for the easing curves
  module Easing
  end
end
