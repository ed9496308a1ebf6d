# Breaks an engine step at tick 1: the scratch state becomes a number, so
# emptying it after every tick raises, paused or not. The same exception
# every tick must be reported once, then counted.

def tick args
  args.temp_state = 5 if args.tick_count == 1
end
