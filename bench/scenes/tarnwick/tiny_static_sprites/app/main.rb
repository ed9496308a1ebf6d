# Benchmark scene: N tiny (2x2) sprite Hashes that never change, added once
# to args.outputs.static_sprites; the tick does nothing else. Almost no
# pixels to fill: what is left is each engine's own cost per sprite drawn.
# N comes from the command line: tarnwick <this dir> --n 50000

require "app/bench.rb"

SPRITE_SIZE = 2
MAX_X = 1280 - SPRITE_SIZE
MAX_Y = 720 - SPRITE_SIZE

def tick args
  bench_mark_first_frame args
  return if args.state.added
  args.state.added = true
  out = args.outputs.static_sprites
  i = 0
  n = bench_n
  while i < n
    out << { x: (i * 7919) % MAX_X, y: (i * 104729) % MAX_Y, w: SPRITE_SIZE, h: SPRITE_SIZE,
             path: "sprites/tiny.png" }
    i += 1
  end
end
