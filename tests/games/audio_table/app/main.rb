# The audio table over many ticks. The engine synchronises args.audio after
# every tick, so each case is a run of steps, one a tick: a step that
# returns false runs again on the next tick, for at most STEP_TICKS ticks.
# The test writes the sound files under sounds/ before the run. A sound
# checked on a later tick is long or looping: under load a tick may come
# late, while sounds play on in real time.

require "app/table.rb"

STEP_TICKS = 900
TONE = "sounds/tone.wav"      # 1 s
TONE3 = "sounds/tone3.wav"    # 3 s
LONG = "sounds/long.wav"      # 20 s
SMALL = "sounds/small.wav"    # 1 s at 8000 Hz
BROKEN = %w[sounds/truncated.wav sounds/truncated.ogg sounds/truncated.mp3 sounds/random.ogg sounds/empty.wav
            sounds/folder.wav sounds/missing.wav]

# A stream's Proc that raises is reported like an exception of the game's
# tick, which pauses the game; here the pause is only counted, so the
# steps can go on.
class KEX::Runtime
  def pause!
    $pause_requests = ($pause_requests || 0) + 1
    nil
  end
end

def audio
  $args.audio
end

def handle? entry
  entry.is_a?(Hash) && entry[:cptr].is_a?(FFI::CPtr)
end

def step name, &block
  $steps << [name, block]
end

# A step that waits the given number of ticks.
def pause_steps name, ticks
  step(name) do
    $waited = ($waited || 0) + 1
    done = $waited >= ticks
    $waited = 0 if done
    done
  end
end

# A step that waits until the looping sound of the key has started over
# (its playtime fell) with its entry kept.
def wait_for_wrap name, key
  step(name) do
    e = audio[key]
    next false unless handle?(e)
    wrapped = $last_playtime && e[:playtime] < $last_playtime
    $last_playtime = wrapped ? nil : e[:playtime]
    wrapped
  end
end

def tick args
  return if $table_done
  $step_index ||= 0
  $step_ticks ||= 0
  name, block = $steps[$step_index]
  unless name
    $table_done = true
    report_results
    return
  end
  done = begin
           block.call(args)
         rescue Exception => e
           $results << [name, false, "no exception", "raised #{e.class}: #{e.message}"]
           true
         end
  $step_ticks += 1
  if !done && $step_ticks >= STEP_TICKS
    $results << [name, false, "done within #{STEP_TICKS} ticks", "not done"]
    done = true
  end
  return unless done
  $step_index += 1
  $step_ticks = 0
end

# A reset after the first thousand ticks reloads this file: the steps are
# made once.
if $steps.nil?
  $steps = []

  # ------------------------------------------------------------ a file entry
  step("file: start") { audio[:file] = { input: TONE3 }; true }
  step("file: handle, length and playtime") do
    e = audio[:file]
    check "file: the entry has a handle", true, handle?(e)
    check "file: length is the file's duration", true, e.is_a?(Hash) && (e[:length] - 3.0).abs < 0.001
    check "file: playtime is a Float near 0", true, e.is_a?(Hash) && e[:playtime].is_a?(Float) && e[:playtime] < 0.5
    $file_handle = e.is_a?(Hash) ? e[:cptr] : nil
    $playtimes = []
    true
  end
  step("file: plays to its end") do
    e = audio[:file]
    if e
      $playtimes << e[:playtime]
      $same_handle = e[:cptr].equal?($file_handle) if $same_handle.nil? || $same_handle
      false
    else
      check "file: the handle is written once", true, $same_handle
      check "file: playtime moves forward", true,
            $playtimes.length > 3 && $playtimes.each_cons(2).all? { |a, b| b >= a } && $playtimes[-1] > 1.5
      true
    end
  end

  step("twins: start") { audio[:twin_a] = { input: LONG }; audio[:twin_b] = { input: LONG }; true }
  step("twins: two sources") do
    a = audio[:twin_a]
    b = audio[:twin_b]
    check "twins: both play", [true, true], [handle?(a), handle?(b)]
    check "twins: two handles", false, a.is_a?(Hash) && b.is_a?(Hash) && a[:cptr].equal?(b[:cptr])
    audio.delete :twin_a
    audio.delete :twin_b
    true
  end

  # ------------------------------------------------------------ seeking
  step("seek: start") { audio[:seek] = { input: LONG }; true }
  step("seek: to 2.5") { audio[:seek][:playtime] = 2.5; true }
  step("seek: to -4") do
    check "seek: playtime 2.5 seeks there", true, (2.5..2.9).include?(audio[:seek][:playtime])
    audio[:seek][:playtime] = -4
    true
  end
  step("seek: beyond the end") do
    check "seek: a negative playtime seeks to 0", true, audio[:seek][:playtime] < 0.3
    audio[:seek][:playtime] = 30
    true
  end
  step("seek: looping start") do
    check "seek: beyond the end of a sound that does not loop ends it", nil, audio[:seek]
    audio[:seekloop] = { input: LONG, looping: true }
    true
  end
  step("seek: looping beyond the end") { audio[:seekloop][:playtime] = 30; true }
  step("seek: NaN") do
    check "seek: beyond the end of a looping sound seeks to 0", true, audio[:seekloop][:playtime] < 0.3
    audio[:seekloop][:playtime] = 1.5
    true
  end
  step("seek: NaN applied") do
    check "seek: back to 1.5", true, (1.5..1.9).include?(audio[:seekloop][:playtime])
    audio[:seekloop][:playtime] = Float::NAN
    true
  end
  step("seek: start late") do
    check "seek: a NaN playtime reads as 0", true, audio[:seekloop][:playtime] < 0.3
    audio.delete :seekloop
    audio[:late] = { input: LONG, playtime: 2.0 }
    true
  end
  step("seek: started late") do
    check "seek: a new entry starts at its playtime", true, handle?(audio[:late]) && audio[:late][:playtime] >= 2.0
    audio.delete :late
    true
  end

  # ------------------------------------------------------------ pausing
  step("pause: start") { audio[:pause] = { input: LONG }; true }
  step("pause: let it play") { audio[:pause][:playtime] > 0.1 }
  step("pause: pause") { audio[:pause][:paused] = true; true }
  step("pause: paused") { $paused_at = audio[:pause][:playtime]; true }
  pause_steps "pause: stay paused", 20
  step("pause: resume") do
    check "pause: the entry stays and keeps its playtime", true,
          handle?(audio[:pause]) && (audio[:pause][:playtime] - $paused_at).abs < 0.001
    audio[:pause][:paused] = false
    true
  end
  step("pause: playtime moves again") { audio[:pause][:playtime] > $paused_at + 0.05 }
  step("pause: done") { audio.delete :pause; true }

  # ------------------------------------------------------------ entries that cannot play
  step("unplayable: start") do
    unplayable = {
      symbol: { input: :tone }, integer: { input: 5 }, no_input: {}, nil_input: { input: nil }, not_a_hash: 5,
      short_array: { input: [1, 44100] }, long_array: { input: [1, 44100, [0.1], 4] },
      rate_zero: { input: [1, 0, [0.1] * 100] }, rate_zero_stream: { input: [1, 0, proc { [0.1] * 100 }] },
      negative_rate: { input: [1, -44100, [0.1] * 100] }, three_channels: { input: [3, 44100, [0.1] * 99] },
      not_numbers: { input: [1, 44100, [0.1, "x"]] }, no_samples: { input: [1, 44100, []] },
      channels_text: { input: ["1", 44100, [0.1]] }, source_text: { input: [1, 44100, "samples"] },
      nul_in_path: { input: "sounds/tone.wav\0.x" }, frozen: { input: TONE }.freeze
    }
    BROKEN.each { |path| unplayable[path.to_sym] = { input: path } }
    $unplayable_keys = unplayable.keys
    unplayable.each { |k, v| audio[k] = v }
    true
  end
  step("unplayable: gone") do
    check "unplayable: every such entry is deleted", [], $unplayable_keys.select { |k| audio.has_key?(k) }
    true
  end

  # ------------------------------------------------------------ handles
  step("handles: start") { audio[:orig] = { input: LONG }; true }
  step("handles: copy") { $orig_handle = audio[:orig][:cptr]; audio[:copy] = audio[:orig].dup; true }
  step("handles: copied") do
    check "handles: with a copied handle the first key keeps the source", [true, false],
          [handle?(audio[:orig]), audio.has_key?(:copy)]
    $kept = audio.delete :orig
    true
  end
  step("handles: put back") { audio[:orig] = $kept; true }
  step("handles: put back without handle") do
    check "handles: a removed entry put back with its old handle is deleted", false, audio.has_key?(:orig)
    $kept.delete :cptr
    audio[:orig] = $kept
    true
  end
  step("handles: delete only cptr") do
    e = audio[:orig]
    check "handles: put back without its handle it plays anew", true, handle?(e) && !e[:cptr].equal?($orig_handle)
    $orig_handle = e[:cptr]
    e.delete :cptr
    true
  end
  step("handles: foreign handles") do
    e = audio[:orig]
    check "handles: deleting only cptr restarts the sound", true,
          handle?(e) && !e[:cptr].equal?($orig_handle) && e[:playtime] < 0.3
    e[:cptr] = FFI::CPtr.new
    audio[:integer_handle] = { input: TONE, cptr: 5 }
    audio[:symbol_handle] = { input: TONE, cptr: :x }
    audio[:true_handle] = { input: TONE, cptr: true }
    true
  end
  step("handles: foreign handles gone") do
    check "handles: handles the engine did not make are deleted", [],
          [:orig, :integer_handle, :symbol_handle, :true_handle].select { |k| audio.has_key?(k) }
    true
  end

  # ------------------------------------------------------------ procedural sources
  step("samples: start") do
    samples = (0...1001).map { |i| Math.sin(i * 0.1) * 0.5 }
    audio[:pcm] = { input: [2, 22050, samples], looping: true }
    true
  end
  step("samples: playing") do
    e = audio[:pcm]
    check "samples: length is the whole frames over the rate", true,
          handle?(e) && (e[:length] - 500 / 22050.0).abs < 1e-6
    e[:looping] = false if e
    true
  end
  step("samples: end") { !audio.has_key?(:pcm) }
  step("samples: looping") { audio[:pcm_loop] = { input: [1, 22050.0, [0.2] * 2205], looping: true }; true }
  wait_for_wrap "samples: a looping buffer starts over", :pcm_loop
  step("samples: still looping") do
    check "samples: a looping buffer keeps playing", true, handle?(audio[:pcm_loop])
    audio.delete :pcm_loop
    true
  end

  step("stream: start") do
    $stream_calls = 0
    chunk = Array.new(1024) { |i| Math.sin(i * 0.05) * 0.3 }
    audio[:stream] = { input: [1, 22050, lambda { $stream_calls += 1; $stream_calls > 8 ? nil : chunk }] }
    $other_calls = 0
    odd = [Float::NAN, 5, -7.5] * 301
    audio[:stream_odd] = { input: [2, 22050, proc { $other_calls += 1; $other_calls > 3 ? nil : odd }] }
    audio[:stream_text] = { input: [1, 22050, proc { "not samples" }] }
    audio[:stream_empty] = { input: [1, 22050, proc { [] }] }
    audio[:stream_mixed] = { input: [1, 22050, proc { [0.1, :x] }] }
    true
  end
  step("stream: playing") do
    e = audio[:stream]
    check "stream: plays", true, handle?(e)
    check "stream: length 0.0", 0.0, e.is_a?(Hash) && e[:length]
    check "stream: results that are not samples end it at once", [],
          [:stream_text, :stream_empty, :stream_mixed].select { |k| audio.has_key?(k) }
    # From here the Proc is reachable only through the engine.
    e[:input] = "replaced" if e.is_a?(Hash)
    GC.start
    true
  end
  step("stream: ends when its Proc gives nil") do
    GC.start
    next false if audio.has_key?(:stream) || audio.has_key?(:stream_odd)
    check "stream: the Proc was called until it gave nil", 9, $stream_calls
    check "stream: odd samples are clamped and whole frames kept", 4, $other_calls
    true
  end

  step("raise: start") do
    $raise_calls = 0
    audio[:steady] = { input: LONG, looping: true }
    raiser = proc do
      $raise_calls += 1
      raise "stream broke" if $raise_calls == 4
      [0.1] * 2048
    end
    audio[:raiser] = { input: [1, 22050, raiser] }
    true
  end
  step("raise: the stream ends") do
    next false if audio.has_key?(:raiser)
    check "raise: the Proc is not called after it raised", 4, $raise_calls
    check "raise: reported like an exception of the game", true, $kex.last_tick_exception_global_at >= 0
    check "raise: the report asks for the game's pause", 1, $pause_requests
    check "raise: other sources go on", true, handle?(audio[:steady])
    audio[:after_raise] = { input: LONG }
    true
  end
  step("raise: new sources start") do
    check "raise: new sources still start", true, handle?(audio[:after_raise])
    audio.delete :steady
    audio.delete :after_raise
    true
  end

  # ------------------------------------------------------------ the older interface
  step("legacy: queue") do |args|
    $legacy_before = audio.keys
    args.outputs.sounds << TONE3
    args.outputs.sounds << "sounds/tone.ogg"
    args.outputs.sounds << "sounds/notes.txt"
    true
  end
  step("legacy: migrated") do |args|
    added = audio.keys - $legacy_before
    sounds = added.select { |k| k.to_s.start_with?("KEX_LEGACY_AUDIO_API_SOUND_") }
    check "legacy: a .wav plays under one new numbered Symbol key", [:KEX_LEGACY_AUDIO_API_SOUND_1], sounds
    m = audio[:KEX_LEGACY_AUDIO_API_MUSIC]
    check "legacy: an .ogg becomes the looping music", ["sounds/tone.ogg", true, true],
          m.is_a?(Hash) ? [m[:input], m[:looping], handle?(m)] : m
    check "legacy: other endings are dropped", 2, added.length
    check "legacy: the pass's sounds are emptied", [], args.outputs.sounds
    $music_handle = m.is_a?(Hash) ? m[:cptr] : nil
    args.outputs.sounds << "sounds/tone.ogg"
    true
  end
  step("legacy: same music again") do
    m = audio[:KEX_LEGACY_AUDIO_API_MUSIC]
    check "legacy: the current music again is ignored", true, m.is_a?(Hash) && m[:cptr].equal?($music_handle)
    $kex.stop_music
    true
  end
  step("legacy: stopped") do
    check "legacy: stop_music deletes the music", false, audio.has_key?(:KEX_LEGACY_AUDIO_API_MUSIC)
    $kex.queue_music "sounds/tone.ogg", true
    true
  end
  step("legacy: reset") do
    check "legacy: queue_music after stop_music plays", true, handle?(audio[:KEX_LEGACY_AUDIO_API_MUSIC])
    audio[:before_reset] = { input: LONG, looping: true }
    true
  end
  step("legacy: reset now") { $kex.reset; true }
  step("legacy: after the reset") do
    check "reset: the audio table is empty", {}, audio
    $kex.queue_music "sounds/tone.ogg", true
    $kex.queue_sound TONE3
    true
  end
  step("legacy: music after reset") do
    check "reset: the same music queued again plays", true, handle?(audio[:KEX_LEGACY_AUDIO_API_MUSIC])
    check "reset: the sound counter is never reset", true, audio.has_key?(:KEX_LEGACY_AUDIO_API_SOUND_2)
    $kex.stop_music
    true
  end

  # ------------------------------------------------------------ values the step must survive
  step("values: start") do
    audio[:odd_numbers] = { input: TONE, x: Float::INFINITY, y: -1e300, z: "z", gain: Float::NAN, pitch: -3,
                            looping: true }
    audio[:looping_zero] = { input: TONE, looping: 0 }
    # Looping: at the highest pitch the tone is over within a tick.
    audio[:huge_numbers] = { input: TONE, gain: 1e300, pitch: 1e300, x: 1e30, looping: true }
    audio[:freeze_later] = { input: TONE3 }
    true
  end
  step("values: freeze") do
    check "values: odd numbers still play", [true, true], [handle?(audio[:odd_numbers]), handle?(audio[:huge_numbers])]
    audio[:freeze_later].freeze
    $frozen_playtime = audio[:freeze_later][:playtime]
    true
  end
  wait_for_wrap "values: looping: 0 counts as looping", :looping_zero
  step("values: still looping") do
    audio.delete :looping_zero
    audio.delete :odd_numbers
    audio.delete :huge_numbers
    true
  end
  step("values: frozen entry") do
    next false if audio.has_key?(:freeze_later)
    check "values: a frozen entry was not written and went when its sound ended", true, $frozen_playtime < 0.5
    true
  end
  step("values: default proc") do |args|
    table = Hash.new { |_, k| raise "no default for #{k}" }
    table[:with_default] = { input: LONG }
    $bad_key = Object.new
    def $bad_key.hash
      raise "hash broke" if $break_hash
      7
    end

    def $bad_key.eql? other
      raise "eql? broke" if $break_hash
      equal?(other)
    end
    table[$bad_key] = { input: 5 }
    $break_hash = true
    args.audio = table
    true
  end
  step("values: frozen table") do |args|
    check "values: a table with a raising default proc works", true, handle?(audio[:with_default])
    check "values: a key whose hash raises is left alone", true, audio.keys.any? { |k| k.equal?($bad_key) }
    $break_hash = false
    args.audio = { in_frozen: { input: LONG } }.freeze
    true
  end
  step("values: frozen table played") do |args|
    check "values: entries of a frozen table play", true, handle?(audio[:in_frozen])
    args.audio = {}
    true
  end

  # ------------------------------------------------------------ limits
  step("sources: ask for 300") do
    quiet = [0.0] * 800
    300.times { |i| audio[:"many_#{i}"] = { input: [1, 8000, quiet], looping: true } }
    true
  end
  step("sources: some refused") do
    many = audio.keys.select { |k| k.to_s.start_with?("many_") }
    check "sources: the requests beyond the last free source are deleted", true, (200..256).include?(many.length)
    check "sources: the others play", true, many.all? { |k| handle?(audio[k]) }
    many.each { |k| audio.delete k }
    true
  end
  step("sources: free again") { audio[:after_many] = { input: LONG }; true }
  step("sources: played again") do
    check "sources: free again once the others stopped", true, handle?(audio[:after_many])
    audio.delete :after_many
    true
  end

  step("limit: lower it") do
    $cvars["audio.max_decoded_bytes"].value = 100000
    audio[:cap_wav] = { input: "sounds/cap.wav" }
    audio[:cap_ogg] = { input: "sounds/long.ogg" }
    audio[:cap_samples] = { input: [1, 8000, [0.0] * 30000] }
    audio[:cap_stream] = { input: [1, 8000, proc { [0.0] * 30000 }] }
    audio[:under_cap] = { input: SMALL, looping: true }
    true
  end
  step("limit: applied") do
    check "limit: sounds above the decoded-size limit are deleted", [],
          [:cap_wav, :cap_ogg, :cap_samples, :cap_stream].select { |k| audio.has_key?(k) }
    check "limit: sounds below it play", true, handle?(audio[:under_cap])
    $cvars["audio.max_decoded_bytes"].value = 512 * 1024 * 1024
    audio[:cap_wav] = { input: "sounds/cap.wav", looping: true }
    true
  end
  step("limit: raised again") do |args|
    check "limit: the same file plays once the limit allows it", true, handle?(audio[:cap_wav])
    args.audio = {}
    true
  end

  # MP3 and Ogg files play like WAV files.
  step("formats: start") do
    audio[:ogg] = { input: "sounds/tone.ogg", looping: true }
    audio[:mp3] = { input: "sounds/tone.mp3", looping: true }
    true
  end
  step("formats: lengths") do |args|
    [:ogg, :mp3].each do |format|
      e = audio[format]
      check "formats: #{format} plays for its length", true, handle?(e) && (e[:length] - 1.0).abs < 0.01
    end
    args.audio = {}
    true
  end
end
