# The mouse's topic.
module MouseDocs
  def docs_class
    <<~'S'
      * ~Mouse~

      The mouse is reached as ~args.inputs.mouse~. Its position is in the game's
      coordinates (1280 by 720, the origin at the bottom left), wherever the window is
      and however it is scaled.

      #+begin_src
        def tick args
          args.outputs.labels << {
            x: 10, y: 710,
            text: "mouse at #{args.inputs.mouse.x}, #{args.inputs.mouse.y}"
          }
        end
      #+end_src

      Its properties:

      - ~x~, ~y~: the position of the pointer.
      - ~moved~: ~true~ in a tick in which the pointer moved.
      - ~moved_at~: the ~tick_count~ of the last movement.
      - ~global_moved_at~: the ~global_tick_count~ of the last movement.
      - ~click~ (also ~down~): the point of a button press in this tick (it has ~x~, ~y~ and ~created_at~), otherwise ~nil~.
      - ~previous_click~: the point of the press before the current one.
      - ~up~: the point of a button release in this tick, otherwise ~nil~. A button pressed and let go before one tick clicks in that tick and is up in the next.
      - ~point~ (also ~position~): the position as a Hash with ~x~ and ~y~.
      - ~has_focus~: ~true~ while the pointer is over the game's window.
      - ~wheel~: ~nil~, or a Hash with ~x~ and ~y~ (how far the wheel turned in this tick).
      - ~button_left~: ~true~ while the left button is held.
      - ~button_right~: ~true~ while the right button is held.
      - ~button_middle~: ~true~ while the middle button is held.
      - ~button_bits~: every button's state as bits (bit 0 the left button, bit 1 the middle one, bit 2 the right one).
    S
  end
end

module KEX
  class Mouse
    extend Docs
    extend MouseDocs
  end
end
