# Hot reload: Ruby queues paths, native code loads them at the start of the
# next native tick and reports back with reload_complete. A poller watches
# the engine's sources (in engine-development setups), the core files and
# the required files once a second; "app/mailbox.rb" is a drop box whose
# content runs once.
module KEX
  class Runtime
    module Hotload
      ENGINE_FILES = [
        "tarn/docs.rb", "tarn/help.rb", "tarn/kernel_docs.rb", "tarn/kernel.rb", "tarn/easing.rb",
        "tarn/top_level.rb", "tarn/log.rb", "tarn/geometry.rb", "tarn/attr_kex.rb", "tarn/attr_sprite.rb",
        "tarn/object.rb", "tarn/object_matrix.rb", "tarn/class.rb", "tarn/string.rb", "tarn/entity.rb",
        "tarn/strict_entity.rb", "tarn/open_entity.rb", "tarn/serialize.rb", "tarn/primitive.rb",
        "tarn/nil_class_false_class.rb", "tarn/symbol.rb", "tarn/numeric_deprecated.rb", "tarn/numeric.rb",
        "tarn/hash_deprecated.rb", "tarn/hash.rb", "tarn/outputs_deprecated.rb", "tarn/array_docs.rb",
        "tarn/array.rb", "tarn/outputs.rb", "tarn/inputs.rb", "tarn/mouse_docs.rb", "tarn/recording.rb",
        "tarn/grid.rb", "tarn/layout.rb", "tarn/args_deprecated.rb", "tarn/fn.rb", "tarn/args.rb",
        "tarn/args_docs.rb", "tarn/console_prompt.rb", "tarn/console_menu.rb", "tarn/console_evaluator.rb",
        "tarn/console.rb", "tarn/assert.rb", "tarn/tests.rb", "tarn/controller_config.rb",
        "tarn/runtime/draw.rb", "tarn/runtime/deprecated.rb", "tarn/runtime/framerate.rb",
        "tarn/runtime/c_bridge.rb", "tarn/runtime/hotload.rb", "tarn/runtime/backup.rb",
        "tarn/runtime/async_require.rb", "tarn/runtime/autocomplete.rb", "tarn/runtime/texture_atlas.rb",
        "tarn/api.rb", "tarn/runtime.rb", "tarn/runtime_docs.rb", "tarn/trace.rb", "tarn/readme_docs.rb",
        "tarn/hotload_client.rb", "tarn/wizards.rb", "tarn/ios_wizard.rb", "tarn/itch_wizard.rb",
        "tarn/runtime/benchmark.rb"
      ]

      CORE_FILES = ["repl.rb", "app/main.rb", "app/repl.rb", "app/tests.rb", "app/test.rb", "app/stdin.rb"]

      MAILBOX = "app/mailbox.rb"

      # Modification times have whole-second resolution: while the clock is
      # still within a file's modification second (and a second after, for
      # coarse file-system clocks), another save can keep the time and size
      # unchanged. For such recent files the content seen is kept and
      # compared instead.
      RACY_SECONDS = 2

      def hotload_init
        @reload_list ||= []
        @reload_list_history ||= {}
        @is_reloading = false
        @exception_occured = false
        @main_rb_load_exception = nil
        @reload_debounce = 0
        @file_mtimes ||= {}
        @hotload_if_needed = 0
        @mailbox_if_needed = 0
        @suppress_mailbox = true
        @required_files ||= []
        @files_reloaded ||= []
        @reloaded_files ||= []
        @new_methods = nil
      end

      # Native code takes the paths off the front of the returned Array and
      # loads each; a path appended meanwhile is loaded in the same round.
      def get_ruby_reload_list
        return [] if @reload_list.empty?
        @reload_list.each { |path| __record_reload_event__ path, :processing }
        # The code about to load may raise what the old code raised: that is
        # news, told in full once.
        __end_repeated_exceptions__
        @exception_occured = false
        @is_reloading = true
        @reload_list
      end

      def reload_complete
        return nil unless @is_reloading
        @is_reloading = false
        unless @exception_occured
          unpause!
          reason = console.show_reason
          hide_console if reason == :exception || reason == :exception_on_load
        end
        @reload_list_history.each do |path, entry|
          event = entry[:current][:event]
          __record_reload_event__ path, :reload_completed if event == :processing || event == :reload_queued
        end
        $layout.reset if $layout
        reset_framerate_calculation
        __forget_undrawable_reports__
        main_rb_loaded!
      end

      # Called by native code when a queued file raised at its top level (or
      # could not be compiled at all). Before the game is ready the error is
      # kept and raised at the first game tick, like a syntax error of the
      # first load; afterwards it is reported like a tick exception, which
      # keeps the game paused when the round completes.
      def __load_exception__ path, exception
        # The file given with --eval is no file of the game's: its failure
        # is its own, whatever the game's load status.
        return __eval_file_failed__(path.to_s, exception) if @eval_path && path.to_s == @eval_path
        begin
          if @load_status == :tarnwick_started || @load_status == :main_rb_first_time_load
            @main_rb_load_exception ||= { file: path.to_s, error: __load_exception_text__(exception) }
            return nil
          end
          path_written = export_path
          written = pretty_print_exception_and_export! exception
          log_info "Game state and exception will be written to #{path_written} and #{EXCEPTION_FILE}." if written
          pause!
        rescue Exception => e
          # Reporting must never fail the load round; the pause is what counts.
          pause!
          log_error "Reporting the exception raised by #{path} failed: #{e.message}", "Engine"
        end
        nil
      end

      def __load_exception_text__ exception
        text = "#{exception.class.name}: #{exception.message}"
        trace = exception.backtrace
        text += "\n" + trace.join("\n") if trace.is_a?(Array) && !trace.empty?
        text
      end

      # Returns true when the path was queued, nil when it was loaded too
      # recently (the caller tries again later).
      def mark_ruby_file_for_reload path
        begin
          entry = __reload_history_entry__ path
          latest = entry[:history][-1]
          return nil if latest && latest[:global_at] + 60 > Kernel.global_tick_count
          __record_reload_event__ path, :reload_queued
          @reload_list << path
          @reload_list.uniq!
          true
        rescue Exception => e
          raise e.class, "* EXCEPTION: ~Runtime#mark_ruby_file_for_reload~ failed for =#{path}=.\n#{e.message}"
        end
      end

      def files_to_reload
        files = []
        files.concat ENGINE_FILES unless @rcb_release_mode
        files.concat core_files_to_reload
        files.concat @required_files
        files.uniq
      end

      def core_files_to_reload
        CORE_FILES
      end

      def mailbox_timeout
        @suppress_mailbox ? 60 : 3
      end

      # Runs on every native tick once the game is ready. A game paused
      # before its first tick (a failing boot, a failed load right after a
      # reset) is polled too, so that fixing the code resumes it.
      def hotload_if_needed
        # A production build reloads only what the remote hot-load client
        # writes into it.
        return nil if @production && !@remote_hotload_enabled
        return nil if @load_status != :ready
        return nil if Kernel.tick_count < 0 && !@paused
        @hotload_if_needed += 1
        if @hotload_if_needed >= 60
          @hotload_if_needed = 0
          files_to_reload.each { |path| reload_if_needed path }
        end
        check_mailbox
        nil
      end

      def check_mailbox
        if @mailbox_if_needed == :force
          reload_if_needed MAILBOX, true
          @mailbox_if_needed = 1
        else
          @mailbox_if_needed = @mailbox_if_needed.to_i + 1
          if @mailbox_if_needed % mailbox_timeout == 0
            @mailbox_if_needed = 1
            # Emptying the mailbox forces the next check; that stays.
            reload_if_needed MAILBOX
          end
        end
        nil
      end

      # A file counts as changed when its modification time or size differs
      # from the ones last seen, or, while recent, its content does. What was
      # read counts as seen only once it has been handled: a reload that was
      # put off (the file was loaded too recently) is tried again at the
      # next check.
      def reload_if_needed path, force = false
        init_mtimes path
        times = @file_mtimes[path]
        __stat_into_current__ path, times
        now = Time.now.to_i
        racy = __racy_time__? times[:current], now
        text = racy ? __read_text__(path) : nil
        changed = times[:current] != times[:last] || times[:current_size] != times[:last_size]
        if !changed && times[:seen_text]
          text ||= __read_text__(path)
          changed = text != times[:seen_text]
          times[:seen_text] = nil if !changed && !racy
        end
        return nil if !force && !changed
        result = reload_ruby_file path
        on_load_succeeded path if result
        unless result.nil?
          times[:last] = times[:current]
          times[:last_size] = times[:current_size]
          times[:seen_text] = racy ? text : nil
        end
        nil
      end

      # Returns true when handled (queued, run from the mailbox, or nothing
      # to do), a Hash for a syntax error during the first load, false when
      # it failed (reported), and nil when it was loaded too recently to be
      # queued again now.
      def reload_ruby_file path
        begin
          extension = path.to_s.downcase
          return false unless extension.end_with?(".rb") || extension.end_with?(".rbc")
          return true if @suppress_hotload
          __backup_before_reload__ path
          text = ffi_file.read(path) || ""
          return true if text.strip.empty?
          error = nil
          if extension.end_with?(".rb")
            result = ffi_mrb.parse(text)
            error = result unless result == "Syntax OK"
          end
          if error.nil?
            return __process_mailbox__(path) if path.to_s.include?("mailbox.rb")
            return nil unless mark_ruby_file_for_reload(path)
            log_debug "Marked #{path} for reload. (#{Kernel.global_tick_count})", "Engine"
            notify_subdued!
            return true
          end
          if @load_status == :tarnwick_started || @load_status == :main_rb_first_time_load
            # Native code reports the parse errors; the game sees them at
            # its first tick.
            mark_ruby_file_for_reload path
            @main_rb_load_exception = { file: path, error: error }
            return @main_rb_load_exception
          end
          # A file that does not parse is not loaded: this is the round
          # that ends the runs of repeats, since what the new text raises is
          # news even when the old one raised it. (A file that parses ends
          # them when native code takes it, once per round.)
          __end_repeated_exceptions__
          raise "** Failed to reload #{path}.\n#{error}\n\n"
        rescue Exception => e
          pretty_print_exception_and_export! e
          pause!
          show_console :exception
          false
        end
      end

      # A backup that cannot be written (a read-only installation, "tmp"
      # being a file) must not keep the game from loading: it is logged and
      # the load goes on.
      def __backup_before_reload__ path
        backup_create path
      rescue Exception => e
        log_warn "The source backup of #{path} could not be written; loading the file all the same.\n#{e.message}",
                 "Engine"
      end

      # The drop box: its content moves to a processed copy, which is
      # loaded. The copy is written before the mailbox is emptied, so a
      # failed write leaves the dropped code where it was.
      def __process_mailbox__ path
        text = (ffi_file.read(path) || "").strip
        return true if text.empty?
        path = path.to_s
        at = path.index("mailbox.rb")
        copy = path[0, at] + "mailbox-processed/mailbox-#{Kernel.global_tick_count}.rb" + path[(at + 10)..-1]
        write_file copy, text
        write_file path, ""
        reload_if_needed copy, true
        true
      end

      def hotload_on_write_file path
        @mailbox_if_needed = :force if path.to_s.include?("mailbox.rb")
        nil
      end

      def init_mtimes path
        return nil if @file_mtimes[path]
        times = {}
        __stat_into_current__ path, times
        __take_as_seen__ path, times
        @file_mtimes[path] = times
      end

      # Takes every watched file as it is now as seen.
      def reset_all_mtimes
        (@file_mtimes.keys + files_to_reload + [MAILBOX]).uniq.each do |path|
          times = (@file_mtimes[path] ||= {})
          __stat_into_current__ path, times
          __take_as_seen__ path, times
        end
        nil
      end

      def __stat_into_current__ path, times
        stat = begin
          ffi_file.stat path.to_s
        rescue Exception
          nil
        end
        if stat
          times[:current] = stat[:mod_time]
          times[:current_size] = stat[:file_size]
        else
          times[:current] = nil
          times[:current_size] = nil
        end
        times
      end

      def __take_as_seen__ path, times
        times[:last] = times[:current]
        times[:last_size] = times[:current_size]
        times[:seen_text] = __racy_time__?(times[:current], Time.now.to_i) ? __read_text__(path) : nil
        times
      end

      def __racy_time__? mtime, now
        mtime.is_a?(Integer) && now < mtime + RACY_SECONDS
      end

      def __read_text__ path
        begin
          ffi_file.read(path.to_s) || ""
        rescue Exception
          ""
        end
      end

      def on_load_succeeded path
        @files_reloaded << path
        @reloaded_files << path
        KEX::Trace.untrace_classes!
        nil
      end

      def on_file_reloaded path
        nil
      end

      def main_rb_loaded!
        names = important_instance_methods
        if @new_methods.nil?
          @new_methods = names
        else
          added = names - @new_methods
          unless added.empty?
            log_info "* INFO: New methods discovered.\n" + added.map { |name| "** " + name.inspect }.join("\n") + "\n"
            @new_methods = names
          end
        end
        process_load_status
        __report_missing_tick__
      end

      def important_instance_methods
        names = Object.instance_methods
        names += $game.class.instance_methods if $game
        names
      end

      def reload_history
        @reload_list_history
      end

      def reload_history_pending
        @reload_list_history.to_a.reject { |_path, entry| entry[:current][:event] == :reload_completed }
      end

      def most_recent_reload_history path
        entry = @reload_list_history[path]
        entry ? entry[:history][-1] : nil
      end

      def pending_reload?
        @reload_list_history.any? do |_path, entry|
          event = entry[:current][:event]
          event == :reload_queued || event == :processing
        end
      end

      def main_rb_reload_completed?
        ["app/main.rb", "app/main.rbc"].any? do |path|
          entry = @reload_list_history[path]
          entry && entry[:history].any? { |event| event[:event] == :reload_completed }
        end
      end

      def __reload_history_entry__ path
        @reload_list_history[path] ||= { current: {}, history: [] }
      end

      def __record_reload_event__ path, event
        entry = __reload_history_entry__ path
        record = { path: path, global_at: Kernel.global_tick_count, event: event }
        entry[:current] = record
        entry[:history] << record.dup
        record
      end
    end
  end
end
