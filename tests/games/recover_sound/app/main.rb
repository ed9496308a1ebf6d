# Adds a value that can never be a sound at tick 1. The report must name
# this line, once; the test then mends this file, and the mended game must
# run again and end itself.

def tick args
  args.outputs.sounds << 5 if args.tick_count == 1
end
