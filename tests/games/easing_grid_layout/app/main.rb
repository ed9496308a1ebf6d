# Easing curves and splines, the grid's origins and transforms, and the
# cell layout, in the engine (a 1280x720 landscape canvas).

require "app/table.rb"

E = KEX::Easing

def raised
  yield
  nil
rescue Exception => e
  [e.class, e.message]
end

def near? a, b
  if b.is_a?(Array)
    a.is_a?(Array) && a.length == b.length && b.each_with_index.all? { |v, i| near?(a[i], v) }
  elsif b.is_a?(Float)
    a.is_a?(Numeric) && (a - b).abs < 1.0e-9
  else
    a == b
  end
end

def check_near name, expected
  actual = begin
    yield
  rescue Exception => e
    "raised #{e.class}: #{e.message}"
  end
  check(name, expected, near?(actual, expected) ? expected : actual)
end

# Stands in for the draw binding: records what the grid sends.
class GridRecorder
  attr_reader :calls
  def initialize
    @calls = []
  end

  def set_grid *args
    @calls << args
  end
end

def easing_table
  check_near("curves through ease", [0.5, 0.25, 0.125, 0.03125, 0.015625, 0.5]) do
    [E.ease(0, 5, 10), E.ease(0, 5, 10, :quad), E.ease(0, 5, 10, :cube), E.ease(0, 5, 10, :quart),
     E.ease(0, 5, 10, :quint), E.ease(0, 5, 10, :identity)]
  end
  check_near("smooth start and stop", [0.25, 0.125, 0.03125, 0.015625, 0.75, 0.875, 0.96875, 0.984375, 1.0]) do
    [:smooth_start_quad, :smooth_start_cube, :smooth_start_quart, :smooth_start_quint,
     :smooth_stop_quad, :smooth_stop_cube, :smooth_stop_quart, :smooth_stop_quint].map { |c| E.ease(0, 5, 10, c) } +
      [E.ease(0, 15, 10, :smooth_stop_quint)]
  end
  check_near("definitions chain left to right", [0.25, 0.75, 0.0625]) do
    [E.ease(0, 5, 10, :flip, :quad), E.ease(0, 5, 10, :quad, :flip), E.ease(0, 5, 10, [[:quad]], [:quad])]
  end
  check_near("the progress is clamped before the first definition", [0, 1, 0.0, 1.0]) do
    [E.ease(0, 20, 10, :flip), E.ease(0, -5, 10, :flip), E.ease(10, 0, 10), E.ease(10, 100, 10)]
  end
  check("procs get progress, start and duration; their results are clamped", [1, 0, [[0.5, 3, 10]]]) do
    seen = []
    [E.ease(0, 5, 10, ->(x, s, d) { 2 }), E.ease(0, 5, 10, ->(x, s, d) { -1 }),
     (E.ease(3, 8, 10, ->(x, s, d) { seen << [x, s, d]; x }) && seen.last(1))]
  end
  check("a duration of 0", [1, 0, true]) do
    at_start = E.ease(5, 5, 0)
    [E.ease(5, 6, 0), E.ease(5, 4, 0), at_start.is_a?(Float) && at_start.nan?]
  end
  check("definitions that are neither Symbol nor Proc",
        [[RuntimeError, "* ERROR:\nI don't know how to execute easing function with definition quad.\n\n"], RuntimeError, NoMethodError]) do
    [raised { E.ease(0, 5, 10, "quad") }, raised { E.ease(0, 5, 10, 3, :quad) }[0], raised { E.ease(0, 5, 10, :no_such_curve) }[0]]
  end
  check("initial and final values", [0, 1.0, 1, 0, 0.0, 1.0]) do
    [E.initial_value, E.final_value, E.initial_value(:flip), E.final_value(:flip), E.initial_value(:quad, [:smooth_stop_quad]),
     E.final_value(:flip, :quad)]
  end
  check("the curves themselves are not clamped", [-1, 32, 4, 1]) { [E.flip(2), E.quart(2), E.quad(-2), E.exec_definition(:quad, 0, 1, 5)] }
  check("ease_extended takes the end tick and ignores the defaults", 0.25) { E.ease_extended(0, 5, 20, :ignored, :ignored) }
  check_near("Numeric helpers", [0.25, 0.75, 0.5, true]) do
    with_tick_count(5) do
      with_global_tick_count(15) do
        [0.ease(10, :quad), 10.global_ease(10, :smooth_stop_quad), 0.ease_spline(10, [[0, 0.2, 0.8, 1]]), !0.ease(60).nil?]
      end
    end
  end
  check("Easing and args.easing", [true, true]) { [Easing.equal?(KEX::Easing), $args.easing.equal?(KEX::Easing)] }
end

def spline_table
  one = [[0, 0.2, 0.8, 1]]
  two = [[0, 0, 0, 0.5], [0.5, 0.7, 0.9, 1]]
  check_near("spline values", [1, 0.5, 0.5, 1, KEX::Geometry.cubic_bezier(0.5, 0, 0, 0, 0.5)]) do
    [E.ease_spline(0, 10, 10, one), E.ease_spline(0, 5, 10, one), E.ease_spline(0, 5, 10, two), E.ease_spline(0, 99, 10, two),
     E.ease_spline(0, 2.5, 10, two)]
  end
  check_near("just before the start the first segment runs backwards", [KEX::Geometry.cubic_bezier(-0.5, 0, 0.2, 0.8, 1)]) do
    [E.ease_spline(0, -5, 10, one)]
  end
  check_near("far before the start it is still the first segment", [KEX::Geometry.cubic_bezier(-3.0, 0, 0, 0, 0.5),
                                                                    KEX::Geometry.cubic_bezier(-5.0, 0, 0.2, 0.8, 1)]) do
    [E.ease_spline(0, -15, 10, two), E.ease_spline(0, -50, 10, one)]
  end
  check("with no duration: before the start the first value, then the last", [0, 0.5, 1]) do
    [E.ease_spline_extended(10, 5, 10, two), E.ease_spline_extended(10, 5, 10, [[0.5, 1, 1, 1]]), E.ease_spline(10, 10, 0, two)]
  end
  check("a segment of three values", ArgumentError) { raised { E.ease_spline(0, 5, 10, [[0, 1, 2]]) }[0] }
end

def grid_table
  grid = $args.grid
  check("the bottom-left origin", [:bottom_left, 0.0, 720, 0.0, 1280, 720, 0.0, 640.0, 360.0, [0.0, 0.0, 1280, 720], [640.0, 360.0]]) do
    [grid.name, grid.origin_x, grid.origin_y, grid.left, grid.right, grid.top, grid.bottom, grid.center_x, grid.center_y,
     grid.rect, grid.center]
  end
  check("size and fixed figures", [1280, 720, 640.0, 360.0, 0, 0, [1280, 0.0], :landscape]) do
    [grid.w, grid.h, grid.w_half, grid.h_half, grid.x, grid.y, grid.bottom_right, grid.orientation]
  end
  check("transforms in bottom-left mode", [620.0, 100.0, 5.0, 5.0, 720.0]) do
    [grid.transform_y(100), grid.untransform_y(620.0), grid.transform_x(5), grid.untransform_x(5), grid.transform_y(0)]
  end
  check("origin_center! and back", [
    [nil, [640.0, 360.0], [-640.0, 640.0, 360.0, -360.0], [0.0, 0.0], [-640.0, -360.0, 1280, 720], [[640.0, 360.0, -1.0]]],
    [nil, [], 7, [640.0, 360.0, 1000.0, -640.0]],
    [nil, [0.0, 720], [0.0, 1280, 720, 0.0], [640.0, 360.0], 0.0, [[0.0, 720, -1.0]], [620.0, 100.0]]]) do
    saved = grid.ffi_draw
    recorder = GridRecorder.new
    grid.ffi_draw = recorder
    begin
      grid.left_margin = 7
      first = [grid.origin_center!, [grid.origin_x, grid.origin_y], [grid.left, grid.right, grid.top, grid.bottom],
               [grid.center_x, grid.center_y], grid.rect, recorder.calls.dup]
      recorder.calls.clear
      second = [grid.origin_center!, recorder.calls.dup, grid.left_margin,
                [grid.transform_x(0), grid.transform_y(0), grid.transform_y(-640), grid.untransform_x(0)]]
      recorder.calls.clear
      back = [grid.origin_bottom_left!, [grid.origin_x, grid.origin_y], [grid.left, grid.right, grid.top, grid.bottom],
              [grid.center_x, grid.center_y], grid.left_margin, recorder.calls.dup,
              [grid.transform_y(100), grid.untransform_y(620.0)]]
      [first, second, back]
    ensure
      grid.ffi_draw = saved
      grid.origin_bottom_left!
    end
  end
  check("figures filled only while unset", [[1280, 720, 0.0, 1280], [1280, 720, 1.0, 0], 99]) do
    s = grid.serialize
    g2 = KEX::Grid.new($kex)
    g2.ffi_draw = GridRecorder.new
    g2.native_width = 99
    g2.origin_center!
    g2.origin_bottom_left!
    c = g2.serialize
    [[s[:device_width], s[:device_height], s[:device_left], s[:device_right]],
     [c[:render_width], c[:render_height], c[:render_scale], c[:render_offset_x]], g2.native_width]
  end
  check("deprecated names warn once each and reach the new ones", [[5, 5, 2.0, 2.0], 4, 4]) do
    g = KEX::Grid.new($kex)
    texts = logged_texts do
      g.native_width = 5
      $values = [g.render_width, g.render_width, (g.render_scale = 2.0), g.native_scale]
      g.render_scale = 2.0
      g.render_height
      g.render_scale_enum
    end
    warnings = texts.select { |t| t.include?("is deprecated. Use Grid#") }
    [$values, warnings.length, warnings.uniq.length]
  end
  check("the deprecation texts", true) do
    texts = logged_texts { KEX::Grid.new($kex).render_height = 3 }
    texts.any? { |t| t.include?("* WARNING: ~Grid#render_height= is deprecated. Use Grid#native_height= instead.") }
  end
end

def layout_table
  layout = $args.layout
  check("rect of the top-left cell", { x: 20, y: 617, w: 48, h: 48, center_x: 44, center_y: 641, center: { x: 44, y: 641 } }) do
    layout.rect(row: 0, col: 0)
  end
  check("the last cell, counted both ways", [[1216, 45], true]) do
    a = layout.rect(row: 11, col: 23)
    [[a.x, a.y], a == layout.rect(row_from_bottom: 0, col_from_right: 0)]
  end
  check("sizes in cells", [[100, 100, 565], [16, 56], [613, 56], 0, 100, 48]) do
    big = layout.rect(row: 0, col: 0, w: 2, h: 2)
    rg = layout.rect(row: 0, col: 0, include_row_gutter: true)
    cg = layout.rect(row: 0, col: 0, include_col_gutter: true)
    [[big.w, big.h, big.y], [rg.x, rg.w], [cg.y, cg.h], layout.rect(row: 0, col: 0, w: 0).w,
     layout.rect(row: 0, col: 0, w: 3, max_width: 2).w, layout.rect(row: 0, col: 0, h: 3, max_height: 1).h]
  end
  check("options merge; no options is the top-left cell", [true, true]) do
    [layout.rect({ row: 1 }, { col: 2 }) == layout.rect(row: 1, col: 2), layout.rect == layout.rect(row: 0, col: 0)]
  end
  check("dx, dy and merge", [[25, 607], :extra]) do
    moved = layout.rect(row: 0, col: 0, dx: 5, dy: -10, merge: { tag: :extra })
    [[moved.x, moved.y], moved[:tag]]
  end
  check("halves floor", [45, 641]) do
    r = layout.rect(row: 0, col: 0, w: 1, include_row_gutter: true, dx: 1)
    [r.center_x, r.center_y]
  end
  check("fixed rectangles", [{ x: 20, y: 52, w: 1240, h: 616 }, { x: 0, y: 0, w: 1280, h: 720 }, true]) do
    [layout.control_rect, layout.logical_rect, layout.safe_rect.equal?(layout.safe_rect)]
  end
  check("row and col", [20, 20, 669, 669]) { [layout.row(5), layout.row_from_bottom(3), layout.col(5), layout.col_from_right(2)] }
  check("counts, gutters and cells", [12, 24, 11, 23, 4, 4, 20, 48, 48]) do
    [layout.row_count, layout.col_count, layout.row_max_index, layout.col_max_index, layout.gutter_height,
     layout.gutter_width, layout.outer_gutter, layout.cell_height, layout.cell_width]
  end
  check("w and h count cells and need a count", [152, 48, 100, ArgumentError]) do
    [layout.w(3), layout.w(1), layout.h(2), raised { layout.w }[0]]
  end
  check("offsets", [6.0, 4.0, 0.0, 12.0]) do
    [layout.calc_col_offset(count: 4, w: 3), layout.calc_row_offset(length: 4), layout.calc_row_offset(count: 6, h: 2),
     layout.calc_col_offset]
  end
  check("point", [{ x: 20, y: 617, w: 48, h: 48, center_x: 44, center_y: 641, center: { x: 44, y: 641 } }, [44.0, 629.0], [1, 1, 0, 0]]) do
    options = {}
    plain = layout.point(options)
    anchored = layout.point(col_anchor: 0.5, row_anchor: 0.25)
    [plain, [anchored.x, anchored.y], [options[:w], options[:h], options[:row], options[:col]]]
  end
  check("rect_center: the centres meet", { x: 15.0, y: 26.0, w: 10, h: 20 }) do
    layout.rect_center({ w: 10, h: 20 }, { x: 10, y: 16, w: 20, h: 40 })
  end
  check("rect_group", [[20, 617, :a], [20, 565, :b], [48, 513, :c], [68, 461], [618.0, 1]]) do
    items = [{ name: :a }, { name: :b }, { name: :c, layout: { col: 9, dx: 4 }, text: "c", alignment_enum: 1 },
             { text: "d", alignment_enum: 2 }]
    group = layout.rect_group(row: 0, col: 0, drow: 1, w: 1, h: 1, group: items)
    offset = layout.rect_group(row_offset: { count: 2 }, col_offset: { count: 1, w: 1 }, w: 1, h: 1, group: [{ y: 1 }])[0]
    [group[0].values_at(:x, :y, :name), group[1].values_at(:x, :y, :name), group[2].values_at(:x, :y, :name),
     group[3].values_at(:x, :y), [offset.x, offset.y]]
  end
  check("fonts", [true, 15, true, true, true]) do
    [(layout.font_size_cell - 36.0).abs < 0.001, layout.font_px_to_pt(20), (layout.font_pt_to_px(3) - 3.999999).abs < 1.0e-9,
     (layout.font_size_lg - layout.font_size_cell * 0.8).abs < 1.0e-9,
     layout.font_relative_size_enum(0) == layout.font_relative_size_enum(1)]
  end
  check("debug primitives", [24, 12, :border, :label, "3,5", -3, true, true]) do
    prims = layout.debug_primitives(r: 200)
    border, label = prims[5][3]
    again = layout.debug_primitives(r: 0).equal?(prims)
    layout.reset
    fresh = !layout.debug_primitives.equal?(prims)
    layout.reset
    [prims.length, prims[0].length, border[:primitive_marker], label[:primitive_marker], label[:text], label[:size_enum],
     again && border[:r] == 200, fresh]
  end
  check("serialize and text", [{ w: 1280, h: 720, ratio_w: 16, ratio_h: 9, orientation: :landscape, gutter_left: 20, gutter_right: 20,
                                 gutter_top: 52, gutter_bottom: 52, cell_size: 48, gutter: 4 }, true]) do
    [layout.serialize, layout.to_s == layout.serialize.to_s && layout.inspect == layout.to_s]
  end
  check("a portrait layout", [24, 12, { x: 52, y: 1209 }, { x: 52, y: 20, w: 616, h: 1240 }]) do
    p = KEX::Layout.new(720, 1280, 9, 16, :portrait)
    r = p.rect(row: 0, col: 0)
    [p.row_count, p.col_count, { x: r.x, y: r.y }, p.control_rect]
  end
  check("the canvas size can be set", 100) do
    l = KEX::Layout.new(1280, 720, 16, 9, :landscape)
    l.w = 100
    l.serialize[:w]
  end
  check("Numeric layout helpers", [565, 176, 204, 100, 97, 1216]) do
    [2.to_layout_row, 3.to_layout_col, 4.to_layout_w, 2.to_layout_h, 0.to_layout_row_from_bottom, 0.to_layout_col_from_right]
  end
end

def tick args
  run_table_once do
    easing_table
    spline_table
    grid_table
    layout_table
  end
end
