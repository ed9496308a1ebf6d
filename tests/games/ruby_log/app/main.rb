# The Ruby logger and the method tracer, as a table run inside the engine;
# the e2e test then reads logs/log.txt and logs/trace.txt.
require "app/table.rb"

class Worker
  def outer n
    inner(n) + 1
  end

  def inner n
    n * 2
  end

  # Busy for at least 12 ms of wall time.
  def slow
    started = Time.now
    nil while Time.now - started < 0.012
    :done
  end

  def broken
    raise ArgumentError, "worker broke"
  end
end

def info_lines &block
  capture_log(&block).select { |e| e[1] == 2 }.map { |e| e[2] }
end

def tick args
  case args.tick_count
  when 2
    $worker = Worker.new
    trace! $worker
    $traced_result = $worker.outer(5)
    $worker.slow
    $broke = raised { $worker.broken }
  when 3
    # The next trace! flushes the previous tick's calls to the file.
    trace! $worker
    # A reload of a source file, as the poller makes after an edit.
    $kex.reload_if_needed "app/extra.rb", true
  when 8
    run_table_once do
      check("traced methods keep their results", 11) { $traced_result }
      check("a traced exception propagates unchanged", [ArgumentError, "worker broke"]) { $broke }
      check("a completed load removes the wrappers", []) do
        Worker.instance_methods(false).select { |m| m.to_s.start_with?("__trace") }
      end
      check("tracing is off after the load", false) { $trace_enabled }

      check("one argument", ["* INFO: ready"]) { info_lines { log_info "ready" } }
      check("two arguments", ["* INFO: a [\"b\"]"]) { info_lines { log_info "a", "b" } }
      check("three arguments make a block", ["* INFO: a\n  #+BEGIN:\n  b\n  c\n  #+END:"]) do
        info_lines { log_info "a", "b", "c" }
      end
      check("a multi-line message", ["* ERROR: \n  #+BEGIN:\n  one\n  two\n  #+END:"]) do
        info_lines { log_error "one\ntwo" }
      end
      check("log with an id writes the message", ["message only"]) { info_lines { log :some_id, "message only" } }
      check("engine-level methods", [[0, "s"], [1, "d"], [3, "w"], [2147483646, "u"]]) do
        capture_log do
          log_spam "s"
          log_debug "d"
          log_warn "w"
          log_unfiltered "u"
        end.map { |e| [e[1], e[2]] }
      end
      check("coloured lines end in the reset colour", ["red text"]) { info_lines { log_red "red text" } }

      $kex.instance_variable_set(:@notification_message, nil)
      first = info_lines { log_once :twice, "shown once" }
      note = $kex.instance_variable_get(:@notification_message)
      check("log_once shows the message", ["", "shown once", "", "[Message ID: [:twice]]", ""], first)
      check("log_once notifies", "Open the Tarnwick Console by pressing [`] [~] [\u00b2] [^] [\u00ba] or [\u00a7]. [Message ID: [:twice]].", note)
      check("log_once twice shows nothing more", []) { info_lines { log_once :twice, "shown once" } }

      # With --record on the command line, no notification.
      kex = $kex
      def kex.cli_arguments
        { record: nil }
      end
      kex.instance_variable_set(:@notification_message, nil)
      info_lines { log_once :recorded, "quiet" }
      check("no notification while recording", nil, kex.instance_variable_get(:@notification_message))
      kex.singleton_class.send(:remove_method, :cli_arguments)

      check("log_level :off drops the logger's lines", []) do
        $kex.log_level = :off
        lines = info_lines { log "dropped" }
        $kex.log_level = :on
        lines
      end
      check("join_lines", ["", "x", "y", "a\nb"]) do
        [KEX::Log.join_lines([]), KEX::Log.join_lines("x"), KEX::Log.join_lines(["y"]), KEX::Log.join_lines(["a", :b])]
      end
      check("XTERM_COLOR", [17, "\e[31;1m", true]) { [XTERM_COLOR.length, XTERM_COLOR[:bright_red], XTERM_COLOR.frozen?] }
      log "last line of the table"
    end
  end
end
