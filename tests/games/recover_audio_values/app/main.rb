# Audio entries the audio step cannot use as given, set every tick (or
# once, with ||=): each must be told once, naming the entry, the key, the
# value and the line below that set it (the test finds the lines by their
# "row:" comments). The entries that can play keep playing, with the value
# read as its default; nil entries and nil values are no fault.

NAN = 0.0 / 0.0
TONE = "sounds/tone.wav"
KEPT = [:gain, :pitch, :position, :looping, :paused, :later, :defaults]
REMOVED = [:number, :no_input, :input_number, :input_array, :music, :nothing]

def tick args
  t = args.tick_count
  if t == 60
    playing = KEPT.select { |key| args.audio[key] && args.audio[key][:cptr] }
    removed = REMOVED.reject { |key| args.audio.key?(key) }
    puts "ticked #{t}: playing #{playing.join(" ")}; removed #{removed.join(" ")}"
    args.kex.request_quit
    return
  end

  args.audio[:number] = 5 # row: entry number
  args.audio.music = 7 # row: accessor
  args.audio[:no_input] = { gain: 0.5 } # row: no input
  args.audio[:input_number] = { input: 5 } # row: input number
  args.audio[:input_array] = { input: [2, 44100] } # row: input array
  args.audio[:nothing] = nil
  args.audio[:gain] ||= { input: TONE, gain: "loud", looping: true } # row: gain
  args.audio[:pitch] ||= { input: TONE, pitch: NAN, looping: true } # row: pitch
  args.audio[:position] ||= { input: TONE, x: "left", looping: true } # row: position x
  args.audio[:position_y] ||= { input: TONE, y: true } # row: position y
  args.audio[:position_z] ||= { input: TONE, z: :up } # row: position z
  args.audio[:playtime] ||= { input: TONE, playtime: "2" } # row: playtime
  args.audio[:looping] ||= { input: TONE, looping: 1 } # row: looping
  args.audio[:paused] ||= { input: TONE, paused: "yes", looping: true } # row: paused
  args.audio[:defaults] ||= { input: TONE, gain: nil, pitch: nil, x: nil, playtime: nil, looping: true, paused: nil }
  # Set well, and made wrong by a later write into the entry.
  args.audio[:later] ||= { input: TONE, looping: true }
  args.audio[:later][:gain] = "quiet" if t >= 5 # row: later gain
end
