module KEX
  # stand-in for the geometry helpers mixed into entities and primitives
  module Geometry
    # stand-in for the deprecated square helper: [x, y, size, size] placed by its anchor
    def self.to_square size, x, y, anchor_x = 0.5, anchor_y = nil
      anchor_y ||= anchor_x
      [x.shift_left(size * anchor_x), y.shift_down(size * anchor_y), size, size]
    end
  end
end
