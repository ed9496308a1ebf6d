# The console's one-line editor: the text typed at the bottom of the
# console, a cursor with word-wise movement, and Tab completion of method
# names.
module KEX
  class Console
    class Prompt
      WORD_LIMITER_CHARS = '`~!@#$%^&*-=+()[]{}|;:\'",.<>/?_' + " \t\n\0"

      attr_accessor :font_style, :console_text_width, :last_input_str, :last_input_str_changed
      attr_reader :current_input_str, :cursor_position, :cursor_position_px

      # Called with the keywords font_style, text_color and
      # console_text_width (taken as a Hash: see FontStyle).
      def initialize options = {}
        @prompt = "-> "
        @current_input_str = ""
        @cursor_position = 0
        @font_style = options[:font_style]
        @text_color = options[:text_color]
        @cursor_color = Color.new [187, 21, 6, 255]
        @console_text_width = options[:console_text_width]
        @last_autocomplete_prefix = nil
        @next_candidate_index = 0
        @current_input_changed_at = nil
        @last_input_str = ""
        @last_input_str_changed = false
        update_cursor_position_px
      end

      def inspect
        "#<KEX::Console::Prompt #{@current_input_str.inspect}>"
      end

      def to_s
        inspect
      end

      # ---------------------------------------------------------- editing

      def << text
        text = text.to_s
        @current_input_str = @current_input_str[0, @cursor_position] + text + @current_input_str[@cursor_position..-1].to_s
        @cursor_position += text.length
        @current_input_changed_at = Kernel.global_tick_count
        reset_autocomplete
        update_cursor_position_px
        self
      end

      def backspace
        return nil if @current_input_str.empty? || @cursor_position == 0
        @current_input_str = @current_input_str[0, @cursor_position - 1] + @current_input_str[@cursor_position..-1].to_s
        @cursor_position -= 1
        reset_autocomplete
        update_cursor_position_px
        nil
      end

      def delete
        return nil if @current_input_str.empty? || @cursor_position >= str_len
        @cursor_position += 1
        backspace
      end

      def move_cursor_left
        @cursor_position -= 1 if @cursor_position > 0
        update_cursor_position_px
      end

      def move_cursor_right
        @cursor_position += 1 if @cursor_position < str_len
        update_cursor_position_px
      end

      def move_cursor_home
        @cursor_position = 0
        update_cursor_position_px
      end

      def move_cursor_end
        @cursor_position = str_len
        update_cursor_position_px
      end

      def move_cursor_left_word
        return nil if @cursor_position == 0
        s = @current_input_str
        i = @cursor_position - 1
        if is_word_boundary?(s[i])
          i -= 1 while i != 0 && is_word_boundary?(s[i - 1])
        else
          i -= 1 while i != 0 && !is_word_boundary?(s[i - 1])
        end
        @cursor_position = i
        update_cursor_position_px
      end

      def move_cursor_right_word
        n = str_len
        return nil if @cursor_position >= n
        s = @current_input_str
        i = @cursor_position + 1
        if is_word_boundary?(s[i])
          i += 1 while i != n && is_word_boundary?(s[i])
        else
          i += 1 while i != n && !is_word_boundary?(s[i])
        end
        @cursor_position = i
        update_cursor_position_px
      end

      def clear
        @current_input_str = ""
        @cursor_position = 0
        reset_autocomplete
        update_cursor_position_px
      end

      def current_input_str= text
        @current_input_str = text.to_s
        @cursor_position = str_len
        update_cursor_position_px
      end

      def update_cursor_position_px
        size = $kex ? $kex.calcstringbox(@prompt + @current_input_str[0, @cursor_position].to_s,
                                         @font_style.size_enum, @font_style.font) : nil
        @cursor_position_px = size.is_a?(Array) ? size[0] : 0
        nil
      end

      # ------------------------------------------------------- completion

      # The first Tab lists what may follow the last "."; each further Tab
      # puts the next candidate in place.
      def autocomplete
        if @last_autocomplete_prefix.nil?
          @last_autocomplete_prefix = calc_autocomplete_prefix
          @next_candidate_index = 0
          puts "* AUTOCOMPLETE CANDIDATES: #{@current_input_str}.."
          pretty_print_strings_as_table method_candidates(@last_autocomplete_prefix)
        else
          candidates = method_candidates @last_autocomplete_prefix
          return nil if candidates.empty?
          @next_candidate_index = 0 if @next_candidate_index >= candidates.length
          display_autocomplete_candidate candidates[@next_candidate_index]
          @next_candidate_index = (@next_candidate_index + 1) % candidates.length
        end
        nil
      rescue Exception => e
        puts "* BUG: Tab autocompletion failed. Let us know about this.\n#{e.class}: #{e.message}"
        nil
      end

      # ----------------------------------------------------------- drawing

      def render args, x: 0, y: 0
        out = args.outputs.reserved
        out << @font_style.label(x: x, y: y, text: @prompt + @current_input_str, color: @text_color)
        c = @cursor_color.to_a
        bottom = y + 5
        top = y + @font_style.letter_size[1] + 4
        [0.5, 1].each do |dx|
          cx = x + @cursor_position_px + dx
          out << { x: cx, y: bottom, x2: cx, y2: top, r: c[0], g: c[1], b: c[2], a: c[3], primitive_marker: :line }
        end
        nil
      end

      def tick
        if @current_input_changed_at && @current_input_changed_at < Kernel.global_tick_count &&
           @current_input_str != @last_input_str
          @last_input_str_changed = true
          @last_input_str = @current_input_str.dup
          @current_input_changed_at = nil
        else
          @last_input_str_changed = false
        end
        nil
      end

      # ------------------------------------------------- candidate tables

      def pretty_print_strings_as_table strings
        strings = strings.map(&:to_s)
        if strings.empty?
          puts "+--------+", "| (none) |", "+--------+"
          return nil
        end
        longest = strings.map(&:length).max
        # A name wider than the console still gets one column.
        columns = [[(@console_text_width.to_i / (longest + 4)), strings.length].min, 1].max
        separator = pretty_print_row_separator longest + 2, columns
        lines = []
        strings.each_slice(columns) do |row|
          lines << separator
          lines << pretty_print_row(row, longest, columns)
        end
        lines << separator
        puts(*lines)
        nil
      end

      def pretty_print_row strings, longest, columns
        cells = strings + [""] * (columns - strings.length)
        row = "|" + cells.map { |s| " " * (longest - s.length) + " " + s + " |" }.join
        row.gsub("  |  ") { "     " }
      end

      def pretty_print_row_separator cell_width, columns
        ("+" + "-" * cell_width) * columns + "+"
      end

      private

      def last_period_index
        @current_input_str.rindex(".")
      end

      def calc_autocomplete_prefix
        i = last_period_index
        i ? @current_input_str[(i + 1)..-1].to_s : @current_input_str
      end

      # What the text before the last "." names: the evaluator when there
      # is no ".", else a value looked up without running any method.
      def current_object
        i = last_period_index
        return KEX::ConsoleEvaluator if i.nil?
        Prompt.resolve_chain @current_input_str[0, i]
      end

      def method_candidates prefix
        object = current_object
        return [] if object.equal?(Prompt::UNRESOLVED)
        return [] unless object.respond_to?(:autocomplete_methods)
        names = object.autocomplete_methods
        return [] unless names.is_a?(Array)
        names.map(&:to_s).select { |name| name.start_with?(prefix) }
      end

      def display_autocomplete_candidate candidate
        candidate = candidate[0..-2] + " = " if candidate.end_with?("=")
        i = last_period_index
        @current_input_str = i ? @current_input_str[0..i] + candidate : candidate
        @cursor_position = str_len
        update_cursor_position_px
      end

      def reset_autocomplete
        @last_autocomplete_prefix = nil
        @next_candidate_index = 0
      end

      def is_word_boundary? char
        return false if char.nil? || char.empty?
        WORD_LIMITER_CHARS.include?(char)
      end

      def str_len
        @current_input_str.length
      end

      public

      # A chain that cannot be looked up safely.
      UNRESOLVED = Object.new

      # The value a plain chain of names stands for (a local of the
      # console, one of its readers args, kex, state and wizards, a global,
      # a constant path, then attribute names), read from instance
      # variables, entity attributes and Hash keys only: completing never
      # calls a method of the game or the engine, so "$wizards.ios.start."
      # starts nothing. Anything else (arguments, operators, literals, a
      # name that is no attribute) gives UNRESOLVED.
      CONSOLE_READERS = { "args" => -> { $args }, "kex" => -> { $kex }, "state" => -> { $state },
                          "wizards" => -> { $wizards } }.freeze

      def self.resolve_chain text
        parts = text.strip.split(".", -1)
        return UNRESOLVED if parts.empty?
        value = resolve_first parts[0]
        parts[1..-1].each do |name|
          return UNRESOLVED if value.equal?(UNRESOLVED)
          value = resolve_member value, name
        end
        value
      end

      def self.resolve_first name
        if name.start_with?("$")
          return UNRESOLVED unless identifier?(name[1..-1].to_s)
          symbol = name.to_sym
          return UNRESOLVED unless global_variables.include?(symbol)
          # A validated global name: reading it runs nothing.
          return eval(name)
        end
        if constant_path?(name)
          value = Object
          name.split("::").each do |part|
            return UNRESOLVED unless value.is_a?(Module) && value.const_defined?(part.to_sym)
            value = value.const_get(part.to_sym)
          end
          return value
        end
        return UNRESOLVED unless identifier?(name)
        locals = KEX::ConsoleEvaluator.locals
        return locals[name.to_sym] if locals.key?(name.to_sym)
        reader = CONSOLE_READERS[name]
        reader ? reader.call : UNRESOLVED
      end

      def self.resolve_member value, name
        return UNRESOLVED unless identifier?(name)
        if value.is_a?(Hash)
          return value[name.to_sym] if value.key?(name.to_sym)
          return value[name] if value.key?(name)
          return UNRESOLVED
        end
        if value.is_a?(KEX::OpenEntity) || value.is_a?(KEX::StrictEntity)
          table = value.as_hash
          return table[name.to_sym] if table.is_a?(Hash) && table.key?(name.to_sym)
        end
        if value.is_a?(Module) && name[0] >= "A" && name[0] <= "Z" && value.const_defined?(name.to_sym)
          return value.const_get(name.to_sym)
        end
        ivar = :"@#{name}"
        return value.instance_variable_get(ivar) if value.instance_variable_defined?(ivar) && value.respond_to?(name)
        UNRESOLVED
      rescue StandardError
        UNRESOLVED
      end

      # A plain ASCII name: the same rule the runtime reads global names by.
      def self.identifier? text
        KEX::Runtime.__global_variable_name__?(text)
      end

      def self.constant_path? text
        parts = text.split("::", -1)
        parts.all? { |part| identifier?(part) && part[0] >= "A" && part[0] <= "Z" }
      end
    end
  end
end
