# Garbage made every tick is collected without the game asking: 20,000
# short-lived Hashes a tick for 300 ticks (6 million in all) while the game
# holds 50,000. Prints the most Hashes alive at once (counted once a tick
# after the tick's garbage was made) and quits.
def tick args
  args.state.kept ||= Array.new(50_000) { |i| { id: i } }
  i = 0
  while i < 20_000
    { x: i, y: i }
    i += 1
  end
  counts = ObjectSpace.count_objects
  hashes = counts[:T_HASH] || 0
  $most = hashes if !$most || hashes > $most
  if args.tick_count == 300
    puts "most hashes at once: #{$most}"
    $kex.request_quit
  end
end
