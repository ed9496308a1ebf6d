# The console's side of the engine step: the evaluator that runs what is
# typed at the console's prompt, and the runtime's per-step console work
# (the console itself, the notification bar, and the command-line step:
# a file given with --eval runs before the first tick (and with --no-tick
# the engine quits once it has run); a file given with --test is loaded
# and the game's tests run, then the engine quits with status 0 only when
# every test passed. A missing file ends a headless run with status 1).
module KEX
  # The scope typed commands run in. Their local variables are kept from
  # one command to the next, and `_` holds the last result.
  module ConsoleEvaluator
    class << self
      def locals
        @locals ||= {}
      end

      def args
        $args
      end

      def kex
        $kex
      end

      def state
        $state
      end

      def wizards
        $wizards
      end

      def docs
        Kernel.docs
      end

      def docs_search words = nil, &block
        Kernel.docs_search words, &block
      end

      def search words = nil, &block
        Kernel.docs_search words, &block
      end

      def export_docs! options = {}
        Kernel.export_docs! options
      end

      # Runs the code here (instance_eval of a text shares this method's
      # scope, so its own names start with __console and are not kept).
      # Everything the text adds before the code stands on the code's first
      # line, so the code's lines keep the numbers they were typed with; a
      # code that does not parse is reported from its own lines, not from
      # the lines that close it here.
      def evaluate __console_code__
        __console_head__ = __console_prelude__
        __console_check_syntax__ __console_head__, __console_code__.to_s
        instance_eval __console_text__(__console_code__, __console_head__)
      end

      # With the locals known (they decide how "x /2" reads); the report of
      # the code alone, when it fails too, has the columns as typed.
      def __console_check_syntax__ head, code
        parser = $kex.ffi_mrb
        report = parser.parse(head + code)
        return nil if report == "Syntax OK"
        alone = parser.parse(code)
        report = alone unless alone == "Syntax OK"
        raise SyntaxError, "(eval) #{report.strip}"
      end

      # The locals typed before, and the two kept names, as one line
      # without its end.
      def __console_prelude__
        text = ""
        locals.keys.each do |name|
          # Only names that are local variable names become assignments.
          next unless name.is_a?(Symbol) && __local_name__?(name.to_s)
          text << "#{name} = KEX::ConsoleEvaluator.locals[#{name.inspect}]; "
        end
        text << "KEX::ConsoleEvaluator.locals[:args] = $args unless KEX::ConsoleEvaluator.locals.key?(:args); "
        text << "KEX::ConsoleEvaluator.locals[:kex] = $kex unless KEX::ConsoleEvaluator.locals.key?(:kex); "
        text
      end

      def __console_text__ code, prelude = __console_prelude__
        text = prelude.dup
        text << "begin; _ = begin; "
        text << code.to_s << "\n"
        text << "end\n"
        text << "ensure\n"
        text << "local_variables.each do |__console_name__|\n"
        text << "  next if __console_name__.to_s.start_with?(\"__console\")\n"
        text << "  KEX::ConsoleEvaluator.locals[__console_name__] = eval(__console_name__.to_s)\n"
        text << "end\n"
        text << "end\n"
        text
      end

      def __local_name__? text
        return false if text.empty? || text.start_with?("__console")
        first = text.bytes[0]
        return false unless (first >= 97 && first <= 122) || first == 95
        text.bytes.all? { |b| (b >= 97 && b <= 122) || (b >= 65 && b <= 90) || (b >= 48 && b <= 57) || b == 95 }
      end
    end
  end

  class Runtime
    NOTIFICATION_FADE_TICKS = 15

    # The console's engine step; a tick that takes a screenshot leaves the
    # console out of the picture.
    def tick_console
      return nil if take_screenshot
      console.tick args
    end

    # The bar along the bottom of the canvas that shows the message of
    # notify! (fading in and out over 15 ticks each) while the console is
    # closed.
    def tick_notification
      return nil if @notification_message.nil?
      if console.visible?
        __drop_notification__
        return nil
      end
      at = @global_notification_at || Kernel.global_tick_count
      duration = (@notification_duration || 300).to_i
      now = Kernel.global_tick_count
      if now - at >= duration
        __drop_notification__
        return nil
      end
      message = @notification_message
      return nil if message.strip.empty?
      rise = KEX::Easing.ease_extended at, now, at + NOTIFICATION_FADE_TICKS, 0, 1, :identity
      fade = at + duration - NOTIFICATION_FADE_TICKS
      fall = KEX::Easing.ease_extended fade, now, fade + NOTIFICATION_FADE_TICKS, 1, 0, :flip
      alpha = (255 * [rise, fall].min).to_i
      grid = args.grid
      out = args.outputs.reserved
      out << { x: grid.left, y: grid.bottom, w: grid.w, h: 40, r: 0, g: 0, b: 0, a: alpha, primitive_marker: :solid }
      out << { x: grid.left + 60, y: grid.bottom + 30, text: message, r: 255, g: 255, b: 255, a: alpha }
      out << { x: grid.left + 10, y: grid.bottom, w: 40, h: 40, path: console.logo, a: alpha }
      nil
    end

    def __drop_notification__
      @notification_message = nil
      @global_notification_at = nil
      @notification_duration = nil
      nil
    end

    def tick_cli_eval
      if @eval_path
        history = most_recent_reload_history @eval_path
        if history.nil?
          problem = __eval_syntax_error__ @eval_path
          if problem
            # Nothing of it can run: told now, and a --no-tick run ends.
            path = @eval_path
            @eval_path = nil
            __eval_file_failed__ path, problem
            request_quit if cli_arguments.has_key?(:"no-tick")
          else
            mark_ruby_file_for_reload @eval_path
          end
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
          # An earlier failure (the game's load, an --eval file) stands.
          self.exit_status = 1 unless $tests.all_passed?
          self.exit_status ||= 0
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

    # The SyntaxError of an --eval file that does not parse, else nil (a
    # compiled .rbc file is not checked, as require does not check one).
    def __eval_syntax_error__ path
      return nil if path.to_s.end_with?(".rbc")
      report = ffi_mrb.parse(ffi_file.read(path).to_s)
      report == "Syntax OK" ? nil : SyntaxError.new(report.strip)
    end

    # The --eval file raised (or does not parse): reported as its own
    # failure, not as the game's, and a --no-tick run, which a build or
    # export script makes, exits with status 1. Otherwise the game goes on
    # paused with the report shown, as after any failed load.
    def __eval_file_failed__ path, exception
      no_tick = cli_arguments.has_key?(:"no-tick")
      self.exit_status = 1 if no_tick
      begin
        written = pretty_print_exception_and_export! exception, __eval_failure_text__(path, exception, no_tick)
        log_info "Game state and exception will be written to #{export_path} and #{EXCEPTION_FILE}." if written
      rescue Exception => e
        log_error "Reporting the failure of #{path} failed: #{e.message}", "Engine"
      end
      pause!
      nil
    end

    def __eval_failure_text__ path, exception, no_tick
      syntax = exception.is_a?(SyntaxError)
      text = "* ERROR IN EVALUATED FILE: #{path}\n"
      text << if syntax
                "The file given with ~--eval~ does not parse, so none of it ran.\n"
              else
                "The file given with ~--eval~ raised an exception; what follows the failing line did not run.\n"
              end
      text << "#{exception.class.name}: #{exception.message}\n"
      others = reload_history_pending.map { |entry| entry[0] } - [path]
      if !syntax && exception.message.to_s.include?("uninitialized constant") && !others.empty?
        text << "** NOTE: ~require~ loads a file at the start of the next tick, so what a file required by\n" \
                "=#{path}= defines does not exist yet while it runs.\n"
      end
      text << "The run ends with exit status 1.\n" if no_tick
      backtrace = exception.__backtrace_to_org__
      text << backtrace << "\n" unless backtrace.empty?
      text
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
