# Garbage made every tick is collected without the game asking: 20,000
# short-lived Hashes a tick for 300 ticks (6 million in all) while the game
# holds 50,000. Prints the most bytes the VM's allocations held at once,
# read once a tick after the tick's garbage was made (reading it collects
# nothing, unlike ObjectSpace.count_objects, which runs a full collection
# first), and quits.
def tick args
  args.state.kept ||= Array.new(50_000) { |i| { id: i } }
  i = 0
  made = nil
  while i < 20_000
    # Kept in a variable: a literal whose value goes unused is never made.
    made = { x: i, y: i }
    i += 1
  end
  held = $kex.ffi_misc.vm_heap_bytes
  $most = held if !$most || held > $most
  if args.tick_count == 300
    puts "most bytes at once: #{$most}"
    $kex.request_quit
  end
end
