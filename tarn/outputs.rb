# The outputs model: one KEX::Outputs is one render pass (the screen, or a
# named render target) with its collections of things to draw.
module KEX
  # One collection of a pass. <<, add_dwim and resolved? are native (the
  # hot path of every game); Arrays cannot hold instance variables, so the
  # three construction values are kept by the collection's own singleton
  # class. (Singleton methods made from blocks would be one closure each,
  # and the VM counts the closures of a block in 16 bits: a game holding
  # thousands of passes would run out.)
  class OutputsArray < Array
    include KEX::FlatArrayDeprecated

    def initialize reference_name, mark_method, outputs_with_ids
      super()
      own = singleton_class
      own.instance_variable_set(:@reference_name, reference_name)
      own.instance_variable_set(:@mark_method, mark_method)
      own.instance_variable_set(:@outputs_with_ids, outputs_with_ids)
    end

    def reference_name
      singleton_class.instance_variable_get(:@reference_name)
    end

    def mark_method
      singleton_class.instance_variable_get(:@mark_method)
    end

    def outputs_with_ids
      singleton_class.instance_variable_get(:@outputs_with_ids)
    end

    # Told by << of a primitive holding a value the packers will refuse:
    # the runtime keeps where the game added it, for the report the pass
    # walk makes.
    def __note_refused_push__ value
      kex = $kex
      kex.__note_push_site__ value, caller if kex
      nil
    end

    # << is native (the binding set-up defines it): it counts the push in
    # $perf_counter_outputs_push_count, ignores nil and false, hands Hashes,
    # Arrays and other objects to add_dwim; plain values and Enumerables
    # come here.
    def __push_other__ value
      if value.is_a?(ValueType) && value != false
        kex = $kex
        kex.__not_a_primitive__ self, value if kex
        return self
      end
      value = value.to_a if value.is_a?(Enumerable) && !__keeps_enumerable__?(value)
      add_dwim value
    end

    # Enumerable primitives (Structs, entities, game objects that draw
    # themselves or name their kind) are added as they are, not as their
    # elements.
    def __keeps_enumerable__? value
      return true if value.is_a?(Struct) || value.is_a?(KEX::OpenEntity)
      return true if value.respond_to?(:draw_override)
      marker = value.primitive_marker
      marker && marker != :pending ? true : false
    end

    def array_primitive? a
      return true if a.any? { |element| element.is_a?(ValueType) }
      second = a[1]
      return true if second.is_a?(Array) && second.length == 3 && second.all? { |n| n.is_a?(Numeric) }
      first = a[0]
      first.is_a?(Array) && first.length == 2 && first.all? { |n| n.is_a?(Numeric) }
    end

    def mark_and_id! a
      $perf_counter_primitive_is_array = ($perf_counter_primitive_is_array || 0) + 1 if a.is_a?(Array)
      id = a.id
      outputs_with_ids[id] = a if id
      return nil if resolved?(a)
      a.__send__ mark_method
    end

    def [] *args
      return outputs_with_ids[args[0]] if args[0].is_a?(Symbol)
      super
    end
  end

  class GenericOutputsArray < OutputsArray
    # Told by << of a Hash whose primitive_marker names no kind: the
    # runtime keeps where the game added it, for the report when it fails
    # to draw.
    def __note_unknown_marker__ value
      kex = $kex
      kex.__note_primitive_added__ value, caller if kex
      nil
    end

    # The collections drawn by kind (primitives, debug, reserved): a value
    # checked here must name its kind.
    def resolved? value
      if value && !value.is_a?(Array) && !value.primitive_marker
        raise "* ERROR:\n" \
              "#{value}\n" \
              "\n" \
              "I don't know how to use the above #{value.class} with SDL's FFI. Please\n" \
              "add a method on the object called ~primitive_marker~ that\n" \
              "returns :solid, :sprite, :label, :line, or :border. If the object\n" \
              "is a Hash, please add { primitive_marker: :PRIMITIVE_SYMBOL } to the Hash.\n" \
              "\n"
      end
      super
    end
  end

  class Sound
    include KEX::Serialize

    attr_accessor :path

    def initialize options = {}
      @path = options[:path]
    end

    def self.parse value
      return nil if !value
      return new(path: value) if value.is_a?(String)
      return value if value.is_a?(KEX::Sound)
      raise "* ERROR: I don't know how to parse #{value.nil? ? "(nil)" : value} into a #{name}."
    end
  end

  # A pass's sounds. A value that can never become a sound is refused
  # where the game adds it, so the report names the game's line and the
  # value never reaches the end of the tick.
  class OutputsSounds < Array
    def << value
      __note_path__ KEX::Sound.parse(value)
      super
    end

    def push *values
      values.each { |value| __note_path__ KEX::Sound.parse(value) }
      super
    end

    # The runtime keeps the line that first gave a sound's path, for the
    # warning of a file that cannot be played.
    def __note_path__ sound
      kex = $kex
      kex.__note_sound_path__ sound.path if kex && sound
      nil
    end
  end

  # A game-filled image: width times height pixels, each an Integer
  # 0xAARRGGBB, row by row from the top-left corner. Uploaded after every
  # tick as the texture of its name.
  class PixelArray
    attr_accessor :width, :height, :pixels
    # The call stack where args.pixel_array made it (for reports).
    attr_accessor :__made_at__

    def initialize
      @width = 0
      @height = 0
      @pixels = []
    end

    def w
      @width
    end

    def w= value
      @width = value
    end

    def h
      @height
    end

    def h= value
      @height = value
    end
  end

  class Outputs
    include KEX::OutputsDeprecated

    # Every collection of a pass, by reader.
    COLLECTIONS = [:solids, :sprites, :labels, :lines, :borders, :primitives, :static_solids, :static_sprites,
                   :static_labels, :static_lines, :static_borders, :static_primitives, :reserved, :debug,
                   :static_reserved, :static_debug, :screenshots]

    STATIC_COLLECTIONS = [:static_solids, :static_sprites, :static_labels, :static_lines, :static_borders,
                          :static_primitives, :static_reserved, :static_debug]

    attr_accessor :target, :width, :height, :transient, :sounds, :clear_before_render, :outputs_with_ids
    attr_reader :solids, :sprites, :labels, :lines, :borders, :primitives,
                :static_solids, :static_sprites, :static_labels, :static_lines, :static_borders,
                :static_primitives, :reserved, :debug, :static_reserved, :static_debug, :screenshots

    def initialize options = {}
      @args = options[:args]
      @target = options[:target] ? options[:target].to_s : nil
      kex = $kex
      @width = options[:width] || (kex ? kex.logical_width : nil)
      @height = options[:height] || (kex ? kex.logical_height : nil)
      @transient = false
      @sounds = KEX::OutputsSounds.new
      @background_color = options[:background_color_override] || default_background_color
      @clear_before_render = true
      @outputs_with_ids = {}
      @static_outputs_with_ids = {}
      __initialize_primitives
      @static_solids = KEX::OutputsArray.new :static_solids, :mark_as_solid!, @static_outputs_with_ids
      @static_sprites = KEX::OutputsArray.new :static_sprites, :mark_as_sprite!, @static_outputs_with_ids
      @static_labels = KEX::OutputsArray.new :static_labels, :mark_as_label!, @static_outputs_with_ids
      @static_lines = KEX::OutputsArray.new :static_lines, :mark_as_line!, @static_outputs_with_ids
      @static_borders = KEX::OutputsArray.new :static_borders, :mark_as_border!, @static_outputs_with_ids
      @static_primitives = KEX::GenericOutputsArray.new :static_primitives, :mark_assert!, @static_outputs_with_ids
      @reserved = KEX::GenericOutputsArray.new :reserved, :mark_assert!, @outputs_with_ids
      @debug = KEX::GenericOutputsArray.new :debug, :mark_assert!, @outputs_with_ids
      @static_reserved = KEX::GenericOutputsArray.new :reserved, :mark_assert!, @static_outputs_with_ids
      @static_debug = KEX::GenericOutputsArray.new :debug, :mark_assert!, @static_outputs_with_ids
      @screenshots = KEX::OutputsArray.new :sprites, :mark_as_sprite!, @outputs_with_ids
      __note_static_pushes__ unless @target
    end

    # The screen's static collections are filled once and drawn for long:
    # their << notes where the game adds a primitive that cannot be drawn
    # as meant, for the report the walk makes of it later.
    def __note_static_pushes__
      return nil unless KEX::OutputsArray.const_defined?(:NotedPushes)
      STATIC_COLLECTIONS.each { |name| instance_variable_get("@#{name}").extend KEX::OutputsArray::NotedPushes }
      nil
    end

    def __initialize_primitives
      @solids = KEX::OutputsArray.new :solids, :mark_as_solid!, @outputs_with_ids
      @sprites = KEX::OutputsArray.new :sprites, :mark_as_sprite!, @outputs_with_ids
      @labels = KEX::OutputsArray.new :labels, :mark_as_label!, @outputs_with_ids
      @lines = KEX::OutputsArray.new :lines, :mark_as_line!, @outputs_with_ids
      @borders = KEX::OutputsArray.new :borders, :mark_as_border!, @outputs_with_ids
      @primitives = KEX::GenericOutputsArray.new :primitives, :mark_assert!, @outputs_with_ids
      nil
    end

    def w
      @width
    end

    def w= value
      @width = value
    end

    def h
      @height
    end

    def h= value
      @height = value
    end

    def default_background_color
      [230, 230, 230, 255]
    end

    # Black until the game is ready, so nothing flashes while it loads.
    def background_color
      kex = $kex
      return [0, 0, 0] if !kex || kex.load_status != :ready || Kernel.global_tick_count < 0
      KEX::Outputs.drawn_background_color @background_color
    end

    # The channels a value given as the background colour is drawn with: a
    # value that is no Array is the red one; a missing or nil one is 230
    # (alpha 255).
    def self.drawn_background_color value
      color = value.is_a?(Array) ? value : [value]
      [(color[0] || 230).to_i, (color[1] || 230).to_i, (color[2] || 230).to_i, (color[3] || 255).to_i]
    end

    def self.colour_array? value
      value.is_a?(Array) && (value.length == 3 || value.length == 4) && value.all? { |c| c.is_a?(Numeric) }
    end

    # The value is kept as given; its channels are only checked to be
    # convertible to integers. One that is no colour as given (a String,
    # a single number, an Array holding nil) is drawn as its channels read
    # and told once, with the game's line.
    def background_color= value
      return nil if value == @background_color
      begin
        channels = value.is_a?(Array) ? value : [value]
        channels[0, 4].each do |channel|
          next if channel.nil?
          converted = channel.to_i
          # Hashes answer any name with a key's value, so to_i alone
          # accepts them.
          raise TypeError, "#{channel.class} can't be converted to Integer" unless converted.is_a?(Integer)
        end
      rescue Exception => e
        property = @target ? "args.outputs[:#{@target}].background_color" : "args.outputs.background_color"
        message = "* ERROR: Failed to set background_color for Output.\n" \
                  "The ~value~ sent to\n" \
                  "\n" \
                  "  #{property}=\n" \
                  "\n" \
                  "looks invalid\n" \
                  "\n" \
                  "  #{value} (#{value.class})\n" \
                  "\n" \
                  "~Outputs#background_color must be an ~Array~ with three or four values representing the " \
                  "background color's rgba. For example:\n" \
                  "\n" \
                  "#+begin_src\n" \
                  "  #{property} = [255, 0, 0] # red background\n" \
                  "#+end_src\n" \
                  "\n" \
                  "#{e}\n" \
                  "\n"
        raise KEX::Primitive.exception_like(e, message)
      end
      @background_color = value
      unless KEX::Outputs.colour_array?(value)
        kex = $kex
        kex.__odd_background_color__ self, value, caller if kex
      end
      value
    end

    def tick
      kex = $kex
      @width = kex.logical_width if @width.nil?
      @height = kex.logical_height if @height.nil?
      @sounds = KEX::OutputsSounds.new if @sounds.nil?
      __parse_sounds__
    end

    # Every sound as a KEX::Sound. One that cannot be is dropped before its
    # error is raised: left in the list it would fail again at the end of
    # every tick (the list is emptied only after this step), paused or not.
    def __parse_sounds__
      sounds = @sounds.is_a?(Array) ? @sounds : [@sounds]
      parsed = []
      failure = nil
      sounds.each do |sound|
        begin
          parsed << KEX::Sound.parse(sound)
        rescue StandardError => e
          failure ||= e
        end
      end
      if sounds.equal?(@sounds)
        @sounds.replace parsed
      else
        @sounds = KEX::OutputsSounds.new.concat parsed
      end
      return nil unless failure
      where = @target ? "args.outputs[:#{@target}].sounds" : "args.outputs.sounds"
      raise KEX::Primitive.exception_like(failure, "#{failure.message}\n** It was in ~#{where}~ and is dropped.\n")
    end

    def can_screenshot?
      Kernel.tick_count > 0
    end

    def clear_non_static
      @background_color = default_background_color
      @clear_before_render = true
      @screenshots.clear if can_screenshot?
      @outputs_with_ids.clear
      @labels.clear
      @sprites.clear
      @lines.clear
      @solids.clear
      @borders.clear
      @primitives.clear
      @debug.clear
      nil
    end

    def clear_non_static_reserved
      @reserved.clear
      nil
    end

    def clear
      clear_non_static
      STATIC_COLLECTIONS.each { |name| instance_variable_get("@#{name}").clear }
      @static_outputs_with_ids.clear
      nil
    end

    def serialize
      { solids: __serialize_each__(@solids), sprites: __serialize_each__(@sprites),
        lines: __serialize_each__(@lines), labels: __serialize_each__(@labels),
        sounds: __serialize_each__(@sounds), borders: __serialize_each__(@borders),
        primitives: __serialize_each__(@primitives), static_solids: __serialize_each__(@static_solids),
        static_borders: __serialize_each__(@static_borders), static_sprites: __serialize_each__(@static_sprites),
        static_lines: __serialize_each__(@static_lines), static_labels: __serialize_each__(@static_labels),
        static_primitives: __serialize_each__(@static_primitives) }
    end

    def __serialize_each__ collection
      result = []
      (collection || []).each { |element| result << element.serialize }
      result
    end

    def inspect
      serialize.to_s
    end

    # outputs[:name] is the render-target pass of that name.
    def [] name
      @args.render_target name
    end
  end
end
