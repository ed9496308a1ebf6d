# The topics of the tick-based Numeric methods.
module NumericDocs
  def docs_method_sort_order
    [:docs_frame_index, :docs_elapsed_time, :docs_elapsed?, :docs_new?]
  end

  def docs_frame_index
    <<~'S'
      ** ~frame_index~

      Called on the tick an animation started, ~frame_index~ tells which frame of a
      frame-by-frame animation to show now. It takes the number of frames, the number
      of ticks each frame is held and whether the animation repeats, either as three
      arguments or as a Hash with ~count:~, ~hold_for:~ and ~repeat:~. An optional fourth
      value (~tick_count_override:~) replaces the current tick.

      It returns ~nil~ before the start tick, and for an animation that does not
      repeat once its last frame has been shown.

      #+begin_src
        def tick args
          args.state.walk_started_at ||= Kernel.tick_count
          # six images, each shown for four ticks, looping
          index = args.state.walk_started_at.frame_index 6, 4, true
          args.outputs.sprites << { x: 600, y: 320, w: 64, h: 64, path: "sprites/walk-#{index}.png" }
        end
      #+end_src
    S
  end

  def docs_elapsed_time
    <<~'S'
      ** ~elapsed_time~

      Called on a tick number, ~elapsed_time~ returns how many ticks have passed since
      it: the current ~Kernel.tick_count~ minus the number. Give it another tick count
      to measure against that one instead.

      #+begin_src
        def tick args
          args.state.last_jump_at ||= 0
          args.state.last_jump_at = Kernel.tick_count if args.inputs.keyboard.key_down.space
          seconds = args.state.last_jump_at.elapsed_time.idiv(60)
          args.outputs.labels << { x: 10, y: 710, text: "last jump #{seconds} s ago" }
        end
      #+end_src
    S
  end

  def docs_elapsed?
    <<~'S'
      ** ~elapsed?~

      Called on a tick number, ~elapsed?~ returns ~true~ once the current tick is past
      the number plus an optional offset (~0~ by default). ~60.elapsed?~ is true from
      tick 61 on; ~start.elapsed?(30)~ is true once more than 30 ticks have passed
      since ~start~.

      #+begin_src
        def tick args
          args.state.shield_until ||= nil
          if args.inputs.keyboard.key_down.s
            args.state.shield_until = Kernel.tick_count + 120
          end
          if args.state.shield_until && !args.state.shield_until.elapsed?
            args.outputs.borders << { x: 590, y: 310, w: 100, h: 100, b: 255 }
          end
        end
      #+end_src
    S
  end

  def docs_new?
    <<~'S'
      ** ~new?~

      Called on a tick number, ~new?~ returns ~true~ when it is the current tick: the
      thing that happened at that tick happened in this very tick.

      #+begin_src
        def tick args
          click = args.inputs.mouse.click
          if click && click.created_at.new?
            puts "clicked at #{click.x}, #{click.y}"
          end
        end
      #+end_src
    S
  end
end

class Numeric
  extend Docs
  extend NumericDocs
end
