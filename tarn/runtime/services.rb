# The game-facing services of the runtime ($kex, args.kex): files, shell
# commands, cursor and window, notifications, the command line,
# directories, platform checks, logging and a few helpers.
KEX_VERSION = "4.5" unless Object.const_defined?(:KEX_VERSION)

module KEX
  class Runtime
    LOG_LEVEL_SPAM = 0
    LOG_LEVEL_DEBUG = 1
    LOG_LEVEL_INFO = 2
    LOG_LEVEL_WARN = 3
    LOG_LEVEL_ERROR = 4
    LOG_LEVEL_UNFILTERED = 2147483646

    # Files (relative to the game directory; "root" ones to the base directory).

    # durable: the call returns only once the file is on disk (for saves that
    # must survive a power loss; it costs milliseconds). Every write is
    # atomic either way: a killed process never leaves a half-written file.
    def write_file path, text, durable = false
      begin
        raise "The file could not be written." unless ffi_file.write(path, text, durable)
      rescue Exception => e
        raise e.class, __file_error_text__("write_file", path, e)
      end
      hotload_on_write_file path
      true
    end

    # The root variants and deleting let exceptions pass as they are (a
    # refused path says why itself).
    def write_file_root path, text
      raise "~$kex.write_file_root~ for #{path} failed: the file could not be written." unless ffi_file.write_root(path, text)
      hotload_on_write_file path
      true
    end

    def append_file path, text
      begin
        raise "The file could not be appended to." unless ffi_file.append(path, text)
      rescue Exception => e
        raise e.class, __file_error_text__("append_file", path, e)
      end
      hotload_on_write_file path
      true
    end

    def append_file_root path, text
      raise "~$kex.append_file_root~ for #{path} failed: the file could not be appended to." unless ffi_file.append_root(path, text)
      hotload_on_write_file path
      true
    end

    # nil for a file that cannot be read. A path the writers refuse (absolute,
    # a ".." element, a backslash, a NUL) names no file of the game's: nil
    # too, as for a pipe, a socket or a device, with the reason in the log.
    # A path that is no String raises.
    def read_file path
      @read_file_refusal = __read_path_refusal__(path)
      if @read_file_refusal
        text = nil
      else
        text = ffi_file.read path
        @read_file_refusal = text.nil? ? ffi_file.last_read_error : nil
      end
      __log_refused_read__ "read_file", path, @read_file_refusal, nil if @read_file_refusal
      text
    rescue Exception => e
      raise e.class, __file_error_text__("read_file", path, e)
    end

    # Why the last read_file gave nil when the file is there (or the path
    # names none); nil after a success or for a missing file.
    def __read_file_refusal__
      @read_file_refusal
    end

    # Listing and deleting name the same directory as writing and reading,
    # in every layout (the game inside or outside the installation
    # directory, the installation directory being the game, production's
    # preference directory in front of the shipped game). The empty path
    # is the game's folder itself.
    def list_files path
      __checked_read__("list_files", path, [], true) { ffi_file.list_game path }
    end

    def stat_file path
      __checked_read__("stat_file", path, nil, true) { ffi_file.stat path }
    end

    # The game's reads by path: a path the writers would refuse gives the
    # answer for a missing file, the reason logged; otherwise the block's
    # value. The virtual file system would take "/etc/passwd" for the
    # game's own etc/passwd. folder: the empty path (the game's folder) is
    # fine. A path that is no String raises TypeError.
    def __checked_read__ name, path, answer, folder = false
      refusal = __read_path_refusal__(path, folder)
      return yield unless refusal
      __log_refused_read__ name, path, refusal, answer
      answer
    end

    def __read_path_refusal__ path, folder = false
      return nil if folder && path == ""
      ffi_file.path_refusal path
    end

    # Once for each service and path, for at most 30 paths a run, as the
    # engine's other repeated refusals: a game that asks every tick does
    # not fill the log.
    def __log_refused_read__ name, path, reason, answer
      @refused_reads_logged ||= {}
      key = "#{name} #{path}"
      return if @refused_reads_logged.key?(key) || @refused_reads_logged.size >= 30
      @refused_reads_logged[key] = true
      log_warn "~$kex.#{name}~ gives #{answer.inspect}: #{reason}", "Engine"
      log_warn "(Too many logs entries like this, not logging it again.)", "Engine" if @refused_reads_logged.size == 30
    end

    def delete_file path
      ffi_file.delete_game path.to_s
      nil
    end

    def delete_file_if_exist path
      ffi_file.delete_game path.to_s, true
      nil
    end

    def delete_file_if_exist? path
      delete_file_if_exist path
      true
    end

    def __file_error_text__ name, path, exception
      "* ERROR:\n~$kex.#{name}~ for #{KEX::Runtime.path_text path} failed.\n#{exception.message}\n"
    end

    # A path as messages show it: a NUL it holds written \0 (printed as it
    # is, it would cut the path short), anything but a String as inspect
    # shows it.
    def self.path_text path
      return path.inspect unless path.is_a?(String)
      path.include?("\0") ? path.gsub("\0") { "\\0" } : path
    end

    # Shell commands.

    # Quotes text as one word for /bin/sh: the text goes between single
    # quotes and every single quote in it becomes '\''. Every value that
    # reaches a command line from outside the engine goes through here.
    def self.shell_quote text
      "'" + text.to_s.gsub("'") { "'\\''" } + "'"
    end

    def shell_quote text
      KEX::Runtime.shell_quote text
    end

    # Runs the command through /bin/sh and returns its standard output.
    # The child reads from /dev/null, so a command waiting for input never
    # blocks the simulation; the engine's own files and sockets are closed
    # in every child at exec (set up natively at start-up).
    def exec command
      `exec </dev/null
#{command}`
    end

    def system command
      puts exec(command)
      nil
    end

    # Cursor and window: native code is told only about changes.

    def show_cursor
      return nil if @cursor_shown
      @cursor_shown = true
      ffi_draw.toggle_cursor true
      nil
    end

    def hide_cursor
      return nil unless @cursor_shown
      @cursor_shown = false
      ffi_draw.toggle_cursor false
      nil
    end

    def cursor_shown?
      @cursor_shown
    end

    def set_system_cursor name
      ffi_draw.set_system_cursor name.to_s
    end

    def set_cursor path, hot_x = 0, hot_y = 0
      ffi_draw.set_cursor path, hot_x, hot_y
    end

    def set_mouse_grab value
      return nil if value == @mouse_grab
      @mouse_grab = value
      mode = if value == true
               1
             elsif value == false || value.nil?
               0
             else
               value.to_i
             end
      ffi_draw.set_mouse_grab mode
    end

    def set_window_fullscreen value = true
      return nil if value == @window_fullscreen
      @window_fullscreen = value
      ffi_draw.toggle_fullscreen value
    end

    def window_fullscreen?
      @window_fullscreen
    end

    # The URL is opened by the system's handler from the render thread.
    def openurl url
      ffi_draw.openurl url.to_s
    end

    # Opens a file, folder or application with the platform's opener (the
    # tool table's :open). The opener may be the file browser itself, so it
    # runs detached and is not waited for; false when it is not installed.
    def open_with_system path
      opener = KEX::ToolPaths.path(:open)
      if exec("command -v #{shell_quote opener}").strip.empty?
        log_warn "Can't open #{path}: the opener #{opener} is not installed (set the cvar #{KEX::ToolPaths.cvar_name(:open)})."
        return false
      end
      verb = @platform == "Windows" ? " ii" : ""
      exec "(#{shell_quote opener}#{verb} #{shell_quote path} >/dev/null 2>&1 &)"
      true
    end

    def reset_sprite path
      ffi_draw.unload_sprite path
    end

    # Notifications (never shown in a production build).

    def notify! message, duration = 300
      return nil if @production
      message = message.to_s
      return nil if message == @notification_message
      __notify__ message, duration
    end

    def notify message, duration = 300
      notify! message, duration
    end

    def notify_subdued!
      notify! "", 60
    end

    def notify_extended! options = {}
      message = (options[:message] || "").to_s
      duration = options[:duration] || 300
      env = options[:env] || :dev
      return nil if @production && env != :prod
      return nil if !options[:overwrite] && message == @notification_message
      __notify__ message, duration
    end

    def __notify__ message, duration
      @global_notification_at = Kernel.global_tick_count
      @notification_duration = duration
      @notification_message = message
      console.add_text "* NOTIFY: #{message}" unless message.strip.empty?
      nil
    end

    def toast id, message
      console.toast id, message
    end

    def show_console reason = nil
      console.show reason
    end

    def hide_console
      console.hide
    end

    def enable_console
      console.enable
    end

    def disable_console
      console.disable
    end

    # The command line.

    # Splits a joined command line at every " --": the first word of each
    # piece is the key, the rest the value. The first piece names the game
    # directory under :tarnwick.
    def self.__parse_cli__ argv, normalize_keys
      result = {}
      argv.to_s.split(" --").each_with_index do |piece, index|
        words = piece.split(" ")
        next if words.empty?
        value = words[1..-1].join(" ").strip
        value = nil if value.empty?
        if index == 0 && words[0].include?("tarnwick")
          value = "mygame" if value.nil?
          value = "" if value == "./"
          result[:tarnwick] = value
        else
          key = normalize_keys ? words[0].gsub("-", "_") : words[0]
          result[key.to_sym] = value
        end
      end
      result
    end

    def self.parse_cli_argument argv, name, default = nil
      value = __parse_cli__(argv, true)[name.to_s.gsub("-", "_").to_sym]
      value.nil? ? default : value
    end

    def self.parse_cli_argument_i argv, name, default = 0
      value = parse_cli_argument argv, name
      value.nil? ? default.to_i : value.to_i
    end

    def self.argv_window_scale argv
      value = parse_cli_argument argv, :window_scale
      value.nil? ? 1.0 : value.to_f
    end

    def self.argv_window_position_x argv
      value = parse_cli_argument argv, :window_position_x
      value.nil? ? -1 : value.to_i
    end

    def self.argv_window_position_y argv
      value = parse_cli_argument argv, :window_position_y
      value.nil? ? -1 : value.to_i
    end

    def cli_arguments
      @cli_arguments ||= KEX::Runtime.__parse_cli__(@argv, false)
    end

    # Applies the command-line options once per process.
    def process_argsv
      return nil if @argsv_processed
      @argsv_processed = true
      options = cli_arguments
      speed = (options[:speed] || "1").to_i.abs
      @simulation_speed = speed == 0 ? 1 : speed
      if options.has_key?(:record)
        seed = options[:seed] || 100
        log_info "--record switch found. Recording will be started with a seed value of #{seed} (--seed)."
        start_recording seed.to_i
      elsif options.has_key?(:replay)
        file = options[:replay]
        file = "last_replay.txt" if file.nil? || file.empty?
        log_info "--replay switch found. Replay will be started using file [#{file}] (--replay FILENAME) " \
                 "with replay speed [#{@simulation_speed}] (--speed SPEED)."
        start_replay file
      elsif options.has_key?(:eval)
        file = options[:eval]
        begin
          log_info "--eval switch found. Executing code inside of #{file} before first tick executes.", "Engine"
          raise "File does not exist: #{file}" unless file && read_file(file)
          @eval_path = file
        rescue Exception => e
          log e.message
          eval_missing = true
        end
        if options.has_key?(:"no-tick")
          log_info "--no-tick switch found. Exiting.", "Engine"
          @no_tick = true
          # Headless with nothing to run: end the run as a failure.
          @cli_file_missing = true if eval_missing
        end
      elsif options.has_key?(:test)
        file = options[:test]
        begin
          log_info "--test switch found. Executing code inside of =#{file}=."
          raise "File does not exist: #{file}" unless file && read_file(file)
          @test_path = file
        rescue Exception => e
          log e.message
          @cli_file_missing = true
        end
        @no_tick = true
      end
      nil
    end

    # Directories and identity.

    def get_base_dir
      (ffi_file.get_base_dir || "").strip
    end

    def get_game_dir
      (ffi_file.get_game_dir || "").strip.gsub("//", "/")
    end

    def game_directory path
      directory = if @production
                    ""
                  elsif cli_arguments.has_key?(:tarnwick)
                    cli_arguments[:tarnwick].to_s
                  else
                    "mygame"
                  end
      joined = File.join(directory, path.to_s)
      joined.start_with?("/") ? joined[1..-1] : joined
    end

    def get_relative_game_dir
      base = get_base_dir
      relative = get_game_dir
      unless base.empty?
        inside = relative.start_with?(base)
        relative = relative.gsub(base, "")
        # The base directory is kept without its final "/".
        relative = relative[1..-1] if inside && relative.start_with?("/")
      end
      relative = relative[2..-1] if relative.start_with?("./") || relative.start_with?(".\\")
      relative
    end

    def get_game_dir_url path = ""
      "file://" + File.expand_path(File.join(get_game_dir, path.to_s)).gsub(" ", "%20")
    end

    def open_game_dir path = ""
      openurl get_game_dir_url(path)
    end

    def get_game_id
      text = read_file("metadata/game_metadata.txt") || ""
      line = text.split("\n").find { |l| l.start_with?("gameid=") }
      return "hello-SDL" unless line
      (line.split("=", 2)[1] || "").strip
    end

    def serialize
      { argv: @argv, platform: @platform, required_files: @required_files, reload_list_history: @reload_list_history }
    end

    def version
      KEX_VERSION
    end

    def platform_mappings
      @platform_mappings ||= {
        "Mac OS X" => [:desktop, :macos, :osx, :mac, :macosx],
        "Windows" => [:desktop, :windows, :win],
        "Linux" => [:desktop, :linux, :nix],
        "Emscripten" => [:web, :wasm, :html, :emscripten],
        "iOS" => [:mobile, :ios],
        "Android" => [:mobile, :android]
      }
    end

    def platform? name
      categories = platform_mappings[@platform]
      return false unless categories
      return true if name.is_a?(String) && name == @platform
      categories.include?(name)
    end

    # Logging.

    def log_spam message, subsystem = nil
      __log__ subsystem, LOG_LEVEL_SPAM, message
    end

    def log_debug message, subsystem = nil
      __log__ subsystem, LOG_LEVEL_DEBUG, message
    end

    def log_info message, subsystem = nil
      __log__ subsystem, LOG_LEVEL_INFO, message
    end

    def log_warn message, subsystem = nil
      __log__ subsystem, LOG_LEVEL_WARN, message
    end

    def log_error message, subsystem = nil
      __log__ subsystem, LOG_LEVEL_ERROR, message
    end

    def log_unfiltered message, subsystem = nil
      __log__ subsystem, LOG_LEVEL_UNFILTERED, message
    end

    # The binding takes the text as it is, so NULs (which would cut it
    # short) are removed here.
    def __log__ subsystem, level, message
      ffi_misc.log subsystem.nil? ? nil : subsystem.to_s, level, message.to_s.delete("\0")
    end

    # Info-level logging; the Ruby logger's lines are dropped while the log
    # level is :off, any other sender's always.
    def log message, sender = nil, subsystem = nil
      return nil unless sender.nil? || (sender.equal?(KEX::Log) && log_level == :on)
      log_info message, subsystem
    end

    def log_level
      @log_level || :on
    end

    def log_levels
      [:on, :off]
    end

    def log_level= value
      unless log_levels.include?(value)
        @log_level = :on
        return nil
      end
      if value != log_level
        log_important "* IMPORTANT: Log level has been changed to: [#{value}] from [#{log_level}]."
        @log_level = value
      end
    end

    # Helpers.

    def calcstringbox text, size_enum = 0, font = "font.ttf"
      ffi_misc.calcstringbox text, size_enum.to_f, font
    end

    def calcspritebox path
      ffi_misc.calcspritebox path
    end

    def text_font
      nil
    end

    # nil and false stop answering the coercion methods. The disarm stays:
    # entity writers call it on every nil they store, and with coercion off
    # it has nothing to do.
    def disable_nil_coersion!
      return nil if $disable_nil_coersion
      nil.unassign_method_missing
      $disable_nil_coersion = true
      NilClassFalseClass.instance_methods(false).each do |name|
        next if name == :unassign_method_missing
        NilClass.send :undef_method, name
        FalseClass.send :undef_method, name
      end
      nil
    end

    # The value of a global variable as text. The name is checked by hand to
    # be a plain identifier before it is read, so nothing but a variable
    # read can ever run.
    def __global_variable_get__ name
      text = name.to_s
      return "" unless KEX::Runtime.__global_variable_name__?(text)
      symbol = ("$" + text).to_sym
      return "" unless global_variables.include?(symbol)
      eval("$" + text).to_s
    rescue Exception
      ""
    end

    def self.__global_variable_name__? text
      return false if text.empty?
      text.bytes.each_with_index do |byte, index|
        letter = (byte >= 97 && byte <= 122) || (byte >= 65 && byte <= 90) || byte == 95
        digit = byte >= 48 && byte <= 57
        return false unless letter || (digit && index > 0)
      end
      true
    end
  end
end
