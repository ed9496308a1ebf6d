# Run with the engine's own sources present as files (an engine-development
# setup): the poller watches them as well.
def tick args
  if args.tick_count == 0
    files = args.kex.files_to_reload
    puts "watched: #{files.length} #{files[0]} #{files[63]} #{files[64]}"
  end
  if $engine_file_reloaded && !$reported
    $reported = true
    puts "engine file reloaded"
    args.kex.request_quit
  end
end
