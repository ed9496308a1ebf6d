module KEX
  # Ruby literal text of saved data: the writer gives the text the core
  # types' inspect gives (Hash, Array, Symbol, String, Integer, Float, nil,
  # true, false; entities as their attribute tables), the parser reads it
  # back. The parser never evaluates anything: constants, method calls,
  # operators and interpolation are parse errors.
  module Literal
    # Deeper nesting than this is refused on both sides, long before the
    # VM's own stack would give out.
    MAX_DEPTH = 100

    class ParseError < StandardError
    end

    # Raised for data that has no literal form that loads back.
    class WriteError < StandardError
    end

    # With strict set, anything that would not load back (a value without
    # a literal form, a container that contains itself, nesting deeper than
    # MAX_DEPTH) raises WriteError; otherwise such values print as inspect
    # prints them ({...} and [...] for the repeats).
    def self.write value, strict = false
      out = ""
      __write__ value, out, strict, {}, []
      out
    end

    def self.parse text
      raise TypeError, "saved data must be a String, not #{text.class}" unless text.is_a?(String)
      Parser.new(text).parse
    end

    def self.__path_text__ path
      return "the top level" if path.empty?
      shown = path.length > 8 ? path[-8..-1] : path
      (path.length > 8 ? "..." : "") + shown.map { |key| "[#{key.inspect}]" }.join
    end

    # The walk recurses through plain while loops only: iterating with
    # blocks would nest native calls per level, which the VM allows far
    # fewer of than plain Ruby calls.
    def self.__write__ value, out, strict, open, path
      if value.nil? || value.equal?(true) || value.equal?(false) || value.is_a?(Integer)
        out << value.inspect
        return
      elsif value.is_a?(Float)
        out << __float_text__(value, strict, path)
        return
      elsif value.is_a?(String)
        out << value.inspect
        return
      elsif value.is_a?(Symbol)
        out << __symbol_text__(value)
        return
      end

      table = if value.is_a?(Hash) || value.is_a?(Array)
                value
              elsif value.is_a?(KEX::OpenEntity)
                value.update_entity_keys_by_ref
                value.instance_variable_get(:@hash)
              elsif value.is_a?(KEX::StrictEntity)
                value.to_hash
              elsif value.is_a?(KEX::Serialize)
                value.serialize
              elsif strict
                raise WriteError, "#{value.class.name} has no literal form (at #{__path_text__(path)}): #{value.inspect}"
              else
                out << value.inspect
                return
              end

      id = value.object_id
      if open[id] || path.length >= MAX_DEPTH
        if strict
          raise WriteError, "the data refers back to itself (at #{__path_text__(path)}); a cycle cannot be saved" if open[id]
          raise WriteError, "the data is nested deeper than #{MAX_DEPTH} levels (at #{__path_text__(path)})"
        end
        out << (table.is_a?(Array) ? "[...]" : "{...}")
        return
      end
      open[id] = true
      begin
        if table.is_a?(Array)
          __write_elements__ table, out, strict, open, path
        elsif table.is_a?(Hash)
          # Coercion counters of entities are never part of saved data.
          skip_thrash = strict && (value.is_a?(KEX::OpenEntity) || value.is_a?(KEX::StrictEntity))
          __write_pairs__ table, out, strict, open, path, skip_thrash
        else
          __write__ table, out, strict, open, path
        end
      ensure
        open.delete id
      end
    end

    def self.__write_elements__ array, out, strict, open, path
      out << "["
      n = array.length
      i = 0
      while i < n
        out << ", " if i > 0
        path.push i
        __write__ array[i], out, strict, open, path
        path.pop
        i += 1
      end
      out << "]"
    end

    def self.__write_pairs__ hash, out, strict, open, path, skip_thrash
      out << "{"
      keys = hash.keys
      n = keys.length
      i = 0
      first = true
      while i < n
        key = keys[i]
        i += 1
        next if skip_thrash && key == :__thrash_count__
        out << ", " unless first
        first = false
        path.push key
        __write__ key, out, strict, open, path
        out << "=>"
        __write__ hash[key], out, strict, open, path
        path.pop
      end
      out << "}"
    end

    # A Symbol written bare only when the parser reads the bare form back
    # whole; otherwise quoted.
    def self.__symbol_text__ symbol
      text = symbol.inspect
      return text if text.getbyte(1) == 34
      name = symbol.to_s
      return text if text == ":" + name && Parser.symbol_name?(name)
      ":" + name.inspect
    end

    # The VM's float printer garbles some values (1e100 prints as
    # "0.0,6.04*2000001e+99"); those are written from their mantissa and
    # exponent instead. Every text is checked to read back as the value.
    def self.__float_text__ value, strict, path
      return value.inspect unless value.finite?
      text = value.inspect
      return text if __float_reads_back__?(text, value)
      magnitude = value.abs
      # Below the smallest normal Float the VM keeps too few bits to tell
      # the value from zero.
      return value < 0 ? "-0.0" : "0.0" if magnitude < Float::MIN
      exponent = Math.log10(magnitude).floor
      mantissa = magnitude / (10.0 ** exponent)
      if mantissa >= 10.0
        mantissa /= 10.0
        exponent += 1
      elsif mantissa < 1.0
        mantissa *= 10.0
        exponent -= 1
      end
      digits = exponent.abs < 10 ? "0" + exponent.abs.to_s : exponent.abs.to_s
      text = (value < 0 ? "-" : "") + mantissa.inspect + (exponent < 0 ? "e-" : "e+") + digits
      return text if __float_reads_back__?(text, value)
      raise WriteError, "the Float at #{__path_text__(path)} has no text that reads back" if strict
      value.inspect
    end

    def self.__float_reads_back__? text, value
      return false unless Parser.float_text?(text)
      back = Parser.float_value(text)
      return back == value if value == 0
      ((back - value) / value).abs < 1.0e-13
    end

    # A recursive-descent reader of one literal value.
    class Parser
      QUOTE = 34        # "
      HASH_SIGN = 35    # #
      DOLLAR = 36       # $
      PERCENT = 37      # %
      AMP = 38          # &
      STAR = 42         # *
      PLUS = 43         # +
      COMMA = 44        # ,
      MINUS = 45        # -
      DOT = 46          # .
      SLASH = 47        # /
      COLON = 58        # :
      LT = 60           # <
      EQ = 61           # =
      GT = 62           # >
      AT = 64           # @
      LBRACKET = 91     # [
      BACKSLASH = 92    # \
      RBRACKET = 93     # ]
      CARET = 94        # ^
      UNDERSCORE = 95   # _
      BACKTICK = 96     # `
      LBRACE = 123      # {
      PIPE = 124        # |
      RBRACE = 125      # }
      TILDE = 126       # ~
      BANG = 33         # !
      QUESTION = 63     # ?

      SPACES = [32, 9, 10, 11, 12, 13]
      # Bytes that may follow a number or a word.
      ENDS = SPACES + [COMMA, RBRACKET, RBRACE, EQ]
      # The one-character names after "$" ($~, $*, $0 ...).
      SPECIAL_GLOBALS = "~*$?!@/\\;,.=:<>\"&`'+0".bytes
      ESCAPES = { 110 => 10, 114 => 13, 116 => 9, 102 => 12, 118 => 11, 98 => 8, 97 => 7, 101 => 27,
                  QUOTE => QUOTE, BACKSLASH => BACKSLASH, HASH_SIGN => HASH_SIGN }

      def self.digit? c
        c && c >= 48 && c <= 57
      end

      def self.alpha? c
        c && ((c >= 65 && c <= 90) || (c >= 97 && c <= 122))
      end

      def self.upper? c
        c && c >= 65 && c <= 90
      end

      def self.ident_char? c
        c && (alpha?(c) || digit?(c) || c == UNDERSCORE)
      end

      def self.hex_value c
        return nil unless c
        return c - 48 if c >= 48 && c <= 57
        return c - 87 if c >= 97 && c <= 102
        return c - 55 if c >= 65 && c <= 70
        nil
      end

      # Whether name is a Symbol name the parser reads after a bare ":".
      def self.symbol_name? name
        finish = symbol_end(name, 0)
        finish == name.bytesize
      end

      # The bare forms inspect writes: identifiers (with ?, ! or = after a
      # lower-case start), instance, class and global variable names, and
      # operator names. Returns the end of the longest name at start.
      def self.symbol_end text, start
        c = text.getbyte(start)
        n = text.getbyte(start + 1)
        case c
        when nil
          nil
        when DOLLAR
          if n && SPECIAL_GLOBALS.include?(n)
            start + 2
          elsif n == MINUS
            ident_char?(text.getbyte(start + 2)) ? start + 3 : start + 2
          elsif digit?(n)
            finish = start + 1
            finish += 1 while digit?(text.getbyte(finish))
            finish
          else
            ident_end text, start + 1, false
          end
        when AT
          ident_end text, (n == AT ? start + 2 : start + 1), false
        when LT
          if n == LT
            start + 2
          elsif n == EQ
            text.getbyte(start + 2) == GT ? start + 3 : start + 2
          else
            start + 1
          end
        when GT
          n == GT || n == EQ ? start + 2 : start + 1
        when EQ
          if n == TILDE
            start + 2
          elsif n == EQ
            text.getbyte(start + 2) == EQ ? start + 3 : start + 2
          end
        when STAR
          n == STAR ? start + 2 : start + 1
        when BANG
          n == EQ || n == TILDE ? start + 2 : start + 1
        when PLUS, MINUS
          n == AT ? start + 2 : start + 1
        when PIPE
          n == PIPE ? start + 2 : start + 1
        when AMP
          n == AMP ? start + 2 : start + 1
        when CARET, SLASH, PERCENT, TILDE, BACKTICK
          start + 1
        when LBRACKET
          return nil unless n == RBRACKET
          text.getbyte(start + 2) == EQ ? start + 3 : start + 2
        else
          ident_end text, start, !upper?(c)
        end
      end

      def self.ident_end text, start, suffix
        c = text.getbyte(start)
        return nil unless alpha?(c) || c == UNDERSCORE
        finish = start + 1
        finish += 1 while ident_char?(text.getbyte(finish))
        if suffix
          c = text.getbyte(finish)
          finish += 1 if c == BANG || c == QUESTION || c == EQ
        end
        finish
      end

      # The plain decimal forms of a finite Float: -?d+.d+ with an optional
      # exponent e[+-]d+.
      def self.float_text? text
        i = 0
        i += 1 if text.getbyte(0) == MINUS
        start = i
        i += 1 while digit?(text.getbyte(i))
        return false if i == start || text.getbyte(i) != DOT
        i += 1
        start = i
        i += 1 while digit?(text.getbyte(i))
        return false if i == start
        c = text.getbyte(i)
        if c == 101
          i += 1
          c = text.getbyte(i)
          i += 1 if c == PLUS || c == MINUS
          start = i
          i += 1 while digit?(text.getbyte(i))
          return false if i == start
        end
        i == text.bytesize
      end

      # Past the largest Float (where the 15 digits of inspect put
      # Float::MAX): the largest Float of that sign.
      def self.float_value text
        value = text.to_f
        return value unless value.infinite?
        value < 0 ? -Float::MAX : Float::MAX
      end

      def initialize text
        @text = text
        @length = text.bytesize
        @pos = 0
        @depth = 0
      end

      def parse
        skip_spaces
        value = parse_value false
        skip_spaces
        fail_at "unexpected #{describe_here} after the value" if @pos < @length
        value
      end

      def fail_at message, pos = @pos
        before = @text.byteslice(0, pos)
        line = 1
        column = 1
        before.each_byte do |c|
          if c == 10
            line += 1
            column = 1
          else
            column += 1
          end
        end
        raise ParseError, "#{message} at line #{line}, column #{column} (byte #{pos})"
      end

      def describe_here
        c = @text.getbyte(@pos)
        return "end of text" unless c
        return "byte #{c}" if c < 32 || c > 126
        "'#{c.chr}'"
      end

      def peek offset = 0
        @text.getbyte(@pos + offset)
      end

      def skip_spaces
        @pos += 1 while (c = @text.getbyte(@pos)) && SPACES.include?(c)
      end

      def at_end_of_token?
        c = @text.getbyte(@pos)
        c.nil? || ENDS.include?(c)
      end

      def parse_value key
        c = peek
        if c == LBRACE
          parse_hash
        elsif c == LBRACKET
          parse_array
        elsif c == QUOTE
          parse_string
        elsif c == COLON
          parse_symbol key
        elsif c == MINUS || Parser.digit?(c)
          parse_number
        elsif Parser.alpha?(c) || c == UNDERSCORE
          parse_word
        elsif c.nil?
          fail_at "the text ends where a value should be"
        elsif c == HASH_SIGN && peek(1) == LT
          fail_at "an object's #< text is not saved data"
        else
          fail_at "unexpected #{describe_here} where a value should be"
        end
      end

      def enter
        @depth += 1
        fail_at "the data is nested deeper than #{MAX_DEPTH} levels" if @depth > MAX_DEPTH
      end

      def parse_hash
        enter
        @pos += 1
        result = {}
        skip_spaces
        if peek == RBRACE
          @pos += 1
          @depth -= 1
          return result
        end
        while true
          key = parse_value true
          skip_spaces
          fail_at "expected => after a Hash key, found #{describe_here}" unless peek == EQ && peek(1) == GT
          @pos += 2
          skip_spaces
          result[key] = parse_value false
          skip_spaces
          c = peek
          if c == COMMA
            @pos += 1
            skip_spaces
            if peek == RBRACE
              @pos += 1
              break
            end
          elsif c == RBRACE
            @pos += 1
            break
          else
            fail_at "expected , or } in a Hash, found #{describe_here}"
          end
        end
        @depth -= 1
        result
      end

      def parse_array
        enter
        @pos += 1
        result = []
        skip_spaces
        if peek == RBRACKET
          @pos += 1
          @depth -= 1
          return result
        end
        while true
          result << parse_value(false)
          skip_spaces
          c = peek
          if c == COMMA
            @pos += 1
            skip_spaces
            if peek == RBRACKET
              @pos += 1
              break
            end
          elsif c == RBRACKET
            @pos += 1
            break
          else
            fail_at "expected , or ] in an Array, found #{describe_here}"
          end
        end
        @depth -= 1
        result
      end

      # Double-quoted text with the escapes inspect writes; an unescaped #{,
      # #$ or #@ would interpolate in Ruby and is refused.
      def parse_string
        opening = @pos
        @pos += 1
        out = ""
        run = @pos
        while true
          c = @text.getbyte(@pos)
          fail_at "the String that starts here is never closed", opening if c.nil?
          if c == QUOTE
            out << @text.byteslice(run, @pos - run)
            @pos += 1
            return out
          elsif c == BACKSLASH
            out << @text.byteslice(run, @pos - run)
            e = @text.getbyte(@pos + 1)
            if e == 120
              high = Parser.hex_value(@text.getbyte(@pos + 2))
              fail_at "\\x needs a hexadecimal digit" unless high
              low = Parser.hex_value(@text.getbyte(@pos + 3))
              if low
                out << (high * 16 + low)
                @pos += 4
              else
                out << high
                @pos += 3
              end
            elsif e && ESCAPES.has_key?(e)
              out << ESCAPES[e]
              @pos += 2
            else
              fail_at "unknown escape in a String"
            end
            run = @pos
          elsif c == HASH_SIGN && (n = @text.getbyte(@pos + 1)) && (n == LBRACE || n == DOLLAR || n == AT)
            fail_at "string interpolation is not saved data"
          else
            @pos += 1
          end
        end
      end

      def parse_symbol key
        @pos += 1
        return parse_string.to_sym if peek == QUOTE
        start = @pos
        finish = Parser.symbol_end(@text, start)
        fail_at "':' is not followed by a Symbol name" unless finish
        # Inspect writes {:a=>1} and {:<=>1}: a key takes the longest name
        # that leaves "=>" after it.
        if key && !arrow_at?(finish)
          (finish - 1).downto(start + 1) do |shorter|
            if arrow_at?(shorter) && Parser.symbol_name?(@text.byteslice(start, shorter - start))
              finish = shorter
              break
            end
          end
        end
        @pos = finish
        @text.byteslice(start, finish - start).to_sym
      end

      def arrow_at? pos
        pos += 1 while (c = @text.getbyte(pos)) && SPACES.include?(c)
        @text.getbyte(pos) == EQ && @text.getbyte(pos + 1) == GT
      end

      def parse_number
        start = @pos
        @pos += 1 if peek == MINUS
        if peek == 73
          word = parse_word
          fail_at "'-' is not followed by a number", start unless word.is_a?(Float)
          return -word
        end
        digits = @pos
        @pos += 1 while Parser.digit?(peek)
        fail_at "'-' is not followed by a number", start if @pos == digits
        fail_at "a number with a leading zero is not saved data", digits if @pos - digits > 1 && @text.getbyte(digits) == 48
        float = false
        if peek == DOT && Parser.digit?(peek(1))
          float = true
          @pos += 1
          @pos += 1 while Parser.digit?(peek)
        end
        if peek == 101 || peek == 69
          float = true
          @pos += 1
          @pos += 1 if peek == PLUS || peek == MINUS
          exponent = @pos
          @pos += 1 while Parser.digit?(peek)
          fail_at "a number's exponent needs digits" if @pos == exponent
        end
        fail_at "unexpected #{describe_here} after a number" unless at_end_of_token?
        text = @text.byteslice(start, @pos - start)
        return Parser.float_value(text) if float
        begin
          text.to_i
        rescue RangeError
          fail_at "the Integer #{text} is out of range", start
        end
      end

      def parse_word
        start = @pos
        @pos += 1 while Parser.ident_char?(peek)
        word = @text.byteslice(start, @pos - start)
        value = case word
                when "nil" then nil
                when "true" then true
                when "false" then false
                when "Infinity" then Float::INFINITY
                when "NaN" then Float::NAN
                else
                  fail_at "#{word} is not saved data (constants and method calls are never run)", start
                end
        fail_at "#{word} is followed by #{describe_here}; method calls are not saved data", start unless at_end_of_token?
        value
      end
    end
  end
end
