module KEX
  # stand-in for the geometry helpers mixed into entities and primitives
  module Geometry
    # stand-in for the deprecated square helper: [x, y, size, size] placed by its anchor
    def self.to_square size, x, y, anchor_x = 0.5, anchor_y = nil
      anchor_y ||= anchor_x
      [x.shift_left(size * anchor_x), y.shift_down(size * anchor_y), size, size]
    end

    # stand-in for the rectangle containment test (tolerance t lets the
    # inner rectangle stand out by 2t on each side; edges may touch)
    def self.inside_rect? inner_rect, outer_rect, tolerance = 0.0
      return nil if !inner_rect || !outer_rect
      t = tolerance
      inner_rect.x + t >= outer_rect.x - t &&
        inner_rect.x + inner_rect.w - t <= outer_rect.x + outer_rect.w + t &&
        inner_rect.y + t >= outer_rect.y - t &&
        inner_rect.y + inner_rect.h - t <= outer_rect.y + outer_rect.h + t
    end

    # stand-in for the circle test: strictly inside
    def self.point_inside_circle? point, circle_center_point, radius
      dx = point.x - circle_center_point.x
      dy = point.y - circle_center_point.y
      dx * dx + dy * dy < radius * radius
    end

    # stand-in for the native rectangle overlap test (tolerance 0.1 unless
    # a number is given)
    def self.intersect_rect? rect_one, rect_two, tolerance = nil
      t = tolerance.is_a?(Numeric) ? tolerance : 0.1
      return false if rect_two.x + t > rect_one.x + rect_one.w - t
      return false if rect_one.x + t > rect_two.x + rect_two.w - t
      return false if rect_two.y + t > rect_one.y + rect_one.h - t
      return false if rect_one.y + t > rect_two.y + rect_two.h - t
      true
    end
  end
end
