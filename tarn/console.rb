module KEX
  # stand-in for the developer console: it keeps its visibility, show
  # reason and prompt command, and drops log text; nothing is drawn.
  class Console
    attr_accessor :show_reason, :command_set_at, :toast_ids, :last_command, :current_input_str

    def initialize
      @visible = false
      @disabled = false
      @toast_ids = []
      @current_input_str = ""
    end

    # stand-in: the log view does not exist yet
    def add_text object, level = -1
      nil
    end

    def show reason = nil
      return nil if @disabled
      @show_reason = reason
      @visible = true
      nil
    end

    def open reason = nil
      show reason
    end

    def hide
      return nil unless @visible
      @visible = false
      @show_reason = nil
      nil
    end

    def close
      hide
    end

    def visible?
      @visible
    end

    def hidden?
      !@visible
    end

    def enable
      @disabled = false
      nil
    end

    def disable
      hide
      @disabled = true
      nil
    end

    def set_command command, show_reason = nil
      @current_input_str = command
      @command_set_at = Kernel.global_tick_count
      show show_reason
    end

    attr_accessor :log, :archived_log # stand-in: the log view's lines and its archive (nothing shows them yet)
    def add_primitive(object) nil end # stand-in: the log view does not exist yet
    def console_text_width() 80 end # stand-in: characters per line of the log view
    def set_system_command command, show_reason = nil; nil; end # stand-in: the open-with-the-system command is not offered yet

    # stand-in: toasts are not shown yet
    def toast id, *messages
      nil
    end

    # stand-in: the history file does not exist yet
    def save_history
      nil
    end

    # stand-in for the console's toggle keys (a replay stops on them)
    def console_toggle_keys
      [:backtick!, :tilde!, :superscript_two!, :section_sign!, :ordinal_indicator!, :circumflex!]
    end
  end

  class Runtime
    # stand-in for the console's engine step
    def tick_console
      nil
    end

    # stand-in for the notification bar: nothing is drawn yet
    def tick_notification
      nil
    end
  end
end
