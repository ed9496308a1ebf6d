# Values a primitive cannot be drawn with as given, each added once, into
# collections filled anew every tick: each must be told once, naming the
# collection, the key, the value and the line below that added it (the
# test finds the lines by their "row:" comments), as for the static
# collections. Apart by some ticks, so that no report waits for another.

NAN = 0.0 / 0.0

# An object whose image is a number.
class Ball
  attr_sprite

  def initialize
    @x, @y, @w, @h, @path = 600, 600, 10, 10, 5
  end
end

def tick args
  t = args.tick_count
  sprites = args.outputs.sprites
  # Drawn every tick, from lines of their own.
  sprites << { x: 0, y: 0, w: 10, h: 10, path: :pixel }
  3.times { |i| args.outputs.solids << { x: i * 20, y: 100, w: 10, h: 10 } }

  sprites << { x: 10, y: 600, w: 10, h: 10, path: 5 } if t == 5 # row: sprite path
  args.outputs[:once].sprites << { x: 0, y: 0, w: 10, h: 10, path: 5 } if t == 10 # row: target path
  args.outputs.primitives << { x: 0, y: 0, w: 10, h: 10, path: 5, primitive_marker: :sprite } if t == 15 # row: primitive path
  args.outputs.labels << { x: 100, y: 300, text: "hi", font: 5 } if t == 20 # row: label font
  args.outputs.solids << { x: NAN, y: 200, w: 10, h: 10 } if t == 25 # row: solid x
  if t == 30
    3.times { |i| args.outputs.lines << { x: i, y: 0, x2: NAN, y2: 10 } } # row: line x2
  end
  if t == 35
    sprites << { x: 0, y: 0, w: 10, h: 10, r: "red" } # row: sprite r
    # Added otherwise: placed by no line.
    sprites.concat [{ x: 0, y: 0, w: 10, h: 10, g: "green" }]
    sprites << { x: 0, y: 0, w: 10, h: 10 }
  end
  args.outputs[:balls].sprites << Ball.new if t == 40 # row: object path
  args.outputs.borders << [{ x: 0, y: 0, w: 10, h: 10 }, { x: 0, y: 0, w: 10, h: "10" }] if t == 45 # row: border h

  if t == 60
    puts "ticked #{t}"
    args.kex.request_quit
  end
end
