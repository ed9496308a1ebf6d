# Values a primitive cannot be drawn with as given, added every tick (the
# static ones once), and background colours that are none, set every tick:
# each must be told once, naming the collection (or the pass), the key, the
# value and the line below that added or set it (the test finds the lines
# by their "row:" comments). Everything else keeps drawing: a sprite whose
# path is nil is a plain rectangle of its colour, as is one given no path
# at all, which is told nothing.

NAN = 0.0 / 0.0

class Ball
  attr_sprite

  def initialize
    @x = 600
    @y = 600
    @w = 10
    @h = 10
    @path = 5
  end
end

# An object whose image is nil, and one never given an image.
class Lamp
  attr_sprite

  def initialize path_given
    @x, @y, @w, @h = 900, 600, 10, 10
    @path = nil if path_given
  end
end

def tick args
  t = args.tick_count
  args.outputs.background_color = [0, 0, 0]
  args.state.ball ||= Ball.new

  args.outputs.sprites << { x: 10, y: 600, w: 10, h: 10, path: 5 } # row: sprite path
  args.outputs.sprites << { x: NAN, y: 400, w: 20, h: 20, path: :pixel, r: 255, g: 255, b: 0 } # row: sprite x
  args.outputs.sprites << { x: 40, y: 600, w: NAN, h: 10, path: :pixel } # row: sprite w
  args.outputs.sprites << { x: 60, y: 600, w: 10, h: 10, path: :pixel, angle: NAN } # row: sprite angle
  args.outputs.sprites << { x: "100", y: 600, w: 10, h: 10, path: :pixel } # row: sprite string x
  args.outputs.primitives << args.state.ball # row: object path
  args.outputs.solids << { x: 100, y: NAN, w: 10, h: 10 } # row: solid y
  args.outputs.solids << { x: "100", y: 500, w: 10, h: 10 } # row: solid string x
  args.outputs.borders << { x: 100, y: 500, w: 10, h: 10, r: "red" } # row: border r
  args.outputs.labels << { x: 100, y: 300, text: "hi", font: 5 } # row: label font
  args.outputs.labels << { x: 100, y: 250, text: "hi", size_enum: NAN } # row: label size
  args.outputs.lines << { x: 100, y: 200, x2: NAN, y2: 210 } # row: line x2
  args.outputs.primitives << { x: 700, y: 600, w: 10, h: "1", path: :pixel, primitive_marker: :sprite } # row: primitive h
  args.outputs[:rt].sprites << { x: 0, y: "5", w: 10, h: 10 } # row: target y
  args.outputs.static_sprites << { x: 800, y: 600, w: 10, h: 10, angle: "up" } if t == 0 # row: static angle
  args.outputs.static_sprites << Lamp.new(true) if t == 0 # row: object nil path
  args.outputs[:nils].sprites << [0, 0, 10, 10, nil] # row: array nil path
  args.outputs.primitives << { x: 0, y: 620, w: 10, h: 10, path: false, primitive_marker: :sprite } # row: false path

  # Background colours that are none: each target shows its own, drawn as
  # its channels read (a missing one 230, alpha 255).
  args.outputs[:bg_text].background_color = "black" # row: background text
  args.outputs[:bg_nil].background_color = [0, nil, 0] # row: background nil channel
  args.outputs[:bg_digits].background_color = ["128", 0, 0] # row: background text channel
  args.outputs[:bg_number].background_color = 7 # row: background number
  args.outputs[:bg_short].background_color = [0, 0] # row: background short
  [:bg_text, :bg_nil, :bg_digits, :bg_number, :bg_short].each_with_index do |name, i|
    args.outputs.sprites << { x: 400 + i * 40, y: 100, w: 20, h: 20, path: name }
  end

  # A sprite whose path is nil, and one without a path: both drawn as a
  # plain rectangle of their colour, the second told nothing (neither in
  # a collection of its own, nor where an object is given no path either);
  # a solid next to the faults above.
  args.outputs.sprites << { x: 200, y: 200, w: 20, h: 20, path: nil, r: 0, g: 255, b: 0 } # row: sprite nil path
  args.outputs.sprites << { x: 240, y: 200, w: 20, h: 20, r: 0, g: 0, b: 255 }
  args.outputs[:pathless].sprites << { x: 0, y: 0, w: 20, h: 20 }
  args.outputs[:rt].sprites << Lamp.new(false)
  args.outputs.solids << { x: 300, y: 300, w: 20, h: 20, r: 255, g: 0, b: 0 }

  # Once at first, and once long after the engine's own pixel target would
  # have been let go unused.
  if t == 10 || t == 100
    args.outputs.screenshots << { x: 0, y: 0, w: 1280, h: 720, path: "shots/values_#{t}.png" }
  end
  if t == 105
    # Drawn in the last tick, once: told in its walk, with its line.
    args.outputs.sprites << { x: 0, y: "last", w: 1, h: 1 } # row: last
    puts "ticked #{t}"
    args.kex.request_quit
  end
end
