# The method tracer: trace!(object) wraps every method the object's class
# defines itself, recording each call, its arguments and its time; the
# text is appended to "logs/trace.txt" at the next trace! (each tick, when a
# game calls it at the top of tick) or at once when a traced call raises.
module KEX
  module Trace
    TRACE_FILE = "logs/trace.txt"
    TRACE_HINT = "Add trace!(SOMEOBJECT) to the top of ~tick~ and this file will be populated with invocation information.\n"

    IGNORED_METHODS = [
      :define_singleton_method, :raise_immediately, :instance_of?, :raise_with_caller, :initialize_copy,
      :class_defined?, :instance_variable_get, :format, :purge_class, :instance_variable_defined?,
      :metadata_object_id, :instance_variable_set, :__printstr__, :instance_variables, :is_a?, :p,
      :kind_of?, :==, :log_once, :protected_methods, :log_once_info, :private_methods, :open, :!=,
      :initialize, :object_id, :Hash, :methods, :tick, :!, :respond_to?, :yield_self, :send,
      :instance_eval, :then, :__method__, :__send__, :log_print, :dig, :itself, :log_info,
      :remove_instance_variable, :raise, :public_methods, :instance_exec, :gets, :local_variables, :tap,
      :__id__, :class, :singleton_class, :block_given?, :_inspect, :puts, :global_variables, :getc,
      :iterator?, :hash, :to_enum, :printf, :frozen?, :print, :original_puts, :srand, :freeze, :rand,
      :extend, :eql?, :equal?, :sprintf, :clone, :dup, :to_s, :primitive_determined?, :inspect,
      :primitive?, :help, :__object_methods__, :proc, :__custom_object_methods__, :Float, :enum_for,
      :__supports_ivars__?, :nil?, :fast_rand, :or, :and, :__caller_without_noise__,
      :__kex_ruby_string_contains_source_file_path__?, :__pretty_print_exception__,
      :__kex_ruby_source_files__, :String, :log, :Array, :putsc, :Integer, :===, :here,
      :raise_error_with_kind_of_okay_message, :better_instance_information, :lambda, :fail,
      :method_missing, :__case_eqq, :caller, :raise_method_missing_better_error, :require,
      :singleton_methods, :!~, :loop, :numeric_or_default, :`, :state, :inputs, :outputs, :args=,
      :grid, :kex, :tarn, :args, :passes, :grep_source, :grep_source_file, :f_or_default,
      :s_or_default, :i_or_default, :comment, :primitive_marker, :xrepl, :repl
    ].freeze

    @traced_classes = []

    class << self
      def trace! instance = nil
        $trace_history ||= []
        $trace_enabled = true
        $trace_call_depth ||= 0
        $trace_performance = Hash.new { |h, k| h[k] = { min: 100000, max: 0, avg: 0, sum: 0, count: 0 } }
        flush_trace
        instance ||= $top_level
        klass = instance.class
        return nil if traced_classes.include?(klass)
        methods = filter_methods_to_trace(klass.instance_methods(false))
        methods.each { |name| __wrap__ klass, name }
        klass.send(:attr_accessor, :__trace_call_depth__)
        mark_class_as_traced! klass
        nil
      end

      def traced_classes
        @traced_classes ||= []
      end

      def mark_class_as_traced! klass
        traced_classes << klass unless traced_classes.include?(klass)
      end

      def trace_method_name_for name
        :"__trace_original_#{name}__"
      end

      def filter_methods_to_trace names
        names.reject { |name| name.to_s.start_with?("__trace_") || IGNORED_METHODS.include?(name) }
      end

      def flush_trace force = false
        pending = $trace_puts || []
        $trace_puts = []
        puts "(Trace info flushed!)"
        $trace_puts = []
        return nil if pending.empty?
        text = pending.join.strip + "\n" + trace_times_string + "\n"
        text = "\n" + text if force
        __append__ text.strip + "\n"
        nil
      end

      def trace_times_string
        perf = $trace_performance || {}
        perf.keys.sort_by { |k| -perf[k][:avg] }.map do |key|
          e = perf[key]
          "#{key}: #{'%.2f' % e[:sum]}/#{e[:count]} #{e[:min]}ms min, #{'%.2f' % e[:avg]}ms avg, #{e[:max]}ms max"
        end.join("\n")
      end

      def untrace_classes!
        traced_classes.each do |klass|
          klass.instance_methods(false).each do |kept|
            text = kept.to_s
            next unless text.start_with?("__trace_original_") && text.end_with?("__")
            name = text[17..-3].to_sym
            klass.send(:alias_method, name, kept)
            klass.send(:remove_method, kept)
          end
          [:__trace_call_depth__, :__trace_call_depth__=].each do |m|
            klass.send(:remove_method, m) if klass.method_defined?(m)
          end
        end
        $last_method_traced = nil
        @traced_classes = []
        $trace_enabled = false
        kex = $kex
        if Kernel.__runtime_ready__? && !kex.production?
          begin
            kex.write_file_root TRACE_FILE, TRACE_HINT
          rescue Exception => e
            kex.log_warn "Resetting #{TRACE_FILE} failed: #{e.message}", "Engine"
          end
        end
        nil
      end

      def __append__ text
        return nil unless Kernel.__runtime_ready__?
        KEX::Log.append_rotating TRACE_FILE, text
      rescue Exception => e
        $kex.log_warn "Writing #{TRACE_FILE} failed: #{e.message}", "Engine"
        nil
      end

      def __wrap__ klass, name
        kept = trace_method_name_for(name)
        klass.send(:alias_method, kept, name)
        ($trace_puts ||= []) << "Tracing #{name} on #{klass}.\n"
        klass.send(:define_method, name) do |*args, &block|
          KEX::Trace.__call__ self, name, kept, args, block
        end
      end

      def __call__ receiver, name, kept, args, block
        depth = receiver.__trace_call_depth__ || 0
        indent = " " * (8 * depth)
        receiver.__trace_call_depth__ = depth + 1
        $trace_call_depth = depth + 1
        args_text = args.inspect[1..-2]
        ($trace_puts ||= []) << "\n  #{indent}#{name}(#{args_text})"
        $last_method_traced = kept
        ($trace_history ||= []) << [name, args_text]
        started = Time.now
        begin
          result = receiver.__send__(kept, *args, &block)
        rescue Exception => e
          now = [(receiver.__trace_call_depth__ || 1) - 1, 0].max
          receiver.__trace_call_depth__ = now
          $trace_puts << "\n #{indent} failed: #{name}"
          if now == 0
            $trace_puts << "\n#{indent}  #{e.class}: #{e.message}".split("\n").join("\n#{indent}  ")
            $trace_puts << "\n"
          end
          $trace_call_depth = 0
          flush_trace true
          raise e
        end
        elapsed = ((Time.now - started) * 1000.0).round(2)
        key = "#{receiver.class}##{name}"
        entry = $trace_performance[key]
        entry[:min] = elapsed if elapsed < entry[:min]
        entry[:max] = elapsed if elapsed > entry[:max]
        entry[:count] += 1
        entry[:sum] += elapsed
        entry[:avg] = entry[:sum] / entry[:count]
        now = [(receiver.__trace_call_depth__ || 1) - 1, 0].max
        receiver.__trace_call_depth__ = now
        $trace_call_depth = now
        mark = elapsed > 10 ? "!!! " : ""
        $trace_puts << "\n #{indent} #{mark}#{elapsed}ms success: #{name}"
        if now == 0
          $trace_puts << "\n"
          $trace_history = []
        end
        result
      end
    end
  end
end
