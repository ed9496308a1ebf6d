# Never loaded: the game has no main file.
def tick args
  $kex.write_file_root "tick_was_called.txt", "yes"
end
