# Ruby-side logging of every object. Messages go to "logs/log.txt" (not in
# production) and, through the runtime, to the engine log, which the
# console shows.

XTERM_COLOR = {
  black: "\e[30m",
  red: "\e[31m",
  green: "\e[32m",
  yellow: "\e[33m",
  blue: "\e[34m",
  magenta: "\e[35m",
  cyan: "\e[36m",
  white: "\e[37m",
  bright_black: "\e[30;1m",
  bright_red: "\e[31;1m",
  bright_green: "\e[32;1m",
  bright_yellow: "\e[33;1m",
  bright_blue: "\e[34;1m",
  bright_magenta: "\e[35;1m",
  bright_cyan: "\e[36;1m",
  bright_white: "\e[37;1m",
  reset: "\e[0m"
}.freeze

module KEX
  module Log
    LOG_FILE = "logs/log.txt"
    # The keys that open the console, as the once-only notification names them.
    CONSOLE_KEYS_TEXT = "[`] [~] [\u00b2] [^] [\u00ba] or [\u00a7]"

    @asterisk_count = 1

    class << self
      def puts *args
        if args.length == 2
          write_to_log_and_puts args[1]
        else
          write_to_log_and_puts(*args)
        end
      end

      def print *args
        write_to_log_and_print(*args)
      end

      def write_to_log_and_puts *args
        kex = __runtime__
        return __early_puts__(args) unless kex
        return nil if kex.production?
        append_log_file args.join("\n") + "\n"
        args.each { |arg| kex.log arg, KEX::Log }
        nil
      end

      def write_to_log_and_print *args
        kex = __runtime__
        return __early_puts__(args) unless kex
        return nil if kex.production?
        append_log_file args.join("\n")
        Kernel.print(*args)
        nil
      end

      def puts_important *args
        kex = __runtime__
        return __early_puts__(args) unless kex
        return nil if kex.production?
        append_log_file args.join("\n")
        kex.notify! "Important notification occurred."
        args.each { |arg| kex.log arg, KEX::Log }
        nil
      end

      def puts_info *args
        puts outline("INFO", args)
      end

      def puts_error *args
        puts outline("ERROR", args)
      end

      def puts_once *ids, message
        id = ids.to_s
        return nil if __shown__?(id)
        kex = __runtime__
        cli = kex && kex.respond_to?(:cli_arguments) ? kex.cli_arguments : {}
        unless cli.key?(:replay) || cli.key?(:record)
          kex.notify! "Open the Tarnwick Console by pressing #{CONSOLE_KEYS_TEXT}. [Message ID: #{id}]." if kex
        end
        write_to_log_and_puts ""
        write_to_log_and_puts message.to_s.strip
        write_to_log_and_puts ""
        write_to_log_and_puts "[Message ID: #{id}]"
        write_to_log_and_puts ""
        nil
      end

      def puts_once_info *ids, message
        return nil if __shown__?(ids.to_s)
        log_info message
      end

      def reset
        @once = {}
      end

      def headline text, &block
        body = join_lines(block ? block.call : "")
        indented = body.split("\n").map { |line| line.empty? ? line : "  " + line }.join("\n")
        "* " + text.to_s + "\n" + indented
      end

      def dynamic_block &block
        "#+BEGIN:\n" + join_lines(block ? block.call : "") + "\n#+END:\n\n"
      end

      def join_lines value
        return "" if value.nil?
        return value if value.is_a?(String)
        if value.is_a?(Array)
          return "" if value.empty?
          return value[0].to_s if value.length == 1
          return value.map(&:to_s).join("\n")
        end
        value.to_s
      end

      # The outline form of an info or error message and its details.
      def outline word, args
        message = args[0]
        rest = args[1..-1] || []
        rest_text = join_lines(rest)
        if !__multi_line__?(message.to_s) && __multi_line__?(rest_text)
          headline("#{word}: #{message}") { dynamic_block { rest } }
        elsif __multi_line__?(message.to_s)
          headline("#{word}: ") { dynamic_block { message } }
        else
          ("* #{word}: #{message} " + (rest.empty? ? "" : rest.inspect)).strip
        end
      end

      # Appends to a log file under the base directory, moving it aside to
      # "<name>.1" once it grows past the cvar log.ruby_file_max_bytes.
      def append_rotating path, text
        kex = __runtime__
        return nil unless kex
        @written ||= {}
        limit = __max_bytes__
        if @written[path].nil? || @written[path] >= limit
          kex.ffi_file.rotate_root path, limit
          @written[path] = __size_of__(kex, path)
        end
        written = Kernel.__append_log_copy__(path, text)
        @written[path] += written if written
        nil
      end

      def append_log_file text
        append_rotating LOG_FILE, text
      end

      def __runtime__
        Kernel.__runtime_ready__? ? $kex : nil
      end

      def __shown__? id
        @once ||= {}
        return true if @once[id]
        @once[id] = true
        false
      end

      def __multi_line__? text
        text.chomp.include?("\n")
      end

      def __max_bytes__
        value = $kex.ffi_misc.cvar_get("log.ruby_file_max_bytes") rescue nil
        value.is_a?(Integer) && value > 0 ? value : 10 * 1024 * 1024
      end

      # The size of a file under the base directory (the write directory
      # and the search path may differ, so it is asked natively).
      def __size_of__ kex, path
        size = kex.ffi_file.size_root(path)
        size.is_a?(Integer) ? size : 0
      end

      # Before the runtime exists (during start-up) there is no log file.
      def __early_puts__ args
        args.each { |arg| Kernel.original_puts arg }
        nil
      end
    end
  end
end

class Object
  def log *args
    KEX::Log.puts(*args)
  end

  def log_print *args
    KEX::Log.print(*args)
  end

  def log_important *args
    KEX::Log.puts_important(*args)
  end

  def log_info *args
    KEX::Log.puts_info(*args)
  end

  def log_error *args
    KEX::Log.puts_error(*args)
  end

  def log_spam message, subsystem = nil
    __kex_log__ subsystem, 0, message
  end

  def log_debug message, subsystem = nil
    __kex_log__ subsystem, 1, message
  end

  def log_warn message, subsystem = nil
    __kex_log__ subsystem, 3, message
  end

  def log_unfiltered message, subsystem = nil
    __kex_log__ subsystem, 2147483646, message
  end

  def log_once *ids, message
    KEX::Log.puts_once(*ids, message)
  end

  def log_once_info *ids, message
    KEX::Log.puts_once_info(*ids, message)
  end

  def log_with_color color, *args
    log_print color
    log(*args)
  ensure
    log_reset_color
  end

  def log_reset_color
    log_print XTERM_COLOR[:reset]
  end

  [:black, :red, :green, :yellow, :blue, :magenta, :cyan, :white,
   :bright_black, :bright_red, :bright_green, :bright_yellow,
   :bright_blue, :bright_magenta, :bright_cyan, :bright_white].each do |color|
    define_method "log_#{color}" do |*args|
      log_with_color XTERM_COLOR[color], *args
    end
  end

  def __kex_log__ subsystem, level, message
    if Kernel.__runtime_ready__? && $kex.respond_to?(:__log__)
      $kex.__log__ subsystem, level, message
    else
      Kernel.original_puts message.to_s
    end
    nil
  end
end
