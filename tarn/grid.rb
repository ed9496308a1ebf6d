module KEX
  # Old names of the grid's screen figures. Each warns once, then reads or
  # writes the new attribute.
  module GridDeprecated
    {
      render_width: :native_width, render_height: :native_height,
      render_scale: :native_scale, render_scale_enum: :native_scale_enum
    }.each do |old_name, new_name|
      reader_warning = "* WARNING: ~Grid##{old_name} is deprecated. Use Grid##{new_name} instead.\n"
      writer_warning = "* WARNING: ~Grid##{old_name}= is deprecated. Use Grid##{new_name}= instead.\n"
      # Each warning has its own id, so every old name warns once.
      define_method old_name do
        log_once :"grid_#{old_name}", reader_warning
        __send__ new_name
      end

      define_method :"#{old_name}=" do |value|
        log_once :"grid_#{old_name}=", writer_warning
        __send__ :"#{new_name}=", value
        value
      end
    end
  end

  # The logical canvas: its size (always the runtime's logical size), its
  # edges and centre in the game's coordinates, the origin mode (bottom-left
  # or centre) and the screen figures the runtime copies in when the native
  # tick reports new sizes. Switching the origin tells the renderer through
  # the draw binding's set_grid.
  class Grid
    include KEX::Serialize
    include KEX::GridDeprecated

    SCREEN_Y_DIRECTION = -1.0

    attr_accessor :ffi_draw, :name, :origin_x, :origin_y, :left, :right, :top, :bottom,
                  :center_x, :center_y, :rect, :left_margin, :bottom_margin,
                  :allscreen_left, :allscreen_right, :allscreen_top, :allscreen_bottom,
                  :allscreen_width, :allscreen_height, :allscreen_offset_x, :allscreen_offset_y,
                  :native_width, :native_height, :native_scale, :native_scale_enum
    attr_reader :center

    def initialize runtime
      @runtime = runtime
      @ffi_draw = runtime.ffi_draw
      origin_bottom_left!
    end

    def orientation
      @runtime.orientation
    end

    def w
      @runtime.logical_width
    end

    def h
      @runtime.logical_height
    end

    def w_half
      w.half
    end

    def h_half
      h.half
    end

    def x
      0
    end

    def y
      0
    end

    def bottom_right
      [right, bottom].point
    end

    def origin_bottom_left!
      return nil if @name == :bottom_left
      w = self.w
      h = self.h
      @name = :bottom_left
      @origin_x = 0.0
      @origin_y = h
      @left = 0.0
      @right = w
      @top = h
      @bottom = 0.0
      @left_margin = 0.0
      @bottom_margin = 0.0
      __origin_switched__ w, h, w.half, h.half
      @native_width = w if @native_width.nil?
      @native_height = h if @native_height.nil?
      @native_scale = 1.0 if @native_scale.nil?
      @native_scale_enum = 1.0 if @native_scale_enum.nil?
      nil
    end

    def origin_center!
      return nil if @name == :center
      w = self.w
      h = self.h
      @name = :center
      @origin_x = w.half
      @origin_y = h.half
      @left = -w.half
      @right = w.half
      @top = h.half
      @bottom = -h.half
      __origin_switched__ w, h, 0.0, 0.0
      @render_width = w if @render_width.nil?
      @render_height = h if @render_height.nil?
      @render_scale = 1.0 if @render_scale.nil?
      @render_offset_x = 0 if @render_offset_x.nil?
      @render_offset_y = 0 if @render_offset_y.nil?
      nil
    end

    def transform_x x
      @origin_x + x
    end

    def untransform_x x
      x - @origin_x
    end

    # The reflection is its own inverse: both directions are one formula.
    def transform_y y
      @origin_y + y * SCREEN_Y_DIRECTION
    end

    def untransform_y y
      @origin_y + y * SCREEN_Y_DIRECTION
    end

    # The steps both origin switches share once the edges are set.
    def __origin_switched__ w, h, center_x, center_y
      @center_x = center_x
      @center_y = center_y
      @rect = [@left, @bottom, w, h].rect
      @center = [@center_x, @center_y].point
      @ffi_draw.set_grid @origin_x, @origin_y, SCREEN_Y_DIRECTION
      @device_left = @left if @device_left.nil?
      @device_right = @right if @device_right.nil?
      @device_top = @top if @device_top.nil?
      @device_bottom = @bottom if @device_bottom.nil?
      @device_width = w if @device_width.nil?
      @device_height = h if @device_height.nil?
    end
  end
end
