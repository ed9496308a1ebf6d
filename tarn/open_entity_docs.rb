# The topics of the game-state entity.
module OpenEntityDocs
  def docs_class
    <<~'S'
      * ~OpenEntity~

      ~args.state~ is an ~OpenEntity~: a bag of attributes that come into being the
      first time they are read or written. Whatever the game keeps there survives
      from tick to tick and across reloads of the game's code, and is written out
      (to ~logs/exceptions/~) when the game raises an exception.

      Attributes nest without intermediate objects: or-assigning a value to
      ~args.state.player.x~ on a fresh state creates ~player~ as a new entity and sets
      its ~x~. The usual way to give state its starting values is therefore ~||=~ at the
      top of ~tick~.

      #+begin_src
        def tick args
          args.state.player.x ||= 640
          args.state.player.y ||= 360
          args.state.player.x += 1 if args.inputs.keyboard.right
          args.state.player.x -= 1 if args.inputs.keyboard.left
          args.outputs.solids << { x: args.state.player.x, y: args.state.player.y, w: 32, h: 32 }
        end
      #+end_src

      ~args.state.new_entity~ makes an entity of its own (with an ~entity_id~, its type
      and the tick it was created at) from a type and an optional Hash of starting
      values.
    S
  end

  def docs_as_hash
    <<~'S'
      ** ~as_hash~

      ~as_hash~ returns the entity's attributes as the Hash it keeps them in (the same
      object, not a copy), keyed by Symbols. Besides the game's own attributes it holds
      the entity's bookkeeping, such as ~entity_id~.

      #+begin_src
        def tick args
          args.state.score ||= 0
          args.state.lives ||= 3
          if Kernel.tick_count == 1
            args.state.as_hash.each do |key, value|
              puts "#{key}: #{value}"
            end
          end
        end
      #+end_src
    S
  end
end

module KEX
  class OpenEntity
    extend Docs
    extend OpenEntityDocs
  end
end
