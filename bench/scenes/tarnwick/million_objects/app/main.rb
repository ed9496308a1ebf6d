# Benchmark scene: a game that holds N small Hashes in its state (a million
# by default) and every tick changes 1,000 of them and draws 100 sprites.
# Measures what holding a large heap costs each tick (ticks/s).
# N comes from the command line: tarnwick <this dir> --n 1000000

def bench_n
  n = ($kex.cli_arguments[:n] || "1000000").to_i
  n > 0 ? n : 1_000_000
end

def tick args
  # The runner times start-up to this line: tick 0's frame was presented.
  puts "Bench first frame" if args.tick_count == 1
  objects = args.state.objects ||= Array.new(bench_n) { |i| { id: i, hp: 100 } }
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
