# Numbers as game code uses them: ticks (60 to the second), tick-based
# animation frames and easing, arithmetic that may mix Integers and Floats,
# angles, layout cells and screen edges, and iteration over a count.
class Numeric
  include NumericDeprecated

  # Kept once, so that loading the library again never aliases a
  # replacement onto the saved original.
  alias_method :__original_eq_eq__, :== unless method_defined?(:__original_eq_eq__)

  # Comparison words. They send the operator (rather than aliasing
  # Comparable's) so that each class's own comparison answers: a NaN
  # compares false instead of failing.
  def gt other
    self > other
  end

  def gte other
    self >= other
  end

  def lt other
    self < other
  end

  def lte other
    self <= other
  end

  def above? other
    self > other
  end

  def right_of? other
    self > other
  end

  def below? other
    self < other
  end

  def left_of? other
    self < other
  end

  # Ticks and time. The receiver is a tick number.

  def seconds
    self * 60
  end

  def elapsed_time tick = nil
    (tick || Kernel.tick_count) - self
  end

  def elapsed_time_percent duration
    elapsed_time.percentage_of duration
  end

  def new?
    elapsed_time == 0
  end

  def elapsed? offset = 0, tick = Kernel.tick_count
    (self + offset) < tick
  end

  # The frame of an animation of count frames, each held for hold_for
  # ticks, that started at tick self; nil before the start and, unless it
  # repeats, after the end.
  def frame_index *args
    begin
      if args[0].is_a?(Hash)
        options = args[0]
        count = options[:count]
        hold_for = options[:hold_for]
        repeat = options[:repeat]
        tick_count_override = options[:tick_count_override]
      else
        count, hold_for, repeat, tick_count_override = args
      end
      clock = tick_count_override || Kernel.tick_count
      duration = hold_for * count
      return nil if clock < self
      return nil if !repeat && (self + duration) <= clock
      elapsed_time(clock).idiv(hold_for) % count
    rescue StandardError => e
      raise "* ERROR:\n#{args}\n#{e}\n"
    end
  end

  # Arithmetic.

  def half
    self / 2.0
  end

  def third
    self / 3.0
  end

  def quarter
    self / 4.0
  end

  def to_byte
    clamp(0, 255).to_i
  end

  # Either bound may be nil (no bound on that side).
  def clamp min = nil, max = nil, *_
    return min if min && self < min
    return max if max && self > max
    self
  end

  # Wraps into min..max, both included; swapped bounds are put in order.
  def clamp_wrap min, max
    min, max = max, min if min > max
    range = max - min + 1
    min + ((self - min) % range)
  end

  def cap n
    self > n ? n : self
  end

  def cap_min_max min, max
    return min if self < min
    return max if self > max
    self
  end

  def lesser n
    n < self ? n : self
  end

  def greater n
    n > self ? n : self
  end

  def add n
    self + n
  end

  def plus n
    self + n
  end

  def subtract n
    self - n
  end

  def minus n
    self - n
  end

  def multiply n
    self * n
  end

  def mult n
    self * n
  end

  def fmult n
    (self * n).to_f
  end

  def imult n
    (self * n).to_i
  end

  def fdiv n
    self / n.to_f
  end

  # Floating-point division truncated toward zero; a division by zero
  # gives the infinity (or NaN) itself, which no Integer can hold.
  def idiv n
    quotient = self / n.to_f
    quotient.finite? ? quotient.to_i : quotient
  end

  def mod n
    self % n
  end

  def remainder_of_divide n
    mod n
  end

  def zmod? n
    (self % n) == 0
  end

  def mod_zero? *ns
    ns.any? { |n| mod(n) == 0 }
  end

  def zero?
    self == 0
  end

  def zero
    0
  end

  def one
    1
  end

  def two
    2
  end

  def five
    5
  end

  def ten
    10
  end

  # One step from self toward target, never past it.
  def towards target, step
    return self if self == target
    return target if (self - target).abs < step
    self > target ? self - step : self + step
  end

  def lerp to, t
    self + t * (to - self)
  end

  # Plain division, so the result stays integral when every operand is an
  # Integer.
  def remap a1, a2, b1, b2
    b1 + (b2 - b1) * ((self - a1) / (a2 - a1))
  end

  def percentage_of n
    (self / n.to_f).cap_min_max(0, 1)
  end

  def mid? a, b
    between?(a, b) || between?(b, a)
  end

  def shift_right n
    self + n
  end

  def shift_up n
    self + n
  rescue StandardError => e
    raise_immediately e, :shift_up, n
  end

  def shift_left n
    shift_right(n * -1)
  rescue StandardError => e
    raise_immediately e, :shift_left, n
  end

  def shift_down n
    shift_up(n * -1)
  rescue StandardError => e
    raise_immediately e, :shift_down, n
  end

  def serialize
    self
  end

  # Random helpers: every draw comes from the default generator, so
  # recordings replay them exactly.

  def rand_sign
    Random::DEFAULT.rand > 0.5 ? -self : self
  end

  def rand_ratio
    self * Random::DEFAULT.rand
  end

  def randomize *options
    value = self
    value = value.rand_sign if options.include?(:sign)
    if options.include?(:ratio)
      value *= Random::DEFAULT.rand
    elsif options.include?(:int)
      value = Random::DEFAULT.rand(value)
    end
    value
  end

  # Easing: the receiver is the start tick.

  def ease_extended tick, duration, initial_value, final_value, *definitions
    KEX::Easing.ease_extended self, tick, self + duration, initial_value, final_value, *definitions
  end

  def ease duration, *definitions
    ease_extended Kernel.tick_count, duration,
                  KEX::Easing.initial_value(*definitions), KEX::Easing.final_value(*definitions),
                  *definitions
  end

  def global_ease duration, *definitions
    ease_extended Kernel.global_tick_count, duration,
                  KEX::Easing.initial_value(*definitions), KEX::Easing.final_value(*definitions),
                  *definitions
  end

  def ease_spline_extended tick, duration, spline
    KEX::Easing.ease_spline_extended self, tick, self + duration, spline
  end

  def ease_spline duration, spline
    ease_spline_extended Kernel.tick_count, duration, spline
  end

  def global_ease_spline duration, spline
    ease_spline_extended Kernel.global_tick_count, duration, spline
  end

  # Angles (the receiver in degrees) and vectors. The factor is worked out
  # once: every trigonometric helper goes through to_radians.
  RADIANS_PER_DEGREE = Math::PI / 180.0

  def to_radians
    self * RADIANS_PER_DEGREE
  end

  def to_degrees
    self / RADIANS_PER_DEGREE
  end

  def vector_x max = 1
    max * Math.cos(to_radians)
  end

  def x_vector max = 1
    vector_x max
  end

  def vector_y max = 1
    max * Math.sin(to_radians)
  end

  def y_vector max = 1
    vector_y max
  end

  def to_vector max = 1
    { x: vector_x(max), y: vector_y(max) }
  end

  def vector max = 1
    log_once :consider_to_vector!,
             "* WARNGING: ~Numeric#vector~ is deprecated. Use ~Numeric#to_vector~.\n" \
             "~Numeric#to_vector~ is more preformant and returns a ~Hash~ containing the keys ~x~ and ~y~ as opposed\n" \
             "to an ~Array~ of ~[x, y]~. Please note that you will lose the ability to destucture the values of a ~Hash~.\n" \
             "\n"
    [vector_x(max), vector_y(max)]
  end

  def to_square x, y, anchor_x = 0.5, anchor_y = nil
    KEX::Geometry.to_square self, x, y, anchor_x, anchor_y
  end

  # Layout cells ($layout is the game's cell layout).

  def to_layout_row options = {}
    $layout.rect(row: self, col: options[:col] || 0, w: options[:w] || 0, h: options[:h] || 0).y
  end

  def to_layout_col options = {}
    $layout.rect(row: 0, col: self, w: options[:w] || 0, h: options[:h] || 0).x
  end

  def to_layout_w
    $layout.rect(row: 0, col: 0, w: self, h: 1).w
  end

  def to_layout_h
    $layout.rect(row: 0, col: 0, w: 1, h: self).h
  end

  def to_layout_row_from_bottom options = {}
    ($layout.row_max_index - self).to_layout_row options
  end

  def to_layout_col_from_right options = {}
    ($layout.col_max_index - self).to_layout_col options
  end

  # Screen edges: the runtime's grid once it has one, else the logical
  # 1280 by 720 screen.
  def self.__grid__
    kex = $kex
    return nil unless kex && kex.respond_to?(:args)
    args = kex.args
    args && args.respond_to?(:grid) ? args.grid : nil
  end

  def self.from_top n
    grid = __grid__
    (grid ? grid.top : 720) - n
  end

  def self.from_right n
    grid = __grid__
    (grid ? grid.right : 1280) - n
  end

  def self.from_left n
    grid = __grid__
    (grid ? grid.left : 0) + n
  end

  def self.from_bottom n
    grid = __grid__
    (grid ? grid.bottom : 0) + n
  end

  def self.clamp n, min, max
    n.clamp min, max
  end

  def from_top
    Numeric.from_top self
  end

  def from_right
    Numeric.from_right self
  end

  def from_left
    Numeric.from_left self
  end

  def from_bottom
    Numeric.from_bottom self
  end

  # Iteration over a count (self truncated; 0 or less runs nothing).

  def __block_required__ name
    raise "* ERROR:\nA block is required for Numeric##{name}.\n\n"
  end

  def numbers
    (0..to_i).to_a
  end

  def map &block
    __block_required__ :map unless block
    result = []
    to_i.times { result << block.call }
    result
  end

  def each &block
    __block_required__ :each unless block
    to_i.times { block.call }
    self
  end

  def times_with_index &block
    __block_required__ :times_with_index unless block
    to_i.times { |i| block.call i }
    self
  end

  def each_with_index &block
    __block_required__ :each_with_index unless block
    to_i.times { |i| block.call i }
    self
  end

  def map_with_index &block
    __block_required__ :map unless block
    result = []
    to_i.times { |i| result << block.call(i) }
    result
  end

  def map_with_ys ys, &block
    result = []
    to_i.times do |x|
      result.concat(ys.map_with_index { |y| block.call x, y })
    end
    result
  rescue StandardError => e
    raise_immediately e, :map_with_ys, [self, ys]
  end

  def combinations other
    numbers.product other.numbers
  end

  # For arithmetic overrides in game code.
  def __raise_arithmetic_exception__ other, operator, extra = nil
    raise "* ERROR:\n" \
          "Attempted to invoke :#{operator} on #{self} with the right hand argument of:\n" \
          "\n" \
          "#{other}\n" \
          "\n" \
          "The object above is not a Numeric.\n" \
          "\n" \
          "#{extra}\n"
  end
end

class Fixnum
  alias_method :__original_eq_eq__, :== unless method_defined?(:__original_eq_eq__)
  alias_method :__original_add__, :+ unless method_defined?(:__original_add__)
  alias_method :__original_subtract__, :- unless method_defined?(:__original_subtract__)
  alias_method :__original_multiply__, :* unless method_defined?(:__original_multiply__)
  alias_method :__original_divide__, :/ unless method_defined?(:__original_divide__)

  def even?
    self % 2 == 0
  end

  def odd?
    !even?
  end

  def pos?
    sign > 0
  end

  def neg?
    sign < 0
  end
end

class Float
  alias_method :__original_add__, :+ unless method_defined?(:__original_add__)
  alias_method :__original_subtract__, :- unless method_defined?(:__original_subtract__)
  alias_method :__original_multiply__, :* unless method_defined?(:__original_multiply__)
  alias_method :__original_divide__, :/ unless method_defined?(:__original_divide__)

  def serialize
    self
  end

  def replace_infinity value
    return self if !value || finite?
    self < 0 ? -value : value
  end
end

# Fixnum and Float answer these alike. They are defined on each of the two
# classes rather than on Numeric, which does not have them.
[Fixnum, Float].each do |klass|
  klass.class_eval do
    # NaN gives 0.
    def sign
      return -1 if self < 0
      return 1 if self > 0
      0
    end

    def to_sf
      format "%.2f", self
    end

    def ifloor n
      idiv(n).to_i * n.to_i
    end

    def sin
      Math.sin to_radians
    end

    def cos
      Math.cos to_radians
    end

    def tan
      Math.tan to_radians
    end

    def sin_d
      Math.sin to_radians
    end

    def cos_d
      Math.cos to_radians
    end

    def tan_d
      Math.tan to_radians
    end

    def sin_r
      Math.sin self
    end

    def cos_r
      Math.cos self
    end

    def tan_r
      Math.tan self
    end
  end
end

class Integer
  alias_method :__original_round__, :round unless method_defined?(:__original_round__)
  alias_method :__original_add__, :+ unless method_defined?(:__original_add__)
  alias_method :__original_subtract__, :- unless method_defined?(:__original_subtract__)
  alias_method :__original_multiply__, :* unless method_defined?(:__original_multiply__)
  alias_method :__original_divide__, :/ unless method_defined?(:__original_divide__)

  # An Integer is already round: any precision argument is ignored.
  def round *_
    __original_round__
  end

  def nan?
    false
  end

  def center other
    (self - other).abs.fdiv 2
  end
end
