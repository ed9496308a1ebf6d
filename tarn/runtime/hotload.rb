# Hot reload: Ruby queues paths, native code loads them at the start of the
# next native tick and reports back with reload_complete.
module KEX
  class Runtime
    # stand-in for hot reload: the queue, its hand-off to native code, the
    # load history and the checks of one file work; polling the watched
    # files and the mailbox does not exist yet.
    module Hotload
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
        @new_methods = nil
      end

      def get_ruby_reload_list
        return [] if @reload_list.empty?
        @reload_list.each { |path| __record_reload_event__ path, :processing }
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
        main_rb_loaded!
      end

      def mark_ruby_file_for_reload path
        begin
          entry = __reload_history_entry__ path
          latest = entry[:history][-1]
          return nil if latest && latest[:global_at] + 60 > Kernel.global_tick_count
          __record_reload_event__ path, :reload_queued
          @reload_list << path
          @reload_list.uniq!
          nil
        rescue Exception => e
          raise e.class, "* EXCEPTION: ~Runtime#mark_ruby_file_for_reload~ failed for =#{path}=.\n#{e.message}"
        end
      end

      # stand-in for the poller of the watched files and the mailbox: nothing is polled yet
      def hotload_if_needed
        nil
      end

      def reload_if_needed path, force = false
        init_mtimes path
        times = @file_mtimes[path]
        times[:current] = ffi_file.mtime(path)
        return nil if !force && times[:current] == times[:last]
        on_load_succeeded path if reload_ruby_file(path)
        times[:last] = times[:current]
        nil
      end

      def reload_ruby_file path
        begin
          extension = path.to_s.downcase
          return false unless extension.end_with?(".rb") || extension.end_with?(".rbc")
          return true if @suppress_hotload
          backup_create path
          text = ffi_file.read(path) || ""
          return true if text.strip.empty?
          error = nil
          if extension.end_with?(".rb")
            result = ffi_mrb.parse(text)
            error = result unless result == "Syntax OK"
          end
          if error.nil?
            mark_ruby_file_for_reload path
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
          raise "** Failed to reload #{path}.\n#{error}\n\n"
        rescue Exception => e
          pretty_print_exception_and_export! e
          pause!
          show_console :exception
          false
        end
      end

      def hotload_on_write_file path
        @mailbox_if_needed = :force if path.to_s.include?("mailbox.rb")
        nil
      end

      def init_mtimes path
        return nil if @file_mtimes[path]
        time = ffi_file.mtime(path)
        @file_mtimes[path] = { current: time, last: time }
      end

      # stand-in: takes the times of the files seen so far as seen (the watched-file list does not exist yet)
      def reset_all_mtimes
        @file_mtimes.each do |path, times|
          times[:current] = ffi_file.mtime(path)
          times[:last] = times[:current]
        end
        nil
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
