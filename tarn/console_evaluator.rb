# The command-line evaluation step of each engine pass: a file given with
# --eval runs before the first tick (and with --no-tick the engine quits
# once it has run); a file given with --test is loaded and the game's
# tests run, then the engine quits with status 0 only when every test
# passed. A missing file ends a headless run with status 1.
module KEX
  class Runtime
    def tick_cli_eval
      if @eval_path
        history = most_recent_reload_history @eval_path
        if history.nil?
          mark_ruby_file_for_reload @eval_path
        elsif __reload_completed__?(@eval_path) && quit_after_startup_eval?
          @eval_path = nil
          request_quit
        end
      end
      if @test_path
        if most_recent_reload_history(@test_path).nil?
          mark_ruby_file_for_reload @test_path
        elsif __reload_completed__?(@test_path)
          @test_path = nil
          $tests.start
          self.exit_status = $tests.all_passed? ? 0 : 1
          request_quit
        end
      elsif @cli_file_missing
        # A headless run whose file cannot be read does nothing: it must
        # not idle forever, nor pass.
        @cli_file_missing = false
        self.exit_status = 1
        request_quit
      end
      nil
    end

    # With --no-tick nothing ticks, so scheduled callbacks could never run:
    # the run ends once the file has been evaluated.
    def quit_after_startup_eval?
      return false unless cli_arguments.has_key?(:"no-tick") && cli_arguments.has_key?(:eval)
      return true if @no_tick || @scheduled_callbacks.empty?
      Kernel.tick_count > @scheduled_callbacks.keys.max + 1
    end

    # The path's latest event: a round that completes while the path is
    # only queued marks it completed before it has been loaded.
    def __reload_completed__? path
      entry = reload_history[path]
      entry && entry[:current][:event] == :reload_completed
    end
  end
end
