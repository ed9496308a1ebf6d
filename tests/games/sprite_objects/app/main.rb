# Sprite objects in args.outputs.sprites: the pass walk reads attr_sprite
# objects by their instance variables unless a reader is the class's own.
# Each case draws a solid-coloured box (a one-pixel white image, tinted);
# one screenshot of the whole canvas, read back by the test.
# A box of a colour, drawn with the one-pixel image.
module Box
  def initialize x, y, w, h, r, g, b
    @x, @y, @w, @h, @r, @g, @b = x, y, w, h, r, g, b
    @path = "white"
  end
end

class Plain
  attr_sprite
  include Box
end

# A reader of its own: the walk must call it.
class Shifted < Plain
  def x
    @x + 100
  end
end

# Plain readers of the same variables, made again by the subclass.
class Reread < Plain
  attr_accessor :x, :w
end

# No attr_sprite at all, every reader an attr_accessor.
class Accessors
  attr_accessor :x, :y, :w, :h, :path, :angle, :a, :r, :g, :b, :tile_x, :tile_y, :tile_w, :tile_h,
                :flip_horizontally, :flip_vertically, :angle_anchor_x, :angle_anchor_y,
                :source_x, :source_y, :source_w, :source_h, :blendmode_enum
  include Box
end

class SelfDrawn < Plain
  def draw_override ffi
    ffi.draw_solid_2 @x, @y, 10, 10, 0, 255, 255, 255, 1
  end
end

def tick args
  case args.tick_count
  when 1
    white = args.pixel_array(:white)
    white.w = 1
    white.h = 1
    white.pixels = [0xFFFFFFFF]
    out = args.outputs.sprites
    out << Plain.new(10, 20, 30, 40, 255, 0, 0)
    out << Shifted.new(10, 100, 30, 40, 0, 255, 0)
    out << Reread.new(300, 20, 30, 40, 0, 0, 255)
    out << Accessors.new(400, 20, 30, 40, 255, 255, 0)
    widened = Plain.new(500, 20, 30, 40, 255, 0, 255)
    def widened.w
      60
    end
    out << widened
    out << Plain.new(700, 20, nil, nil, 255, 255, 255) # no size: a textured triangle, not drawn
    out << SelfDrawn.new(800, 20, 30, 40, 255, 255, 255)
    rotated = Plain.new(900, 20, 30, 40, 255, 128, 0)
    rotated.angle = 180 # half a turn about its centre: the same box
    out << rotated
    args.outputs.static_sprites << Plain.new(1000, 20, 30, 40, 0, 128, 255) if args.outputs.static_sprites.empty?
    args.outputs.background_color = [0, 0, 0]
    args.outputs.screenshots << { x: 0, y: 0, w: 1280, h: 720, path: "shots/sprites.png", a: 255 }
  when 2
    $kex.request_quit
  end
end
