module KEX
  # stand-in for the logical canvas: its size, the bottom-left origin and
  # the screen figures the runtime copies in; the origin switch tells the
  # renderer where the origin is.
  class Grid
    attr_accessor :ffi_draw, :name, :origin_x, :origin_y, :left, :right, :top, :bottom,
                  :center_x, :center_y, :rect, :left_margin, :bottom_margin,
                  :allscreen_left, :allscreen_right, :allscreen_top, :allscreen_bottom,
                  :allscreen_width, :allscreen_height, :allscreen_offset_x, :allscreen_offset_y,
                  :native_width, :native_height, :native_scale, :native_scale_enum

    def initialize runtime
      @runtime = runtime
      @ffi_draw = runtime.ffi_draw
      origin_bottom_left!
    end

    def w
      @runtime.logical_width
    end

    def h
      @runtime.logical_height
    end

    def x
      0
    end

    def y
      0
    end

    def orientation
      @runtime.orientation
    end

    def origin_bottom_left!
      return nil if @name == :bottom_left
      @name = :bottom_left
      @origin_x = 0.0
      @origin_y = h
      @left = 0
      @right = w
      @top = h
      @bottom = 0
      @center_x = w / 2
      @center_y = h / 2
      @rect = [0, 0, w, h]
      @left_margin = 0
      @bottom_margin = 0
      @ffi_draw.set_grid 0.0, h, -1.0 if @ffi_draw.respond_to?(:set_grid)
      nil
    end

    # stand-in for the grid's coordinate helpers: the y reflection is its
    # own inverse
    def untransform_x x
      x - @origin_x
    end

    def untransform_y y
      @origin_y + y * -1.0
    end

    def serialize
      { name: @name, origin_x: @origin_x, origin_y: @origin_y, left: @left, right: @right,
        top: @top, bottom: @bottom, w: w, h: h }
    end
  end
end
