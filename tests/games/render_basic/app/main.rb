# Runs a few ticks so that frames are drawn, then asks the engine to quit.
def tick args
  $ticks = ($ticks || 0) + 1
  if $ticks == 30
    puts "render_basic done"
    $kex.request_quit
  end
end
