require "app/table.rb"

# A static solid whose colour cannot be read.
class BadSolid
  attr_accessor :x, :y, :w, :h

  def initialize
    @x, @y, @w, @h = 0, 0, 10, 10
  end

  def r
    raise "no colour here"
  end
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
    outputs = $args.outputs
    case @walks
    when 40
      check "the bad primitive paused the game", true, kex.paused?
      kex.unpause!
    when 80
      # Failing every tick since, it paused nothing again.
      check "reported once: not paused again", false, kex.paused?
      check "the game ticked meanwhile", true, Kernel.tick_count > $bad_at + 30
      # A change of the collections holding them: reported once more.
      outputs.static_primitives << { x: 0, y: 100, w: 10, h: 10, primitive_marker: :solid }
      outputs.static_solids << { x: 0, y: 200, w: 10, h: 10 }
    when 120
      check "reported again after the change", true, kex.paused?
      report_results
    end
    nil
  end
end

def tick args
  if args.tick_count == 1
    args.outputs.static_primitives << Driver.new
    args.outputs.static_primitives << { x: 0, y: 0, x2: 10, y2: 10, x3: 20, y3: 0, primitive_marker: :triangle }
    args.outputs.static_solids << BadSolid.new
    $bad_at = args.tick_count
  end
end
