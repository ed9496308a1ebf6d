# The guides and recipes of the documentation.
module KEX
  module ReadMeDocs
    def docs_method_sort_order
      [:docs_hello_world, :docs_new_project, :docs_deployment, :docs_deployment_mobile,
       :docs_tarnwick_philosophy, :docs_faq, :docs_ticks_and_frames, :docs_sprites, :docs_labels,
       :docs_sounds, :docs_game_state, :docs_accessing_files, :docs_troubleshooting_performance]
    end

    def docs_hello_world
      <<~'S'
        * Welcome to Tarnwick

        This is the engine's own documentation. It lives inside the engine, so it
        always describes the version you run. In the console, ~docs_classes~ lists the
        documented classes, each class's ~docs~ lists its topics, and
        ~docs_search "term"~ searches every topic;
        ~export_docs!~ writes all of it to ~docs/docs.html~ beside the engine, and while a
        game runs in development the engine's server shows the exported page at
        ~http://localhost:9001/docs.html~.

        [[docs_search.gif]]

        * Getting Started Tutorial

        ** Introduction

        Tarnwick runs 2D games written in Ruby. A game is a folder of plain files:
        ~app/main.rb~ with your code, and the images, sounds and fonts the code names by
        path. The engine opens a window, runs your code sixty times a second and draws
        what the code asks for. This tutorial takes you from an empty file to a
        sprite you move with the keyboard.

        ** Prerequisites

        You need the engine folder (the executable ~tarnwick~, its ~font.ttf~ and the
        sample game ~mygame~) and a text editor. Any editor will do: the engine
        notices when you save a file and reloads it while the game keeps running. Open
        a terminal in the engine folder and start the sample with ~./tarnwick mygame~.

        ** The Game Loop

        Open ~mygame/app/main.rb~ and replace what is there with:

        #+begin_src
          def tick args
            args.outputs.labels << { x: 640, y: 360, text: "Hello World!", alignment_enum: 1 }
          end
        #+end_src

        Save the file. The window shows the text in its middle.

        ** Breakdown Of The ~tick~ Method

        The engine calls ~tick~ sixty times a second, every time with the same ~args~
        object. ~args.outputs~ holds what to draw in this tick; ~args.outputs.labels~ takes
        text. The Hash names the label's position (~x~ and ~y~), its ~text~ and, with
        ~alignment_enum: 1~, that the text is centred on x. Everything added to the
        outputs is drawn once; the next tick starts with empty outputs again.

        ** Rendering A Sprite

        A sprite is an image drawn into a rectangle. Put a PNG file into
        ~mygame/sprites/~, say ~player.png~, and add it:

        #+begin_src
          def tick args
            args.outputs.labels << { x: 640, y: 600, text: "Hello World!", alignment_enum: 1 }
            args.outputs.sprites << { x: 576, y: 280, w: 128, h: 128, path: "sprites/player.png" }
          end
        #+end_src

        ** Coordinate System and Virtual Canvas

        Your game draws on a canvas of 1280 by 720 units whatever the size of the
        window: the engine scales it to fit and adds bars where the window's shape
        differs. The origin is the bottom-left corner and y grows upwards, so ~{ x: 0,
        y: 0 }~ is the bottom left and ~{ x: 1280, y: 720 }~ the top right.

        ** Game State

        Values that must live from one tick to the next go into ~args.state~. Its
        attributes come into being when first used; ~||=~ gives them their starting
        value on the first tick and leaves them alone afterwards:

        #+begin_src
          def tick args
            args.state.player.x ||= 576
            args.state.player.y ||= 280
            args.outputs.sprites << { x: args.state.player.x, y: args.state.player.y,
                                      w: 128, h: 128, path: "sprites/player.png" }
          end
        #+end_src

        The state survives a reload of your code, so you can change the code while the
        game runs and keep playing where you were.

        ** There Is No Delta Time

        Every tick stands for one sixtieth of a second. Move things by a fixed
        amount per tick and count time in ticks (~Kernel.tick_count~, 60 to the second).
        When the machine cannot keep up the game runs slower rather than jumping, and
        a recorded replay plays out exactly the same every time.

        ** Handling User Input

        ~args.inputs~ has the keyboard, the mouse, the controllers and touch. Here the
        arrow keys (or ~w~, ~a~, ~s~, ~d~, or the first controller) move the sprite:

        #+begin_src
          def tick args
            args.state.player.x ||= 576
            args.state.player.y ||= 280
            args.state.player.x += args.inputs.left_right * 5
            args.state.player.y += args.inputs.up_down * 5
            args.outputs.sprites << { x: args.state.player.x, y: args.state.player.y,
                                      w: 128, h: 128, path: "sprites/player.png" }
          end
        #+end_src

        ** Coding On A Raspberry Pi

        The engine is built from source on Debian and the systems made from it, and
        Raspberry Pi OS is one of them: build it there as on any Debian machine
        (~scripts/setup.sh~ installs what the build needs). A small board has less
        to spare than a desktop, so keep an eye on ~$kex.current_framerate~ and prefer
        Hashes to Arrays for what you draw.

        ** Conclusion

        That is the whole loop: read ~args.inputs~, change ~args.state~, add to
        ~args.outputs~. The rest of this documentation lists the engine's classes and
        their methods; ~docs_search~ finds the topic you need.
      S
    end

    def docs_new_project
      <<~'S'
        * Starting a New Project

        Give every game its own copy of the engine: copy the whole engine folder (the
        executable, its assets and ~mygame~) to a new folder, and make ~mygame~ in the
        copy your game. Keep the game's own files (~app/~, ~sprites/~, ~sounds/~,
        ~metadata/~) under version control; the engine's files beside it can always be
        copied again.

        Start the game from the copy's folder with ~./tarnwick mygame~, or name another
        game folder: ~./tarnwick path/to/game~.

        ** Rationale

        A game that ships is a game that was built with one engine version. When each
        project has its own copy, updating the engine for one game never changes how
        another behaves, an old project still runs as it did, and what you test is
        exactly what you ship. The engine is small enough that a copy costs nothing.
      S
    end

    def docs_deployment
      <<~'S'
        * Deploying To Itch.io

        ** Creating Your Game's Page

        Create an account on the itch store and add a new project from your dashboard.
        The address of the page (the part after your user name) is the game's id; write
        both down, the metadata below needs them.

        ** Updating ~metadata/game_metadata.txt~

        The file ~metadata/game_metadata.txt~ of your game describes it. The first lines
        are the keys the store needs:

        #+begin_src
          devid=myname
          devtitle=My Name
          gameid=mygame
          gametitle=My Game
          version=0.1
          icon=metadata/icon.png
        #+end_src

        ~devid~ is your user name on the store, ~devtitle~ the name shown as the
        developer, ~gameid~ the id of the game's page, ~gametitle~ its display name,
        ~version~ its version and ~icon~ the path of its icon. The engine reads the file
        at start-up; the window's title and the folder the game saves into in
        production follow from it. A file without one of the first five keys is told
        in the log with the keys it lacks (~Missing: devtitle, version~); their
        defaults are used. ~$wizards.itch.start~ in the console walks you
        through the keys one by one and writes the file for you.

        ** Building For Distribution

        The packaging tool ~tarnwick-publish~ beside the engine builds the packages.
        Run it from a terminal in the engine folder (not from the console, which only
        tells you to). To build the packages without publishing them:

        #+begin_src
          ./tarnwick-publish --only-package mygame
        #+end_src

        The packages land in ~./builds~. Run the tool without ~--only-package~ to build
        the packages and publish them to the store in one step.

        *** Browser Game Settings

        A game that also runs in the browser needs its page set to play in the
        browser: on the game's page choose the HTML kind, upload the web package, and
        give the embed a size of 1280 by 720 (or a multiple of it) so the canvas is not
        scaled unevenly.
      S
    end

    def docs_deployment_mobile
      <<~'S'
        * Deploying To Mobile Devices

        ** iOS

        Building for iOS needs a Mac with Xcode, an Apple developer account, a signing
        certificate and a provisioning profile. In the console run:

        #+begin_src
          $wizards.ios.start env: :dev
        #+end_src

        The wizard checks the tools, asks for what is missing (your team id, the
        application id and the certificate names go into ~metadata/ios_metadata.txt~),
        builds the application and installs it on the connected device. ~env: :prod~
        prepares a build for the App Store instead. On Linux the wizard stops at the
        first check: the Apple tools exist only on a Mac.

        ** Android

        The packaging tool also builds an Android package (an APK) of the game. Sign it
        with the Android platform's ~apksigner~ and install it on a device with
        ~adb install~; both come with Android's platform tools, which Debian packages
        as well.
      S
    end

    def docs_tarnwick_philosophy
      <<~'S'
        * Tarnwick's Philosophy

        ** Continuity Of Design

        A game written today should run next year without changes. The engine keeps
        its interfaces: an old name keeps working or fails with a message that tells
        you exactly what to write instead.

        ** Release Early And Often

        A game gets better by being played. The engine makes building, sharing and
        updating a game quick so that you can show it early and keep showing it.

        ** Features Come From Real Games

        Everything in the engine is there because a game needed it. What games do not
        need is left out, which keeps the engine small enough to understand.

        ** Data Over Objects

        Primitives are Hashes, state is an open bag of attributes, and the whole game
        can be written out as text. You can always see what your game holds.

        ** The Game Never Stops For A Mistake

        A typo in a saved file does not end the game: the engine shows the error, keeps
        the state and waits until the file is fixed.

        ** Fixed Steps, Repeatable Runs

        Time moves in ticks, not in measured seconds, so a game behaves the same on a
        fast machine and on a slow one, and a recording replays exactly.

        ** The Engine Explains Itself

        Error messages say what went wrong and what to do about it, and the
        documentation lives inside the engine, always matching the version you run.

        ** Simple Things Stay Simple

        A game starts as one method in one file. Classes, modules and many files come
        when the game needs them, not before.
      S
    end

    def docs_faq
      <<~'S'
        * Frequently Asked Questions

        ** What is Tarnwick?

        A runtime for 2D games written in Ruby: one executable that opens a window,
        runs your Ruby code sixty times a second, draws, plays sound, reads input and
        reloads your code while the game runs.

        ** How is it different from the Ruby I have installed?

        The engine embeds mruby, a small Ruby made to live inside programs. The
        language is the same Ruby, with a few differences worth knowing:

        - There are no gems: the engine is the library, and your game's code is
          loaded with ~require~ from the game's folder.
        - There is no separate interactive shell: the engine's console (opened with the
          backtick key) evaluates Ruby inside the running game, and ~repl do ... end~
          blocks in your code run each time the file is saved.
        - You debug by changing the code while the game runs: saving a file reloads it,
          the state is kept, and an error pauses the game until the file is fixed.
        - Recording and replay (~$recording.start 100~) let you play a bug once and
          watch it again and again.
        - Tests are methods named ~test_~ in a file of your game, run with
          ~./tarnwick mygame --test tests/game_tests.rb~.
        - There is no ~Regexp~: a regular expression such as ~/,/~ raises
          ~NameError: uninitialized constant Regexp~ when it runs, and Strings have no
          ~match~, ~match?~ or match operator. Use String methods with String
          arguments instead: ~include?~, ~index~, ~start_with?~, ~end_with?~,
          ~split(",")~, ~tr~, ~delete~, and ~sub~ or ~gsub~ with a String to find.
        - ~$!~ is ~nil~ inside ~rescue~: name the exception instead, as in
          ~rescue => e~ (or ~rescue StandardError => e~), and use ~e~, ~e.message~
          and ~e.backtrace~.

        ** Why Ruby?

        Ruby reads close to what it means, needs little ceremony and lets a game start
        as a few lines and grow. Blocks, open classes and Hashes with Symbol keys fit
        game code well, and a small embedded Ruby starts in a blink and reloads in
        place.
      S
    end

    def docs_ticks_and_frames
      <<~'S'
        * Ticks And Frames

        ** How to determine what frame you are on

        ~Kernel.tick_count~ (also ~args.state.tick_count~) is the number of the current
        tick, 0 in the first one:

        #+begin_src
          def tick args
            args.outputs.labels << { x: 10, y: 710, text: "tick #{Kernel.tick_count}" }
          end
        #+end_src

        ** How to get the current framerate

        ~args.kex.current_framerate~ gives the average number of ticks per second:

        #+begin_src
          def tick args
            args.outputs.labels << { x: 10, y: 710, text: "fps #{args.kex.current_framerate.to_sf}" }
          end
        #+end_src
      S
    end

    def docs_sprites
      <<~'S'
        * Sprites

        ** How to render a sprite using an Array

        #+begin_src
          def tick args
            # x, y, w, h, path
            args.outputs.sprites << [100, 100, 64, 64, "sprites/player.png"]
          end
        #+end_src

        ** More properties for sprites via an Array

        #+begin_src
          def tick args
            # x, y, w, h, path, angle, alpha, red, green, blue
            args.outputs.sprites << [100, 100, 64, 64, "sprites/player.png", 30, 200, 255, 128, 128]
          end
        #+end_src

        ** Different sprite representations

        A Hash names its values, which is clearer and faster to draw than an Array:

        #+begin_src
          def tick args
            args.outputs.sprites << { x: 100, y: 100, w: 64, h: 64, path: "sprites/player.png", angle: 30 }
          end
        #+end_src

        A class with ~attr_sprite~ can be drawn as it is:

        #+begin_src
          class Coin
            attr_sprite

            def initialize x, y
              @x, @y, @w, @h, @path = x, y, 32, 32, "sprites/coin.png"
            end
          end

          def tick args
            args.state.coins ||= [Coin.new(100, 100), Coin.new(200, 100)]
            args.outputs.sprites << args.state.coins
          end
        #+end_src
      S
    end

    def docs_labels
      <<~'S'
        * Labels

        ** How to render a label

        #+begin_src
          def tick args
            # x, y, text
            args.outputs.labels << [640, 360, "Hello"]
          end
        #+end_src

        ** How to set the size, alignment and colour of a label

        #+begin_src
          def tick args
            # x, y, text, size_enum, alignment_enum, red, green, blue, alpha
            args.outputs.labels << [640, 360, "Hello", 4, 1, 200, 0, 0, 255]
          end
        #+end_src

        ** Extended label properties

        ~font~ names a font file (TrueType) of the game; ~vertical_alignment_enum~ puts
        the bottom (0), the middle (1) or the top (2, the default) of the text at y.

        ** How to use a Hash for a label

        #+begin_src
          def tick args
            args.outputs.labels << { x: 640, y: 360, text: "Hello", size_enum: 4, alignment_enum: 1,
                                     vertical_alignment_enum: 1, r: 200, g: 0, b: 0, font: "fonts/title.ttf" }
          end
        #+end_src

        ** How to get the size of a piece of text

        ~args.kex.calcstringbox(text, size_enum, font)~ returns ~[width, height]~.

        ** How to render a label with new lines and wrapping

        A label draws one line; split longer text into lines and draw one label each:

        #+begin_src
          def tick args
            text = "A long story about a small slime that wanted to see the sea."
            args.string.wrapped_lines(text, 24).each_with_index do |line, i|
              args.outputs.labels << { x: 100, y: 600 - i * 30, text: line.strip }
            end
          end
        #+end_src
      S
    end

    def docs_sounds
      <<~'S'
        * Sounds

        ** How to play a sound

        Put an entry into ~args.audio~; a sound that does not loop removes itself when
        it ends:

        #+begin_src
          def tick args
            if args.inputs.keyboard.key_down.space
              args.audio[:jump] = { input: "sounds/jump.wav" }
            end
          end
        #+end_src
      S
    end

    def docs_game_state
      <<~'S'
        * Game State

        ** How to keep the game's state

        Everything that must last from tick to tick goes into ~args.state~. Set starting
        values with ~||=~, then change them as the game goes:

        #+begin_src
          def tick args
            args.state.score ||= 0
            args.state.score += 1 if args.inputs.mouse.click
            args.outputs.labels << { x: 10, y: 710, text: "score #{args.state.score}" }
          end
        #+end_src

        ~$kex.save_state~ writes the state to ~game_state.txt~ in the game's directory and
        ~$kex.load_state~ reads it back.
      S
    end

    def docs_accessing_files
      <<~'S'
        * Accessing Files

        Your game reads and writes files through the engine, which keeps it inside its
        own folders: paths are relative, and an absolute path or one with a ~..~ part is
        refused.

        ~args.kex.read_file(path)~ reads a file of the game's folder (and the engine's
        own files, such as ~font.ttf~); it returns ~nil~ when there is no such file or
        it cannot be read. When the engine refuses the path or the file (one that
        leads outside, an absolute one among them, a pipe or a socket), the reason
        goes to the log, once for each path.
        ~args.kex.write_file(path, text)~ and ~append_file~ write into the game's folder
        during development. In a production build they write into the player's own
        data folder instead (on Linux a folder named after the game's title under
        ~$HOME/.local/share/~), and
        ~read_file~ finds those files first, so a saved game reads back wherever it was
        written. ~list_files~, ~stat_file~ and ~delete_file~ work on the same folder.

        To hand a file to the system, ~args.kex.open_game_dir~ opens the folder in the
        file manager (through ~xdg-open~ on Linux).
      S
    end

    def docs_troubleshooting_performance
      <<~'S'
        * Troubleshooting Performance

        ** How to find out why a game is slow

        Show the diagnostics panel while you play:

        #+begin_src
          def tick args
            args.outputs.debug << args.kex.framerate_diagnostics_primitives
          end
        #+end_src

        ~$kex.framerate_diagnostics~ in the console logs a report: how many times
        ~<<~ was called, how many primitives were Arrays, and how many primitives each
        collection drew. The usual fixes are to add many primitives in one ~<<~ of an
        Array, to use Hashes instead of Arrays, and to move what never changes into
        the ~static_~ collections or a render target. ~$kex.benchmark~ compares two
        ways of doing the same thing:

        #+begin_src
          def tick args
            if Kernel.tick_count == 0
              rects = 1000.map_with_index { |i| { x: i, y: i, w: 10, h: 10 } }
              args.kex.benchmark iterations: 100,
                                 each_push: -> { o = []; rects.each { |r| o << r } },
                                 one_push: -> { o = []; o << rects }
            end
          end
        #+end_src
      S
    end

    # Two more recipes, kept out of the listings (they are not "docs_"
    # methods) until they grow into full topics.
    def animate_a_sprite
      <<~'S'
        ** How to animate a sprite using separate images

        #+begin_src
          def tick args
            index = 0.frame_index 6, 4, true
            args.outputs.sprites << { x: 600, y: 300, w: 64, h: 64, path: "sprites/walk-#{index}.png" }
          end
        #+end_src
      S
    end

    def scale_sprites
      <<~'S'
        ** How to scale a sprite

        #+begin_src
          def tick args
            sprite = { x: 600, y: 300, w: 64, h: 64, path: "sprites/player.png" }
            args.outputs.sprites << sprite.scale_rect(2.0, 0.5, 0.5)
          end
        #+end_src
      S
    end
  end

  # The holder of the guides and recipes.
  class ReadMe
    extend Docs
    extend ReadMeDocs
  end
end
