# Benchmark scene: N one-word labels at a small size (14 px from descent to
# ascent, size_enum -4), moved in Ruby every tick by the rules of the moving
# sprites (a 16x16 box bouncing off the 1280x720 edges), each pushed to
# args.outputs.labels. Black text.
# N comes from the command line: tarnwick <this dir> --n 50000

require "app/bench.rb"

BOX = 16
MAX_X = 1280 - BOX
MAX_Y = 720 - BOX
WORDS = %w[ant bee cat dog elk fox gnu hen]

def make_labels n
  labels = []
  i = 0
  while i < n
    labels << { x: (i * 7919) % MAX_X, y: (i * 104729) % MAX_Y,
                dx: (i % 5 + 1) * (i.even? ? 1 : -1), dy: (i % 3 + 1) * ((i / 2).even? ? 1 : -1),
                text: WORDS[i % 8], size_enum: -4 }
    i += 1
  end
  labels
end

def tick args
  bench_mark_first_frame args
  labels = args.state.labels ||= make_labels(bench_n)
  out = args.outputs.labels
  labels.each do |l|
    x = l[:x] + l[:dx]
    y = l[:y] + l[:dy]
    l[:dx] = -l[:dx] if x < 0 || x > MAX_X
    l[:dy] = -l[:dy] if y < 0 || y > MAX_Y
    l[:x] = x
    l[:y] = y
    out << l
  end
end
