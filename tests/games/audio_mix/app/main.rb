# Plays one sound after another, with silence between them, into the mix
# the test records: each phase starts its sound, steers it by the
# milliseconds since it began and is over once the audio table is empty.
# The test finds the sounds in the recording in this order. Waits are in
# milliseconds as well as ticks: after a stall ticks run back to back,
# while the mix goes on in real time.

TONE = "sounds/tone.wav"       # 1 s, 440 Hz
TONE3 = "sounds/tone3.wav"     # 3 s, 440 Hz
LOOP = "sounds/loop.wav"       # 0.25 s
LONG = "sounds/long.wav"       # 20 s
SEEK = "sounds/seek.wav"       # 2.5 s quiet, then 0.5 s loud
GAP_TICKS = 40
GAP_MS = 600

def audio
  $args.audio
end

def sine seconds, rate
  (0...(seconds * rate).to_i).map { |i| 0.5 * Math.sin(2 * Math::PI * 440 * i / rate) }
end

PHASES = [
  [:plain, ->(t, ms) { audio[:s] = { input: TONE } if t == 0 }],
  [:half_gain, ->(t, ms) { audio[:s] = { input: TONE, gain: 0.5 } if t == 0 }],
  [:double_pitch, ->(t, ms) { audio[:s] = { input: TONE, pitch: 2.0 } if t == 0 }],
  [:ogg, ->(t, ms) { audio[:s] = { input: "sounds/tone.ogg" } if t == 0 }],
  [:mp3, ->(t, ms) { audio[:s] = { input: "sounds/tone.mp3" } if t == 0 }],
  [:paused, lambda do |t, ms|
    e = audio[:s]
    if t == 0
      audio[:s] = { input: TONE3 }
    elsif e && ms >= 300 && !$paused_at
      e[:paused] = true
      $paused_at = ms
    elsif e && $paused_at && ms >= $paused_at + 700
      e[:paused] = false
    end
  end],
  [:looping, lambda do |t, ms|
    audio[:s] = { input: LOOP, looping: true } if t == 0
    audio.delete :s if ms >= 1500
  end],
  [:removed, lambda do |t, ms|
    audio[:s] = { input: LONG } if t == 0
    audio.delete :s if ms >= 500
  end],
  [:seek_at_start, ->(t, ms) { audio[:s] = { input: SEEK, playtime: 2.5 } if t == 0 }],
  [:seek_later, lambda do |t, ms|
    audio[:s] = { input: SEEK } if t == 0
    audio[:s][:playtime] = 2.5 if ms >= 250 && audio[:s] && audio[:s][:playtime] < 2.5
  end],
  [:samples, ->(t, ms) { audio[:s] = { input: [1, 22050, sine(0.5, 22050)] } if t == 0 }],
  [:stream, lambda do |t, ms|
    if t == 0
      chunk = sine(0.1, 22050)
      calls = 0
      audio[:s] = { input: [1, 22050, proc { calls += 1; calls > 10 ? nil : chunk }] }
    end
    GC.start
  end],
  [:reset, lambda do |t, ms|
    if t == 0
      audio[:a] = { input: LONG, looping: true, gain: 0.5 }
      audio[:b] = { input: TONE, looping: true, gain: 0.5 }
    end
    $kex.reset if ms >= 500
  end]
]

def tick args
  return if $done
  $phase ||= 0
  $phase_tick ||= 0
  $gap ||= GAP_TICKS
  $gap_since ||= $kex.sdl_tick
  if $gap > 0 || $kex.sdl_tick - $gap_since < GAP_MS
    $gap -= 1
    return
  end
  $phase_since ||= $kex.sdl_tick
  name, body = PHASES[$phase]
  unless name
    $done = true
    puts "mix phases done"
    $kex.request_quit
    return
  end
  body.call($phase_tick, $kex.sdl_tick - $phase_since)
  $phase_tick += 1
  return unless $phase_tick > 1 && audio.empty?
  puts "phase #{name} over after #{$phase_tick} ticks"
  $phase += 1
  $phase_tick = 0
  $phase_since = nil
  $gap = GAP_TICKS
  $gap_since = $kex.sdl_tick
end
