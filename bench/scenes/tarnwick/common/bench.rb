# Shared by the Tarnwick benchmark scenes: the runner copies it into each
# scene as app/bench.rb, and the scene requires it.

# N from the command line: tarnwick <scene dir> --n 5000
def bench_n default = 1000
  n = ($kex.cli_arguments[:n] || default.to_s).to_i
  n > 0 ? n : default
end

# The runner times start-up to this line, written when the second tick
# begins: by then the first tick's frame was presented.
def bench_mark_first_frame args
  puts "Bench first frame" if args.tick_count == 1
end
