# Counts its ticks and asks the engine to quit at tick 180.
def tick args
  $ticks = ($ticks || 0) + 1
  if $ticks == 180
    puts "ticks: #{$ticks}"
    $kex.request_quit
  end
end
