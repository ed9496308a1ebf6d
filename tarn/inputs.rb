# The input model the game reads from args.inputs: keyboard, mouse, four
# controllers, touch fingers, text typed this tick and pending HTTP
# requests. The runtime's receivers (KEX::Runtime::CBridge) feed it.
module KEX
  # -1, 0 or 1 from an object's own left and right, up and down.
  module DirectionalAxes
    def left_right
      return -1 if left
      return 1 if right
      0
    end

    def up_down
      return 1 if up
      return -1 if down
      0
    end
  end

  # inspect and to_s: the text of the object's serialize Hash.
  module SerializedText
    def inspect
      serialize.to_s
    end

    def to_s
      serialize.to_s
    end
  end

  # Directions, their vector and angle, and key names as methods, for the
  # keyboard and the controllers.
  module DirectionalInputHelperMethods
    include KEX::DirectionalAxes

    REQUIRED_METHODS = [:key_held, :key_down, :up, :down, :left, :right].freeze

    def self.included klass
      found = REQUIRED_METHODS.map { |name| [name, klass.method_defined?(name)] }
      return if found.all? { |_, ok| ok }
      d = "up|down|left|right"
      raise "* ERROR\n" \
            "The KEX::DirectionalKeys module should only be included in objects that respond to the following api hierarchy:\n" \
            "\n" \
            "- (#{d})\n" \
            "- key_held.(#{d})\n" \
            "- key_down.(#{d})\n" \
            "\n" \
            "#{klass} does not respond to all of these methods (here is the diagnostics):\n" \
            "#{found.map { |name, ok| "- #{name}: #{ok}" }.join("\n")}\n" \
            "\n" \
            "Please implement the methods that returned false inthe list above.\n"
    end


    def directional_vector
      lr = left_right
      ud = up_down
      return nil if lr == 0 && ud == 0
      return { x: 45.vector_x * lr, y: 45.vector_y * ud } if lr.abs == ud.abs
      { x: lr, y: ud }
    end

    def directional_angle
      lr = left_right
      ud = up_down
      return nil if lr == 0 && ud == 0
      Math.atan2(ud, lr).to_degrees
    end

    # A key name read on the object itself is defined on first use. ctrl_s
    # and its likes: the key went down while control is down or held (a
    # control pressed in an earlier tick is held, no longer down).
    def method_missing name, *_args, &_block
      text = name.to_s
      if text.start_with?("ctrl_")
        key = text.split("_").last.to_sym
        self.class.__send__(:define_method, name) do
          (key_down.control || key_held.control) && key_down.__send__(key)
        end
      else
        self.class.__send__(:define_method, name) { key_down.__send__(name) || key_held.__send__(name) }
      end
      __send__ name
    end
  end

  # One of the keyboard's three key sets: each key holds false or nil, or
  # the tick count at which it entered the set.
  class KeyboardKeys
    include KEX::Serialize
    include KEX::DirectionalAxes
    include KEX::SerializedText

    KEY_NAMES = %i[
      exclamation_point zero one two three four five six seven eight nine backspace delete escape enter tab
      open_round_brace close_round_brace open_curly_brace close_curly_brace open_square_brace close_square_brace
      colon semicolon equal_sign hyphen space dollar_sign double_quotation_mark single_quotation_mark backtick
      tilde period comma pipe underscore
      a b c d e f g h i j k l m n o p q r s t u v w x y z
      shift control alt meta shift_left shift_right control_left control_right alt_left alt_right meta_left
      meta_right home end left right up down pageup pagedown char plus at forward_slash back_slash asterisk
      less_than greater_than carat ampersand superscript_two circumflex question_mark section_sign
      ordinal_indicator raw_key
      minus hash percent_sign
    ].freeze
    # "-", "#" and "%" map to these three too: without a place of their own
    # those keys would raise on every press. hash keeps Object#hash as its
    # reader (the object stays usable as a Hash key); its value is read
    # through the key-set methods.
    IVARS = KEY_NAMES.map { |name| [name.to_s, :"@#{name}"] }.to_h.freeze
    IVARS_BY_SYMBOL = KEY_NAMES.map { |name| [name, :"@#{name}"] }.to_h.freeze
    # The last typed character and key symbol, not keys: never in
    # truthy_keys, cleared with the down set after each tick.
    TYPED_VALUES = [:char, :raw_key].freeze

    KEY_NAMES.each do |name|
      ivar = IVARS_BY_SYMBOL[name]
      attr_reader name unless name == :hash
      if TYPED_VALUES.include?(name)
        attr_writer name
      else
        define_method("#{name}=") do |value|
          __track__ name, ivar
          instance_variable_set ivar, value
        end
      end
    end

    SDLK_DELETE = 127
    SDLK_HOME = 0x4000004A
    SDLK_PAGEUP = 0x4000004B
    SDLK_END = 0x4000004D
    SDLK_PAGEDOWN = 0x4000004E
    SDLK_RIGHT = 0x4000004F
    SDLK_LEFT = 0x40000050
    SDLK_DOWN = 0x40000051
    SDLK_UP = 0x40000052
    SDLK_LCTRL = 0x400000E0
    SDLK_LSHIFT = 0x400000E1
    SDLK_LALT = 0x400000E2
    SDLK_LGUI = 0x400000E3
    SDLK_RCTRL = 0x400000E4
    SDLK_RSHIFT = 0x400000E5
    SDLK_RALT = 0x400000E6
    SDLK_RGUI = 0x400000E7
    NAVIGATION_KEYS = [SDLK_HOME, SDLK_PAGEUP, SDLK_END, SDLK_PAGEDOWN, SDLK_RIGHT, SDLK_LEFT, SDLK_DOWN, SDLK_UP].freeze
    MODIFIER_KEYS = (SDLK_LCTRL..SDLK_RGUI).to_a.freeze
    # Symbols above 255 that have names (Hash lookups: the key path runs
    # for every key event, and Array#include? is slow in mruby).
    NAMED_SYMBOLS = (NAVIGATION_KEYS + MODIFIER_KEYS).map { |sym| [sym, true] }.to_h.freeze

    SHIFTED = { "`" => "~", "-" => "_", "'" => "\"", "1" => "!", "2" => "@", "3" => "#", "4" => "$", "5" => "%",
                "6" => "^", "7" => "&", "8" => "*", "9" => "(", "0" => ")", ";" => ":", "=" => "+", "[" => "{",
                "]" => "}", "\\" => "|", "/" => "?", "." => ">", "," => "<" }
    ("a".."z").each { |c| SHIFTED[c] = c.upcase }
    SHIFTED.freeze

    def self.char_to_method_hash
      @char_to_method_hash ||= begin
        table = {}
        ("A".."Z").each { |c| table[c] = [c.downcase.to_sym] }
        %w[zero one two three four five six seven eight nine].each_with_index { |name, i| table[i.to_s] = [name.to_sym] }
        { "!" => :exclamation_point, "(" => :open_round_brace, ")" => :close_round_brace,
          "{" => :open_curly_brace, "}" => :close_curly_brace, "[" => :open_square_brace,
          "]" => :close_square_brace, ":" => :colon, ";" => :semicolon, "=" => :equal_sign }.each do |c, name|
          table[c] = [name]
        end
        table["-"] = [:hyphen, :minus]
        { " " => :space, "$" => :dollar_sign, "\"" => :double_quotation_mark, "'" => :single_quotation_mark,
          "`" => :backtick, "~" => :tilde, "." => :period, "," => :comma, "|" => :pipe, "_" => :underscore,
          "#" => :hash, "+" => :plus, "@" => :at, "/" => :forward_slash, "\\" => :back_slash, "*" => :asterisk,
          "<" => :less_than, ">" => :greater_than, "^" => :circumflex, "&" => :ampersand,
          "²" => :superscript_two, "§" => :section_sign, "?" => :question_mark, "%" => :percent_sign,
          "º" => :ordinal_indicator }.each do |c, name|
          table[c] = [name]
        end
        { 8 => :backspace, 27 => :escape, 13 => :enter, 9 => :tab }.each { |code, name| table[code.chr] = [name] }
        { SDLK_HOME => :home, SDLK_END => :end, SDLK_RIGHT => :right, SDLK_LEFT => :left, SDLK_DOWN => :down,
          SDLK_UP => :up, SDLK_PAGEUP => :pageup, SDLK_PAGEDOWN => :pagedown, SDLK_DELETE => :delete }.each do |sym, name|
          table[sym] = [name]
        end
        table[SDLK_LSHIFT] = [:shift_left, :shift]
        table[SDLK_RSHIFT] = [:shift_right, :shift]
        table[SDLK_LCTRL] = [:control_left, :control]
        table[SDLK_RCTRL] = [:control_right, :control]
        table[SDLK_LALT] = [:alt_left, :alt]
        table[SDLK_RALT] = [:alt_right, :alt]
        table[SDLK_LGUI] = [:meta_left, :meta]
        table[SDLK_RGUI] = [:meta_right, :meta]
        table
      end
    end

    def self.method_to_key_hash
      @method_to_key_hash ||= begin
        rows = {}
        char_to_method_hash.each do |key, names|
          row = if key.is_a?(Integer)
                  { char_or_raw_key: key, raw_key: key, string_representation: "raw_key == #{key}" }
                else
                  { char_or_raw_key: key, char: key, string_representation: "\"#{key.strip}\"" }
                end
          names.each { |name| rows[name] = row }
        end
        rows
      end
    end

    def self.utf_8_char code
      code < 128 ? code.chr : [code].pack("U")
    end

    def self.char_with_shift sym, mod
      return nil unless sym >= 0 && sym <= 255
      char = utf_8_char sym
      return SHIFTED[char] || char if mod == 1 || mod == 2 || mod == 3
      char
    end

    def self.char_to_method char, raw_key = nil
      table = char_to_method_hash
      names = table[char] || table[raw_key]
      return names.dup if names
      char.nil? ? [raw_key] : [char.to_sym]
    end

    # The names of a key press: the key's own names, then the modifiers
    # held with it.
    def self.sdl_to_key sym, mod
      names = __key_names__ sym, mod
      names && names[1].dup
    end

    # The key's own names without the modifiers held with it.
    def self.sdl_to_own_key sym, mod
      names = __key_names__ sym, mod
      names && names[0].dup
    end

    # [own names, all names, all names without repeats, the character],
    # frozen and cached per symbol and modifiers (the cache starts over when
    # odd input has filled it).
    def self.__key_names__ sym, mod
      return nil unless (sym >= 0 && sym <= 255) || NAMED_SYMBOLS[sym]
      cache = (@key_names_cache ||= {})
      id = sym * 65536 + mod
      names = cache[id]
      return names if names
      cache.clear if cache.size >= 4096
      own = char_to_method(char_with_shift(sym, mod), sym).freeze
      all = own.dup
      all << :alt if mod & 0x300 != 0
      all << :meta if mod & 0xC00 != 0
      all << :control if mod & 0xC0 != 0
      all << :shift if mod & 0x3 != 0
      char = char_with_shift sym, mod
      cache[id] = [own, all.freeze, all.uniq.freeze, char && char.freeze].freeze
    end


    def set keys, value = true
      return nil if keys.nil? || keys.empty?
      value = Kernel.tick_count if value
      keys.each do |key|
        ivar = IVARS_BY_SYMBOL[key]
        unless ivar
          name = key.to_s
          next if name.strip.empty?
          ivar = IVARS[name]
          raise NoMethodError, __set_error__(name) unless ivar
          key = name.to_sym
        end
        __track__ key, ivar unless key == :char || key == :raw_key
        instance_variable_set ivar, value
      end
      nil
    end

    def get names
      names.map do |name|
        text = name.to_s
        key = text.end_with?("!") ? text[0..-2] : text
        value = __value__ key
        clear_key key if key != text
        [key.to_sym, value]
      end
    end

    def all
      KEY_NAMES - TYPED_VALUES
    end

    def all? names
      answer = names.all? { |name| __value__(name.to_s.chomp("!")) }
      __clear_banged__ names if answer
      answer
    end

    def any? names
      answer = names.any? { |name| __value__(name.to_s.chomp("!")) }
      __clear_banged__ names if answer
      answer
    end

    # The names of the keys this set ever held, in the order they came:
    # the per-tick steps look at these only.
    def scrubbed_ivars
      @scrubbed_ivars ||= []
    end

    # The value of a key given by its Symbol (nil for names that are no key).
    def value_of name
      ivar = IVARS_BY_SYMBOL[name]
      ivar && instance_variable_get(ivar)
    end

    def truthy_keys
      scrubbed_ivars.select { |name| instance_variable_get IVARS_BY_SYMBOL[name] }
    end

    def clear_key name
      ivar = IVARS_BY_SYMBOL[name] || IVARS[name.to_s.chomp("!")]
      return nil unless ivar
      instance_variable_set ivar, false
      nil
    end

    def clear
      scrubbed_ivars.each do |name|
        ivar = IVARS_BY_SYMBOL[name]
        instance_variable_set ivar, false if instance_variable_get(ivar)
      end
      @char = false if @char
      @raw_key = false if @raw_key
      nil
    end


    def serialize
      result = {}
      instance_variables.each do |ivar|
        next if ivar == :@scrubbed_ivars
        value = instance_variable_get ivar
        result[ivar.to_s[1..-1].to_sym] = value if value
      end
      result
    end


    def method_missing name, *_args, &_block
      text = name.to_s
      key = text.chomp("!")
      unless self.class.method_to_key_hash.has_key?(key.to_sym)
        raise NoMethodError.new(self.class.__unknown_key_error__(text), name)
      end
      ivar = IVARS[key]
      begin
        if key == text
          self.class.__send__(:define_method, name) { instance_variable_get ivar }
        else
          self.class.__send__(:define_method, name) do
            value = instance_variable_get ivar
            clear_key key
            value
          end
        end
      rescue Exception => e
        log_important e.to_s
        raise NoMethodError.new(self.class.__unknown_key_error__(text), name)
      end
      __send__ name
    end

    def self.__unknown_key_error__ name
      rows = method_to_key_hash
      known = rows.map { |key, row| "** :#{key} #{row[:string_representation]}" }.join("\n")
      similar = rows.select { |key, _| key.to_s[0, 2] == name[0, 2] }
                    .map { |key, row| ":#{key} (#{row[:string_representation]})" }.join(", ")
      "* ERROR:\n" \
      "#{known}\n" \
      "\n" \
      "There is no key on the keyboard called :#{name}. Did you mean #{similar}?.\n" \
      "Full list of available keys =:points_up:=.\n"
    end

    private

    def __track__ name, ivar
      (@scrubbed_ivars ||= []) << name unless instance_variable_defined?(ivar)
    end

    def __value__ name
      ivar = IVARS[name]
      ivar ? instance_variable_get(ivar) : nil
    end

    def __clear_banged__ names
      names.each { |name| clear_key name if name.to_s.end_with?("!") }
    end

    def __set_error__ key
      "* ERROR:\n" \
      "Attempted to set the a key on the Tarnwick KEX's Keyboard data\n" \
      "structure, but the property isn't available for raw_key #{@raw_key} #{key}.\n" \
      "\n" \
      "You should contact Tarnwick and tell them to associate the raw_key #{@raw_key}\n" \
      "with a friendly property name (we are open to suggestions if you have any).\n" \
      "[KEX::KeyboardKeys#set, KEX::KeyboardKeys#char_to_method]\n" \
      "\n"
    end
  end

  class Keyboard
    include KEX::SerializedText

    attr_accessor :key_down, :key_held, :key_up, :has_focus

    def initialize
      @key_down = KEX::KeyboardKeys.new
      @key_held = KEX::KeyboardKeys.new
      @key_up = KEX::KeyboardKeys.new
      @has_focus = false
    end

    # The arrows, or WASD; the _arrow readers the arrows alone.
    { left: :a, right: :d, up: :w, down: :s }.each do |direction, letter|
      define_method(direction) do
        @key_down.__send__(direction) || @key_held.__send__(direction) ||
          @key_down.__send__(letter) || @key_held.__send__(letter)
      end
      define_method(:"#{direction}_arrow") { @key_down.__send__(direction) || @key_held.__send__(direction) }
    end

    # Kernel#p would answer otherwise.
    def p
      @key_down.p || @key_held.p
    end

    def key
      down = @key_down.truthy_keys
      held = @key_held.truthy_keys
      { down: down, held: held, down_or_held: (down + held).uniq, up: @key_up.truthy_keys }
    end
    alias_method :keys, :key

    def clear
      @key_down.clear
      @key_held.clear
      @key_up.clear
      nil
    end

    def serialize
      { key_up: @key_up.serialize, key_held: @key_held.serialize, key_down: @key_down.serialize,
        has_focus: @has_focus }
    end


    include KEX::DirectionalInputHelperMethods
  end

  # Where the mouse was when a button went down or up.
  class MousePoint
    include KEX::Geometry
    include KEX::SerializedText

    attr_accessor :x, :y, :point, :created_at, :global_created_at

    def initialize x, y
      @x = x
      @y = y
      @point = { x: x, y: y, w: 0, h: 0 }
      @created_at = Kernel.tick_count
      @global_created_at = Kernel.global_tick_count
    end

    def w
      0
    end

    def h
      0
    end

    alias_method :left, :x
    alias_method :right, :x
    alias_method :top, :y
    alias_method :bottom, :y

    def created_at_elapsed
      Kernel.tick_count - @created_at
    end

    def to_hash
      { x: @x, y: @y, created_at: @created_at, global_created_at: @global_created_at }
    end

    def serialize
      to_hash
    end

  end

  class Mouse
    include KEX::SerializedText

    attr_accessor :x, :y, :previous_x, :previous_y, :relative_x, :relative_y, :moved, :moved_at, :global_moved_at,
                  :click, :previous_click, :up, :has_focus, :button_bits, :button_left, :button_middle,
                  :button_right, :button_x1, :button_x2, :wheel

    def initialize
      @x = 0
      @y = 0
      @previous_x = 0
      @previous_y = 0
      @relative_x = 0
      @relative_y = 0
      @has_focus = false
      @button_bits = 0
      @button_left = false
      @button_middle = false
      @button_right = false
      @button_x1 = false
      @button_x2 = false
    end

    def down
      @click
    end

    def point
      { x: @x, y: @y, w: 0, h: 0 }
    end
    alias_method :position, :point
    alias_method :rect, :point

    def w
      0
    end

    def h
      0
    end

    def inside_rect? rect
      KEX::Geometry.inside_rect? point, rect
    end

    def intersect_rect? rect, tolerance = nil
      KEX::Geometry.intersect_rect? self.rect, rect, tolerance
    end

    def inside_circle? center, radius
      KEX::Geometry.point_inside_circle? point, center, radius
    end

    # The runtime's pointer update, in the order the model defines it.
    def __moved_to__ x, y
      @moved = true
      @previous_x = x if @previous_x == nil
      @previous_y = y if @previous_y == nil
      @x = x
      @y = y
      @relative_x = x - @previous_x
      @relative_y = y - @previous_y
      @previous_x = x
      @previous_y = y
      @moved_at = Kernel.tick_count
      @global_moved_at = Kernel.global_tick_count
      nil
    end

    def button_bits= bits
      @button_bits = bits
      @button_left = bits & 1 != 0
      @button_middle = bits & 2 != 0
      @button_right = bits & 4 != 0
      @button_x1 = bits & 8 != 0
      @button_x2 = bits & 16 != 0
    end

    def clear
      if @click
        previous = KEX::MousePoint.new @click.x, @click.y
        previous.created_at = @click.created_at
        previous.global_created_at = @click.global_created_at
        @previous_click = previous
      end
      @click = nil
      @up = nil
      @moved = nil
      @wheel = nil
      @relative_x = 0
      @relative_y = 0
      nil
    end

    def serialize
      { x: @x, y: @y, moved: @moved, moved_at: @moved_at, has_focus: @has_focus, button_bits: @button_bits,
        click: @click && @click.serialize, previous_click: @previous_click && @previous_click.serialize,
        up: @up && @up.serialize, wheel: @wheel }
    end

  end

  class FingerTouch
    include KEX::SerializedText

    attr_accessor :moved, :moved_at, :global_moved_at, :down_at, :global_down_at, :touch_order,
                  :first_tick_down, :x, :y

    def initialize
      @moved = false
      @touch_order = 0
      @first_tick_down = true
      @x = 0
      @y = 0
    end

    def point
      [@x, @y].point
    end
    alias_method :position, :point

    def inside_rect? rect
      KEX::Geometry.inside_rect? point, rect
    end

    def inside_circle? center, radius
      KEX::Geometry.point_inside_circle? point, center, radius
    end

    def serialize
      { x: @x, y: @y, touch_order: @touch_order, moved: @moved, moved_at: @moved_at,
        global_moved_at: @global_moved_at, down_at: @down_at, global_down_at: @global_down_at }
    end

  end

  class Controller
    # One of a controller's three key sets: each key holds nil or the tick
    # at which it entered the set.
    class Keys
      include KEX::Serialize

      LABELS = [:up, :down, :left, :right, :a, :b, :x, :y, :l1, :r1, :l2, :r2, :l3, :r3, :start, :select, :home,
                :directional_up, :directional_down, :directional_left, :directional_right].freeze
      IVARS = LABELS.map { |label| [label, :"@#{label}"] }.to_h.freeze

      attr_reader(*LABELS)

      def back
        @select
      end

      def back= value
        (@activated ||= []) << :@select
        @select = value
      end

      def guide
        @home
      end

      def guide= value
        (@activated ||= []) << :@home
        @home = value
      end

      # The report runs before the tick count advances: the key belongs to
      # the tick about to run.
      def activate key
        ivar = IVARS[key] || __ivar__(key)
        (@activated ||= []) << ivar
        instance_variable_set ivar, Kernel.tick_count + 1
      end

      def deactivate key
        instance_variable_set IVARS[key] || __ivar__(key), nil
      end

      def __ivar__ key
        IVARS[key] || raise(KeyError, "key not found: #{key.inspect}")
      end

      # Runs twice a tick for every controller: only the keys written since
      # the last clear are touched.
      def clear
        activated = @activated
        if activated && !activated.empty?
          activated.each { |ivar| instance_variable_set ivar, nil }
          activated.clear
        end
        nil
      end

      def serialize
        LABELS.each_with_object({}) do |label, result|
          value = instance_variable_get IVARS[label]
          result[label] = value if value
        end
      end

      def truthy_keys
        LABELS.select { |label| instance_variable_get IVARS[label] }
      end
    end

    attr_reader :key_down, :key_held, :key_up, :left_analog_x_raw, :left_analog_y_raw, :left_analog_x_perc,
                :left_analog_y_perc, :right_analog_x_raw, :right_analog_y_raw, :right_analog_x_perc,
                :right_analog_y_perc, :connected

    def initialize
      @key_down = Keys.new
      @key_held = Keys.new
      @key_up = Keys.new
      @left_analog_x_raw = 0
      @left_analog_y_raw = 0
      @left_analog_x_perc = 0
      @left_analog_y_perc = 0
      @right_analog_x_raw = 0
      @right_analog_y_raw = 0
      @right_analog_x_perc = 0
      @right_analog_y_perc = 0
      @connected = false
    end

    def left_hand
      @left_hand ||= { position: { x: 0, y: 0, z: 0 }, orientation: { x: 0, y: 0, z: 0 } }
    end

    def right_hand
      @right_hand ||= { position: { x: 0, y: 0, z: 0 }, orientation: { x: 0, y: 0, z: 0 } }
    end

    [:up, :down, :left, :right].each do |direction|
      define_method(direction) { @key_down.__send__(direction) || @key_held.__send__(direction) }
    end

    # A release earlier in the same tick stays in key_up: the game sees
    # both the release and the new press.
    def activate_down key
      @key_down.activate key
      @key_held.deactivate key
    end

    # key_held keeps the tick the key was first held in.
    def activate_held key
      @key_down.deactivate key
      @key_held.activate key unless @key_held.instance_variable_get(@key_held.__ivar__(key))
      @key_up.deactivate key
    end

    def activate_up key
      @key_down.deactivate key
      @key_held.deactivate key
      @key_up.activate key
    end

    def clear
      @key_down.clear
      @key_held.clear
      @key_up.clear
      nil
    end

    def serialize
      { key_down: @key_down.serialize, key_held: @key_held.serialize, key_up: @key_up.serialize }
    end

    include KEX::DirectionalInputHelperMethods
  end

  class Inputs
    include KEX::DirectionalAxes

    attr_reader :controllers, :keyboard, :mouse, :touch
    attr_accessor :finger_one, :finger_two, :finger_left, :finger_right, :text, :history, :http_requests, :headset

    def initialize
      @controllers = [KEX::Controller.new, KEX::Controller.new, KEX::Controller.new, KEX::Controller.new]
      @keyboard = KEX::Keyboard.new
      @mouse = KEX::Mouse.new
      @touch = {}
      @text = []
      @http_requests = []
      @headset = { position: { x: 0, y: 0, z: 0 }, orientation: { x: 0, y: 0, z: 0 } }
    end

    [:controller_one, :controller_two, :controller_three, :controller_four].each_with_index do |name, index|
      define_method(name) { @controllers[index] }
    end

    # The keyboard's answer, else controller one's.
    [:up, :down, :left, :right, :directional_vector, :directional_angle].each do |name|
      define_method(name) { @keyboard.__send__(name) || @controllers[0].__send__(name) }
    end

    def click
      @mouse.click ? @mouse.click.point : nil
    end

    def clear
      @mouse.clear
      @keyboard.clear
      @controllers.each(&:clear)
      @touch.clear
      @http_requests.clear
      @finger_one = nil
      @finger_two = nil
      nil
    end

    def serialize
      { controller_one: @controllers[0].serialize, controller_two: @controllers[1].serialize,
        controller_three: @controllers[2].serialize, controller_four: @controllers[3].serialize,
        keyboard: @keyboard.serialize, mouse: @mouse.serialize, text: @text }
    end
  end
end
