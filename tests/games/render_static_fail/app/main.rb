require "app/table.rb"

# Static primitives that fail to draw, every tick, also while the game is
# paused. Each failure is told as any repeated exception is: in full the
# first time, counted while the game stays paused, told again after an
# unpause or a reload, and a different exception is told at once. The test
# edits this file when the game prints "READY FOR RELOAD".

$loads = ($loads || 0) + 1

# A static solid whose colour cannot be read (drawn by the walk through
# draw_solid).
class BadSolid
  attr_accessor :x, :y, :w, :h

  def initialize
    @x, @y, @w, @h = 0, 0, 10, 10
  end

  def r
    raise "no colour here"
  end
end

# Many static borders that fail alike, each a failure of its own.
class ManyBad
  attr_accessor :x, :y, :w, :h

  def initialize i
    @x, @y, @w, @h = i, 0, 1, 1
  end

  def r
    raise "one of many"
  end
end

MANY = 40

# A static primitive that draws itself and fails, first with one exception,
# later with another.
class Faulty
  attr_accessor :kind

  TWO_AT = __LINE__ + 2
  def draw_override ffi
    raise ArgumentError, "static fault two" if @kind == :argument
    raise "static fault one"
  end
end

FAULT_ONE = "static fault one\n** Found while drawing ~args.outputs.static_primitives~."
FAULT_TWO = "static fault two\n** Found while drawing ~args.outputs.static_primitives~."
NO_COLOUR = "no colour here\n** Found while drawing ~args.outputs.static_solids~."
ONE_OF_MANY = "one of many\n** Found while drawing ~args.outputs.static_borders~."
TRIANGLE = { x: 0, y: 0, x2: 10, y2: 10, x3: 20, y3: 0, primitive_marker: :triangle }
UNKNOWN_KIND = "I don't know how to use the above Hash with SDL's FFI."

# The engine log's texts since the game started that hold the text.
def told text
  $captured_log.map { |entry| entry[2] }.select { |line| line.include?(text) }
end

def full_reports text
  told("* EXCEPTION:\n").select { |line| line.include?(text) }.length
end

# Sits first in static_primitives: the walk draws it every tick, also while
# the game is paused, so it steps the scenario where the game's tick cannot.
class Driver
  def initialize
    @walks = 0
  end

  def draw_override ffi
    @walks += 1
    kex = $kex
    case @walks
    when 19
      @last_repeat_at = Kernel.global_tick_count
    when 20
      check "both failures reported in full once", [1, 1], [full_reports(FAULT_ONE), full_reports(NO_COLOUR)]
      check "each of the many too", MANY, full_reports(ONE_OF_MANY)
      check "the game paused and stays paused", true, kex.paused?
      check "the failing solid's report", 1, told("* EXCEPTION:\n* ERROR:\nFailed to convert #<BadSolid:").length
      # Counted: each run that reached ten repeats says so once, and none ended.
      check "the repeats were counted, not told", [3 + MANY, []],
            [told("has come again 10 times so far.").length, told("more times while")]
      kex.unpause!
      # Unpausing ends the runs of repeats: how often each came is told.
      check "told how often each came again",
            ["* INFO: The exception \"RuntimeError: static fault one\" came 18 more times while the game was " \
             "paused (the last time at global tick #{@last_repeat_at}).",
             "* INFO: The exception \"RuntimeError: Failed to convert #{$bad_solid} for rendering (solid).\" came 19 " \
             "more times while the game was paused (the last time at global tick #{@last_repeat_at + 1}).",
             "* INFO: The exception \"RuntimeError: #{TRIANGLE}\" came 18 more times while the game was paused " \
             "(the last time at global tick #{@last_repeat_at}).",].sort,
            told("more times while the game was paused").reject { |text| text.include?("ManyBad") }.sort
      check "and for each of the many", MANY,
            told("more times while the game was paused").count { |text| text.include?("ManyBad") }
    when 40
      check "after the unpause each is reported again, once", [2, 2, 2 * MANY],
            [full_reports(FAULT_ONE), full_reports(NO_COLOUR), full_reports(ONE_OF_MANY)]
      check "and pauses the game again", true, kex.paused?
      # Where the game added the triangle is told every time it is reported.
      check "the primitive of no known kind: twice, each naming the game's line", 2,
            told(UNKNOWN_KIND).select { |text| text.include?("** Added at app/main.rb:#{$triangle_line}:in tick.\n") }
                              .length
      $faulty.kind = :argument
    when 41
      check "a different exception while paused is reported at once", 1, full_reports(FAULT_TWO)
      check "its report, naming the line that added it", 1,
            told("* EXCEPTION:\nArgumentError: #{FAULT_TWO}\n** Added at app/main.rb:#{$faulty_line}:in tick.\n\n" \
                 "** Backtrace:\n*** app/main.rb:#{Faulty::TWO_AT}:in draw_override\n").length
    when 60
      check "then counted", [1, 2, 2], [full_reports(FAULT_TWO), full_reports(FAULT_ONE), full_reports(NO_COLOUR)]
      puts "READY FOR RELOAD"
    end
    if $loads > 1
      @reloaded_at ||= @walks
      if @walks == @reloaded_at + 30
        check "after the reload each is reported once more, then counted", [2, 3, 2, 3 * MANY],
              [full_reports(FAULT_TWO), full_reports(NO_COLOUR), full_reports(FAULT_ONE), full_reports(ONE_OF_MANY)]
        check "the game is paused", true, kex.paused?
        report_results
      end
    end
    nil
  end
end

def tick args
  if args.tick_count == 1
    # Every engine-log text from now on (the reports come from the walk,
    # after the game's tick).
    capture_log {}
    $captured_log = []
    $bad_solid = BadSolid.new
    $faulty = Faulty.new
    args.outputs.static_primitives << Driver.new
    $faulty_line = __LINE__ + 1
    args.outputs.static_primitives << $faulty
    $triangle_line = __LINE__ + 1
    args.outputs.static_primitives << TRIANGLE.dup
    args.outputs.static_solids << $bad_solid
    MANY.times { |i| args.outputs.static_borders << ManyBad.new(i) }
  end
end
