# A game whose tick busy-waits about 45 ms, so the engine manages about 20
# game ticks a second. The warning needs more than 600 game ticks; the game
# starts its count past that instead of waiting half a minute.
def tick args
  if args.tick_count == 0
    Kernel.tick_count = 601
    args.state.tick_count = 601
  end
  started = Time.now
  while Time.now - started < 0.045
  end
end
