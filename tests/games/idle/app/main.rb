# Ticks until the engine is told to stop from outside.
def tick args
  puts "first tick" if $first.nil?
  $first = true
end
