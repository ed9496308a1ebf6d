def tick args
  args.state.entities ||= [{ id: 0, tags: [:a] }]
  args.kex.save_state if args.tick_count == 5
  $kex.request_quit if args.tick_count == 12
end
