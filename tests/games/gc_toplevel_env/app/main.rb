# A top-level local captured by a lambda must keep its own value after
# other files run at top level and after the VM stack has grown.
require "app/second.rb"
captured = "main"
$read_it = -> { captured }

def deep n
  n == 0 ? 0 : 1 + deep(n - 1)
end

def tick args
  return if args.tick_count < 2
  # second.rb has run by now: its top-level local sat in the slot that
  # main.rb's environment pointed at.
  first = $read_it.call
  deep 400
  GC.start
  after = $read_it.call
  puts "captured #{first.inspect} #{after.inspect} #{$second_read.call.inspect}"
  $kex.request_quit
end
