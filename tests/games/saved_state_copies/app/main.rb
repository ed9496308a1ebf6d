# Saves args.state with save_state three times in one tick (one time-stamped
# copy per second at most), prints the copy count it was told to keep, and
# quits; the test looks at the copies the game directory then holds.

def tick args
  return if $done
  $done = true
  args.state.marker = "saved"
  3.times { args.kex.save_state }
  puts "copies kept: #{$kex.ffi_misc.cvar_get("save_state.copies").inspect}"
  $kex.request_quit
end
