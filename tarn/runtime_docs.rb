# The topics of the runtime's public methods and the API summaries.
module RuntimeDocs
  def docs_method_sort_order
    [:docs_class, :docs_calcstringbox, :docs_request_quit, :docs_quit_requested?, :docs_set_window_fullscreen,
     :docs_window_fullscreen?, :docs_platform?, :docs_platform_mappings, :docs_open_url, :docs_system,
     :docs_exec, :docs_show_cursor, :docs_hide_cursor, :docs_cursor_shown?, :docs_set_mouse_grab,
     :docs_set_system_cursor, :docs_set_cursor, :docs_list_files, :docs_stat_file, :docs_read_file,
     :docs_write_file, :docs_append_file, :docs_delete_file, :docs_delete_file_if_exist, :docs_save_state,
     :docs_load_state, :docs_serialize_state, :docs_deserialize_state, :docs_parse_json, :docs_parse_json_file,
     :docs_parse_xml, :docs_parse_xml_file, :docs_http_get, :docs_http_head, :docs_http_post,
     :docs_http_post_body, :docs_http_put, :docs_start_server!, :docs_production?, :docs_version, :docs_reset,
     :docs_reset_next_tick, :docs_reset_sprite, :docs_calcspritebox, :docs_current_framerate,
     :docs_framerate_diagnostics_primitives, :docs_warn_array_primitives!, :docs_benchmark, :docs_notify!,
     :docs_notify_extended!, :docs_slowmo!, :docs_show_console, :docs_hide_console, :docs_enable_console,
     :docs_disable_console, :docs_start_recording, :docs_stop_recording, :docs_cancel_recording,
     :docs_start_replay, :docs_stop_replay, :docs_get_base_dir, :docs_get_game_dir, :docs_get_game_dir_url,
     :docs_open_game_dir, :docs_write_file_root, :docs_append_file_root, :docs_argv, :docs_cli_arguments,
     :docs_register_cvar,
     :docs_reload_history, :docs_reload_history_pending, :docs_reload_if_needed, :docs_api_summary_state,
     :docs_api_summary_inputs, :docs_api_summary_outputs, :docs_api_summary_easing, :docs_api_summary_grid]
  end

  def docs_class
    <<~'S'
      * ~Runtime~

      The runtime is the core of the engine: the object that runs your ~tick~ sixty
      times a second, reloads your code when you save it, and offers the services of
      this page (files, the window, the cursor, shell commands, notifications,
      recording and replay). Your game reaches it as ~args.kex~ (also ~args.runtime~) or
      through the global ~$kex~.

      #+begin_src
        def tick args
          if args.inputs.keyboard.key_down.escape
            args.kex.request_quit
          end
          args.outputs.labels << { x: 10, y: 710, text: "engine #{$kex.version} on #{$kex.platform}" }
        end
      #+end_src
    S
  end

  def docs_calcstringbox
    <<~'S'
      ** ~calcstringbox~

      ~calcstringbox(text, size_enum = 0, font = "font.ttf")~ returns the size a label
      with that text, size and font would have, as ~[width, height]~. Use it to centre
      text, to size a box around it or to wrap it yourself. When the font file cannot
      be loaded the engine's default font is measured.

      #+begin_src
        def tick args
          w, h = args.kex.calcstringbox "Press Start", 4
          box = { x: 640 - w / 2 - 10, y: 360 - 10, w: w + 20, h: h + 20 }
          args.outputs.borders << box
          args.outputs.labels << { x: 640, y: 360 + h, text: "Press Start", size_enum: 4, alignment_enum: 1 }
        end
      #+end_src
    S
  end

  def docs_request_quit
    <<~'S'
      ** ~request_quit~

      ~request_quit~ asks the engine to end: the current tick finishes, the window
      closes and the process exits with status 0. It logs
      ~* INFO: Quit requested (N).~ with the engine tick it happened in.

      #+begin_src
        def tick args
          args.kex.request_quit if args.inputs.keyboard.key_down.escape
        end
      #+end_src
    S
  end

  def docs_quit_requested?
    <<~'S'
      ** ~quit_requested?~

      ~quit_requested?~ returns ~true~ once ~request_quit~ was called, ~false~ before: the
      current tick is then the game's last.
    S
  end

  def docs_set_window_fullscreen
    <<~'S'
      ** ~set_window_fullscreen~

      ~set_window_fullscreen(value = true)~ switches the window to full screen (~true~)
      or back to a window (~false~). Calling it again with the value it already has
      does nothing, so it is safe inside ~tick~. The game keeps its 1280 by 720
      canvas, scaled to the screen.

      #+begin_src
        def tick args
          if args.inputs.keyboard.key_down.f
            args.kex.set_window_fullscreen !args.kex.window_fullscreen?
          end
        end
      #+end_src
    S
  end

  def docs_window_fullscreen?
    <<~'S'
      ** ~window_fullscreen?~

      ~window_fullscreen?~ returns the value last given to ~set_window_fullscreen~, or
      ~nil~ when it was never called (a game started with ~--fullscreen~ on the command
      line reads ~nil~ too).
    S
  end

  def docs_platform?
    <<~'S'
      ** ~platform?~

      ~platform?(name)~ returns ~true~ when the game runs on that platform: give it the
      platform's name (~"Linux"~) or one of its categories as a Symbol (~:desktop~,
      ~:linux~, ~:mobile~, ...; see ~platform_mappings~). ~args.kex.platform~ returns the
      name itself.

      #+begin_src
        def tick args
          if args.kex.platform?(:mobile)
            args.outputs.labels << { x: 640, y: 100, text: "Tap to start", alignment_enum: 1 }
          else
            args.outputs.labels << { x: 640, y: 100, text: "Press Enter to start", alignment_enum: 1 }
          end
        end
      #+end_src
    S
  end

  def docs_platform_mappings
    <<~'S'
      ** ~platform_mappings~

      ~platform_mappings~ returns the Hash that ~platform?~ reads: each platform name and
      the categories it belongs to.

      - ~"Mac OS X"~: ~:desktop~, ~:macos~, ~:osx~, ~:mac~, ~:macosx~
      - ~"Windows"~: ~:desktop~, ~:windows~, ~:win~
      - ~"Linux"~: ~:desktop~, ~:linux~, ~:nix~
      - ~"Emscripten"~: ~:web~, ~:wasm~, ~:html~, ~:emscripten~
      - ~"iOS"~: ~:mobile~, ~:ios~
      - ~"Android"~: ~:mobile~, ~:android~
    S
  end

  def docs_open_url
    <<~'S'
      ** ~openurl~

      ~openurl(url)~ opens an address with the system's handler: a web address in the
      default browser, a ~file://~ address in the program that handles that kind of
      file. On Linux this is ~xdg-open~. The call returns at once; the browser starts
      beside the game.

      #+begin_src
        def tick args
          if args.inputs.keyboard.key_down.h
            args.kex.openurl "https://example.com/my-game/help"
          end
        end
      #+end_src
    S
  end

  def docs_system
    <<~'S'
      ** ~system~

      ~system(command)~ runs a shell command (through ~/bin/sh~ on Linux), waits for it
      to end and prints its standard output with ~puts~, so it appears in the log and
      the console. It returns ~nil~. The command reads no input, and the game is
      stopped until it ends, so keep it for short tools during development.

      Text that comes from outside your code (a file name typed by the player, say)
      must be quoted before it reaches the shell: use ~args.kex.shell_quote~.

      #+begin_src
        def tick args
          if args.inputs.keyboard.key_down.l
            args.kex.system "ls -l #{args.kex.shell_quote args.kex.get_game_dir}"
          end
        end
      #+end_src
    S
  end

  def docs_exec
    <<~'S'
      ** ~exec~

      ~exec(command)~ runs a shell command like ~system~, but returns its standard output
      as a String instead of printing it.

      #+begin_src
        def tick args
          args.state.revision ||= args.kex.exec("git rev-parse --short HEAD").strip
          args.outputs.labels << { x: 10, y: 20, text: "build #{args.state.revision}" }
        end
      #+end_src
    S
  end

  def docs_show_cursor
    <<~'S'
      ** ~show_cursor~

      ~show_cursor~ shows the mouse cursor over the game's window again after
      ~hide_cursor~. A reset shows it too.
    S
  end

  def docs_hide_cursor
    <<~'S'
      ** ~hide_cursor~

      ~hide_cursor~ hides the mouse cursor while it is over the game's window, for
      games that draw a cursor of their own. The mouse keeps working.
    S
  end

  def docs_cursor_shown?
    <<~'S'
      ** ~cursor_shown?~

      ~cursor_shown?~ returns ~true~ while the cursor is shown, ~false~ after ~hide_cursor~.
    S
  end

  def docs_set_mouse_grab
    <<~'S'
      ** ~set_mouse_grab~

      ~set_mouse_grab(mode)~ decides whether the mouse is kept inside the window:

      - ~0~ (or ~false~): released, the pointer moves freely.
      - ~1~ (or ~true~): grabbed, the pointer cannot leave the window.
      - ~2~: the cursor is hidden, the mouse grabbed and reported in relative motion, for games that turn a camera with the mouse.

      Setting the mode it already has does nothing.

      #+begin_src
        def tick args
          args.kex.set_mouse_grab 1 if args.inputs.mouse.click
          args.kex.set_mouse_grab 0 if args.inputs.keyboard.key_down.escape
        end
      #+end_src
    S
  end

  def docs_set_system_cursor
    <<~'S'
      ** ~set_system_cursor~

      ~set_system_cursor(name)~ shows one of the system's own cursors over the window:
      ~"arrow"~ (the default), ~"ibeam"~ (for text), ~"wait"~ or ~"hand"~ (for things that
      can be clicked).
    S
  end

  def docs_set_cursor
    <<~'S'
      ** ~set_cursor~

      ~set_cursor(path, hot_x = 0, hot_y = 0)~ replaces the cursor by an image file. The
      hot spot (in pixels of the image, from its top-left corner) is the point that
      clicks.

      #+begin_src
        def tick args
          args.kex.set_cursor "sprites/crosshair.png", 16, 16 if Kernel.tick_count == 0
        end
      #+end_src
    S
  end

  def docs_list_files
    <<~'S'
      ** ~list_files~

      ~list_files(path)~ returns the names (not the paths) of the files and folders in a
      folder of the game's directory, as an Array of Strings; an empty Array when the
      folder does not exist. ~list_files("")~ lists the game's directory itself. A
      path that leads outside it (an absolute path, a ~..~ part, a backslash or a NUL
      character) gives an empty Array too, with the reason in the engine log, once
      for each path; a path that is not a String raises a ~TypeError~.

      #+begin_src
        def tick args
          if Kernel.tick_count == 0
            args.state.levels = args.kex.list_files("data/levels").select { |name| name.end_with?(".txt") }
          end
        end
      #+end_src
    S
  end

  def docs_stat_file
    <<~'S'
      ** ~stat_file~

      ~stat_file(path)~ returns what the file system knows about a file, or ~nil~ when it
      does not exist, and for a path ~read_file~ refuses (the reason goes to the
      engine log). The Hash has:

      - ~path~: the path asked for.
      - ~file_size~: the size in bytes.
      - ~mod_time~: when it was last changed (Unix time in seconds).
      - ~create_time~: when it was created.
      - ~access_time~: when it was last read.
      - ~readonly~: whether it can be written.
      - ~file_type~: ~:regular~, ~:directory~, ~:symlink~ or ~:other~.

      #+begin_src
        def tick args
          info = args.kex.stat_file "data/save.txt"
          args.outputs.labels << { x: 10, y: 710, text: info ? "saved #{info[:file_size]} bytes" : "no save yet" }
        end
      #+end_src
    S
  end

  def docs_read_file
    <<~'S'
      ** ~read_file~

      ~read_file(path)~ returns the whole text of a file, or ~nil~ when it cannot be read.
      Paths are relative to the game's directory; files shipped with the engine are
      found too. Files your game wrote with ~write_file~ are read back from where they
      were written (in a production build, the player's own folder).

      A path that leads outside the game's directory (an absolute path such as
      ~/etc/passwd~, one with a ~..~ part, a backslash or a NUL character) gives ~nil~
      too, and so does a named pipe, a socket or a device in the file's place (reading
      one could wait forever): the reason goes to the engine log, once for each path,
      so a game that asks every tick does not fill it. A path that is not a String
      raises a ~TypeError~.

      #+begin_src
        def tick args
          args.state.high_score ||= (args.kex.read_file("data/high_score.txt") || "0").to_i
        end
      #+end_src
    S
  end

  def docs_write_file
    <<~'S'
      ** ~write_file~

      ~write_file(path, text, durable = false)~ writes the text to a file in the game's
      directory, replacing it, and creates missing folders. During development that is
      the game's folder; in a production build, the player's own data folder (on
      Linux a folder named after the game's title under ~$HOME/.local/share/~).

      The file is replaced in one step, so a game that is killed while writing leaves
      the old content or the new, never half of it. With ~durable~ set the call returns
      only once the file is on the disk, which costs a few milliseconds: use it for
      saves that must survive a power cut.

      Paths must stay inside the game's directory: an absolute path or one with a
      ~..~ part raises an error, and so does a path naming the engine's own files
      (also through a link), a named pipe, a socket or a device.

      #+begin_src
        def tick args
          if args.inputs.keyboard.key_down.s
            args.kex.write_file "data/high_score.txt", args.state.high_score.to_s
          end
        end
      #+end_src
    S
  end

  def docs_append_file
    <<~'S'
      ** ~append_file~

      ~append_file(path, text)~ adds the text to the end of a file in the game's
      directory, creating the file (and its folders) when it does not exist. It
      follows the same path rules as ~write_file~.

      #+begin_src
        def tick args
          if args.inputs.mouse.click
            args.kex.append_file "logs/clicks.txt", "#{Kernel.tick_count} #{args.inputs.mouse.x} #{args.inputs.mouse.y}\n"
          end
        end
      #+end_src
    S
  end

  def docs_delete_file
    <<~'S'
      ** ~delete_file~

      ~delete_file(path)~ deletes a file (or an empty folder) in the game's directory.
      It raises an error that names the reason when the file cannot be deleted, for
      example when it does not exist; use ~delete_file_if_exist~ when that is fine.
    S
  end

  def docs_delete_file_if_exist
    <<~'S'
      ** ~delete_file_if_exist~

      ~delete_file_if_exist(path)~ deletes a file in the game's directory when it
      exists and does nothing otherwise. It returns ~nil~.
    S
  end

  def docs_save_state
    <<~'S'
      ** ~save_state~

      ~save_state~ writes ~args.state~ as text to ~game_state.txt~ in the game's
      directory (the player's data folder in a production build) and returns the text.
      It also writes a copy named by the Unix time, such as
      ~game_state_1797650000.txt~ (a second save in the same second replaces it), and
      keeps the newest 20 such copies; the setting ~save_state.copies~ sets how many
      (~0~ writes none), for example ~save_state.copies = 5~ in
      ~metadata/cvars.txt~.

      The text is the state's Ruby literal: Hashes, Arrays, Strings, Symbols, Integers,
      Floats, ~nil~, ~true~ and ~false~, with entities as their attribute Hashes. A
      state that could not be read back (an object of your own class, a state that
      contains itself) is refused with an error before anything is written, and a
      write that fails leaves the previous file as it was and raises with the reason.

      #+begin_src
        def tick args
          args.state.level ||= 1
          args.kex.save_state if args.state.tick_count % 600 == 0   # every 10 seconds
        end
      #+end_src
    S
  end

  def docs_load_state
    <<~'S'
      ** ~load_state~

      ~load_state~ reads ~game_state.txt~, rebuilds its entities, makes the result
      ~args.state~ and returns it. Without a save file it returns ~nil~ and the state
      stays as it is. The file is never run as code: a constant, a method call or
      string interpolation in it is refused with its line and column.

      #+begin_src
        def boot args
          args.kex.load_state
        end
      #+end_src
    S
  end

  def docs_serialize_state
    <<~'S'
      ** ~serialize_state~

      ~serialize_state(file_name, object)~ writes any value that ~save_state~ could
      save to a file of the game's directory and returns its text;
      ~serialize_state(object)~ only returns the text. ~file_name~ must be a String.

      #+begin_src
        def tick args
          if args.inputs.keyboard.key_down.one
            args.kex.serialize_state "saves/slot1.txt", args.state
          end
        end
      #+end_src
    S
  end

  def docs_deserialize_state
    <<~'S'
      ** ~deserialize_state~

      ~deserialize_state(source)~ reads back what ~serialize_state~ wrote: ~source~ is a
      file name, or the text itself (a text that begins with ~{~ or ~[~). It returns the
      value, with its entities rebuilt, or ~nil~ when a file ending in ~.txt~, ~.dat~ or
      ~.rb~ is missing or empty. Text that is not such a literal raises an error that
      says where it stopped.

      #+begin_src
        def tick args
          if args.inputs.keyboard.key_down.two
            args.state = args.kex.deserialize_state("saves/slot1.txt") || args.state
          end
        end
      #+end_src
    S
  end

  def docs_parse_json
    <<~'S'
      ** ~parse_json~

      ~parse_json(text)~ turns JSON text into Ruby values: objects become Hashes with
      String keys, arrays Arrays, whole numbers Integers, other numbers Floats, and
      ~true~, ~false~ and ~null~ their Ruby twins. It returns ~nil~ when the text is not
      valid JSON, also when it holds a raw NUL byte anywhere (JSON writes one inside a
      string as ~\u0000~, which is kept); nothing is raised for any text. The text is
      only read, never run as code.

      #+begin_src
        def tick args
          data = args.kex.parse_json '{ "name": "slime", "hp": 3, "drops": ["gel"] }'
          puts data["name"]     # => slime
          puts data["drops"][0] # => gel
        end
      #+end_src
    S
  end

  def docs_parse_json_file
    <<~'S'
      ** ~parse_json_file~

      ~parse_json_file(path)~ reads a file of the game's directory and parses it like
      ~parse_json~; it returns ~nil~ when the file cannot be read or is not valid JSON
      (a raw NUL byte in it included). Paths follow the rules of ~read_file~.
    S
  end

  def docs_parse_xml
    <<~'S'
      ** ~parse_xml~

      ~parse_xml(text, strip = true)~ turns XML text into nested Hashes with Symbol keys.
      The document and every element are ~{ type: :element, name:, children: [...] }~
      (elements with attributes also have ~attributes:~, a Hash of Strings); text is
      ~{ type: :content, data: }~. With ~strip~ the text is stripped of surrounding white
      space and empty text is dropped. It returns ~nil~ when the text is not valid XML.
      Entities declared in the document are never expanded.

      #+begin_src
        def tick args
          doc = args.kex.parse_xml "<level name='one'><wall x='10'/></level>"
          level = doc[:children][0]
          puts level[:attributes]["name"]                      # => one
          puts level[:children][0][:attributes]["x"].to_i     # => 10
        end
      #+end_src
    S
  end

  def docs_parse_xml_file
    <<~'S'
      ** ~parse_xml_file~

      ~parse_xml_file(path, strip = true)~ reads a file of the game's directory and
      parses it like ~parse_xml~; it returns ~nil~ when the file cannot be read or is not
      valid XML. Paths follow the rules of ~read_file~.
    S
  end

  def docs_http_get
    <<~'S'
      ** ~http_get~

      ~http_get(url, headers = nil)~ starts a GET request and returns at once with a
      Hash that the engine fills in while the request runs (it needs the system's
      libcurl, which it loads on first use; ~nil~ when the request cannot start):

      - ~complete~: ~true~ once the request ended.
      - ~http_response_code~: the status, ~-1~ when the request failed.
      - ~error~: only after a failure, why it failed as text (for example
        "Could not resolve host: example.invalid"); the engine log says it too.
      - ~response_data~: the body received so far.
      - ~response_headers~: a Hash of the response's headers.
      - ~response_read~ and ~response_total~: the download's progress in bytes.

      Set ~cancel~ to ~true~ to stop it. ~headers~ is an Array of header lines such as
      ~"Accept: application/json"~.

      #+begin_src
        def tick args
          args.state.request ||= args.kex.http_get "https://example.com/news.json"
          request = args.state.request
          if request && request[:complete] && request[:http_response_code] == 200
            args.state.news ||= args.kex.parse_json request[:response_data]
          end
        end
      #+end_src
    S
  end

  def docs_http_head
    <<~'S'
      ** ~http_head~

      ~http_head(url, headers = nil)~ starts a HEAD request: the server answers with
      the headers a GET would have, without the body. It returns the same progress
      Hash as ~http_get~; once ~complete~ is ~true~, ~response_headers~ holds the
      headers (the status line too, as a key with an empty value) and ~response_data~
      stays empty.

      #+begin_src
        def tick args
          args.state.check ||= args.kex.http_head "https://example.com/big_download.zip"
          check = args.state.check
          if check && check[:complete] && check[:http_response_code] == 200
            args.state.download_size = check[:response_headers]["Content-Length"].to_i
          end
        end
      #+end_src
    S
  end

  def docs_http_post
    <<~'S'
      ** ~http_post~

      ~http_post(url, form_fields = nil, headers = nil)~ posts a form: ~form_fields~ is a
      Hash of field names and values. It returns the same progress Hash as
      ~http_get~.

      #+begin_src
        def tick args
          if args.state.game_over && !args.state.score_sent
            args.state.score_sent = args.kex.http_post "https://example.com/scores",
                                                       { name: "ada", score: args.state.score.to_s }
          end
        end
      #+end_src
    S
  end

  def docs_http_post_body
    <<~'S'
      ** ~http_post_body~

      ~http_post_body(url, body, headers = nil)~ posts a String as the request's body,
      for example JSON with the header ~"Content-Type: application/json"~. It returns
      the same progress Hash as ~http_get~.
    S
  end

  def docs_http_put
    <<~'S'
      ** ~http_put~

      ~http_put(url, file_path, headers = nil)~ uploads a file with a PUT request: the
      bytes of the file at ~file_path~, found the way ~read_file~ finds a file, go out
      as the body, sent as ~application/octet-stream~ unless a ~"Content-Type: ..."~
      line is among ~headers~. It returns the same progress
      Hash as ~http_get~ (~request_written~ and ~request_total~ count the upload), or
      ~nil~ when the file cannot be opened (the engine log says why).

      #+begin_src
        def tick args
          if args.inputs.keyboard.key_down.u
            args.state.upload = args.kex.http_put "https://example.com/replays/last.txt",
                                                  "last_replay.txt",
                                                  ["Content-Type: text/plain"]
          end
        end
      #+end_src
    S
  end

  def docs_start_server!
    <<~'S'
      ** ~start_server!~

      ~start_server!(options = {})~ starts the development server. During development
      the engine starts it by itself on port 9001 (its pages: the documentation, a
      console in the browser, the logs), so a game calls it only for another port
      (~port: 9002~) or to have the server in a production build (~enable_in_prod:
      true~), and then early, in its first tick. The server starts once; later calls do
      nothing.

      Each tick, ~args.inputs.http_requests~ lists the requests the server received
      since the last one, each with ~method~, ~uri~ (with its query), ~headers~ (a Hash,
      the names as sent), ~body~ and ~address~; ~request.header_value "content-type"~
      finds a header whatever the case of its name. ~request.respond status, body,
      headers~ answers one (~headers~ a Hash such as ~{ "Content-Type" => "text/plain"
      }~); a request is answered once, later calls send nothing. Answer in the tick that
      lists the request, and give the game's routes paths of their own, such as
      ~/game/...~: what the game leaves unanswered gets the engine's answer (404 for a
      path it does not know). A request whose head is not HTTP (a NUL byte or another
      control character but a tab, a carriage return inside a line, a header line
      without a colon or with a blank before it, a folded line, a request line whose
      words are not parted by single spaces) is answered 400 with the reason by the
      server and never listed. At quit, the answers their clients are still taking at
      ~httpserver.min_transfer_rate~ or faster are finished, within 5 s
      (~httpserver.quit_wait_ms~); the others are cut.

      #+begin_src
        def tick args
          args.kex.start_server! port: 9002 if Kernel.tick_count == 0
          args.inputs.http_requests.each do |request|
            if request.uri == "/game/score"
              request.respond 200, args.state.score.to_s, { "Content-Type" => "text/plain" }
            end
          end
        end
      #+end_src
    S
  end

  def docs_production?
    <<~'S'
      ** ~production?~

      ~production?~ returns ~true~ in a production build (started with ~--production~ or
      shipped with the production marker), ~false~ during development. In production
      the development server stays off, notifications and the ~debug~ outputs are not
      shown, and files are written to the player's own data folder.
    S
  end

  def docs_version
    <<~'S'
      ** ~version~

      ~version~ returns the engine's version as a String.
    S
  end

  def docs_reset
    <<~'S'
      ** ~reset~

      ~reset(rng_override = nil, seed: current_seed)~ starts the game over: ~args.state~
      is emptied, the tick count goes back so that the next tick is ~0~, the outputs and
      the audio table are cleared, and the random number generator is seeded again
      (with ~seed:~ when given). When your game defines a top-level ~reset~ method, it
      is called too, so the game can clear globals of its own.

      A reset asked for before or during the game's first tick does nothing. From
      inside ~tick~, ~reset_next_tick~ is usually the better choice.

      #+begin_src
        def reset
          $enemies = nil
        end

        def tick args
          $enemies ||= []
          args.kex.reset_next_tick if args.inputs.keyboard.key_down.r
        end
      #+end_src
    S
  end

  def docs_reset_next_tick
    <<~'S'
      ** ~reset_next_tick~

      ~reset_next_tick~ (same arguments as ~reset~) schedules the reset for the start of
      the next tick, so the rest of the current tick still sees the old state. After
      it the game's ~tick~ runs with a tick count of ~0~.

      #+begin_src
        def tick args
          args.state.lives ||= 3
          args.kex.reset_next_tick if args.state.lives <= 0
        end
      #+end_src
    S
  end

  def docs_reset_sprite
    <<~'S'
      ** ~reset_sprite~

      ~reset_sprite(path)~ forgets the engine's copy of an image, so the next sprite
      with that path loads the file again. Use it after a tool or your game rewrote the
      image file.
    S
  end

  def docs_calcspritebox
    <<~'S'
      ** ~calcspritebox~

      ~calcspritebox(path)~ returns the size of an image file as ~[width, height]~ in
      pixels.

      #+begin_src
        def tick args
          w, h = args.kex.calcspritebox "sprites/player.png"
          args.outputs.sprites << { x: 640 - w / 2, y: 360 - h / 2, w: w, h: h, path: "sprites/player.png" }
        end
      #+end_src
    S
  end

  def docs_current_framerate
    <<~'S'
      ** ~current_framerate~

      ~current_framerate~ returns how many ticks a second the game has been running
      on average (60 when it keeps up). When it drops below 40 after the game's first
      ten seconds, the engine logs a warning with hints; ~args.kex.log_level = :off~
      silences it.

      #+begin_src
        def tick args
          args.outputs.labels << { x: 10, y: 710, text: "fps: #{args.kex.current_framerate.to_sf}" }
        end
      #+end_src
    S
  end

  def docs_framerate_diagnostics_primitives
    <<~'S'
      ** ~framerate_diagnostics_primitives~

      ~framerate_diagnostics_primitives~ returns a panel for the top-left corner of the
      screen: the frame rate, the number of draw calls (appends to the outputs), the
      number of Array primitives and the mouse's position. ~$kex.framerate_diagnostics~
      in the console logs a longer report with advice.

      #+begin_src
        def tick args
          args.outputs.debug << args.kex.framerate_diagnostics_primitives
        end
      #+end_src
    S
  end

  def docs_warn_array_primitives!
    <<~'S'
      ** ~warn_array_primitives!~

      ~warn_array_primitives!~ makes the engine report every place in your code that
      turns an Array into a primitive (each place once, with its call stack). Arrays
      are slower to draw than Hashes; the report shows which ones to convert. A reset
      turns the report off again.
    S
  end

  def docs_benchmark
    <<~'S'
      ** ~benchmark~

      ~benchmark(iterations:, name: callable, ...)~ runs each of the given lambdas the
      given number of times, logs which was fastest and by how much, and returns the
      results as a Hash (~first_place~, ~second_place~, ~times~ and the margins).

      #+begin_src
        def tick args
          if Kernel.tick_count == 0
            numbers = 100.map_with_index { |i| i }
            args.kex.benchmark iterations: 1000,
                               with_map: -> { numbers.map { |n| n * 2 } },
                               with_each: -> { out = []; numbers.each { |n| out << n * 2 }; out }
          end
        end
      #+end_src
    S
  end

  def docs_notify!
    <<~'S'
      ** ~notify!~

      ~notify!(message, duration = 300)~ shows a short message over the game for the
      given number of ticks, and adds it to the console's log. The same message again
      while it shows is ignored. Nothing is shown in a production build.

      #+begin_src
        def tick args
          args.kex.notify! "Saved!" if args.inputs.keyboard.key_down.s
        end
      #+end_src
    S
  end

  def docs_notify_extended!
    <<~'S'
      ** ~notify_extended!~

      ~notify_extended!(options)~ is ~notify!~ with options: ~message:~, ~duration:~ (in
      ticks, 300 by default), ~env: :prod~ to show the message in production builds too,
      and ~overwrite: true~ to show it again while the same message is showing.
    S
  end

  def docs_slowmo!
    <<~'S'
      ** ~slowmo!~

      ~slowmo!(factor)~ slows the game down: with a factor of 2 your ~tick~ runs every
      second tick (30 times a second), with 4 every fourth, while the engine, the
      console and the input keep running. Call it in every tick that should be slow;
      in the first tick without it the game returns to full speed.

      #+begin_src
        def tick args
          args.kex.slowmo! 4 if args.inputs.keyboard.shift
          args.state.x ||= 0
          args.state.x = (args.state.x + 5) % 1280
          args.outputs.solids << { x: args.state.x, y: 340, w: 40, h: 40 }
        end
      #+end_src
    S
  end

  def docs_show_console
    <<~'S'
      ** ~show_console~

      ~show_console(reason = nil)~ opens the developer console over the game. The
      engine opens it by itself when the game raises an exception.

      To show values briefly without opening it for good,
      ~$kex.console.toast :id, value, ...~ slides the console down with the values for
      about five seconds. The id is a Symbol naming the message: a toast whose id was
      shown already is not shown again until the game's files are reloaded.
    S
  end

  def docs_hide_console
    <<~'S'
      ** ~hide_console~

      ~hide_console~ closes the developer console.
    S
  end

  def docs_enable_console
    <<~'S'
      ** ~enable_console~

      ~enable_console~ lets the developer console open again after ~disable_console~.
    S
  end

  def docs_disable_console
    <<~'S'
      ** ~disable_console~

      ~disable_console~ closes the developer console and keeps it closed: the console
      keys and the engine's own requests no longer open it, until ~enable_console~.
    S
  end

  def docs_start_recording
    <<~'S'
      ** ~start_recording~

      ~start_recording(seed)~ starts recording everything the player does: the game is
      reset, the random number generator is seeded with ~seed~ (an Integer), and every
      key, mouse, touch and controller input is kept with the tick it arrived in. Stop
      with ~stop_recording~. The same is ~$recording.start seed~ in the console, or
      ~--record~ (with ~--seed N~) on the command line.

      #+begin_src
        $kex.start_recording 100
        # play for a while, then:
        $kex.stop_recording "replay.txt"
      #+end_src
    S
  end

  def docs_stop_recording
    <<~'S'
      ** ~stop_recording~

      ~stop_recording(file_name)~ ends the recording and saves it to that file in the
      game's directory, and also as ~last_replay.txt~. Without a file name it only
      reminds you to give one (or to call ~cancel_recording~).
    S
  end

  def docs_cancel_recording
    <<~'S'
      ** ~cancel_recording~

      ~cancel_recording~ ends the recording without saving it and resets the game.
    S
  end

  def docs_start_replay
    <<~'S'
      ** ~start_replay~

      ~start_replay(file_name = "last_replay.txt")~ replays a recording: the game is
      reset with the recording's seed and gets the recorded inputs at the recorded
      ticks, while live input is ignored (a console key still stops the replay). Given
      the same code, the game plays out exactly as it did. A missing file does nothing.

      A replay can also start with the engine, from the command line, with the game
      folder, ~--replay~ and the file, and optionally ~--speed~ to run several ticks per
      frame:

      #+begin_src
        ./tarnwick mygame --replay replay.txt --speed 4
      #+end_src
    S
  end

  def docs_stop_replay
    <<~'S'
      ** ~stop_replay~

      ~stop_replay~ ends a running replay and resets the game. A replay also ends by
      itself when it reaches the tick the recording was stopped at.
    S
  end

  def docs_get_base_dir
    <<~'S'
      ** ~get_base_dir~

      ~get_base_dir~ returns the directory the engine writes its own files under (the
      logs, exports, backups): the folder of the engine's executable during
      development, the player's data folder in a production build.
    S
  end

  def docs_get_game_dir
    <<~'S'
      ** ~get_game_dir~

      ~get_game_dir~ returns the directory of the game, where ~write_file~ writes: the
      game's folder during development, the player's data folder in a production build.
    S
  end

  def docs_get_game_dir_url
    <<~'S'
      ** ~get_game_dir_url~

      ~get_game_dir_url(path = "")~ returns the game directory (or a path inside it) as
      a ~file://~ address, ready for ~openurl~ or for a page in a browser.

      #+begin_src
        def tick args
          puts args.kex.get_game_dir_url("data") if Kernel.tick_count == 0
          # => file:///home/me/tarnwick/mygame/data
        end
      #+end_src
    S
  end

  def docs_open_game_dir
    <<~'S'
      ** ~open_game_dir~

      ~open_game_dir(path = "")~ opens the game directory (or a folder inside it) in the
      system's file manager; on Linux through ~xdg-open~.
    S
  end

  def docs_write_file_root
    <<~'S'
      ** ~write_file_root~

      ~write_file_root(path, text)~ writes a file like ~write_file~, but relative to the
      engine's directory (~get_base_dir~) instead of the game's. The engine writes its
      logs, the documentation export and the source backups this way.
    S
  end

  def docs_append_file_root
    <<~'S'
      ** ~append_file_root~

      ~append_file_root(path, text)~ appends to a file relative to the engine's
      directory (~get_base_dir~), like ~append_file~ does in the game's directory.
    S
  end

  def docs_argv
    <<~'S'
      ** ~argv~

      ~argv~ returns the command line the engine was started with, as one String (the
      executable, the game folder and the options). ~cli_arguments~ gives it split into
      options.
    S
  end

  def docs_cli_arguments
    <<~'S'
      ** ~cli_arguments~

      ~cli_arguments~ returns the command line as a Hash: the game folder under
      ~:tarnwick~ and every ~--option value~ under the option's name as a Symbol (with
      ~nil~ for an option without a value). Options of your own are welcome:
      ~./tarnwick mygame --level 3~ gives ~{ tarnwick: "mygame", level: "3" }~.
    S
  end

  def docs_register_cvar
    <<~'S'
      ** ~register_cvar~

      ~register_cvar(name, description, type, default)~ makes a setting (a cvar) of your
      game that the command line (~--set NAME VALUE~), ~metadata/cvars.txt~ and
      ~user_cvars.txt~ can set, like the engine's own. ~name~ and ~description~ are
      Strings; ~type~ is ~"string"~, ~"int"~, ~"uint"~ (a whole number that is never
      negative), ~"float"~ or ~"bool"~ (a Symbol works too); ~default~ is the value it
      starts with, as text or anything whose ~to_s~ the type reads. A value given
      before the registration, on the command line or in a settings file, replaces
      the default. It returns ~true~, or ~false~ with the reason in the log for an
      unknown type, a negative default of a ~"uint"~, or a name the engine has locked.

      The setting is then ~$cvars[name]~, with ~value~ (an Integer, Float, String or
      ~true~/~false~ by the type), ~value=~ (converted by the type, as from a settings
      file), ~name~, ~description~, ~type~ and ~locked~. A value that is not a whole
      value of the type is reported in the log. Registering the name again starts it
      over from the new default. Register in ~boot~: a value given for a name that
      nothing has registered once the game is ready is reported as unknown.

      #+begin_src
        def boot args
          args.kex.register_cvar "mygame.difficulty", "How hard the game is, 1 to 3", :int, 2
        end

        def tick args
          args.state.difficulty ||= $cvars["mygame.difficulty"].value  # 3 with --set mygame.difficulty 3
        end
      #+end_src
    S
  end

  def docs_reload_history
    <<~'S'
      ** ~reload_history~

      ~reload_history~ returns what the engine knows about every Ruby file it loaded
      or reloaded: a Hash from the file's path to its latest event (~current~) and all
      its events (~history~), each with the engine tick it happened at. The events are
      ~:reload_queued~, ~:processing~ and ~:reload_completed~.
    S
  end

  def docs_reload_history_pending
    <<~'S'
      ** ~reload_history_pending~

      ~reload_history_pending~ returns the entries of ~reload_history~ whose latest event
      is not ~:reload_completed~: the files queued or being loaded right now.
    S
  end

  def docs_reload_if_needed
    <<~'S'
      ** ~reload_if_needed~

      ~reload_if_needed(path, force = false)~ queues a Ruby file for loading at the
      start of the next tick when it changed since it was last seen (always with
      ~force~). During development the engine checks the game's files this way once a
      second, so saving a file under ~app/~ reloads it. A reload that fails pauses the
      game and shows the error until the file is fixed.
    S
  end

  def docs_api_summary_state
    <<~'S'
      * ~args.state~

      ~args.state~ keeps the game's state from tick to tick. Attributes come into being
      when first used, and nest: ~args.state.player.x ||= 100~ works on a fresh state.

      #+begin_src
        def tick args
          args.state.player.x ||= 100
          args.state.player.y ||= 100
          args.state.enemies ||= []
        end
      #+end_src

      ** ~entity_id~

      A number unique to each entity.

      ** ~entity_type~

      The type given to ~new_entity~.

      ** ~created_at~

      The ~tick_count~ at which the entity was made.

      ** ~created_at_elapsed~

      How many ticks ago the entity was made.

      ** ~global_created_at~

      The ~global_tick_count~ at which the entity was made.

      ** ~global_created_at_elapsed~

      How many engine ticks ago the entity was made.

      ** ~as_hash~

      The entity's attributes as a Hash.

      ** ~new_entity~

      ~args.state.new_entity(type, attributes = nil)~ makes an entity of the given type,
      with the given starting attributes; a block given to it is called with the new
      entity.

      #+begin_src
        def tick args
          args.state.bullets ||= []
          if args.inputs.keyboard.key_down.space
            args.state.bullets << args.state.new_entity(:bullet, { x: 640, y: 0, speed: 8 })
          end
          args.state.bullets.each { |b| b.y += b.speed }
          args.state.bullets = args.state.bullets.reject { |b| b.y > 720 }
        end
      #+end_src

      ** ~new_entity_strict~

      Like ~new_entity~, but the entity has exactly the attributes it was made with:
      reading or writing any other raises an error instead of creating it.

      ** ~tick_count~

      ~args.state.tick_count~ is the game's current tick, the same as ~args.tick_count~
      and ~Kernel.tick_count~.
    S
  end

  def docs_api_summary_inputs
    <<~'S'
      * ~args.inputs~

      Everything the player does reaches the game through ~args.inputs~.

      ** ~up~

      ~true~ while the up arrow, ~w~ or up on the first controller is held.

      ** ~down~

      ~true~ while the down arrow, ~s~ or down on the first controller is held.

      ** ~left~

      ~true~ while the left arrow, ~a~ or left on the first controller is held.

      ** ~right~

      ~true~ while the right arrow, ~d~ or right on the first controller is held.

      ** ~left_right~

      ~-1~ for left, ~1~ for right, ~0~ for neither: multiply it by a speed.

      ** ~up_down~

      ~1~ for up, ~-1~ for down, ~0~ for neither.

      ** ~text~ (or ~history~)

      An Array of the text typed in this tick, as the keyboard layout makes it.

      ** ~mouse~

      The mouse (see ~KEX::Mouse.docs~).

      *** ~has_focus~

      ~true~ while the pointer is over the window.

      *** ~x~

      The pointer's x in the game's coordinates.

      *** ~y~

      The pointer's y in the game's coordinates.

      *** ~inside_rect?~

      ~args.inputs.mouse.inside_rect?(rect)~: whether the pointer is inside a rectangle.

      *** ~inside_circle?~

      ~args.inputs.mouse.inside_circle?(center, radius)~: whether the pointer is inside a
      circle.

      *** ~moved~

      ~true~ in a tick in which the pointer moved.

      *** ~button_left~, ~button_middle~, ~button_right~

      ~true~ while that button is held.

      *** ~button_bits~

      All buttons as bits of one number.

      *** ~wheel~

      ~nil~ when the wheel did not turn in this tick, otherwise a Hash with:

      **** ~x~

      How far the wheel turned sideways.

      **** ~y~

      How far it turned up (positive) or down (negative).

      *** ~click~

      The point of a button press in this tick (~nil~ otherwise). Its companions:
      ~previous_click~ (the press before), ~up~ (a release in this tick) and
      ~click.created_at~ (the tick of the press).

      ** ~controller_one~, ~controller_two~, ~controller_three~, ~controller_four~

      The four game controllers.

      *** ~up~, ~down~, ~left~, ~right~

      ~true~ while the stick or the direction pad points that way.

      *** ~left_analog_x_raw~, ~left_analog_y_raw~, ~right_analog_x_raw~, ~right_analog_y_raw~

      The sticks' positions from -32000 to 32000, up positive.

      *** ~left_analog_x_perc~, ~left_analog_y_perc~, ~right_analog_x_perc~, ~right_analog_y_perc~

      The same as fractions from -1.0 to 1.0, in steps of 0.25.

      *** ~directional_up~, ~directional_down~, ~directional_left~, ~directional_right~

      The direction pad's buttons.

      *** ~a~, ~b~, ~x~, ~y~, ~l1~, ~r1~, ~l2~, ~r2~, ~l3~, ~r3~, ~start~, ~select~, ~home~

      The face, shoulder, stick and menu buttons.

      *** ~truthy_keys~

      ~key_down.truthy_keys~ (and the same of ~key_held~ and ~key_up~): the names of the
      buttons in that state.

      *** ~key_down~

      The buttons pressed in this tick: ~controller_one.key_down.a~ is the tick of the
      press, or ~nil~.

      *** ~key_held~

      The buttons held since an earlier tick.

      *** ~key_up~

      The buttons released in this tick.

      ** ~keyboard~

      The keyboard.

      *** ~has_focus~

      ~true~ while the game's window has the keyboard.

      *** ~up~, ~down~, ~left~, ~right~

      The arrow keys and ~w~, ~s~, ~a~, ~d~.

      *** ~key_down~, ~key_held~, ~key_up~

      The keys pressed in this tick, held since an earlier tick, released in this
      tick: ~args.inputs.keyboard.key_down.space~ is the tick of the press or a false
      value. Adding ~!~ (~key_down.space!~) reads the key and clears it, so no other
      code of the tick sees it. ~args.inputs.keyboard.space~ is true while the key is
      down or held. A key pressed and let go before one tick is down in that tick and
      up in the next, so no press is missed.

      *** ~keys~

      The names of the keys down, held, down or held, and up in this tick:
      ~args.inputs.keyboard.keys[:down]~ and so on.

      *** The keys

      ~a~ to ~z~, ~zero~ to ~nine~, ~space~, ~enter~, ~escape~, ~backspace~, ~delete~, ~tab~,
      ~shift~, ~control~, ~alt~, ~meta~ (and their ~_left~ and ~_right~ versions), ~home~,
      ~end~, ~pageup~, ~pagedown~, the arrows ~left~, ~right~, ~up~, ~down~, and the
      punctuation, each by its name (~period~, ~comma~, ~hyphen~, ~forward_slash~ and so
      on).

      ** ~touch~

      A Hash of the fingers touching a touch screen, each with ~x~, ~y~, ~moved~,
      ~down_at~ and ~touch_order~.

      ** ~finger_left~

      The latest finger on the left half of the screen (~x~ and ~y~), or ~nil~.

      ** ~finger_right~

      The latest finger on the right half of the screen, or ~nil~.
    S
  end

  def docs_api_summary_outputs
    <<~'S'
      * ~args.outputs~

      What to draw and play in this tick (see ~KEX::Outputs.docs~ for each kind).

      #+begin_src
        def tick args
          args.outputs.background_color = [20, 20, 40]
          args.outputs.solids << { x: 100, y: 100, w: 100, h: 100, r: 255 }
          args.outputs.labels << { x: 640, y: 360, text: "Hello", alignment_enum: 1, r: 255, g: 255, b: 255 }
        end
      #+end_src

      ** ~background_color~

      The colour the screen is cleared with, ~[r, g, b]~ or ~[r, g, b, a]~. Anything
      else (a String, one number, an Array holding nil) is drawn as its channels
      read, a missing one as 230, and told once in the log with the line that set
      it and the colour drawn.

      ** ~sounds~

      File paths to play once (~.wav~) or as music (~.ogg~, ~.mp3~); ~args.audio~ offers
      more control.

      ** ~solids~

      Filled rectangles.

      ** ~static_solids~

      Solids that stay until cleared (~args.outputs.static_solids.clear~).

      ** ~sprites~

      Images; ~static_sprites~ keeps them.

      ** ~primitives~

      Any kind of primitive, in the order added; ~static_primitives~ keeps them.

      ** ~labels~

      Text; ~static_labels~ keeps it.

      ** ~lines~

      Lines; ~static_lines~ keeps them.

      ** ~borders~

      Unfilled rectangles; ~static_borders~ keeps them.

      ** ~debug~

      Any kind of primitive, drawn on top and never in a production build;
      ~static_debug~ keeps them.

      #+begin_src
        def tick args
          args.outputs.debug << { x: 10, y: 700, text: "player: #{args.state.player.x}" }.label!
        end
      #+end_src
    S
  end

  def docs_api_summary_easing
    <<~'S'
      * ~args.easing~

      The easing curves (see ~KEX::Args.docs_easing~).

      ** ~ease~

      ~args.easing.ease(start_tick, current_tick, duration, definitions)~: the progress
      of an animation from 0 to 1, eased by the definitions (~:quad~, ~:flip~, a lambda,
      ...).

      ** ~ease_spline~

      ~args.easing.ease_spline(start_tick, current_tick, duration, spline)~: the value
      of a curve made of cubic Bézier segments, each given as four control values.

      * ~args.string~

      The class ~String~, with the engine's text helpers.

      ** ~wrapped_lines~

      ~args.string.wrapped_lines(text, width)~ breaks a text into lines of at most
      ~width~ characters at the blanks; it returns the lines, each ending with a line
      break.

      #+begin_src
        def tick args
          lines = args.string.wrapped_lines "A long story about a small slime that wanted to see the sea.", 20
          lines.each_with_index do |line, i|
            args.outputs.labels << { x: 10, y: 700 - i * 24, text: line.strip }
          end
        end
      #+end_src
    S
  end

  def docs_api_summary_grid
    <<~'S'
      * ~args.grid~

      The game's canvas: 1280 by 720 units, scaled to the window.

      ** ~name~

      Where the origin is: ~:bottom_left~ (the default) or ~:center~.

      ** ~bottom~

      The y of the bottom edge: 0, or -360 with the origin in the centre.

      ** ~top~

      The y of the top edge: 720, or 360 with the origin in the centre.

      ** ~left~

      The x of the left edge: 0, or -640 with the origin in the centre.

      ** ~right~

      The x of the right edge: 1280, or 640 with the origin in the centre.

      ** ~rect~

      The whole canvas as a rectangle.

      ** ~origin_bottom_left!~

      Puts the origin at the bottom-left corner, y growing upwards (the default).

      ** ~origin_center!~

      Puts the origin in the middle of the canvas.

      ** ~w~

      The canvas's width, 1280.

      ** ~h~

      The canvas's height, 720.
    S
  end
end

module KEX
  class Runtime
    extend Docs
    extend RuntimeDocs
  end
end
