# One scene per tick, each ending in a screenshot of the whole canvas that
# the test reads back pixel by pixel.
class Box
  attr_rect
  attr_accessor :x, :y, :w, :h, :r, :g, :b, :a, :blendmode_enum

  def initialize x, y, w, h, r, g, b
    @x, @y, @w, @h, @r, @g, @b = x, y, w, h, r, g, b
  end
end

# Draws itself; reading any of its attributes would fail.
class SelfDrawing
  def draw_override ffi
    ffi.draw_solid_2 @x, 20, 30, 40, 255, 255, 0, 255, 1
  end

  def initialize x
    @x = x
  end

  [:x, :y, :w, :h, :r, :g, :b, :a, :path, :text, :x2, :y2, :primitive_marker].each do |name|
    define_method(name) { raise "#{name} was read" }
  end
end

def shot args, name
  args.outputs.screenshots << { x: 0, y: 0, w: 1280, h: 720, path: "shots/#{name}.png", a: 255 }
end

def tick args
  case args.tick_count
  when 1
    args.outputs.background_color = [10, 20, 30]
    args.outputs.solids << { x: 10, y: 20, w: 30, h: 40, r: 255 }
    args.outputs.solids << [100, 20, 30, 40, 255, 0, 0]
    args.outputs.solids << Box.new(200, 20, 30, 40, 255, 0, 0)
    args.outputs.solids << SelfDrawing.new(300)
    args.outputs.sprites << SelfDrawing.new(400)
    args.outputs.static_solids << { x: 1200, y: 600, w: 20, h: 20, b: 255 }
    args.outputs.borders << { x: 500, y: 100, w: 50, h: 30, g: 255 }
    args.outputs.lines << [600, 100, 650, 100, 0, 0, 255]
    args.outputs.labels << { x: 640, y: 400, text: "Tarnwick", r: 255, g: 255, b: 255, size_enum: 4 }
    shot args, "scene1"
  when 2
    target = args.outputs[:rt]
    target.w = 100
    target.h = 100
    target.solids << { x: 0, y: 0, w: 50, h: 100, r: 255 }
    args.outputs.sprites << { x: 300, y: 300, w: 100, h: 100, path: :rt }
    shot args, "target1"
  when 3
    # A fresh pass: last tick's red half is gone.
    target = args.outputs[:rt]
    target.w = 100
    target.h = 100
    target.solids << { x: 50, y: 0, w: 50, h: 100, b: 255 }
    args.outputs.sprites << { x: 300, y: 300, w: 100, h: 100, path: :rt }
    pixels = args.pixel_array(:checker)
    pixels.w = 2
    pixels.h = 2
    pixels.pixels = [0xFFFF0000, 0xFF00FF00, 0xFF0000FF, 0xFFFFFFFF]
    args.outputs.sprites << { x: 500, y: 500, w: 2, h: 2, path: "checker" }
    args.outputs.sprites << { x: 600, y: 500, w: 20, h: 20, path: "checker" }
    shot args, "target2"
  when 4
    args.outputs.primitives << { x: 0, y: 0, x2: 10, y2: 10, x3: 20, y3: 0, primitive_marker: :triangle }
    args.outputs.primitives << { x: 700, y: 20, w: 30, h: 40, g: 255, primitive_marker: :solid }
    args.outputs.primitives << SelfDrawing.new(800)
    shot args, "primitives"
    $kex.request_quit
  end
end
