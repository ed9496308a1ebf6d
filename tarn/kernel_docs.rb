# Kernel's topics, and the export of the whole documentation: Kernel is
# extended with this module after Docs, so its export_docs! is the full one.
module KernelDocs
  def docs_method_sort_order
    [:docs_class, :docs_tick_count, :docs_global_tick_count]
  end

  def docs_class
    <<~'S'
      * ~Kernel~

      ~Kernel~ carries two things every game leans on: the engine's handling of
      standard output and the tick, the game's unit of time.

      ~puts~ writes to the engine log (and, outside production, to standard output)
      and appends what it printed to ~logs/puts.txt~, so output of a game run from a
      desktop launcher is never lost. ~puts60~ and ~puts600~ print only on every 60th
      or 600th tick, which keeps a message inside ~tick~ readable.

      The game runs sixty ticks a second. ~Kernel.tick_count~ counts the game's ticks
      and starts again after a reset; ~Kernel.global_tick_count~ counts every tick the
      engine has run since the game became ready.

      #+begin_src
        def tick args
          puts60 "tick #{Kernel.tick_count}, engine tick #{Kernel.global_tick_count}"
        end
      #+end_src
    S
  end

  def docs_tick_count
    <<~'S'
      ** ~tick_count~

      ~Kernel.tick_count~ returns the current tick of the game. It is ~0~ in the first
      tick after the game became ready or was reset, and grows by one every tick the
      game's ~tick~ runs (not while the game is paused). ~args.tick_count~ and
      ~args.state.tick_count~ read the same number.

      The runtime's ~reset~ sets it back to ~-1~, so the next tick is ~0~ again. Before the
      first tick it reads ~-1~.

      #+begin_src
        def tick args
          if Kernel.tick_count == 0
            puts "first tick: set up the game here"
          end
          args.outputs.labels << { x: 640, y: 360, text: "tick #{Kernel.tick_count}" }
        end
      #+end_src
    S
  end

  def docs_global_tick_count
    <<~'S'
      ** ~global_tick_count~

      ~Kernel.global_tick_count~ returns the number of ticks the engine has run since
      the game became ready. Unlike ~tick_count~ it is never reset, and it keeps
      counting while the game is paused, so it suits timers of tools and of the
      engine itself that must survive a reset.

      #+begin_src
        def tick args
          args.state.started_at ||= Kernel.global_tick_count
          seconds = (Kernel.global_tick_count - args.state.started_at).idiv(60)
          args.outputs.labels << { x: 10, y: 710, text: "running for #{seconds} s" }
        end
      #+end_src
    S
  end

  def docs_export_docs!
    <<~'S'
      ** ~export_docs!~

      ~Kernel.export_docs!~ (or just ~export_docs!~ in the console) exports all of the
      documentation into the folder ~docs~ beside the engine: ~docs/docs.txt~ holds the
      outline text, ~docs/docs.html~ the page with a table of contents, and
      ~docs/parse_log.txt~ the conversion's log. Outline text in ~docs/source.txt~, when
      that file exists, is appended to the export.

      Any other documented class's ~export_docs!~ exports only its own topics, into
      ~docs/~ followed by the class name and ~.txt~ (~::~ written as ~__~).

      Open the page in a browser: on Linux with ~xdg-open docs/docs.html~, or through
      the development server at ~http://localhost:9001/docs.html~.

      #+begin_src
        export_docs!
        # * INFO: All docs have been exported to docs/docs.txt.
        # * INFO: All docs have been exported to docs/docs.html.
      #+end_src
    S
  end

  # The whole documentation as docs/docs.txt, docs/docs.html and the
  # conversion's log docs/parse_log.txt.
  def export_docs! options = {}
    DocsOrganizer.sort_docs_classes!
    text = ""
    $docs_classes.each do |klass|
      log "* INFO: Retrieving docs for #{klass.__docs_class_name__}."
      text << klass.docs_all
    end
    text << "\n" << (__docs_runtime__.read_file("docs/source.txt") || "")
    result = __docs_to_html__ text
    __docs_write__ "docs/docs.txt", text
    __docs_write__ "docs/docs.html", result[:html]
    __docs_write__ "docs/parse_log.txt", result[:parse_log].join("\n")
    log "* INFO: All docs have been exported to docs/docs.txt."
    log "* INFO: All docs have been exported to docs/docs.html."
    nil
  end
end

module Kernel
  extend Docs
  extend KernelDocs
end
