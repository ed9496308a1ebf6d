# Loads a save whose top level is an Array at tick 1, without rescuing:
# the load is refused, the state kept, and nothing repeats afterwards.

def tick args
  args.state.marker ||= "kept-state"
  if args.tick_count == 1
    $kex.write_file "game_state.txt", "[1, 2, 3]"
    args.kex.load_state
  end
end
