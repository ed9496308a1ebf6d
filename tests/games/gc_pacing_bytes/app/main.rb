# Garbage that is few objects but many bytes is collected without the game
# asking: four Strings of 512 KiB a tick for 300 ticks (600 MiB in all),
# each dropped at once, while the game holds little. Prints the most bytes
# the VM's allocations held at once above what they held before the first
# of them (read once a tick, after the tick's garbage was made) and quits.
CHUNK = 512 * 1024

def tick args
  misc = $kex.ffi_misc
  $start_bytes ||= misc.vm_heap_bytes
  4.times { "g" * CHUNK }
  above = misc.vm_heap_bytes - $start_bytes
  $most = above if !$most || above > $most
  if args.tick_count == 300
    puts "most bytes above the start: #{$most}"
    $kex.request_quit
  end
end
