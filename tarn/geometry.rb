module KEX
  # stand-in for the geometry helpers mixed into entities and primitives
  module Geometry
  end
end
