# The topics of the engine's Array extensions.
module ArrayDocs
  def docs_method_sort_order
    [:docs_class, :docs_map_2d, :docs_include_any?, :docs_any_intersect_rect?, :docs_map,
     :docs_each, :docs_reject_nil, :docs_reject_false, :docs_product]
  end

  def docs_class
    <<~'S'
      * ~Array~

      The engine adds a few methods to ~Array~ for the things games do every tick:
      walking grids of tiles, testing many rectangles at once, and dropping empty
      slots. ~map~ and ~reject~ given a block walk the Array by index, which is faster in
      this engine than the VM's own versions, and an Array of numbers can stand for a
      primitive (a solid, sprite, label, line or border) when it is added to
      ~args.outputs~.

      Hashes are the better form for primitives, though: they are faster to draw and
      say what each number means.
    S
  end

  def docs_map_2d
    <<~'S'
      ** ~map_2d~

      ~map_2d~ walks an Array of Arrays (rows) and calls the block with the row index,
      the column index and the value of every cell. It returns one flat Array of the
      block's results, rows in order.

      #+begin_src
        def tick args
          args.state.tiles ||= [
            [1, 0, 1],
            [0, 1, 0],
          ]

          args.outputs.solids << args.state.tiles.map_2d do |row, col, value|
            next nil if value == 0
            { x: 100 + col * 32, y: 500 - row * 32, w: 30, h: 30, r: 40, g: 120, b: 200 }
          end
        end
      #+end_src

      ~args.outputs.solids~ ignores the ~nil~ entries, so empty cells draw nothing.
    S
  end

  def docs_include_any?
    <<~'S'
      ** ~include_any?~

      ~include_any?~ takes any number of values and returns ~true~ when the Array holds
      at least one of them (compared with ~==~), otherwise ~false~. It reads well for
      checks against several keys or states at once, for example whether the
      truthy keys of the keyboard include ~:a~ or ~:left~.
    S
  end

  def docs_any_intersect_rect?
    <<~'S'
      ** ~any_intersect_rect?~

      ~any_intersect_rect?~ takes a rectangle and an optional tolerance (default ~0.1~)
      and returns ~true~ when any element of the Array intersects it. Every element
      must be a rectangle: a Hash with ~x~, ~y~, ~w~ and ~h~, an object answering those
      methods, or an Array primitive.

      #+begin_src
        def tick args
          args.state.walls ||= [
            { x: 100, y: 100, w: 50, h: 300 },
            { x: 400, y: 100, w: 50, h: 300 },
          ]
          player = { x: args.inputs.mouse.x, y: args.inputs.mouse.y, w: 20, h: 20 }

          color = args.state.walls.any_intersect_rect?(player) ? { r: 255 } : { g: 255 }
          args.outputs.solids << args.state.walls
          args.outputs.solids << player.merge(color)
        end
      #+end_src
    S
  end

  def docs_map
    <<~'S'
      ** ~map~

      ~map~ with a block returns a new Array of the block's result for each element,
      in order. The engine's version walks the Array by index; elements the block
      appends while it runs are not visited. Without a block it returns the VM's
      enumerator.

      A common use turns the game's entities into the primitives that draw them:

      #+begin_src
        def tick args
          args.state.stars ||= 10.map_with_index do |i|
            { x: i * 128, y: 360, speed: i + 1 }
          end

          args.state.stars.each { |star| star.x = (star.x + star.speed) % 1280 }

          args.outputs.sprites << args.state.stars.map do |star|
            { x: star.x, y: star.y, w: 16, h: 16, path: "sprites/star.png" }
          end
        end
      #+end_src
    S
  end

  def docs_each
    <<~'S'
      ** ~each~

      ~each~ calls the block once for every element, in order, and returns the Array.
      Use it to change the entities kept in ~args.state~ in place; use ~map~ when you
      want a new Array back.

      #+begin_src
        def tick args
          args.state.enemies ||= [{ x: 0, y: 100 }, { x: 0, y: 300 }]

          args.state.enemies.each do |enemy|
            enemy.x += 2
            enemy.x = 0 if enemy.x > 1280
          end

          args.state.enemies.each do |enemy|
            args.outputs.sprites << { x: enemy.x, y: enemy.y, w: 32, h: 32, path: "sprites/enemy.png" }
          end
        end
      #+end_src
    S
  end

  def docs_reject_nil
    <<~'S'
      ** ~reject_nil~

      ~reject_nil~ returns a new Array without the ~nil~ elements. ~false~ is kept.

      #+begin_src
        repl do
          puts [1, nil, 2, false, nil].reject_nil
          # => [1, 2, false]
        end
      #+end_src
    S
  end

  def docs_reject_false
    <<~'S'
      ** ~reject_false~

      ~reject_false~ (also ~reject_falsey~) returns a new Array without the elements
      that are ~nil~ or ~false~.

      #+begin_src
        repl do
          puts [1, nil, 2, false, nil].reject_false
          # => [1, 2]
        end
      #+end_src
    S
  end

  def docs_product
    <<~'S'
      ** ~product~

      ~product~ returns every combination of the elements of this Array with those of
      another (this Array itself when none is given): without a block an Array of
      pairs ~[a, b]~, the receiver's element outer. With a block, the block gets ~a~ and
      ~b~ (and the two Arrays' last elements) and the results are flattened into one
      Array, so a block that returns a primitive Hash gives a list ready to draw.

      #+begin_src
        def tick args
          columns = [0, 1, 2, 3]
          rows = [0, 1, 2]
          args.outputs.borders << columns.product(rows) do |col, row|
            { x: 100 + col * 60, y: 100 + row * 60, w: 50, h: 50 }
          end
        end
      #+end_src
    S
  end
end

class Array
  extend Docs
  extend ArrayDocs
end
