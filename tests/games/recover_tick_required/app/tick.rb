def tick args
  args.kex.request_quit if args.tick_count == 5
end
