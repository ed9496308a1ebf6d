# Sound files that cannot be played, added again every tick as games do
# (||= makes the entry anew each tick the step removed it): each is told
# once while its file stays as it is. At tick 120 the missing file is
# written (a copy of a good one: the next add plays it) and one broken
# file is rewritten, still broken (told again).

ENTRIES = {
  missing: "sounds/late.wav",
  garbage_ogg: "sounds/garbage.ogg",
  garbage_wav: "sounds/garbage.wav",
  garbage_mp3: "sounds/garbage.mp3",
  rewritten: "sounds/rewritten.ogg"
}

def tick args
  t = args.tick_count
  ENTRIES.each { |key, path| args.audio[key] ||= { input: path, looping: true } }
  if t == 120
    args.kex.write_file "sounds/late.wav", args.kex.read_file("sounds/tone.wav")
    args.kex.write_file "sounds/rewritten.ogg", "still no sound, and longer than it was"
  end
  entry = args.audio[:missing]
  if !args.state.playing && entry && entry[:cptr]
    args.state.playing = t
    puts "late.wav plays at tick #{t}, #{entry[:length]} s long"
  end
  if t == 240
    puts "ticked #{t}"
    args.kex.request_quit
  end
end
