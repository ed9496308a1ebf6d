# The mended game: it runs again after the reload and ends itself.

def tick args
  args.outputs.sounds << "sounds/none.wav" if args.tick_count == 1
  $fixed_ticks = ($fixed_ticks || 0) + 1
  puts "mended tick #{$fixed_ticks}" if $fixed_ticks <= 3
  args.kex.request_quit if $fixed_ticks == 30
end
