# Benchmark scene: the moving sprites as objects of a class with attr_sprite,
# moved by a method every tick and each pushed to args.outputs.sprites.
# N comes from the command line: tarnwick <this dir> --n 5000

require "app/bench.rb"

SPRITE_SIZE = 32
MAX_X = 1280 - SPRITE_SIZE
MAX_Y = 720 - SPRITE_SIZE

class BenchSprite
  attr_sprite
  attr_accessor :dx, :dy

  def initialize i
    @x = (i * 7919) % MAX_X
    @y = (i * 104729) % MAX_Y
    @dx = (i % 5 + 1) * (i.even? ? 1 : -1)
    @dy = (i % 3 + 1) * ((i / 2).even? ? 1 : -1)
    @w = SPRITE_SIZE
    @h = SPRITE_SIZE
    @path = "sprites/bench.png"
  end

  def move!
    x = @x + @dx
    y = @y + @dy
    @dx = -@dx if x < 0 || x > MAX_X
    @dy = -@dy if y < 0 || y > MAX_Y
    @x = x
    @y = y
  end
end

def tick args
  bench_mark_first_frame args
  sprites = args.state.sprites ||= Array.new(bench_n) { |i| BenchSprite.new i }
  out = args.outputs.sprites
  sprites.each do |s|
    s.move!
    out << s
  end
end
