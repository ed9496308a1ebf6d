# The topics of args: the audio table and easing.
module ArgsDocs
  def docs_method_sort_order
    [:docs_audio, :docs_easing]
  end

  def docs_audio
    <<~'S'
      * ~Audio~

      ~args.audio~ is the table of the sounds that are playing: a Hash from any key
      you choose to an entry Hash. Putting an entry in starts the sound; the engine
      updates it every tick from the entry's values, so changing ~gain~ or ~x~ changes
      the playing sound. Here is an entry with every key and its default:

      #+begin_src
        def tick args
          args.audio[:music] ||= {
            input: "sounds/music.ogg", # the file: .wav, .ogg or .mp3
            x: 0.0,                    # position from -1.0 (left) to 1.0 (right)
            y: 0.0,                    # position from -1.0 (front) to 1.0 (back)
            z: 0.0,                    # kept for the future, not used
            gain: 1.0,                 # volume
            pitch: 1.0,                # 2.0 plays an octave higher
            paused: false,
            looping: false
          }
        end
      #+end_src

      The engine writes back into the entry: ~length~ (the sound's duration in
      seconds) and ~playtime~ (where it is now). Setting ~playtime~ seeks.

      A sound that does not loop is removed from ~args.audio~ when it ends. Looping
      sounds, and sounds you want to stop early, are removed by the game:
      ~args.audio.delete :music~ stops the music in the same tick.

      An entry the engine cannot play (one that is not a Hash, or whose ~input~ is
      neither a file nor the Array below) is removed; a value of the wrong kind (a
      String for ~gain~, NaN, a number for ~looping~) is read as its default. Each is
      told once in the log, with the line of the game that set it.

      A sound file that cannot be played (missing, empty, or no sound the engine
      reads) is told once in the log with its reason and the line that first gave its
      path, in ~args.audio~ or ~args.outputs.sounds~:

      #+begin_src
        Couldn't play the sound file "sounds/jump.wav": not found (given at app/main.rb:8:in tick)
      #+end_src

      Its entry is removed; the file is tried again once it appears or changes.

      ** Audio synthesis

      Instead of a file, ~input~ can be an Array of three values that make the samples
      themselves: the number of channels (1 for mono, 2 for stereo), the sample rate
      (samples per second per channel) and the sound source.

      *** Sound source

      The source is either a Proc or an Array of numbers from -1.0 to 1.0.

      A Proc is called whenever the sound needs more samples and returns an Array of
      them. Give back between 0.1 and 0.5 seconds of sound per call: less may run dry
      between two ticks, more delays changes to the sound. Return ~nil~ when the sound
      should end; ~looping~ has no effect on a Proc.

      An Array is played once (or repeated with ~looping: true~).

      In stereo, the samples are interleaved: left, right, left, right.

      *** Example:

      A 440 Hz sine wave at 48000 samples per second, made a tenth of a second at a
      time:

      #+begin_src
        def tick args
          args.state.phase ||= 0
          rate = 48000
          frequency = 440.0

          generator = proc do
            samples = 4800.map_with_index do |i|
              Math.sin(2 * Math::PI * frequency * (args.state.phase + i) / rate)
            end
            args.state.phase += 4800
            samples
          end

          args.audio[:sine] ||= { input: [1, rate, generator], gain: 0.5 }
        end
      #+end_src
    S
  end

  def docs_easing
    <<~'S'
      * ~Easing~

      ~args.easing.ease~ turns the time since an animation started into a progress from
      0 to 1. It takes the tick the animation started at, the current tick, the
      duration in ticks and any number of easing definitions, and returns the eased
      progress. Before the start the definitions are given 0, after the end 1.

      ~start_tick.ease(duration, definitions)~ is the same with the current tick taken
      from ~Kernel.tick_count~.

      ** Example

      #+begin_src
        def tick args
          args.state.started_at ||= Kernel.tick_count
          progress = args.easing.ease args.state.started_at, Kernel.tick_count, 120, :smooth_stop_quad
          args.outputs.solids << { x: 100 + 1000 * progress, y: 340, w: 40, h: 40 }
        end
      #+end_src

      ** Easing Definitions

      A definition is the name of a curve of ~KEX::Easing~ (a Symbol) or a Proc of your
      own.

      *** ~:identity~

      The progress itself: a steady speed. This is what ~ease~ uses without a
      definition.

      *** ~:flip~

      One minus the progress: runs from 1 down to 0.

      *** ~:quad~, ~:cube~, ~:quart~, ~:quint~

      Power curves that start slowly and end fast: ~:quad~ is the square of the
      progress and ~:cube~ its cube; ~:quart~ and ~:quint~ are steeper still (in this
      engine the fifth and the sixth power). ~:smooth_start_quad~ and its siblings are
      other names for the same curves; ~:smooth_stop_quad~, ~:smooth_stop_cube~,
      ~:smooth_stop_quart~ and ~:smooth_stop_quint~ are their mirror images, which start
      fast and end slowly.

      **** Example

      #+begin_src
        def tick args
          progress = 0.ease 60, :quad
          args.outputs.labels << { x: 10, y: 710, text: "progress #{progress.to_sf}" }
        end
      #+end_src

      *** Combining Easing Definitions

      Several definitions apply one after another, each to the result of the one
      before: ~start.ease(60, :flip, :quad)~ squares the flipped progress, and
      ~start.ease(60, :quad, :flip)~ flips the squared one.

      *** Custom Easing Functions

      A Proc is called with the progress, the start tick and the duration; its result
      is held between 0 and 1.

      **** Example using lambdas

      #+begin_src
        def tick args
          bounce = lambda { |x, _start, _duration| (Math.sin(x * Math::PI * 3) * (1 - x)).abs }
          height = 0.ease 180, bounce
          args.outputs.solids << { x: 620, y: 100 + 400 * height, w: 40, h: 40 }
        end
      #+end_src

      **** Example extending the definitions

      A method added to ~KEX::Easing~ becomes a definition of its own name:

      #+begin_src
        module KEX::Easing
          def self.ease_in_out x
            x < 0.5 ? 2 * x * x : 1 - 2 * (1 - x) * (1 - x)
          end
        end

        def tick args
          progress = 0.ease 90, :ease_in_out
          args.outputs.solids << { x: 100 + 1000 * progress, y: 340, w: 40, h: 40 }
        end
      #+end_src
    S
  end
end

module KEX
  class Args
    extend Docs
    extend ArgsDocs
  end
end
