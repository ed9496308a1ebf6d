# The topics of the output collections and screenshots.
module OutputsDocs
  def docs_method_sort_order
    [:docs_class, :docs_solids, :docs_borders, :docs_sprites, :docs_labels]
  end

  def docs_class
    <<~'S'
      * ~Outputs~

      ~args.outputs~ says what to draw this tick. Each of its collections takes
      primitives with ~<<~: a Hash (the usual form), an Array of numbers, or an object
      that answers the primitive's attributes. Everything is drawn once and the
      collections are emptied before the next tick, so ~tick~ adds what it wants to
      see every time. The ~static_~ twins of the collections (~static_solids~ and so
      on) keep what was added until the game clears them.

      The smallest game draws a solid, a sprite, a label and a line:

      #+begin_src
        def tick args
          args.outputs.solids  << { x: 100, y: 100, w: 200, h: 100, r: 200, g: 40, b: 40 }
          args.outputs.sprites << { x: 400, y: 100, w: 64, h: 64, path: "sprites/player.png" }
          args.outputs.labels  << { x: 640, y: 600, text: "Hello", alignment_enum: 1 }
          args.outputs.lines   << { x: 0, y: 0, x2: 1280, y2: 720 }
        end
      #+end_src

      ** Render Order

      Primitives are drawn first in, first out: what was added first lies at the
      bottom. The collections are drawn in this order, from the bottom-most to the
      top-most:

      1. ~solids~
      2. ~sprites~
      3. ~primitives~: any kind of primitive, drawn in the order added, for when the default order gets in the way.
      4. ~labels~
      5. ~lines~
      6. ~borders~
      7. ~debug~: any kind of primitive; not drawn in production builds.
    S
  end

  def docs_solids
    <<~'S'
      * ~Solids~

      A solid is a filled rectangle, added to ~args.outputs.solids~.

      ** Rendering a solid using an Array

      The four numbers are x, y, width and height; the colour is black.

      #+begin_src
        def tick args
          args.outputs.solids << [100, 100, 160, 90]
        end
      #+end_src

      ** Rendering a solid using an Array with colors and alpha

      Red, green and blue follow, each from 0 to 255, and then the alpha (255,
      opaque, when left out).

      #+begin_src
        def tick args
          args.outputs.solids << [100, 100, 160, 90, 255, 0, 0, 128]
        end
      #+end_src

      ** Rendering a solid using a Hash

      A Hash names every value, and the ones you leave out take their defaults.

      #+begin_src
        def tick args
          args.outputs.solids << { x: 100, y: 100, w: 160, h: 90, r: 0, g: 80, b: 255, a: 255 }
        end
      #+end_src

      ** Rendering a solid using a Class

      An object that answers ~primitive_marker~ with ~:solid~ and the attribute
      methods is drawn as a solid.

      #+begin_src
        class Block
          attr_accessor :x, :y, :w, :h, :r, :g, :b, :a

          def initialize x, y
            @x, @y, @w, @h = x, y, 64, 64
            @r, @g, @b, @a = 20, 160, 60, 255
          end

          def primitive_marker
            :solid
          end
        end

        def tick args
          args.state.blocks ||= [Block.new(100, 100), Block.new(200, 100)]
          args.outputs.solids << args.state.blocks
        end
      #+end_src
    S
  end

  def docs_borders
    <<~'S'
      * ~Borders~

      Borders are unfilled solids: the outline of a rectangle, one unit wide. They
      take the same primitives as solids (Arrays, Hashes or objects whose
      ~primitive_marker~ is ~:border~) and are added to ~args.outputs.borders~.

      #+begin_src
        def tick args
          args.outputs.borders << [100, 100, 160, 90]
          args.outputs.borders << { x: 300, y: 100, w: 160, h: 90, r: 255, g: 0, b: 0 }
        end
      #+end_src
    S
  end

  def docs_sprites
    <<~'S'
      * ~Sprites~

      A sprite draws an image file (PNG, JPEG, BMP and others) into a rectangle, added
      to ~args.outputs.sprites~. The image is loaded the first time it is drawn and
      kept.

      An image that cannot be loaded is told once in the log, with the reason and the
      ~<<~ line that first added a sprite naming it, and a checkerboard is drawn in its
      place until the file changes:

      #+begin_src
        Couldn't open image 'sprites/player.png': not found (a sprite added at app/main.rb:3:in tick)
      #+end_src

      A ~path~ that is a Symbol names a render target (~args.outputs[:name]~) or a
      pixel array (~args.pixel_array(:name)~); one that no tick made is told as ~no
      render target :name was made this tick~, and one the game asked for that could
      not be made (a size a texture cannot have, pixels that do not fill it) is told
      with the reason:

      #+begin_src
        Couldn't draw the sprite added at app/main.rb:7:in tick: the render target :minimap was asked for but could not be made (it is -1 by 720), so the fallback image is drawn in its place
      #+end_src

      A sprite without a ~path~ is a plain rectangle of its colour. One whose ~path~ is
      ~nil~, or anything but a String or a Symbol, is drawn the same way and told once,
      with the ~<<~ line that added it.

      ** Rendering a sprite using an Array

      x, y, width, height and the image's path:

      #+begin_src
        def tick args
          args.outputs.sprites << [100, 100, 64, 64, "sprites/player.png"]
        end
      #+end_src

      ** Rendering a sprite using an Array with colors and alpha

      After the path come the angle (degrees, counter-clockwise), the alpha and the
      red, green and blue the image is tinted with (255 leaves it unchanged).

      #+begin_src
        def tick args
          args.outputs.sprites << [100, 100, 64, 64, "sprites/player.png", 45, 128, 255, 0, 0]
        end
      #+end_src

      ** Rendering a sprite using a Hash

      #+begin_src
        def tick args
          args.outputs.sprites << {
            x: 100, y: 100, w: 64, h: 64,
            path: "sprites/player.png",
            angle: 0,
            a: 255, r: 255, g: 255, b: 255,
            flip_horizontally: false,
            flip_vertically: false,
            source_x: 0, source_y: 0, source_w: 32, source_h: 32 # a part of the image
          }
        end
      #+end_src

      ** Rendering a sprite using a Class

      The class macro ~attr_sprite~ gives a class every sprite attribute and makes it
      answer ~primitive_marker~ with ~:sprite~.

      #+begin_src
        class Player
          attr_sprite

          def initialize
            @x, @y, @w, @h = 600, 300, 64, 64
            @path = "sprites/player.png"
          end
        end

        def tick args
          args.state.player ||= Player.new
          args.outputs.sprites << args.state.player
        end
      #+end_src
    S
  end

  def docs_labels
    <<~'S'
      * ~Labels~

      A label draws text, added to ~args.outputs.labels~. Its size is ~size_enum~: 0 is
      the default of 22 pixels, and every step up or down adds or takes away 2
      pixels. ~alignment_enum~ places the text left (0), centred (1) or right (2) of
      x; ~vertical_alignment_enum~ puts its bottom (0), its middle (1) or its top (2,
      the default) at y.

      ** Rendering a label using an Array

      x, y, the text, the size, the alignment, red, green, blue, alpha and the font
      file:

      #+begin_src
        def tick args
          args.outputs.labels << [640, 360, "Hello", 2, 1, 255, 0, 0, 255, "font.ttf"]
        end
      #+end_src

      ** Rendering a label using a Hash

      #+begin_src
        def tick args
          args.outputs.labels << {
            x: 640, y: 360,
            text: "Hello",
            size_enum: 2,
            alignment_enum: 1,
            vertical_alignment_enum: 1,
            r: 255, g: 0, b: 0, a: 255,
            font: "font.ttf"
          }
        end
      #+end_src
    S
  end

  def docs_screenshots
    <<~'S'
      * ~Screenshots~

      To save a part of the screen as a PNG file, add a Hash with the rectangle and
      the file's path to ~args.outputs.screenshots~. The file is written under the
      game's folder once the frame has been drawn.

      #+begin_src
        def tick args
          args.outputs.solids << { x: 0, y: 0, w: 1280, h: 720, r: 40, g: 80, b: 160 }
          if args.inputs.keyboard.key_down.p
            args.outputs.screenshots << { x: 0, y: 0, w: 1280, h: 720, path: "screenshots/shot.png" }
          end
        end
      #+end_src

      ** Chroma key (Making a color transparent)

      Give the screenshot a colour with ~r~, ~g~ and ~b~, and the alpha ~a~ that pixels of
      that colour get in the file: ~a: 0~ makes them transparent. ~angle~ is the
      tolerance: how far each of a pixel's red, green and blue may be from the colour
      and still count.

      #+begin_src
        def tick args
          args.outputs.background_color = [0, 255, 0]
          args.outputs.sprites << { x: 600, y: 300, w: 64, h: 64, path: "sprites/player.png" }
          if Kernel.tick_count == 60
            args.outputs.screenshots << {
              x: 600, y: 300, w: 64, h: 64,
              path: "screenshots/player.png",
              r: 0, g: 255, b: 0, a: 0, # the green background becomes transparent
              angle: 10
            }
          end
        end
      #+end_src
    S
  end
end

module KEX
  class Outputs
    extend Docs
    extend OutputsDocs
  end
end
