# The version the tests start from; they rewrite this file while the game
# runs. Each version writes its name and the engine's tick count.
require "app/heartbeat.rb"

def tick args
  if args.tick_count % 30 == 0
    args.kex.write_file "hotload_out.txt", "v1 #{Kernel.global_tick_count}"
  end
end
