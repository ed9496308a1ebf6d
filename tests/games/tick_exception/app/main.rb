# Raises in one tick; the engine must report it and keep ticking.
def tick args
  $ticks = ($ticks || 0) + 1
  raise "boom at tick five" if $ticks == 5
  if $ticks == 30
    puts "still ticking at 30"
    $kex.request_quit
  end
end
