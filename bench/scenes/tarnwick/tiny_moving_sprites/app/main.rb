# Benchmark scene: N tiny (2x2) sprite Hashes moved in Ruby every tick,
# bouncing off the edges of the 1280x720 canvas, each pushed to
# args.outputs.sprites. Almost no pixels to fill: what is left is each
# engine's own cost per sprite.
# N comes from the command line: tarnwick <this dir> --n 50000
# The start positions and speeds follow the same formulas as the LÖVE scene.

require "app/bench.rb"

SPRITE_SIZE = 2
MAX_X = 1280 - SPRITE_SIZE
MAX_Y = 720 - SPRITE_SIZE

def make_sprites n
  sprites = []
  i = 0
  while i < n
    sprites << { x: (i * 7919) % MAX_X, y: (i * 104729) % MAX_Y,
                 dx: (i % 5 + 1) * (i.even? ? 1 : -1), dy: (i % 3 + 1) * ((i / 2).even? ? 1 : -1),
                 w: SPRITE_SIZE, h: SPRITE_SIZE, path: "sprites/tiny.png" }
    i += 1
  end
  sprites
end

def tick args
  bench_mark_first_frame args
  sprites = args.state.sprites ||= make_sprites(bench_n)
  out = args.outputs.sprites
  sprites.each do |s|
    x = s[:x] + s[:dx]
    y = s[:y] + s[:dy]
    s[:dx] = -s[:dx] if x < 0 || x > MAX_X
    s[:dy] = -s[:dy] if y < 0 || y > MAX_Y
    s[:x] = x
    s[:y] = y
    out << s
  end
end
