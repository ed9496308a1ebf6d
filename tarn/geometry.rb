module KEX
  # Rectangle, point, angle and line helpers. Games call them on the module
  # (KEX::Geometry.distance a, b; args.geometry; $geometry) or, for the
  # functions with an instance twin, on their own Hashes, entities and
  # primitives, which include the module. The native layer adds
  # intersect_rect?, find_intersect_rect, find_collisions and
  # find_intersect_rect_quad_tree at start-up.
  #
  # Arithmetic follows Ruby's rules: an Integer divided by an Integer is the
  # floored quotient. Most functions re-raise a failure with a message that
  # names their inputs.
  module Geometry
    # A quad tree node is split at most this deep. A rectangle without
    # extent (no width and no height) fits into a child at every level; it
    # stops QUAD_TREE_POINT_DEPTH levels down. Splitting also stops where
    # halving no longer shrinks a box.
    QUAD_TREE_MAX_DEPTH = 32
    QUAD_TREE_POINT_DEPTH = 8

    INTERSECTS_RECT_MESSAGE = "intersects_rect? (with an \"s\") has been deprecated.\n" \
                              "Use intersect_rect? instead (remove the \"s\").\n" \
                              "\n" \
                              "* NOTE:\n" \
                              "Ruby's naming convention is to *never* include the \"s\" for\n" \
                              "interrogative method names (methods that end with a ?). It\n" \
                              "doesn't sound grammatically correct, but that has been the\n" \
                              "rule for a long time (and why intersects_rect? has been deprecated).\n" \
                              "\n"

    # Rectangles.

    def self.inside_rect? inner_rect, outer_rect, tolerance = 0.0
      return nil if !inner_rect || !outer_rect
      inner_rect.x + tolerance >= outer_rect.x - tolerance &&
        inner_rect.x + inner_rect.w - tolerance <= outer_rect.x + outer_rect.w + tolerance &&
        inner_rect.y + tolerance >= outer_rect.y - tolerance &&
        inner_rect.y + inner_rect.h - tolerance <= outer_rect.y + outer_rect.h + tolerance
    rescue StandardError => e
      raise e.exception(":inside_rect? failed for inner_rect: #{inner_rect} outer_rect: #{outer_rect}.\n#{e}")
    end

    # A keyword given as nil or false, or not given, takes its default.
    def self.scale_rect_extended rect, percentage_x: nil, percentage_y: nil, anchor_x: nil, anchor_y: nil
      percentage_x ||= 1.0
      percentage_y ||= 1.0
      anchor_x ||= 0.0
      anchor_y ||= 0.0
      w = rect.w * percentage_x
      h = rect.h * percentage_y
      x = rect.x + (rect.w - w) * anchor_x
      y = rect.y + (rect.h - h) * anchor_y
      if rect.is_a?(Array)
        [x, y, w, h].concat(rect[4..-1] || [])
      elsif rect.is_a?(Hash)
        rect.merge(x: x, y: y, w: w, h: h)
      else
        rect.x = x
        rect.y = y
        rect.w = w
        rect.h = h
        rect
      end
    rescue StandardError => e
      raise e.exception(":scale_rect_extended failed for rect: #{rect} percentage_x: #{percentage_x} " \
                        "percentage_y: #{percentage_y} anchors_x: #{anchor_x} anchor_y: #{anchor_y}.\n#{e}")
    end

    def self.scale_rect rect, percentage, *anchors
      anchors = anchors.flatten
      anchor_x = anchors[0].nil? ? 0 : anchors[0]
      anchor_y = anchors[1].nil? ? anchor_x : anchors[1]
      scale_rect_extended rect, percentage_x: percentage, percentage_y: percentage,
                                anchor_x: anchor_x, anchor_y: anchor_y
    rescue StandardError => e
      raise e.exception(":scale_rect failed for rect: #{rect} percentage: #{percentage} " \
                        "anchors [#{anchor_x} (x), #{anchor_y} (y)].\n#{e}")
    end

    def self.center_inside_rect rect, other_rect
      offset_x = (other_rect.w - rect.w).half
      offset_y = (other_rect.h - rect.h).half
      copy = rect.shift_rect(0, 0)
      copy.x = other_rect.x + offset_x
      copy.y = other_rect.y + offset_y
      copy
    rescue StandardError => e
      raise e.exception("* ERROR:\ncenter_inside_rect for self #{self} and other_rect #{other_rect}.\n#{e}.\n")
    end

    def self.center_inside_rect_x rect, other_rect
      offset_x = (other_rect.w - rect.w).half
      copy = rect.shift_rect(0, 0)
      copy.x = other_rect.x + offset_x
      copy.y = other_rect.y
      copy
    rescue StandardError => e
      raise e.exception("* ERROR:\ncenter_inside_rect_x for self #{self} and other_rect #{other_rect}.\n#{e}.\n")
    end

    def self.center_inside_rect_y rect, other_rect
      offset_y = (other_rect.h - rect.h).half
      copy = rect.shift_rect(0, 0)
      copy.x = other_rect.x
      copy.y = other_rect.y + offset_y
      copy
    rescue StandardError => e
      raise e.exception("* ERROR:\ncenter_inside_rect_y for self #{self} and other_rect #{other_rect}.\n#{e}.\n")
    end

    # The right end is one less than the right edge; the top end is the
    # top edge itself.
    def self.rect_to_line rect
      { x: rect.x, y: rect.y, x2: rect.x + rect.w - 1, y2: rect.y + rect.h }
    end

    def self.rect_center_point rect
      { x: rect.x + rect.w.half, y: rect.y + rect.h.half }
    end

    def self.to_square size, x, y, anchor_x = 0.5, anchor_y = nil
      log_once :to_square, "* WARNING: Numeric#to_square and Geometry::to_square are deprecated " \
                           "and will not be replaced by another function.\n"
      anchor_y ||= anchor_x
      [x.shift_left(size * anchor_x), y.shift_down(size * anchor_y), size, size]
    rescue StandardError => e
      raise e.exception(":to_square failed for size: #{size} x: #{x} y: #{y} anchor_x: #{anchor_x} " \
                        "anchor_y: #{anchor_y}.\n#{e}")
    end

    # Points and angles (degrees, 0 along +x, counter-clockwise with y up).

    def self.rotate_point point, angle, around = nil
      radians = angle.to_radians
      s = Math.sin(radians)
      c = Math.cos(radians)
      ax = around ? around.x : 0
      ay = around ? around.y : 0
      dx = point.x - ax
      dy = point.y - ay
      point.merge(x: dx * c - dy * s + ax, y: dx * s + dy * c + ay)
    end

    # The direction from end_point back towards start_point.
    def self.angle_from start_point, end_point
      (Math::PI + Math.atan2(end_point.y - start_point.y, end_point.x - start_point.x)).to_degrees % 360
    rescue StandardError => e
      raise e.exception(":angle_from failed for start_point: #{start_point} end_point: #{end_point}.\n#{e}")
    end

    # The direction from start_point to end_point.
    def self.angle_to start_point, end_point
      angle_from end_point, start_point
    rescue StandardError => e
      raise e.exception(":angle_to failed for start_point: #{start_point} end_point: #{end_point}.\n#{e}")
    end

    def self.distance point_one, point_two
      Math.sqrt((point_two.x - point_one.x)**2 + (point_two.y - point_one.y)**2)
    rescue StandardError => e
      raise e.exception(":distance failed for point_one: #{point_one} point_two #{point_two}.\n#{e}")
    end

    # Strictly inside: a point on the circle is outside.
    def self.point_inside_circle? point, circle_center_point, radius
      (point.x - circle_center_point.x)**2 + (point.y - circle_center_point.y)**2 < radius**2
    rescue StandardError => e
      raise e.exception(":point_inside_circle? failed for point: #{point} " \
                        "circle_center_point: #{circle_center_point} radius: #{radius}.\n#{e}")
    end

    def self.cubic_bezier t, a, b, c, d
      s = 1 - t
      s**3 * a + 3 * s**2 * t * b + 3 * s * t**2 * c + t**3 * d
    end

    # Lines (x, y to x2, y2).

    def self.line_slope line, replace_infinity: nil
      replace_infinity = line[:replace_infinity] if line.is_a?(Hash) && replace_infinity.nil?
      if line.y == line.y2 && line.x == line.x2
        raise "* ERROR: ~Geometry::line_slope~\n" \
              "  I was given a line with zero length and can't compute its slope:\n" \
              "  #{line}\n"
      end
      return 0 if line.y == line.y2
      if line.x == line.x2
        return nil unless replace_infinity
        return line.y2 < line.y ? -replace_infinity : replace_infinity
      end
      (line.y2 - line.y).fdiv(line.x2 - line.x).replace_infinity(replace_infinity)
    end

    def self.line_y_intercept line, replace_infinity: nil
      line.y - line_slope(line, replace_infinity: replace_infinity) * line.x
    rescue StandardError => e
      raise e.exception("* ERROR: ~Geometry::line_y_intercept~\n" \
                        "The following exception was thrown for line: #{line}\n" \
                        "#{e}\n" \
                        "\n" \
                        "Consider passing in ~replace_infinity: VALUE~ to handle for vertical lines.\n")
    end

    # The ratio is real even when both slopes are Integers (replacement
    # values), so it never floors.
    def self.angle_between_lines line_one, line_two, replace_infinity: nil
      m1 = line_slope(line_one, replace_infinity: replace_infinity)
      m2 = line_slope(line_two, replace_infinity: replace_infinity)
      Math.atan((m1 - m2).fdiv(1 + m2 * m1)).to_degrees
    end

    # The unit direction vector.
    def self.line_rise_run line
      dx = line.x2 - line.x
      dy = line.y2 - line.y
      l = Math.sqrt(dx * dx + dy * dy)
      return { x: 0, y: 0 } unless l > 0
      f = 1.fdiv(l)
      { x: dx * f, y: dy * f }
    end

    # Which side of the infinite line the point lies on. A vertical line's
    # infinite slope keeps the answer consistent whichever way it points.
    def self.ray_test point, line
      slope = (line.y2 - line.y).fdiv(line.x2 - line.x)
      x1, y1, x2, y2 = line.x, line.y, line.x2, line.y2
      x1, y1, x2, y2 = x2, y2, x1, y1 if x2 < x1
      d = (x2 - x1) * (point.y - y1) - (point.x - x1) * (y2 - y1)
      if d == 0
        :on
      elsif d < 0
        slope >= 0 ? :right : :left
      elsif d > 0
        slope >= 0 ? :left : :right
      end
    end

    # A rectangle widened to a minimum moves by half the minimum, not by
    # half the growth.
    def self.line_rect line, min_w: 0, min_h: 0
      if min_w < 0 || min_h < 0
        raise "* ERROR: ~Geometry::line_rect~\n" \
              "  ~min_w~ and ~min_h~ must be greater than min\n" \
              "  line:  #{line}\n" \
              "  min_w: #{min_w}\n" \
              "  min_h: #{min_h}\n"
      end
      left = line.x < line.x2 ? line.x : line.x2
      right = line.x < line.x2 ? line.x2 : line.x
      bottom = line.y < line.y2 ? line.y : line.y2
      top = line.y < line.y2 ? line.y2 : line.y
      w = right - left
      h = top - bottom
      if w < min_w
        w = min_w
        left -= min_w / 2
      end
      if h < min_h
        h = min_h
        bottom -= min_h / 2
      end
      { x: left, y: bottom, w: w, h: h }
    end

    def self.line_to_rect line, min_w: 0, min_h: 0
      line_rect line, min_w: min_w, min_h: min_h
    end

    # Where the two infinite lines cross (nil when parallel or the same
    # line). The ratio is real, so Integer ends never floor it.
    def self.line_intersect line_one, line_two, replace_infinity: nil
      x1, y1, x2, y2 = line_one.x, line_one.y, line_one.x2, line_one.y2
      x3, y3, x4, y4 = line_two.x, line_two.y, line_two.x2, line_two.y2
      denominator = (x1 - x2) * (y3 - y4) - (y1 - y2) * (x3 - x4)
      return nil if denominator == 0
      t = ((x1 - x3) * (y3 - y4) - (y1 - y3) * (x3 - x4)).fdiv(denominator)
      { x: x1 + t * (x2 - x1), y: y1 + t * (y2 - y1) }
    end

    def self.shift_line line, x, y
      raise "shift_line for #{line} is not supported." unless line.is_a?(Array) || line.is_a?(Hash)
      copy = line.dup
      copy.x = copy.x + x
      copy.x2 = copy.x2 + x
      copy.y = copy.y + y
      copy.y2 = copy.y2 + y
      copy
    end

    def self.intersects_rect? *_
      raise INTERSECTS_RECT_MESSAGE
    end

    # Ruby quad trees, searched by find_intersect_rect_quad_tree: nodes are
    # Hashes { bounding_box:, rects:, top_left:, top_right:, bottom_left:,
    # bottom_right: }, children made by insertion.

    def self.quad_tree_bounding_box rects
      return { x: 0, y: 0, w: 0, h: 0 } if rects.nil? || rects.empty?
      first = rects[0]
      min_x = first.x
      min_y = first.y
      max_x = first.x + first.w
      max_y = first.y + first.h
      rects.each do |r|
        min_x = r.x if r.x < min_x
        min_y = r.y if r.y < min_y
        max_x = r.x + r.w if r.x + r.w > max_x
        max_y = r.y + r.h if r.y + r.h > max_y
      end
      { x: min_x, y: min_y, w: max_x - min_x, h: max_y - min_y }
    end

    QUAD_TREE_QUADRANTS = [:top_left, :top_right, :bottom_left, :bottom_right]

    # With Integer sizes the halves floor, so an odd size leaves a strip
    # along the right and top edges that no child covers.
    def self.__quad_tree_children__ node
      box = node[:bounding_box]
      x = box.x
      y = box.y
      hw = box.w / 2
      hh = box.h / 2
      node[:top_left] ||= { bounding_box: { x: x, y: y + hh, w: hw, h: hh }, rects: [] }
      node[:top_right] ||= { bounding_box: { x: x + hw, y: y + hh, w: hw, h: hh }, rects: [] }
      node[:bottom_left] ||= { bounding_box: { x: x, y: y, w: hw, h: hh }, rects: [] }
      node[:bottom_right] ||= { bounding_box: { x: x + hw, y: y, w: hw, h: hh }, rects: [] }
    end

    # Walks down (a loop, so depth never grows the Ruby stack) into the first
    # child that holds the rectangle; keeps it where none does.
    def self.quad_tree_insert_rect node, rect
      return nil unless inside_rect?(rect, node[:bounding_box])
      without_extent = rect.x + rect.w <= rect.x && rect.y + rect.h <= rect.y
      max_depth = without_extent ? QUAD_TREE_POINT_DEPTH : QUAD_TREE_MAX_DEPTH
      depth = 0
      while depth < max_depth
        box = node[:bounding_box]
        break unless box.w / 2 < box.w || box.h / 2 < box.h
        __quad_tree_children__ node
        child = nil
        QUAD_TREE_QUADRANTS.each do |quadrant|
          candidate = node[quadrant]
          if inside_rect?(rect, candidate[:bounding_box])
            child = candidate
            break
          end
        end
        break unless child
        node = child
        depth += 1
      end
      node[:rects] << rect
      node
    end

    def self.quad_tree_create rects
      root = { bounding_box: quad_tree_bounding_box(rects), rects: [] }
      (rects || []).each { |r| quad_tree_insert_rect root, r }
      root
    end

    def self.create_quad_tree rects
      quad_tree_create rects
    end

    # Instance twins: the module function with self as its first argument.

    def inside_rect? outer_rect, tolerance = 0.0
      KEX::Geometry.inside_rect? self, outer_rect, tolerance
    end

    # A keyword not given is read from self's method of that name.
    def scale_rect_extended percentage_x: :__unset__, percentage_y: :__unset__,
                            anchor_x: :__unset__, anchor_y: :__unset__
      KEX::Geometry.scale_rect_extended self,
                                        percentage_x: percentage_x == :__unset__ ? self.percentage_x : percentage_x,
                                        percentage_y: percentage_y == :__unset__ ? self.percentage_y : percentage_y,
                                        anchor_x: anchor_x == :__unset__ ? self.anchor_x : anchor_x,
                                        anchor_y: anchor_y == :__unset__ ? self.anchor_y : anchor_y
    end

    def scale_rect percentage, *anchors
      KEX::Geometry.scale_rect self, percentage, *anchors
    end

    def angle_to other_point
      KEX::Geometry.angle_to self, other_point
    end

    def angle_from other_point
      KEX::Geometry.angle_from self, other_point
    end

    def point_inside_circle? circle_center_point, radius
      KEX::Geometry.point_inside_circle? self, circle_center_point, radius
    end

    def center_inside_rect other_rect
      KEX::Geometry.center_inside_rect self, other_rect
    end

    def center_inside_rect_x other_rect
      KEX::Geometry.center_inside_rect_x self, other_rect
    end

    def center_inside_rect_y other_rect
      KEX::Geometry.center_inside_rect_y self, other_rect
    end

    def line_to_rect min_w: 0, min_h: 0
      KEX::Geometry.line_to_rect self, min_w: min_w, min_h: min_h
    end

    def rect_to_line
      KEX::Geometry.rect_to_line self
    end

    def rect_center_point
      KEX::Geometry.rect_center_point self
    end

    def intersects_rect? *args
      KEX::Geometry.intersects_rect?(*args)
    end

    # Moves self so that its old x, y lies at the anchor (0.5, 0.5: the
    # centre).
    def anchor_rect anchor_x, anchor_y
      w = self.w
      h = self.h
      shift_rect(-1 * (anchor_x * w), -1 * (anchor_y * h))
    end

    def angle_given_point _other_point
      raise ":angle_given_point has been deprecated use :angle_from instead."
    end
  end
end
