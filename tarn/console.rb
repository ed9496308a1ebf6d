# The in-game developer console: an overlay that slides down over the
# game, shows the log (engine log entries, puts output, results), evaluates
# Ruby typed at its prompt, keeps the typed commands across runs and pops
# up briefly as a toast. Everything it draws goes into
# args.outputs.reserved, above the game.
module KEX
  module ConsoleDeprecated
    def addtext *_args
      raise "* ERROR: ~Console#addtext~ has been renamed to Console#add_text.\n"
    end

    def addsprite *_args
      raise "* ERROR: ~Console#addsprite~ has been renamed to Console#add_sprite.\n"
    end
  end

  class Console
    include ConsoleDeprecated

    # A colour of red, green, blue and alpha, each 0 to 255.
    class Color
      def initialize values
        values = values.to_a
        values += [255] if values.length == 3
        @values = values
      end

      def mult_alpha factor
        Color.new [@values[0], @values[1], @values[2], (@values[3] * factor).to_i]
      end

      def to_a
        @values
      end

      def to_h
        { r: @values[0], g: @values[1], b: @values[2], a: @values[3] }
      end

      def to_s
        "KEX::Console::Color #{to_h}"
      end

      def inspect
        to_s
      end

      def serialize
        to_h
      end
    end

    # The console's font, its size and line spacing.
    class FontStyle
      attr_reader :font, :size_enum, :line_height

      # Used when the font cannot be measured (no render context), so that
      # the console's arithmetic never divides by zero.
      FALLBACK_LETTER_SIZE = [10.0, 20.0].freeze

      # Called with keywords; taken as a Hash, since mruby 3.1 loses the
      # first assignment of an initialize that declares keywords.
      def initialize options = {}
        @font = options[:font]
        @size_enum = options[:size_enum]
        @line_height = options[:line_height]
      end

      # Width and height of one letter, measured once.
      def letter_size
        @letter_size ||= begin
          size = $kex.calcstringbox("W", @size_enum, @font)
          size.is_a?(Array) && size[0].to_f > 0 && size[1].to_f > 0 ? size : FALLBACK_LETTER_SIZE
        end
      end

      def line_height_px
        @line_height_px ||= letter_size[1] * @line_height
      end

      # Keywords with defaults: mruby 3.1 loses the first assignment of
      # some methods with required keywords.
      def label x: 0, y: 0, text: "", color: nil, alignment_enum: 0
        rgba = (color || Color.new([255, 255, 255])).to_a
        { x: x, y: y + line_height_px, text: text, font: @font, size_enum: @size_enum, alignment_enum: alignment_enum,
          r: rgba[0], g: rgba[1], b: rgba[2], a: rgba[3] }
      end

      def serialize
        { font: @font, size_enum: @size_enum, line_height: @line_height }
      end
    end

    TOGGLE_KEYS = [:backtick!, :tilde!, :superscript_two!, :section_sign!, :ordinal_indicator!, :circumflex!].freeze
    QUIT_COMMANDS = ["quit", ":wq", ":q!", ":q", ":wqa"].freeze
    PUBLISH_PREFIXES = ["./tarnwick-publish", ".\\tarnwick-publish", "tarnwick-publish"].freeze
    HISTORY_FILE = "logs/console_history.txt"
    LEVEL_MARKER = "!c!"
    DISABLED_NOTICE = "Console is currently disabled (this message will not show up in a production build)."
    FATAL_NOTICE = "* FATAL: The KEX::Console console threw an unhandled exception and has been reset. " \
                   "You should report this exception (along with reproduction steps) to Tarnwick."
    CLEAR_HINT = "Press CTRL+g or ESCAPE to clear the prompt."
    TOAST_TICKS = 300
    TOAST_CLOSE_COMMAND = "$kex.console.hide"
    PERMA_TOAST_TICKS = 36000
    # Text colours of lines that carry the engine log's level.
    ERROR_MARKERS = ["exception:", "error:", "undefined method", "failed", "syntax error", "deprecated"].freeze
    SUBDUED_MARKERS = ["reloaded", "exported the", "~require~"].freeze
    COLOR_CACHE_LIMIT = 4000

    attr_accessor :show_reason, :log, :logo, :animation_duration, :max_log_lines, :max_history,
                  :last_command_errored, :last_command, :shown_at, :archived_log, :last_log_lines,
                  :last_log_lines_count, :suppress_left_arrow_behavior, :command_set_at, :toast_ids, :bottom,
                  :font_style, :menu, :background_color, :spam_color, :text_color, :warn_color, :error_color,
                  :header_color, :code_color, :comment_color, :debug_color, :unfiltered_color
    attr_reader :command_history

    def initialize
      @font_style = FontStyle.new font: "font.ttf", size_enum: -2, line_height: 1.1
      @menu = Menu.new self
      @disabled = false
      @visible = false
      @toggled_at = nil
      @shown_at = -1
      @show_reason = nil
      @log = ["Console ready."]
      @archived_log = []
      @log_offset = 0
      @max_log_lines = 1000
      @last_log_lines = nil
      @last_log_lines_count = 0
      @log_invocation_count = 0
      @last_line_log_index = nil
      @last_sprite_line = nil
      @command_history = []
      @max_history = 1000
      @command_history_index = -1
      @nonhistory_input = ""
      @history_fname = HISTORY_FILE
      @command_set_at = nil
      @last_command = nil
      @last_command_errored = false
      @toast_ids = []
      @toasted_at = nil
      @toast_duration = 0
      @logo = "console-logo.png"
      @animation_duration = 60
      @inertia = 0
      @bottom = nil
      @cursor_visibilty_before_show = nil
      # The console's own step count: the slide and the toasts run on it,
      # so they work before the game is ready too (the global tick count
      # stands still until then, and is reset when the game becomes ready).
      @clock = 0
      @background_color = Color.new [0, 0, 0]
      @header_color = Color.new [94, 170, 248]
      @header_2_color = Color.new [216, 95, 135]
      @code_color = Color.new [210, 168, 255]
      @comment_color = Color.new [0, 200, 100]
      @spam_color = Color.new [160, 160, 160]
      @debug_color = Color.new [0, 255, 0]
      @text_color = Color.new [255, 255, 255]
      @warn_color = Color.new [255, 255, 0]
      @error_color = Color.new [255, 80, 80]
      @unfiltered_color = Color.new [0, 255, 255]
      @hint_color = Color.new [80, 80, 80]
      @color_cache = {}
      load_history
    end

    # The console reaches the whole log; its text stays short.
    def inspect
      "#<KEX::Console visible: #{@visible}, disabled: #{@disabled}, log lines: #{@log.length}, " \
      "history: #{@command_history.length}>"
    end

    def to_s
      inspect
    end

    def serialize
      { visible: @visible, disabled: @disabled, show_reason: @show_reason, log_lines: @log.length }
    end

    # ------------------------------------------------------------ geometry

    def w
      $kex.logical_width
    end

    def h
      $kex.logical_height
    end

    def top
      $kex.args.grid.top
    end

    def left
      $kex.args.grid.left
    end

    def right
      $kex.args.grid.right
    end

    def line_height_px
      @font_style.line_height_px
    end

    def lines_on_one_page
      ((h - 4) / line_height_px).to_i
    end

    # Characters per console line.
    def console_text_width
      @console_text_width ||= [((w - 20) / @font_style.letter_size[0]).to_i, 1].max
    end

    def prompt
      @prompt ||= Prompt.new font_style: @font_style, text_color: @text_color, console_text_width: console_text_width
    end

    # ----------------------------------------------------------------- log

    def add_text object, level = -1
      @log_invocation_count += 1
      level = level.is_a?(Integer) ? level : -1
      level = -1 if level < 0
      level = 5 if level > 5
      text = object.to_s
      level = 2 if level == -1 && text.start_with?(LEVEL_MARKER)
      prefix = level == -1 ? "" : "#{LEVEL_MARKER}#{level}"
      lines = String.wrapped_lines(text, console_text_width).map { |line| prefix + line.chomp }
      return nil if lines.empty?
      n = lines.length
      if lines == @last_log_lines && @log.length >= n
        # The same output again shows once, with how many times it came.
        @last_log_lines_count += 1
        annotated = lines.dup
        annotated[-1] = "#{lines[-1]} (#{@last_log_lines_count})"
        @log[@log.length - n, n] = annotated
      else
        lines.each do |line|
          @log.shift if @log.length > @max_log_lines
          @log << line
        end
        @last_log_lines = lines
        @last_log_lines_count = 1
      end
      nil
    end

    def add_sprite sprite
      sprite[:id] ||= :"id_#{sprite[:path]}_#{Time.now.to_i}"
      index = nil
      if @last_sprite_line && @last_sprite_line[:id] == sprite[:id]
        # The sprite is replaced where it is, if it is still in the log.
        i = @log.length - 1
        i -= 1 while i >= 0 && !@log[i].equal?(@last_sprite_line)
        index = i if i >= 0
      end
      if index
        @log[index] = sprite
      else
        @log.shift if @log.length > @max_log_lines
        @log << sprite
        index = @log.length - 1
      end
      @last_line_log_index = index
      @last_sprite_line = sprite
      @last_log_lines = nil
      nil
    end

    def add_primitive object
      object.is_a?(Hash) ? add_sprite(object) : add_text(object)
    end

    def clear
      @log = []
      @archived_log = []
      @last_log_lines = nil
      @log_offset = 0
      prompt.clear
      :console_silent_eval
    end

    def scroll_to_bottom
      @log_offset = 0
    end

    def scroll_up_full
      __scroll_by__ lines_on_one_page
    end

    def scroll_up_half
      __scroll_by__ lines_on_one_page.idiv(2)
    end

    def scroll_down_full
      __scroll_by__(-lines_on_one_page)
    end

    def scroll_down_half
      __scroll_by__(-lines_on_one_page.idiv(2))
    end

    def __scroll_by__ lines
      return nil if @disabled
      @log_offset = (@log_offset + lines).clamp(0, @log.length)
      nil
    end

    # ------------------------------------------------------ show and hide

    def visible?
      @visible
    end

    def hidden?
      !@visible
    end

    def show reason = nil
      return nil if @disabled
      @shown_at = Kernel.global_tick_count
      @show_reason = reason
      toggle if hidden?
      nil
    end

    def open reason = nil
      show reason
    end

    def hide
      return nil unless @visible
      toggle
      @archived_log.concat @log
      excess = @archived_log.length - @max_log_lines
      @archived_log.shift(excess) if excess > 0
      @log = []
      @log_offset = 0
      @last_log_lines = nil
      @show_reason = nil
      clear_toast
      nil
    end

    def close
      hide
    end

    def toggle
      kex = $kex
      if @visible
        kex.hide_cursor if kex && @cursor_visibilty_before_show == false
      elsif kex
        @cursor_visibilty_before_show = kex.cursor_shown?
        kex.show_cursor
      end
      @visible = !@visible
      @toggled_at = @clock
      nil
    end

    def ready?
      @visible && !@toggled_at.nil? && @clock - @toggled_at >= @animation_duration
    end

    def disable
      hide
      @disabled = true
      nil
    end

    def enable
      @disabled = false
      nil
    end

    def disabled?
      @disabled
    end

    # 0 (hidden) to 1 (fully shown).
    def slide_progress
      return 0 unless @toggled_at
      elapsed = @clock - @toggled_at
      if @visible
        return 1.0 if elapsed >= @animation_duration
        KEX::Easing.ease_extended @toggled_at, @clock, @toggled_at + @animation_duration, 0, 1, :flip, :quint, :flip
      else
        return 0 if elapsed >= @animation_duration
        KEX::Easing.ease_extended @toggled_at, @clock, @toggled_at + @animation_duration, 1, 0, :flip, :quint
      end
    end

    def console_toggle_keys
      TOGGLE_KEYS
    end

    # -------------------------------------------------------------- toasts

    def toast id, *messages
      toast_extended id, nil, *messages
    end

    def perma_toast id = nil, *messages
      toast_extended id, PERMA_TOAST_TICKS, *messages
    end

    def toast_extended id = nil, duration = nil, *messages
      unless id.is_a?(Symbol)
        raise "* ERROR:\n" \
              "~toast~ takes an id followed by the messages to show:\n" \
              "\n" \
              "#+begin_src\n" \
              "  $kex.console.toast :player_position, args.state.player.x, args.state.player.y\n" \
              "#+end_src\n" \
              "\n" \
              "The id must be a Symbol that names the message (#{id.inspect} was given); a toast with an id\n" \
              "that has been shown already is not shown again until the game's files are reloaded.\n" \
              "A toast hides after 5 seconds. Use ~perma_toast~ to keep it on screen longer.\n" \
              "\n"
      end
      return nil if currently_toasting? || @toast_ids.include?(id)
      @toasted_at = @clock
      log_once_info :perma_toast_tip, "Use console.perma_toast to show the toast for longer."
      add_text "* toast :#{id}"
      puts "* TOAST: :#{id}"
      default = TOAST_TICKS
      messages.each do |message|
        add_text "** #{message}"
        puts "** #{message}"
        default += 60 * String.wrapped_lines(message.to_s, console_text_width).length
      end
      show :toast
      @toast_duration += duration || default
      @toast_ids << id
      # Enter closes the toast.
      prompt.current_input_str = TOAST_CLOSE_COMMAND
      nil
    end

    def clear_toast
      @toasted_at = nil
      @toast_duration = 0
      nil
    end

    def currently_toasting?
      @visible && @show_reason == :toast && !@toasted_at.nil? && @clock - @toasted_at < TOAST_TICKS
    end

    # ----------------------------------------------------- the prompt text

    def current_input_str
      prompt.current_input_str
    end

    def current_input_str= text
      prompt.current_input_str = text
    end

    def set_command command, show_reason = nil
      set_command_extended command: command, show_reason: show_reason
      show show_reason
    end

    def set_command_silent command, show_reason = nil
      set_command_extended command: command, show_reason: show_reason
    end

    def set_command_with_history command, histories, show_reason = nil
      set_command_with_history_silent command, histories, show_reason
      show show_reason
    end

    def set_command_with_history_silent command, histories, show_reason = nil
      set_command_extended command: command, histories: histories, show_reason: show_reason
    end

    def set_command_extended options
      o = { command: "puts 'Hello World'", histories: [], show_reason: nil, force: false }.merge(options)
      command = o[:command].to_s
      added = []
      (o[:histories] || []).each do |entry|
        @command_history << entry.to_s
        added << entry.to_s
      end
      unless @command_history.last == command
        @command_history << command
        added << command
      end
      # Every call places its command, the latest of a tick winning: callers
      # that must not replace one placed this tick check command_set_at
      # (the exception report puts a docs command in place of the reset).
      prompt.current_input_str = command
      @command_set_at = Kernel.global_tick_count
      @command_history_index = -1
      __append_history__ added
      nil
    end

    # Opening a file or folder with the platform's opener: the command left
    # in the prompt calls the runtime's one opener helper with the path as
    # one quoted argument. A caller may pass the path shell-quoted already
    # (it used to be appended to "open "); its quoting is undone first, so
    # the path is quoted exactly once.
    def set_system_command command, show_reason = nil
      path = Console.shell_unquote command.to_s.strip
      set_command_silent "$kex.open_with_system #{path.inspect}", show_reason
    end

    def system_command
      KEX::ToolPaths.path(:open)
    end

    # The text a /bin/sh word stands for: single-quoted parts taken as they
    # are, a backslash keeping the character after it, the rest literal.
    def self.shell_unquote text
      out = ""
      i = 0
      n = text.length
      while i < n
        c = text[i]
        if c == "'"
          close = text.index("'", i + 1)
          return text if close.nil?
          out << text[(i + 1)...close]
          i = close + 1
        elsif c == "\\" && i + 1 < n
          out << text[i + 1]
          i += 2
        else
          out << c
          i += 1
        end
      end
      out
    end

    # ------------------------------------------------------------- history

    # One entry a line, oldest first. A line feed, carriage return or
    # backslash inside a command is written as \n, \r or \\, so a
    # multi-line command stays one entry.
    def self.encode_history_entry command
      command.gsub("\\") { "\\\\" }.gsub("\n") { "\\n" }.gsub("\r") { "\\r" }
    end

    def self.decode_history_entry line
      return line unless line.include?("\\")
      out = ""
      i = 0
      n = line.length
      while i < n
        c = line[i]
        if c == "\\" && i + 1 < n
          following = line[i + 1]
          case following
          when "n" then out << "\n"
          when "r" then out << "\r"
          when "\\" then out << "\\"
          else out << c << following
          end
          i += 2
        else
          out << c
          i += 1
        end
      end
      out
    end

    # Reads the history: the newest entries first, at most max_history of
    # them, each once.
    def load_history
      @command_history = []
      @history_file_entries = 0
      @history_needs_line_feed = false
      kex = $kex
      text = kex ? (kex.ffi_file.read(@history_fname) rescue nil) : nil
      return nil unless text.is_a?(String) && !text.empty?
      @history_needs_line_feed = !text.end_with?("\n")
      text = text.chomp("\n").chomp("\r")
      lines = text.split("\n").map { |line| line.chomp("\r") }.reject(&:empty?)
      @history_file_entries = lines.length
      seen = {}
      index = lines.length - 1
      while index >= 0 && @command_history.length < @max_history
        entry = Console.decode_history_entry lines[index]
        unless seen[entry]
          seen[entry] = true
          @command_history << entry
        end
        index -= 1
      end
      nil
    end

    # Rewrites the whole file (atomically: beside it, then renamed) from the
    # history in memory. Done at quit and when the appended file has grown
    # to twice the history's size.
    def save_history
      kex = $kex
      return nil unless kex
      entries = @command_history.reverse.map { |entry| Console.encode_history_entry entry }
      text = entries.empty? ? "" : entries.join("\n") + "\n"
      if kex.ffi_file.write_root(@history_fname, text)
        @history_file_entries = entries.length
        @history_needs_line_feed = false
      else
        kex.log_warn "Writing #{@history_fname} failed.", "Engine"
      end
      nil
    end

    # Each new entry is appended as it comes, so a crash keeps what was typed.
    def __append_history__ entries
      kex = $kex
      return nil if entries.empty? || kex.nil?
      if @history_file_entries + entries.length > 2 * @max_history
        save_history
        return nil
      end
      text = entries.map { |entry| Console.encode_history_entry(entry) + "\n" }.join
      text = "\n" + text if @history_needs_line_feed
      if kex.ffi_file.append_root(@history_fname, text)
        @history_file_entries += entries.length
        @history_needs_line_feed = false
      else
        kex.log_warn "Appending to #{@history_fname} failed.", "Engine"
      end
      nil
    end

    # --------------------------------------------------------- engine step

    def tick args
      @clock += 1
      begin
        if @disabled
          if args.inputs.keyboard.key_down.any?(TOGGLE_KEYS)
            $kex.notify! DISABLED_NOTICE
          end
          return nil
        end
        render args
        process_inputs args
        return nil unless @toggled_at && @visible && slide_progress != 0
        calc args
        prompt.tick
        @menu.tick args
      rescue Exception => e
        text = "#{e.class}: #{e.message}\n#{(e.backtrace || []).join("\n")}"
        puts text, FATAL_NOTICE
        Kernel.original_puts text
        Kernel.original_puts FATAL_NOTICE
        begin
          disable
        rescue Exception
          @visible = false
          @disabled = true
        end
      end
      nil
    end

    def calc args
      if @show_reason == :toast && @toasted_at && @clock - @toasted_at >= @toast_duration
        # The command that closes the toast goes with it.
        prompt.clear if current_input_str == TOAST_CLOSE_COMMAND
        hide
      elsif (@show_reason == :exception || @show_reason == :exception_on_load) && !$kex.paused?
        hide
      end
      reloaded = $kex.files_reloaded
      if reloaded.is_a?(Array) && !reloaded.empty?
        # The toast ends with the code that made it; the console shown
        # for it goes too, or nothing would ever hide it.
        if @show_reason == :toast
          prompt.clear if current_input_str == TOAST_CLOSE_COMMAND
          hide
        end
        clear_toast
        @toast_ids.clear
      end
      nil
    end

    def process_inputs args
      inputs = args.inputs
      keyboard = inputs.keyboard
      key_down = keyboard.key_down
      if key_down.any?(TOGGLE_KEYS)
        inputs.text.clear
        toggle
        keyboard.clear unless @visible
      end
      return nil unless @visible
      p = prompt
      inputs.text.each { |text| text.each_char { |c| p << c } }
      inputs.text.clear
      __wheel_scroll__ inputs.mouse
      control = key_down.value_of(:control) || keyboard.key_held.value_of(:control)
      meta = key_down.value_of(:meta) || keyboard.key_held.value_of(:meta)
      key_up = keyboard.key_up
      if key_down.value_of(:enter)
        eval_the_set_command if slide_progress > 0.5
      elsif key_down.value_of(:v) && (control || meta)
        clipboard = $kex.ffi_misc.getclipboard
        p << clipboard.to_s if clipboard
      elsif key_down.value_of(:home)
        p.move_cursor_home
      elsif key_down.value_of(:end)
        p.move_cursor_end
      elsif key_down.value_of(:up)
        __history_back__
      elsif key_down.value_of(:down)
        __history_forward__
      elsif key_down.value_of(:left)
        control ? p.move_cursor_left_word : p.move_cursor_left
      elsif key_down.value_of(:right)
        control ? p.move_cursor_right_word : p.move_cursor_right
      elsif key_down.value_of(:pageup) || (key_up.value_of(:b) && key_up.value_of(:control))
        scroll_up_full
      elsif key_down.value_of(:pagedown) || (key_up.value_of(:f) && key_up.value_of(:control))
        scroll_down_full
      elsif key_down.value_of(:u) && control
        scroll_up_half
      elsif key_down.value_of(:d) && control
        scroll_down_half
      elsif key_down.value_of(:escape) || (key_down.value_of(:g) && control)
        p.clear
        @command_history_index = -1
      elsif key_down.value_of(:backspace)
        p.backspace
      elsif key_down.value_of(:delete)
        p.delete
      elsif key_down.value_of(:tab)
        p.autocomplete
      end
      # The game does not see keys while the console is open.
      key_down.clear
      key_up.clear
      keyboard.key_held.clear
      nil
    end

    # A wheel notch starts a scroll that slows down over about 13 lines.
    def __wheel_scroll__ mouse
      wheel = mouse.wheel
      if wheel
        y = wheel[:y].to_f
        @inertia = 1 if y > 0
        @inertia = -1 if y < 0
      end
      @inertia = 0 if mouse.click
      return nil if @inertia == 0
      @inertia *= 0.7
      @log_offset = (@log_offset + (@inertia > 0 ? 1 : -1)).clamp(0, @log.length)
      @inertia = 0 if @inertia.abs < 0.01
      nil
    end

    def __history_back__
      if @command_history_index == -1
        @nonhistory_input = current_input_str.dup
      end
      return nil unless @command_history_index + 1 < @command_history.length
      @command_history_index += 1
      prompt.current_input_str = @command_history[@command_history_index].dup
      nil
    end

    def __history_forward__
      return nil if @command_history_index == -1
      if @command_history_index == 0
        @command_history_index = -1
        prompt.current_input_str = @nonhistory_input
      else
        @command_history_index -= 1
        prompt.current_input_str = @command_history[@command_history_index].dup
      end
      nil
    end

    # ---------------------------------------------------------- evaluation

    def eval_the_set_command
      command = current_input_str.strip
      return nil if command.empty?
      scroll_to_bottom
      prompt.clear
      @command_history.pop while @command_history.length >= @max_history
      @command_history.unshift command
      @command_history_index = -1
      @nonhistory_input = ""
      __append_history__ [command]
      begin
        if QUIT_COMMANDS.include?(command)
          $kex.request_quit
        elsif PUBLISH_PREFIXES.any? { |prefix| command.start_with?(prefix) }
          puts "-> #{command}"
          puts "* INFO: The publishing command must be run from a terminal, not from the Tarnwick Console.\n" \
               "Open a terminal in the engine's folder and run it there:\n" \
               "#+begin_src\n" \
               "  #{command}\n" \
               "#+end_src"
        elsif command.start_with?(":")
          __send__ command.delete(":").gsub("-") { "_" }.to_sym
        else
          puts "-> #{command}"
          @last_command = command
          result = KEX::ConsoleEvaluator.evaluate command
          if result.nil?
            puts "=> nil"
          elsif result == :console_silent_eval
            nil
          elsif result.is_a?(String) && result.start_with?("* ") && command.include?("docs")
            puts "=>\n#{result}"
          else
            puts "=> #{result}"
          end
          @last_command_errored = false
        end
      rescue Exception => e
        try_search_docs e
        first = (e.backtrace || [])[0].to_s
        text = "* EXCEPTION: #{e}"
        text += "\n" + e.__backtrace_to_org__ unless first.include?("(eval)") || e.__backtrace_to_org__.empty?
        puts text
      end
      nil
    end

    # The method a wrong-argument-count error is about. The VM's message
    # gives no name ("wrong number of arguments (given 1, expected 2)"), so
    # it is taken from the frame that raised, "FILE:LINE:in NAME" (the
    # called method's own frame).
    def self.argument_error_method_name exception
      message = exception.message.to_s
      return nil unless message.include?("wrong number of arguments")
      named = message.split(":")[0].to_s
      return named.delete("'").delete("`") if message.include?(":") && !named.include?("wrong number")
      frame = (exception.backtrace || [])[0].to_s
      marker = frame.rindex(":in ")
      return nil unless marker
      name = frame[(marker + 4)..-1].to_s.delete("'").delete("`").strip
      name = name.split(" ")[-1].to_s
      name = name.split("#")[-1].to_s.split(".")[-1].to_s
      name.empty? ? nil : name
    end

    def try_search_docs exception
      @last_command_errored = true
      name = Console.argument_error_method_name exception
      return nil if name.nil? || name.include?(" ")
      results = Kernel.__docs_search_results__ name
      text = results.is_a?(Array) ? results.join("\n") : results.to_s
      return nil if text.strip.empty? || text.include?("* No results found.")
      count = results.is_a?(Array) ? results.length : 1
      puts text
      puts "* INFO: #{count} matches(s) found in DOCS for ~#{name}~ (see above).\n" \
           "You can search the docs yourself with:\n" \
           "#+begin_src\n" \
           "  docs_search #{name.inspect}\n" \
           "#+end_src"
      log_once_info :exported_search_results,
                    "The search results above has been seen in logs/puts.txt and docs/search_results.txt."
      nil
    rescue Exception => e
      puts "* FATAL: ~KEX::Console#try_search_docs~\n" \
           "Searching the docs after the exception failed.\n" \
           "** INNER EXCEPTION: #{e}"
      nil
    end

    # ------------------------------------------------------------- drawing

    def render args
      return nil unless @toggled_at
      progress = slide_progress
      return nil unless progress > 0
      out = args.outputs.reserved
      grid = args.grid
      lh = line_height_px
      x_text = left + 10
      @bottom = top - h * progress
      bg = @background_color.to_a
      out << { x: left, y: @bottom, w: w, h: h, r: bg[0], g: bg[1], b: bg[2], a: (bg[3] * progress).to_i,
               primitive_marker: :solid }
      logo_y = @bottom + args.layout.rect(row: 0, col: 0, h: 1)[:center_y] - 44
      out << { x: left + 20, y: logo_y, w: 100, h: 100, path: @logo, a: (80 * progress).to_i }
      prompt.render args, x: x_text, y: @bottom + 2
      y = @bottom + 2 + lh * 1.5
      text = @text_color.to_a
      out << { x: left, y: y, x2: right, y2: y, r: text[0], g: text[1], b: text[2], a: (text[3] * progress).to_i,
               primitive_marker: :line }
      y += lh * 0.5
      @log_offset = @log_offset.clamp(0, @log.length)
      y = __render_lines__ out, @log, @log.length - @log_offset - 1, x_text, y, progress
      y += lh * 0.5
      if y <= top
        out << { x: left, y: y, x2: right, y2: y, r: text[0], g: text[1], b: text[2],
                 a: (text[3] * 0.25 * progress).to_i, primitive_marker: :line }
        __render_lines__ out, @archived_log, @archived_log.length - 1, x_text, y, progress * 0.5
      end
      if @log_offset > 0
        out << @font_style.label(x: right - 5, y: top - 5 - lh, text: "[#{@log_offset}/#{@log.length}]",
                                 color: @text_color.mult_alpha(progress), alignment_enum: 2)
      end
      if prompt.current_input_str.length < 100
        out << @font_style.label(x: right - 10, y: @bottom + 5, text: CLEAR_HINT,
                                 color: @hint_color.mult_alpha(progress), alignment_enum: 2)
      end
      nil
    end

    # Draws lines from index down to the oldest, each above the one
    # before, until the top is passed; the y where the next line would go.
    def __render_lines__ out, lines, index, x, y, alpha
      lh = line_height_px
      size_enum = @font_style.size_enum
      font = @font_style.font
      limit = top
      while index >= 0 && y <= limit
        line = lines[index]
        if line.is_a?(Hash)
          out << { x: x, y: y, w: line[:w], h: line[:h], path: line[:path], a: (255 * alpha).to_i,
                   primitive_marker: :sprite }
          y += line[:h].to_f + 10
        else
          text = line.to_s
          rgba = color_for_log_entry(text).to_a
          out << { x: x, y: y + lh, text: __without_markers__(text), font: font, size_enum: size_enum,
                   r: rgba[0], g: rgba[1], b: rgba[2], a: (rgba[3] * alpha).to_i }
          y += lh
        end
        index -= 1
      end
      y
    end

    def __without_markers__ text
      text = text[4..-1] while text.start_with?(LEVEL_MARKER) && text.length >= 4 && __digit__?(text[3])
      text
    end

    def __digit__? c
      c && c >= "0" && c <= "9"
    end

    # The colour of a log line: its level's, else one chosen by what the
    # line says. Lines are drawn every tick, so the choice is remembered.
    def color_for_log_entry line
      cached = @color_cache[line]
      return cached if cached
      @color_cache.clear if @color_cache.length > COLOR_CACHE_LIMIT
      @color_cache[line] = __color_for__(line)
    end

    def __color_for__ line
      text = line.to_s
      if text.start_with?(LEVEL_MARKER) && text.length >= 4 && __digit__?(text[3])
        case text[3]
        when "0" then return @spam_color
        when "1" then return @debug_color
        when "3" then return @warn_color
        when "4" then return @error_color
        when "5" then return @unfiltered_color
        end
        text = __without_markers__ text
      end
      stripped = text.strip
      symbol = text.delete("*").strip
      if (symbol.start_with?(":") && !symbol.include?(" ") && !symbol.include?("=>")) ||
         stripped.start_with?("#+begin_src") || stripped.start_with?("#+end_src")
        return @code_color
      end
      return @comment_color if stripped.start_with?("# ")
      return @text_color if text.start_with?("|")
      lowered = text.gsub("OutputsDeprecated") { "" }.downcase
      return @error_color if __marked__?(lowered, ERROR_MARKERS)
      return @text_color.mult_alpha(0.5) if text.start_with?("* INFO: ") && __marked__?(lowered, SUBDUED_MARKERS)
      plain = stripped.gsub(".rb") { "" }
      return @header_color if plain.start_with?("* ")
      return @header_2_color if plain.start_with?("** ")
      return @header_color if text.start_with?("====")
      @text_color
    end

    # A marker counts unless it stands right after a colon (a Symbol such
    # as :failed is no failure).
    def __marked__? lowered, markers
      markers.any? { |marker| lowered.include?(marker) && !lowered.include?(":" + marker) }
    end
  end
end
