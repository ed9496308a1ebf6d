# Arrays as primitives. An Array gets the attribute methods of one kind
# (solid, border, sprite, label, line, point, rect, triangle) by mixing
# modules into its own singleton class; the positions of its elements carry
# the attributes. Arrays cannot hold instance variables, so nothing is
# stored besides the elements.
module KEX
  module Primitive
    # The kind of the Array is settled.
    module Determined
    end

    module RectDeprecated
      def w_half
        raise "rect.w_half has been deprecated. Use rect.w.half instead."
      end

      def width_half
        raise "rect.width_half has been deprecated. Use rect.w.half instead."
      end

      def h_half
        raise "rect.h_half has been deprecated. Use rect.h.half instead."
      end

      def height_half
        raise "rect.height_half has been deprecated. Use rect.h.half instead."
      end
    end

    # ---------------------------------------------------------------- shared helpers

    # The console command that searches the game's sources for the given
    # [pattern, hint] pairs, on one line.
    def self.grep_command pairs
      ("$kex.grep_source " + pairs.map { |pair| pair.inspect }.join(", ")).split(" ").join(" ")
    end

    def self.set_search_command pairs
      kex = $kex
      console = kex.respond_to?(:console) ? kex.console : nil
      console.set_command grep_command(pairs) if console.respond_to?(:set_command)
      nil
    end

    def self.hierarchy_text value
      value.better_class_hierarchy_information.to_s
    end

    # An exception of the same class as e with a new message (a class whose
    # constructor wants more than a message gives a RuntimeError).
    def self.exception_like e, message
      e.class.new message
    rescue StandardError
      RuntimeError.new message
    end

    def self.contract_text kind
      KEX::Help.primitive_contract kind
    end

    TRIANGLE_EXAMPLE = "#+begin_src\n" \
                       "  def tick args\n" \
                       "    # a solid triangle\n" \
                       "    args.outputs.solids << { x: 100, y: 100, x2: 200, y2: 300, x3: 300, y3: 100,\n" \
                       "                             r: 255, g: 0, b: 0 }\n" \
                       "    # a sprite drawn within a triangle\n" \
                       "    args.outputs.sprites << { x: 400, y: 100, x2: 500, y2: 300, x3: 600, y3: 100,\n" \
                       "                              source_x: 0, source_y: 0, source_x2: 40, source_y2: 80,\n" \
                       "                              source_x3: 80, source_y3: 0, path: \"sprites/square.png\" }\n" \
                       "  end\n" \
                       "#+end_src\n"

    def self.raise_triangle! name
      raise "* ERROR: ~Array##{name}~ is not supported, use a ~Hash~.\n" \
            "~Arrays~ do not support the ability to be interacted with as if it were a triangle. Use a ~Hash~ instead.\n" \
            "\n" \
            "Example:\n" + TRIANGLE_EXAMPLE
    end

    # ---------------------------------------------------------------- kind modules

    module Common
      def primitive_marker
        :pending
      end

      # A Hash primitive of the same kind holding this Array's attributes
      # with the given Hashes merged over them.
      def merge *hashes
        result = to_hash
        hashes.each { |other| result = result.merge other }
        kind = primitive_marker
        case kind
        when :solid then result.solid!
        when :sprite then result.sprite!
        when :label then result.label!
        when :line then result.line!
        when :border then result.border!
        else result
        end
      end
    end

    module Point
      include KEX::Geometry

      def x
        self[0]
      end

      def x= value
        self[0] = value
      end

      def x1
        self[0]
      end

      def x1= value
        self[0] = value
      end

      def y
        self[1]
      end

      def y= value
        self[1] = value
      end

      def y1
        self[1]
      end

      def y1= value
        self[1] = value
      end

      def z
        0
      end

      def z= _value
        nil
      end

      def z1
        0
      end

      def z1= _value
        nil
      end

      def w
        self[2] || 0
      end

      def h
        self[3] || 0
      end

      def left
        x
      end

      def bottom
        y
      end

      def right
        x + w
      end

      def top
        y + h
      end

      def point
        [self[0], self[1]]
      end

      def to_hash
        { x: x, y: y, z: 0, w: 0, h: 0, primitive_marker: :point }
      end

      def associate hash = nil, &block
        result = to_hash
        result = result.merge hash if hash
        block.call result if block
        result
      end
    end

    module Rect
      include KEX::Primitive::RectDeprecated

      def w
        self[2] || 0
      end

      def w= value
        self[2] = value
      end

      def h
        self[3] || 0
      end

      def h= value
        self[3] = value
      end

      def rect
        [self[0], self[1], self[2], self[3]].mark_as_rect!
      end

      def right
        x + w
      end

      def x2
        x + w
      end

      def top
        y + h
      end

      def y2
        y + h
      end

      def to_hash
        { x: x, y: y, w: w, h: h, primitive_marker: :rect }
      end

      def center_inside_rect *args
        other = args[0].is_a?(Array) ? args[0] : args
        ox, oy, ow, oh = other[0], other[1], other[2], other[3]
        x, y, w, h = self[0], self[1], self[2], self[3]
        [x + ox + ow / 2.0 - w / 2.0, y + oy + oh / 2.0 - h / 2.0, w, h] + (self[4..-1] || [])
      rescue Exception => e
        raise_immediately e, :center_inside_rect, args
      end

      def rect_shift_right v
        [self[0] + v, self[1], self[2], self[3], self[4..-1] || []]
      rescue Exception => e
        raise_immediately e, :rect_shift_right, v
      end

      def rect_shift_left v
        rect_shift_right(-v)
      rescue Exception => e
        raise_immediately e, :rect_shift_left, v
      end

      def rect_shift_up v
        [self[0], self[1] + v, self[2], self[3], self[4..-1] || []]
      rescue Exception => e
        raise_immediately e, :rect_shift_up, v
      end

      def rect_shift_down v
        rect_shift_up(-v)
      rescue Exception => e
        raise_immediately e, :rect_shift_down, v
      end

      def rect_shift *args
        values = args.flatten
        rect_shift_right(values[0]).rect_shift_up(values[1])
      rescue Exception => e
        raise_immediately e, :rect_shift, args
      end

      def shift_rect *args
        rect_shift(*args)
      rescue Exception => e
        raise_immediately e, :shift_rect, args
      end
    end

    # r, g, b, a at positions 4 to 7; an Array with a path at position 4 is
    # a sprite in disguise and reads as opaque black.
    module Color
      def r
        self[4].is_a?(String) ? 0 : self[4]
      end

      def g
        self[4].is_a?(String) ? 0 : self[5]
      end

      def b
        self[4].is_a?(String) ? 0 : self[6]
      end

      def a
        self[4].is_a?(String) ? 255 : self[7]
      end

      def r= value
        self[4] = value
      end

      def g= value
        self[5] = value
      end

      def b= value
        self[6] = value
      end

      def a= value
        self[7] = value
      end
    end

    module Solid
      include KEX::Primitive::Determined

      def primitive_marker
        :solid
      end

      def blendmode_enum
        self[8]
      end

      def blendmode_enum= value
        self[8] = value
      end

      def to_hash
        { x: x, y: y, w: w, h: h, r: r, g: g, b: b, a: a, blendmode_enum: blendmode_enum, primitive_marker: :solid }
      end
    end

    module Border
      include KEX::Primitive::Determined

      def primitive_marker
        :border
      end

      def blendmode_enum
        self[8]
      end

      def blendmode_enum= value
        self[8] = value
      end

      def to_hash
        { x: x, y: y, w: w, h: h, r: r, g: g, b: b, a: a, blendmode_enum: blendmode_enum, primitive_marker: :border }
      end
    end

    module Sprite
      include KEX::Primitive::Determined

      SPRITE_POSITIONS = {
        path: 4, angle: 5, a: 6, r: 7, g: 8, b: 9, tile_x: 10, tile_y: 11, tile_w: 12, tile_h: 13,
        flip_horizontally: 14, flip_vertically: 15, angle_anchor_x: 16, angle_anchor_y: 17,
        source_x: 18, source_y: 19, source_w: 20, source_h: 21, blendmode_enum: 22
      }

      SPRITE_POSITIONS.each do |name, index|
        define_method(name) { self[index] }
        define_method("#{name}=") { |value| self[index] = value }
      end

      def primitive_marker
        :sprite
      end

      def angle_x
        0
      end

      def angle_x= _value
        nil
      end

      def angle_y
        0
      end

      def angle_y= _value
        nil
      end

      def to_hash
        result = { x: x, y: y, w: w, h: h }
        SPRITE_POSITIONS.each_key { |name| result[name] = __send__(name) }
        result[:primitive_marker] = :sprite
        result
      end
    end

    # Labels come in two layouts: with a size and an alignment after the
    # text (4, 5 or at least 8 elements) or without them (3, 6 or 7).
    module Label
      include KEX::Primitive::Determined

      def primitive_marker
        :label
      end

      def __label_sizes__?
        n = length
        n == 4 || n == 5 || n >= 8
      end

      def __raise_no_sizes__
        raise "* ERROR:\n" \
              "It doesn't look like this label is structured in such a way that allows for text_size.\n" \
              "\n"
      end

      def text
        self[2]
      end

      def text= value
        self[2] = value
      end

      def size_enum
        __label_sizes__? ? self[3] : 0
      end

      def size_enum= value
        __raise_no_sizes__ unless __label_sizes__?
        self[3] = value
      end

      def alignment_enum
        __label_sizes__? ? self[4] : 0
      end

      def alignment_enum= value
        __raise_no_sizes__ unless __label_sizes__?
        self[4] = value
      end

      def r
        self[__label_sizes__? ? 5 : 3]
      end

      def g
        self[__label_sizes__? ? 6 : 4]
      end

      def b
        self[__label_sizes__? ? 7 : 5]
      end

      def a
        self[__label_sizes__? ? 8 : 6]
      end

      def r= value
        self[__label_sizes__? ? 5 : 3] = value
      end

      def g= value
        self[__label_sizes__? ? 6 : 4] = value
      end

      def b= value
        self[__label_sizes__? ? 7 : 5] = value
      end

      def a= value
        self[__label_sizes__? ? 8 : 6] = value
      end

      def font
        self[9]
      end

      def font= value
        self[9] = value
      end

      def vertical_alignment_enum
        self[10]
      end

      def vertical_alignment_enum= value
        self[10] = value
      end

      def blendmode_enum
        self[11]
      end

      def blendmode_enum= value
        self[11] = value
      end

      def w
        raise "Labels do not support :w."
      end

      def h
        raise "Labels do not support :h."
      end
    end

    module Line
      include KEX::Primitive::Determined

      def primitive_marker
        :line
      end

      def x2
        self[2]
      end

      def x2= value
        self[2] = value
      end

      def y2
        self[3]
      end

      def y2= value
        self[3] = value
      end

      def w
        nil
      end

      def h
        nil
      end

      def blendmode_enum
        self[8]
      end

      def blendmode_enum= value
        self[8] = value
      end

      def to_hash
        { x: x, y: y, x2: x2, y2: y2, z: z, r: r, g: g, b: b, a: a, primitive_marker: :line,
          blendmode_enum: blendmode_enum }
      end
    end

    # Triangles have too many attributes for positions: they must be Hashes.
    module Triangle
      include KEX::Primitive::Determined

      def primitive_marker
        :triangle
      end

      [:x, :x1, :y1, :x2, :y2, :x3, :y3, :r, :g, :b, :a, :path, :blendmode_enum, :source_x, :source_y,
       :source_x2, :source_y2, :source_x3, :source_y3].each do |name|
        define_method(name) { KEX::Primitive.raise_triangle! name }
        define_method("#{name}=") { |_value| KEX::Primitive.raise_triangle! "#{name}=" }
      end

      def to_hash
        KEX::Primitive.raise_triangle! :to_hash
      end
    end

    # ---------------------------------------------------------------- conversions on every Array

    module ConversionCapabilities
      def mark_as_primitive! mod
        return self if is_a?(mod)
        if mod.equal?(KEX::Primitive::Common)
          __report_array_primitive__ if $warn_array_primitives
          flatten!
        end
        extend mod
        self
      end

      # Each marking conversion: the kind that makes it unnecessary, and the
      # modules it mixes in, in this order. Every new Array primitive of a
      # tick is marked, so the loop makes no block.
      prim = KEX::Primitive
      { mark_as_point!: [prim::Point, [prim::Common, prim::Point]],
        mark_as_rect!: [prim::Rect, [prim::Common, prim::Point, prim::Rect]],
        mark_as_solid!: [prim::Solid, [prim::Common, prim::Solid, prim::Color, prim::Point, prim::Rect]],
        mark_as_border!: [prim::Border, [prim::Common, prim::Border, prim::Color, prim::Point, prim::Rect]],
        mark_as_sprite!: [prim::Sprite, [prim::Common, prim::Sprite, prim::Point, prim::Rect]],
        mark_as_label!: [prim::Label, [prim::Common, prim::Label, prim::Point]],
        mark_as_line!: [prim::Line, [prim::Common, prim::Point, prim::Line, prim::Color]],
        mark_as_triangle!: [prim::Triangle, [prim::Common, prim::Triangle]] }.each do |name, (kind, modules)|
        define_method(name) do
          unless is_a?(kind)
            i = 0
            while i < modules.length
              mark_as_primitive! modules[i]
              i += 1
            end
          end
          self
        end
      end

      # Reports where game code turned an Array into a primitive, once per
      # call site (the first frame outside this file).
      def __report_array_primitive__
        trace = caller
        return nil if trace.nil? || trace.empty?
        trace = trace.reject { |line| line.include?("tarn/primitive.rb") || line.include?("tarn/outputs.rb") }
        return nil if trace.empty?
        $warn_array_primitives_caller_lookup ||= {}
        return nil if $warn_array_primitives_caller_lookup.has_key?(trace[0])
        puts "* ARRAY PRIMITIVE DETECTED AT:"
        puts trace.join("\n")
        $warn_array_primitives_caller_lookup[trace[0]] = trace
        nil
      end

      # The converters: mark the Array, then call the same method again,
      # which the mixed-in modules now answer.
      def self.__converter__ name, mark, frozen_message = true
        define_method(name) do |*args, &block|
          begin
            __send__ mark
          rescue FrozenError => e
            raise e unless frozen_message
            raise_frozen! mark, name
          end
          __ensure_answered__ name, mark
          __send__ name, *args, &block
        end
      end

      # A name that none of the mixed-in modules answers would come back to
      # its converter without end.
      def __ensure_answered__ name, mark
        return nil unless method(name).owner.equal?(KEX::Primitive::ConversionCapabilities)
        hint = if name == :width
                 "Use ~w~ instead.\n"
               elsif name == :height
                 "Use ~h~ instead.\n"
               else
                 ""
               end
        raise NoMethodError.new("* ERROR:\n" \
                                "~#{name}~ is not available on the Array primitive #{self} " \
                                "(converted with ~#{mark}~).\n" + hint, name)
      end

      [:x, :x=, :y, :y=, :left, :bottom, :angle_given_point, :angle_to, :angle_from].each do |name|
        __converter__ name, :mark_as_point!
      end
      [:z, :z=].each { |name| __converter__ name, :mark_as_point!, false }
      [:x1, :x1=, :y1, :y1=, :x2, :y2].each { |name| __converter__ name, :mark_as_line! }
      [:w, :w=, :h, :h=, :width, :height, :right, :top, :rect, :w_half, :width_half, :h_half, :height_half,
       :inside_rect?, :scale_rect, :scale_rect_extended, :center_inside_rect, :anchor_rect, :shift_rect,
       :rect_shift, :rect_shift_right, :rect_shift_left, :rect_shift_up, :rect_shift_down].each do |name|
        __converter__ name, :mark_as_rect!
      end
      [:path, :path=, :angle, :angle=].each { |name| __converter__ name, :mark_as_sprite! }
      [:angle_x, :angle_x=, :angle_y, :angle_y=].each { |name| __converter__ name, :mark_as_sprite!, false }
      [:text, :text=].each { |name| __converter__ name, :mark_as_label! }
      [:x3, :x3=, :y3, :y3=, :source_x2, :source_x2=, :source_y2, :source_y2=, :source_x3, :source_x3=,
       :source_y3, :source_y3=].each do |name|
        __converter__ name, :mark_as_triangle!
      end

      # The rect tests are converters whose tolerance defaults to 0.1.
      [:intersect_rect?, :intersects_rect?].each do |name|
        define_method(name) do |other, tolerance = 0.1|
          begin
            mark_as_rect!
          rescue FrozenError
            raise_frozen! :mark_as_rect!, name
          end
          __ensure_answered__ name, :mark_as_rect!
          __send__ name, other, tolerance
        end
      end

      # The kind converters answer the Array itself.
      { point: :mark_as_point!, solid: :mark_as_solid!, sprite: :mark_as_sprite!, label: :mark_as_label!,
        line: :mark_as_line!, border: :mark_as_border! }.each do |name, mark|
        define_method(name) do
          begin
            __send__ mark
          rescue FrozenError
            raise_frozen! mark, name
          end
          self
        end
      end

      def a
        raise_ambigous! :a
      end

      def a= _value
        raise_ambigous! :a=
      end

      def to_hash
        raise_ambigous! :to_hash
      end

      def associate *_args
        raise_ambigous! :associate
      end

      def raise_ambigous! name
        extra = name == :to_hash ? "self.rect.#{name}\nself.point.#{name}\n" : ""
        raise "* ERROR:\n" \
              "The invocation of :#{name} is ambiguous on #{self} #{KEX::Primitive.hierarchy_text self}.\n" \
              "\n" \
              "You need first tell me what kind of primitive you're trying to create:\n" \
              "\n" \
              "self.solid.#{name}\n" \
              "self.label.#{name}\n" \
              "self.sprite.#{name}\n" \
              "self.line.#{name}\n" \
              "self.border.#{name}\n" + extra + "\n"
      end

      def raise_frozen! mark, name
        raise FrozenError, "* ERROR:\n" \
                           "The primitive function ~#{name}~ was invoked on array #{self}, which\n" \
                           "required the invocation of ~#{mark}~ (this function dynamically\n" \
                           "adds the ~#{name}~ helper function). This invocation failed because\n" \
                           "the array is frozen (at some point before this exception, ~Array#freeze~\n" \
                           "was invoked on this ~Array~ instance).\n" \
                           "\n" \
                           "Here's how you can resolve this issue:\n" \
                           "\n" \
                           "- Call ~#{mark}~ before freezing the array.\n" \
                           "\n" \
                           "OR\n" \
                           "\n" \
                           "- Convert the array to a ~Hash~ (primitive functions are not dynamically\n" \
                           " added to ~Hash~ and can safely be frozen).\n"
      end

      # The mark method of the generic collections: only Arrays that were
      # given their kind are accepted.
      def mark_assert!
        marker = primitive_marker
        return nil if marker && marker != :pending
        rest = self[1..-1] || []
        if self[0].is_a?(Symbol)
          KEX::Primitive.set_search_command [
            [":solid", "remove the symbol and call the .solid method on the array."],
            [":sprite", "remove the symbol and call the .sprite method on the array."],
            [":label", "remove the symbol and call the .label method on the array."],
            [":line", "remove the symbol and call the .line method on the array."],
            [":border", "remove the symbol and call the .border method on the array."]
          ]
          raise "* ERROR:\n" \
                "Cannot add #{self} to outputs.(primitives|debug|reserved).\n" \
                "\n" \
                "The symbol marker has been deprecated. You need to remove the symbol and instead do the following:\n" \
                "\n" \
                "#{rest}.solid\n" \
                "#{rest}.label\n" \
                "#{rest}.sprite\n" \
                "#{rest}.line\n" \
                "#{rest}.border\n" \
                "\n"
        end
        KEX::Primitive.set_search_command [[".primitives", "you may need to call one of the methods above on this line."]]
        raise "* ERROR:\n" \
              "Cannot add #{self} to outputs.(primitives|debug|reserved).\n" \
              "\n" \
              "Auto-guessing the primitive has been deprecated. You need to mark #{self} explicitly as a primitive. " \
              "To do so, do one of the following:\n" \
              "\n" \
              "#{self}.solid\n" \
              "#{self}.label\n" \
              "#{self}.sprite\n" \
              "#{self}.line\n" \
              "#{self}.border\n" \
              "\n"
      end

      # ------------------------------------------------------------ in-place collection conversion

      def solids
        __convert_collection__ :mark_as_solid!, :solid
      end

      def sprites
        __convert_collection__ :mark_as_sprite!, :sprite
      end

      def labels
        __convert_collection__ :mark_as_label!, :label
      end

      def lines
        __convert_collection__ :mark_as_line!, :line
      end

      def borders
        __convert_collection__ :mark_as_border!, :border
      end

      def __convert_collection__ mark, kind
        copy = __original_dup_for_collection__
        clear
        outputs_add_dwim copy, mark, kind
        self
      end

      # A plain copy of the elements (dup would carry the singleton kind).
      def __original_dup_for_collection__
        copy = []
        each { |element| copy << element }
        copy
      end

      def outputs_resolve_collection value
        return nil if !value || value.is_a?(ValueType)
        return value if value.is_a?(Array) && !value.empty?
        return nil if value.is_a?(Array)
        return value if value.is_a?(Hash) || value.is_a?(Struct)
        if value.is_a?(Enumerable)
          items = value.to_a
          return items.empty? ? nil : items
        end
        value
      end

      def outputs_resolved? value
        return true if value.is_a?(Hash) || value.is_a?(KEX::OpenEntity) || value.is_a?(Struct)
        return true if value.respond_to?(:draw_override)
        marker = value.primitive_marker
        marker && marker != :pending ? true : false
      end

      def outputs_mark! value, mark, kind
        return nil if outputs_resolved? value
        value.__send__ mark
        raise "Primitive conversion failed.\n" unless value.primitive_marker == kind
        nil
      end

      def outputs_add_dwim value, mark, kind
        value = outputs_resolve_collection value
        return self if value.nil?
        if outputs_resolved? value
          push value
        elsif value.is_a?(Enumerable) && value.all? { |element| element.primitive_marker }
          value.each { |element| outputs_mark! element, mark, kind }
          concat value.to_a
        elsif value.is_a?(Enumerable) &&
              (value.any? { |element| element.is_a?(ValueType) } || __three_numbers_at_one__?(value))
          outputs_mark! value, mark, kind
          push value
        elsif value.is_a?(Enumerable)
          value.each { |element| outputs_add_dwim element, mark, kind }
        else
          push value
        end
        self
      rescue Exception => e
        raise e if e.message.start_with?("* ERROR:\nArray##{kind}s\n")
        raise KEX::Primitive.exception_like(e, "* ERROR:\n" \
                                               "Array##{kind}s\n" \
                                               "Failed to convert #{KEX::Primitive.hierarchy_text value} to a primitive.\n" \
                                               "\n" \
                                               "A primitive must respond to :primitive_marker, and then subsequently\n" \
                                               "respond to  ALL the methods required for that specific marker:\n" \
                                               "\n" +
                                               KEX::Primitive.contract_text(kind).to_s + "\n" \
                                               "\n" +
                                               e.message.to_s + "\n")
      end

      def __three_numbers_at_one__? value
        items = value.to_a
        return false if items.empty?
        second = items[1]
        second.is_a?(Array) && second.length == 3 && second.all? { |n| n.is_a?(Numeric) }
      end
    end
  end
end
