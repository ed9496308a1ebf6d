require "app/table.rb"

# Primitives whose own code raises while the pass walk draws them, in every
# kind of collection: objects that draw themselves (draw_override) and
# objects whose x cannot be read. With "--scenario standing" each is added
# once to a static collection of the screen; with "--scenario rebuilt"
# each is added every tick (from tick 1, as the standing ones) to a
# collection that is emptied every tick.
# Each failure must be told once, naming the collection and the line here
# that added it (the test finds the lines by their "standing:" and
# "rebuilt:" comments), then counted; told again after an unpause and after
# a reload (the test edits this file when the game prints "READY FOR
# RELOAD"). The primitives beside them are still drawn.

$loads = ($loads || 0) + 1
SCENARIO = $kex.cli_arguments[:scenario].to_s

# What each kind of failure raises from now on: :runtime, or :argument
# (a different exception).
$modes ||= Hash.new(:runtime)

class DrawsItself
  attr_sprite

  def initialize name
    @name = name
    @x, @y, @w, @h = 0, 0, 10, 10
  end

  def draw_override ffi
    raise ArgumentError, "the #{@name} draws itself and fails again" if $modes[@name] == :argument # raises: again
    raise "the #{@name} draws itself and fails" # raises: draws itself
  end
end

class Unreadable
  attr_accessor :y, :w, :h, :path, :text, :r, :g, :b, :a

  def initialize name
    @name = name
    @y, @w, @h = 0, 10, 10
  end

  def x
    raise "no x for the #{@name}" # raises: x
  end
end

# No path reader at all: the engine's method-missing error, whose text
# shows the object (its address too).
class Pathless
  attr_accessor :x, :y, :w, :h

  def initialize
    @x, @y, @w, @h = 0, 0, 10, 10
  end
end

# Drawn beside the failing ones: the test finds them in the screenshot.
GOOD = {
  sprites: { x: 100, y: 100, w: 20, h: 20, r: 255, g: 0, b: 0 },
  lines: { x: 200, y: 110, x2: 260, y2: 110, r: 0, g: 0, b: 255 },
  solids: { x: 300, y: 100, w: 20, h: 20, r: 0, g: 255, b: 0 },
  labels: { x: 400, y: 130, text: "MMMM", r: 0, g: 0, b: 0 },
  borders: { x: 500, y: 100, w: 20, h: 20, r: 255, g: 0, b: 255 },
}

def add_good outputs, prefix
  GOOD.each { |name, good| outputs.__send__(:"#{prefix}#{name}") << good.dup }
end

def add_standing outputs
  outputs.static_sprites << DrawsItself.new("sprite") # standing: sprite draws itself
  outputs.static_lines << DrawsItself.new("line") # standing: line draws itself
  outputs.static_sprites << Unreadable.new("sprite") # standing: sprite x
  outputs.static_lines << Unreadable.new("line") # standing: line x
  outputs.static_solids << Unreadable.new("solid") # standing: solid x
  outputs.static_labels << Unreadable.new("label") # standing: label x
  outputs.static_borders << Unreadable.new("border") # standing: border x
  add_good outputs, "static_"
end

def add_rebuilt args
  outputs = args.outputs
  outputs.sprites << DrawsItself.new("sprite") # rebuilt: sprite draws itself
  outputs.lines << DrawsItself.new("line") # rebuilt: line draws itself
  outputs.sprites << Unreadable.new("sprite") # rebuilt: sprite x
  outputs.lines << Unreadable.new("line") # rebuilt: line x
  # Failing alike: the first is told, the others are counted.
  2.times { outputs.solids << Unreadable.new("solid") } # rebuilt: solid x
  3.times { outputs.sprites << Pathless.new } # rebuilt: sprite without path
  outputs.labels << [Unreadable.new("label")] # rebuilt: label x
  outputs.borders << Unreadable.new("border") # rebuilt: border x
  args.outputs[:rt].static_sprites << Unreadable.new("target sprite") # rebuilt: target sprite x
  add_good outputs, ""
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
    when 3
      check "paused by the failures", true, kex.paused?
    when 10
      # From now on the drawn sprite raises a different exception.
      $modes["sprite"] = :argument
    when 20
      kex.unpause!
    when 30
      check "paused again after the unpause", true, kex.paused?
      puts "READY FOR RELOAD"
    end
    if $loads > 1
      @reloaded_at ||= @walks
      if @walks == @reloaded_at + 20
        check "paused again after the reload", true, kex.paused?
        report_results
      end
    end
    nil
  end
end

def tick args
  args.outputs.static_primitives << Driver.new if args.tick_count == 0
  add_standing args.outputs if SCENARIO == "standing" && args.tick_count == 1
  add_rebuilt args if SCENARIO == "rebuilt" && args.tick_count >= 1
  # The walk in which the failures are told: the rest of the pass is drawn.
  if args.tick_count == 1
    args.outputs.screenshots << { x: 0, y: 0, w: 1280, h: 720, path: "shots/#{SCENARIO}.png" }
    # Told without a line (<< does not note screenshots), the shot above
    # still taken.
    args.outputs.screenshots << Unreadable.new("shot")
  end
end
