# Saves its state (about 200 KB) onto a game folder that the test has put
# on a small, nearly full file system: two saves fail, the game deletes the
# ballast and the third works, then it fills the disk itself and the fourth
# fails. Each result is printed; the test reads the log and the files.

def save args, round
  args.state.round = round
  $kex.save_state
  puts "round #{round} saved"
rescue StandardError => e
  puts "round #{round} failed: #{e.message.split("\n")[1]}"
end

# Appends to a file of its own until the disk refuses (an append is
# written whole or not at all), leaving less room than a save needs.
def fill_disk
  chunk = "z" * 16384
  2000.times do
    $kex.append_file "ballast2", chunk
  end
rescue StandardError
  nil
end

def tick args
  case args.state.tick_count
  when 0
    args.state.blob = "x" * 200_000
    save args, 1
  when 1
    save args, 2
  when 2
    $kex.delete_file "ballast"
    save args, 3
  when 3
    fill_disk
    save args, 4
  when 4
    $kex.request_quit
  end
end
