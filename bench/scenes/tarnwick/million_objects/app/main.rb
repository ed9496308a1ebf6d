# Benchmark scene: a game that holds N small Hashes in its state (a million
# by default) and every tick changes 1,000 of them and draws 100 sprites.
# Measures what holding a large heap costs each tick (ticks/s).
# N comes from the command line: tarnwick <this dir> --n 1000000

require "app/bench.rb"

def tick args
  bench_mark_first_frame args
  objects = args.state.objects ||= Array.new(bench_n(1_000_000)) { |i| { id: i, hp: 100 } }
  n = objects.length
  start = (args.tick_count * 1000) % n
  i = 0
  while i < 1000
    o = objects[(start + i) % n]
    o[:hp] = o[:hp] == 100 ? 99 : 100
    i += 1
  end
  out = args.outputs.sprites
  i = 0
  while i < 100
    out << { x: (i * 12) % 1248, y: (i * 7) % 688, w: 32, h: 32, path: "sprites/bench.png" }
    i += 1
  end
end
