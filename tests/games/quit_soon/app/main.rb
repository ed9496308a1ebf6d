# Quits by itself a few ticks in; the test keeps sending SIGTERM from the
# moment it says so until the process has ended.
def tick args
  if args.tick_count == 5
    puts "quitting"
    $kex.request_quit
  end
end
