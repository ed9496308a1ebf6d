# Plays one sound after another, with silence between them, into the mix
# the test records: each phase starts its sound, steers it by the mix time
# since it began and is over once its sounds are gone from the audio
# table. The test finds the sounds in the recording in this order.
#
# Time is read from the mixer itself: a looping clock sound, too quiet to
# count as signal, whose playtime is the mix's own position. On a loaded
# machine the mixer may fall behind and catch up, and ticks may run back
# to back after a stall; waits in mix time still leave the silences and
# pauses they are meant to.

TONE = "sounds/tone.wav"       # 1 s, 440 Hz
TONE3 = "sounds/tone3.wav"     # 3 s, 440 Hz
LOOP = "sounds/loop.wav"       # 0.25 s
LONG = "sounds/long.wav"       # 20 s
SEEK = "sounds/seek.wav"       # 2.5 s quiet, then 0.5 s loud
GAP_TICKS = 40
GAP_SECONDS = 0.6

def audio
  $args.audio
end

def sine seconds, rate
  (0...(seconds * rate).to_i).map { |i| 0.5 * Math.sin(2 * Math::PI * 440 * i / rate) }
end

# Seconds of mix since the clock started, its loops counted; nil until the
# clock plays.
def mix_seconds
  clock = audio[:clock]
  return nil unless clock.is_a?(Hash) && clock[:length].is_a?(Float) && clock[:length] > 0
  t = clock[:playtime]
  $clock_loops ||= 0
  $clock_loops += 1 if $clock_last && t < $clock_last - clock[:length] / 2
  $clock_last = t
  $clock_loops * clock[:length] + t
end

def sounds_playing?
  audio.keys.any? { |k| k != :clock }
end

PHASES = [
  [:plain, ->(t, s) { audio[:s] = { input: TONE } if t == 0 }],
  [:half_gain, ->(t, s) { audio[:s] = { input: TONE, gain: 0.5 } if t == 0 }],
  [:double_pitch, ->(t, s) { audio[:s] = { input: TONE, pitch: 2.0 } if t == 0 }],
  [:ogg, ->(t, s) { audio[:s] = { input: "sounds/tone.ogg" } if t == 0 }],
  [:mp3, ->(t, s) { audio[:s] = { input: "sounds/tone.mp3" } if t == 0 }],
  [:paused, lambda do |t, s|
    e = audio[:s]
    if t == 0
      audio[:s] = { input: TONE3 }
    elsif e && s >= 0.3 && !$paused_at
      e[:paused] = true
      $paused_at = s
    elsif e && $paused_at && s >= $paused_at + 0.7
      e[:paused] = false
    end
  end],
  [:looping, lambda do |t, s|
    audio[:s] = { input: LOOP, looping: true } if t == 0
    audio.delete :s if s >= 1.5
  end],
  [:removed, lambda do |t, s|
    audio[:s] = { input: LONG } if t == 0
    audio.delete :s if s >= 0.5
  end],
  [:seek_at_start, ->(t, s) { audio[:s] = { input: SEEK, playtime: 2.5 } if t == 0 }],
  [:seek_later, lambda do |t, s|
    audio[:s] = { input: SEEK } if t == 0
    audio[:s][:playtime] = 2.5 if s >= 0.25 && audio[:s] && audio[:s][:playtime] < 2.5
  end],
  [:samples, ->(t, s) { audio[:s] = { input: [1, 22050, sine(0.5, 22050)] } if t == 0 }],
  [:stream, lambda do |t, s|
    if t == 0
      chunk = sine(0.1, 22050)
      calls = 0
      audio[:s] = { input: [1, 22050, proc { calls += 1; calls > 10 ? nil : chunk }] }
    end
    GC.start
  end],
  # Last: the reset empties the table, the clock with it.
  [:reset, lambda do |t, s|
    if t == 0
      audio[:a] = { input: LONG, looping: true, gain: 0.5 }
      audio[:b] = { input: TONE, looping: true, gain: 0.5 }
    end
    $kex.reset if s >= 0.5
  end]
]

def tick args
  return if $done
  $phase ||= 0
  name, body = PHASES[$phase]
  unless name
    $done = true
    puts "mix phases done"
    $kex.request_quit
    return
  end
  audio[:clock] ||= { input: LONG, looping: true, gain: 0.001 }
  now = mix_seconds
  return unless now
  $phase_tick ||= 0
  $gap ||= GAP_TICKS
  $gap_since ||= now
  if $gap > 0 || now - $gap_since < GAP_SECONDS
    $gap -= 1
    return
  end
  $phase_since ||= now
  body.call($phase_tick, now - $phase_since)
  $phase_tick += 1
  return unless $phase_tick > 1 && !sounds_playing?
  puts "phase #{name} over after #{$phase_tick} ticks"
  $phase += 1
  $phase_tick = 0
  $phase_since = nil
  $gap = GAP_TICKS
  $gap_since = nil
end
