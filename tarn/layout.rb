module KEX
  # The cell layout: rows and columns of 48-pixel cells with 4-pixel gutters
  # and wider outer gutters (12 rows by 24 columns in landscape, 24 by 12 in
  # portrait), turned into rectangles on the logical canvas. Row 0 is the top
  # row. Sizes follow Ruby's Integer arithmetic, so whole cells give whole
  # pixels.
  class Layout
    attr :w, :h, :ratio_w, :ratio_h, :orientation, :gutter_left, :gutter_right, :gutter_top, :gutter_bottom,
         :cell_size, :gutter

    def initialize w, h, ratio_w, ratio_h, orientation
      @w = w
      @h = h
      @ratio_w = ratio_w
      @ratio_h = ratio_h
      @orientation = orientation
      @cell_size = 48
      @gutter = 4
      if orientation == :portrait
        @gutter_left = 52
        @gutter_right = 52
        @gutter_top = 20
        @gutter_bottom = 20
        @row_count = 24
        @col_count = 12
      else
        @gutter_left = 20
        @gutter_right = 20
        @gutter_top = 52
        @gutter_bottom = 52
        @row_count = 12
        @col_count = 24
      end
    end

    # The rectangle of a block of cells. One argument is the option Hash;
    # several are merged in order.
    def rect *all_options
      options = all_options.length == 1 ? all_options[0] : all_options.inject({}) { |merged, o| merged.merge!(o) }
      col = options[:col] || 0
      row = options[:row] || 0
      row = row_max_index - options[:row_from_bottom] if options[:row_from_bottom]
      col = col_max_index - options[:col_from_right] if options[:col_from_right]
      w = options[:w] || 1
      h = options[:h] || 1
      max_height = options[:max_height] || h
      max_width = options[:max_width] || w
      dx = options[:dx] || 0
      dy = options[:dy] || 0
      h = options[:max_height] if h > max_height
      w = options[:max_width] if w > max_width
      x = @gutter_left + @gutter * col + @cell_size * col
      # gutter * h - 1, not gutter * (h - 1): every rectangle sits 3 pixels
      # below the rows' nominal bottom edge.
      y = @h - @gutter_top - @gutter * row - @cell_size * row - @cell_size * h - (@gutter * h - 1)
      pixel_w = @gutter * (w - 1) + @cell_size * w
      pixel_h = @gutter * (h - 1) + @cell_size * h
      x += dx
      y += dy
      if options[:include_row_gutter]
        x -= @gutter
        pixel_w += 2 * @gutter
      end
      if options[:include_col_gutter]
        y -= @gutter
        pixel_h += 2 * @gutter
      end
      pixel_w = 0 if pixel_w < 0
      pixel_h = 0 if pixel_h < 0
      center_x = x + pixel_w / 2
      center_y = y + pixel_h / 2
      result = { x: x, y: y, w: pixel_w, h: pixel_h, center_x: center_x, center_y: center_y,
                 center: { x: center_x, y: center_y } }
      result.merge!(options[:merge]) if options[:merge]
      result
    end

    # Primitives laid out cell by cell from a start cell, stepping by
    # drow and dcol; each item's own keys win over the computed ones.
    def rect_group options
      group = options.group
      row = options.row || 0
      row = row_max_index - options.row_from_bottom if options.row_from_bottom
      col = options.col || 0
      col = col_max_index - options.col_from_right if options.col_from_right
      drow = options.drow || 0
      dcol = options.dcol || 0
      w = options.w || 0
      h = options.h || 0
      merge = options[:merge]
      col = calc_col_offset(options.col_offset) if options.col_offset
      row = calc_row_offset(options.row_offset) if options.row_offset
      group.map do |item|
        layout_options = (item.layout || {}).merge(row: row, col: col, merge: merge, w: w, h: h)
        result = rect(layout_options).merge(item)
        if item.is_a?(Hash) && item.primitive_marker == :label
          if item.alignment_enum == 1
            result[:x] = result[:x] + result[:w] / 2
          elsif item.alignment_enum == 2
            result[:x] = result[:x] + result[:w]
          end
        end
        row += drow
        col += dcol
        result
      end
    end

    # The one-cell rectangle, optionally moved inside the cell by anchors.
    # Sets w, h (and row, col where unset) in the caller's Hash.
    def point options = {}
      options.w = 1
      options.h = 1
      options[:row] = 0 unless options[:row]
      options[:col] = 0 unless options[:col]
      r = rect(options)
      r.x = r.x + r.w * options[:col_anchor] if options[:col_anchor]
      r.y = r.y + r.h * options[:row_anchor] if options[:row_anchor]
      r
    end

    # Rectangle a's size placed with its centre on b's centre.
    def rect_center a, b
      { x: b.x - (a.w - b.w).fdiv(2), y: b.y - (a.h - b.h).fdiv(2), w: a.w, h: a.h }
    end

    def calc_row_offset options = {}
      count = options[:count] || options[:length] || 0
      (row_count - count * (options.h || 1)) / 2.0
    end

    def calc_col_offset options = {}
      count = options[:count] || options[:length] || 0
      (col_count - count * (options.w || 1)) / 2.0
    end

    # Both are gutter_left whatever n is (the x of a rectangle in column 0).
    def row n
      rect(row: n, col: 0, w: 0, h: 0).x
    end

    def row_from_bottom n
      rect(row: row_count - n, col: 0, w: 0, h: 0).x
    end

    # Both are h - gutter_top + 1 whatever n is (the y of a zero-height
    # rectangle in row 0).
    def col n
      rect(row: 0, col: n, w: 0, h: 0).y
    end

    def col_from_right n
      rect(row: 0, col: col_max_index - n, w: 0, h: 0).y
    end

    # The pixel size of n cells; these replace the canvas size readers
    # (the canvas size is in serialize, and w=, h= still set it).
    def w n
      rect(row: 0, col: 0, w: n, h: 1).w
    end

    def h n
      rect(row: 0, col: 0, w: 1, h: n).h
    end

    def row_count
      @row_count
    end

    def col_count
      @col_count
    end

    def row_max_index
      row_count - 1
    end

    def col_max_index
      col_count - 1
    end

    def gutter_height
      @gutter
    end

    def gutter_width
      @gutter
    end

    def outer_gutter
      @gutter_left
    end

    def cell_height
      @cell_size
    end

    def cell_width
      @cell_size
    end

    def logical_rect
      @logical_rect ||= { x: 0, y: 0, w: @w, h: @h }
    end

    def safe_rect
      @safe_rect ||= { x: 0, y: 0, w: @w, h: @h }
    end

    def control_rect
      @control_rect ||= { x: @gutter_left, y: @gutter_bottom, w: @w - @gutter_left - @gutter_right,
                          h: @h - @gutter_top - @gutter_bottom }
    end

    # A description of rect's options; rect does not read it.
    def rect_defaults
      { row: nil, col: nil, h: 1, w: 1, dx: 0, dx_ratio: 1, dy: 0, dy_ratio: 1, dh_ratio: 1, dw_ratio: 1,
        merge: nil, rect: :control_rect }
    end

    def font_size_cell
      cell_height / 1.33333
    end

    def font_size_xl
      font_size_cell * 1
    end

    def font_size_lg
      font_size_cell * 0.8
    end

    def font_size_med
      font_size_cell * 0.7
    end

    def font_size_sm
      font_size_cell * 0.6
    end

    def font_size_xs
      font_size_cell * 0.5
    end

    def font_size
      font_size_cell * 0.7
    end

    def font_px_to_pt px
      (px / 1.33333).floor
    end

    def font_pt_to_px pt
      pt * 1.333333
    end

    def font_relative_size_enum size_enum
      size_enum = 1 if size_enum <= 0
      font_size_med / 22 * size_enum
    end

    # Every cell bordered and labelled "row,col": columns of rows of
    # [border, label] pairs, kept until reset whatever later options are.
    def debug_primitives options = {}
      @debug_primitives ||= (0...col_count).map do |c|
        (0...row_count).map do |r|
          cell = rect(row: r, col: c)
          centre = KEX::Geometry.rect_center_point(cell)
          [cell.merge(options).border!,
           cell.merge(options).merge(x: centre.x, y: centre.y, text: "#{r},#{c}", size_enum: -3,
                                     vertical_alignment_enum: 1, alignment_enum: 1).label!]
        end
      end
    end

    def reset
      @debug_primitives = nil
    end

    def serialize
      { w: @w, h: @h, ratio_w: @ratio_w, ratio_h: @ratio_h, orientation: @orientation,
        gutter_left: @gutter_left, gutter_right: @gutter_right, gutter_top: @gutter_top,
        gutter_bottom: @gutter_bottom, cell_size: @cell_size, gutter: @gutter }
    end

    def inspect
      serialize.to_s
    end

    def to_s
      serialize.to_s
    end
  end
end
