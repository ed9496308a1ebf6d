# Counts the game ticks of each native tick (all passes of one native tick
# see the same sdl_tick) and prints the distinct counts.
$per_native_tick = {}
$order = []

def tick args
  ms = $kex.sdl_tick
  $order << ms unless $per_native_tick.has_key?(ms)
  $per_native_tick[ms] = ($per_native_tick[ms] || 0) + 1
  return if $order.length < 31
  # The last native tick may still be running its passes.
  counts = $order[0..29].map { |key| $per_native_tick[key] }.uniq.sort
  puts "passes per native tick: #{counts}"
  $kex.request_quit
end
