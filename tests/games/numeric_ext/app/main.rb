# Numeric extensions: tick and time helpers, animation frames, arithmetic,
# random and easing entry points, angles, layout cells and screen edges,
# iteration over a count, the removed methods and the Integer and Float
# additions.

require "app/table.rb"

def near? a, b
  (a - b).abs < 1.0e-9
end

def raised_message
  yield
  "no error"
rescue Exception => e
  "#{e.class}: #{e.message}"
end

# A layout that reports the cell it was asked for.
class TableLayout
  attr_reader :asked
  def rect options
    @asked = options
    { x: options[:col] * 10, y: options[:row] * 100, w: options[:w] * 2, h: options[:h] * 3 }
  end
  def row_max_index; 8; end
  def col_max_index; 15; end
end

class TableGrid
  def left; -10; end
  def right; 500; end
  def bottom; -20; end
  def top; 400; end
end

class TableArgs
  def grid; TableGrid.new; end
end

class TableRuntime
  def args; TableArgs.new; end
end

def pos_message name, example
  "RuntimeError: * ERROR:\nNumeric##{name} has been deprecated.\nYou'll want to convert your code:\n\n" \
  "From:\n\n1.#{name}\n\nTo:\n\n1.#{example}\n\n"
end

def run_table
  # Animation frames: 4 frames held 5 ticks each, starting at tick 100.
  check("frame_index without repeat", [nil, 0, 0, 1, 3, nil]) do
    [99, 100, 104, 105, 119, 120].map { |t| with_tick_count(t) { 100.frame_index(4, 5, false) } }
  end
  check("frame_index with repeat", [0, 1, nil]) do
    [120, 126, 99].map { |t| with_tick_count(t) { 100.frame_index(4, 5, true) } }
  end
  check("frame_index with a Hash and a clock override", [1, nil, 0, nil]) do
    with_tick_count(0) do
      [100.frame_index(count: 4, hold_for: 5, repeat: true, tick_count_override: 125),
       100.frame_index(count: 4, hold_for: 5, tick_count_override: 120),
       100.frame_index({ count: 4, hold_for: 5, tick_count_override: 100 }, 99, 99, 99),
       100.frame_index(4, 5, false, 99)]
    end
  end
  check("frame_index turns errors into its report", true) do
    raised_message { 100.frame_index(4) }.start_with?("RuntimeError: * ERROR:\n[4]\n")
  end

  # Division and rounding.
  check("idiv truncates toward zero", [3, -3, -3, 2]) { [7.idiv(2), -7.idiv(2), 7.idiv(-2), 5.5.idiv(2)] }
  check("idiv, fdiv and percentage_of by zero", [true, true, true, 1, true]) do
    [7.idiv(0).infinite? == 1, -7.idiv(0).infinite? == -1, 1.fdiv(0).infinite? == 1, 5.percentage_of(0), 0.percentage_of(0).nan?]
  end
  check("ifloor", [-5, 15, 6, 0]) { [-7.ifloor(5), 17.ifloor(5), 7.5.ifloor(2), 4.ifloor(5)] }
  check("remap stays integral for Integers", [0, 50.0, 0, 50.0]) do
    [5.remap(0, 10, 0, 100), 5.0.remap(0, 10, 0, 100), 5.remap(0, 10, 0, 10), 5.remap(0, 10.0, 0, 100)]
  end
  check("fdiv, half, third, quarter", [0.25, 1.5, 1.0, 0.75]) { [1.fdiv(4), 3.half, 3.third, 3.quarter] }
  check("round ignores its arguments on Integers", [4, 15, 3.1]) { [4.round(-1), 15.round(-1), 3.14.round(1)] }
  check("kept operators", [3, 3.5, 5, 1, 6, true]) do
    [7.__original_divide__(2), 7.0.__original_divide__(2), 2.__original_add__(3), 3.0.__original_subtract__(2), 2.__original_multiply__(3),
     1.__original_eq_eq__(1.0)]
  end

  # Deprecated and Integer-only predicates.
  check("pos? and neg? on Integers", [true, false, true, false]) { [1.pos?, 0.pos?, -1.neg?, 0.neg?] }
  check("pos? and neg? on Floats raise", [pos_message("pos?", "positive?"), pos_message("neg?", "negative?")]) do
    [raised_message { 1.5.pos? }, raised_message { -1.5.neg? }]
  end
  check("perc_to_zero and perc_to_one raise", [true, true]) do
    zero = raised_message { 1.perc_to_zero(0, 10) }
    one = raised_message { 1.perc_to_one(0, 10) }
    [zero.start_with?("RuntimeError: * ERROR:\nNumeric#perc_to_zero has been deprecated.\n") &&
       zero.end_with?("To:\n\nstart_time.ease(duration, :flip)\n\nFor more usages, checkout the the easing sample app\nlocated at samples/13_easing_functions.\n\n"),
     one.include?("state.tick_count.perc_to_one(start_time, duration)\n\nTo:\n\nstart_time.ease(duration)\n")]
  end

  # Clamping and stepping.
  check("clamp_wrap", [0, 10, 5, 0, 10, 5, 3]) do
    [11.clamp_wrap(0, 10), -1.clamp_wrap(0, 10), 5.clamp_wrap(0, 10), 11.clamp_wrap(10, 0), -1.clamp_wrap(10, 0),
     5.clamp_wrap(10, 0), 8.clamp_wrap(3, 7)]
  end
  check("clamp with missing bounds", [3, 7, 5, 5]) { [5.clamp(nil, 3), 5.clamp(7, nil), 5.clamp(nil, nil), 5.clamp(0, 9, :ignored)] }
  check("cap, cap_min_max, lesser, greater, to_byte", [3, 0, 9, 2, 9, 255, 0, 12]) do
    [5.cap(3), -1.cap_min_max(0, 9), 12.cap_min_max(0, 9), 5.lesser(2), 5.greater(9), 300.to_byte, -5.to_byte, 12.7.to_byte]
  end
  check("towards", [12, 7, 5, 3]) { [10.towards(12, 5), 10.towards(0, 3), 5.towards(5, 1), 0.towards(10, 3)] }
  check("lerp, mid?, mod helpers", [5.0, true, true, false, true, false, true, 1]) do
    [0.lerp(10, 0.5), 5.mid?(9, 1), 10.zmod?(5), 10.zmod?(3), 10.mod_zero?(3, 5), 7.mod_zero?(3, 5), 0.zero?, 7.remainder_of_divide(3)]
  end
  check("arithmetic words", [5, 5, -1, -1, 6, 6, 3.0, 7, [0, 1, 2, 5, 10]]) do
    [2.add(3), 2.plus(3), 2.subtract(3), 2.minus(3), 2.multiply(3), 2.mult(3), 1.5.fmult(2), 2.5.imult(3), [9.zero, 9.one, 9.two, 9.five, 9.ten]]
  end
  check("shifts", [7, 13, 7, 13]) { [10.shift_left(3), 10.shift_right(3), 10.shift_down(3), 10.shift_up(3)] }
  check("comparison words", [true, true, true, true, true, false, true, true]) do
    [3.gt(2), 2.gte(2), 1.lt(2), 2.lte(2), 3.above?(2), 3.below?(2), 1.left_of?(2), 3.right_of?(2)]
  end
  check("a NaN compares false", false) { (0.0 / 0.0).gt(1) }

  # Ticks and time.
  check("seconds and elapsed time", [120, 30, 5, true, false, true, false]) do
    with_tick_count(50) do
      [2.seconds, 20.elapsed_time, 20.elapsed_time(25), 40.elapsed?(5), 45.elapsed?(5), 50.new?, 49.new?]
    end
  end
  check("elapsed? reads the clock at the call", true) { with_tick_count(10) { 5.elapsed? } }
  check("elapsed_time_percent", [0.5, 1]) { with_tick_count(10) { [5.elapsed_time_percent(10), 0.elapsed_time_percent(5)] } }

  # Random helpers draw from the default generator.
  check("rand_sign, rand_ratio, randomize", [true, true, true, true, 7]) do
    reference = Random.new(11)
    srand 11
    sign = 5.rand_sign == (reference.rand > 0.5 ? -5 : 5)
    ratio = near?(4.rand_ratio, 4 * reference.rand)
    int = 10.randomize(:int) == reference.rand(10)
    signed = (reference.rand > 0.5 ? -6 : 6)
    both = 6.randomize(:sign, :int) == reference.rand(signed)
    [sign, ratio, int, both, 7.randomize]
  end

  # Easing entry points: the receiver is the start tick.
  check("ease, ease_extended and the spline forms", [
    [:ease_extended, 10, 30, 30, [:initial, :flip], [:final, :flip], :flip],
    [:ease_extended, 10, 40, 30, [:initial, :flip], [:final, :flip], :flip],
    [:ease_extended, 10, 3, 14, :from, :to, :a, :b],
    [:ease_spline_extended, 10, 30, 30, :spline],
    [:ease_spline_extended, 10, 40, 30, :spline],
    [:ease_spline_extended, 10, 3, 14, :spline]]) do
    calls = []
    class << KEX::Easing
      alias_method :__table_ease_extended__, :ease_extended
      alias_method :__table_ease_spline_extended__, :ease_spline_extended
      alias_method :__table_initial_value__, :initial_value
      alias_method :__table_final_value__, :final_value
      def ease_extended(*args); $easing_calls << [:ease_extended] + args; nil; end
      def ease_spline_extended(*args); $easing_calls << [:ease_spline_extended] + args; nil; end
      def initial_value(*definitions); [:initial] + definitions; end
      def final_value(*definitions); [:final] + definitions; end
    end
    $easing_calls = calls
    begin
      with_tick_count(30) do
        with_global_tick_count(40) do
          10.ease(20, :flip)
          10.global_ease(20, :flip)
          10.ease_extended(3, 4, :from, :to, :a, :b)
          10.ease_spline(20, :spline)
          10.global_ease_spline(20, :spline)
          10.ease_spline_extended(3, 4, :spline)
        end
      end
    ensure
      class << KEX::Easing
        alias_method :ease_extended, :__table_ease_extended__
        alias_method :ease_spline_extended, :__table_ease_spline_extended__
        alias_method :initial_value, :__table_initial_value__
        alias_method :final_value, :__table_final_value__
      end
    end
    calls
  end

  # Angles and vectors.
  check("angles", [true, true, true, true, true, true]) do
    [near?(180.to_radians, Math::PI), near?(Math::PI.to_degrees, 180), near?(90.sin, 1), near?(180.0.cos_d, -1),
     near?(0.cos_r, 1), near?(45.tan, 1)]
  end
  check("vectors", [true, true, true, [:x, :y]]) do
    v = 90.to_vector(3)
    [near?(0.vector_x(2), 2), near?(90.y_vector, 1), near?(v[:x], 0) && near?(v[:y], 3), v.keys]
  end
  check("vector warns once and gives an Array", [1, 0, true]) do
    first = logged_texts { 0.vector }
    second = logged_texts { 0.vector }
    r = 0.vector(2)
    [first.count { |t| t.start_with?("* WARNGING: ~Numeric#vector~ is deprecated. Use ~Numeric#to_vector~.\n") },
     second.length, near?(r[0], 2) && near?(r[1], 0)]
  end
  check("to_square", [95.0, 95.0, 10, 10]) { 10.to_square(100, 100) }

  # Layout cells and screen edges.
  check("layout helpers", [[200, { row: 2, col: 0, w: 0, h: 0 }], [200, { row: 2, col: 1, w: 2, h: 0 }], 30, 8, 15, 700, 140]) do
    saved = $layout
    $layout = TableLayout.new
    begin
      row = 2.to_layout_row
      first = [row, $layout.asked]
      row = 2.to_layout_row(col: 1, w: 2, h: nil)
      second = [row, $layout.asked]
      [first, second, 3.to_layout_col, 4.to_layout_w, 5.to_layout_h, 1.to_layout_row_from_bottom, 1.to_layout_col_from_right]
    ensure
      $layout = saved
    end
  end
  check("screen edges without a runtime", [710, 1270, 10, 10, 710, 1270]) do
    saved = $kex
    $kex = nil
    begin
      [Numeric.from_top(10), Numeric.from_right(10), Numeric.from_left(10), Numeric.from_bottom(10), 10.from_top, 10.from_right]
    ensure
      $kex = saved
    end
  end
  check("screen edges from the runtime's grid", [390, 490, 0, -10]) do
    saved = $kex
    $kex = TableRuntime.new
    begin
      [10.from_top, 10.from_right, 10.from_left, 10.from_bottom]
    ensure
      $kex = saved
    end
  end
  check("Numeric.clamp", [3, 0]) { [Numeric.clamp(5, 0, 3), Numeric.clamp(-5, 0, 3)] }

  # Iteration over a count.
  check("map calls the block without an argument", [nil, nil, nil, nil, nil]) { 5.map { |x| x } }
  check("map_with_index gives the index", [0, 1, 2, 3, 4]) { 5.map_with_index { |x| x } }
  check("each truncates, negative counts run nothing", [2, [], []]) do
    runs = 0
    2.7.each { runs += 1 }
    [runs, -3.map { 1 }, 0.map_with_index { |i| i }]
  end
  check("numbers and combinations", [[0, 1, 2, 3], [], [[0, 0], [0, 1], [1, 0], [1, 1]]]) { [3.numbers, -1.numbers, 1.combinations(1)] }
  check("times_with_index and each_with_index", [[0, 1, 2], [0, 1]]) do
    a = []
    b = []
    3.times_with_index { |i| a << i }
    2.each_with_index { |i| b << i }
    [a, b]
  end
  check("map_with_ys", [[0, :a], [0, :b], [1, :a], [1, :b]]) { 2.map_with_ys([:a, :b]) { |x, y| [x, y] } }
  check("a block is required", ["RuntimeError: * ERROR:\nA block is required for Numeric#map.\n\n",
                                "RuntimeError: * ERROR:\nA block is required for Numeric#each.\n\n",
                                "RuntimeError: * ERROR:\nA block is required for Numeric#times_with_index.\n\n",
                                "RuntimeError: * ERROR:\nA block is required for Numeric#each_with_index.\n\n",
                                "RuntimeError: * ERROR:\nA block is required for Numeric#map.\n\n"]) do
    [raised_message { 3.map }, raised_message { 3.each }, raised_message { 3.times_with_index },
     raised_message { 3.each_with_index }, raised_message { 3.map_with_index }]
  end
  check("__raise_arithmetic_exception__",
        "RuntimeError: * ERROR:\nAttempted to invoke :+ on 1 with the right hand argument of:\n\nx\n\nThe object above is not a Numeric.\n\nextra\n") do
    raised_message { 1.__raise_arithmetic_exception__("x", :+, "extra") }
  end

  # Integer and Float additions.
  check("Integer additions", [true, false, true, -1, 0, 1, "3.00", 3.0, false]) do
    [4.even?, 4.odd?, 3.odd?, -4.sign, 0.sign, 9.sign, 3.to_sf, 10.center(4), 1.nan?]
  end
  check("Float additions", [-1, 1, 0, 0, "1.50", 2.5, 100, -100, true, 5.0]) do
    [-2.5.sign, 0.1.sign, 0.0.sign, (0.0 / 0.0).sign, 1.5.to_sf, 2.5.serialize, (1.0 / 0).replace_infinity(100),
     (-1.0 / 0).replace_infinity(100), (1.0 / 0).replace_infinity(nil).infinite? == 1, 5.0.replace_infinity(100)]
  end
  check("serialize and ValueType", [7, true, true, true]) { [7.serialize, 7.is_a?(ValueType), 1.5.is_a?(ValueType), Fixnum.equal?(Integer)] }
end

def tick args
  run_table_once { run_table }
end
