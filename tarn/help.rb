# Fixed help texts that error and warning messages append, in the outline
# markup the console colours.
module KEX
  class Help
    class << self
      def primitive_contract marker
        case marker
        when :label
          label_contract
        when :solid, :border
          solid_border_contract
        when :sprite
          sprite_contract
        else
          "No contract found for primitive #{marker}. The supported primitives are :label, :solid, :border, :sprite."
        end
      end

      def label_contract
        "* :label (if :primitive_marker returns :label)\n" \
        "** :x, :y, :text\n" \
        "** :size_enum\n" \
        "default: 0\n" \
        "negative value means smaller text\n" \
        "positive value means larger text\n" \
        "** :alignment_enum default: 0\n" \
        "default: 0\n" \
        "0: left aligned, 1: center aligned, 2: right aligned\n" \
        "** :r, :g, :b, :a\n" \
        "default: 0's for rgb and 255 for a\n" \
        "** :font\n" \
        "default nil\n" \
        "path to ttf file\n"
      end

      def solid_border_contract
        "* :solid, :border (if :primitive_marker returns :solid or :border)\n" \
        "** :x, :y, :w, :h, :r, :g, :b, :a\n" \
        "* :solid\n" \
        "** :x2, :y2, :x3, :y3\n" \
        "default: nil\n" \
        "note: these properties are needed for rendering a solid within the bounds of a triangle,\n" \
        "      they are consulted when :w and :h are nil.\n"
      end

      def sprite_contract
        "* :sprite (if :primitive_marker returns :sprite)\n" \
        "** :x, :y, :w, :h\n" \
        "** :angle,\n" \
        "default for angle: 0 (0 to 360 degrees)\n" \
        "default for angle_anchor_(x|y): 0 (decimal value between 0 and 1.0, 0.5 means center)\n" \
        "** :r, :g, :b, :a\n" \
        "** :tile_x, :tile_y\n" \
        "default: 0, x, y offset for sprite to crop at (origin is top left)\n" \
        "** :tile_w, :tile_h\n" \
        "default: -1, width and height of crop (-1 means full width and height)\n" \
        "** :flip_horizontally, :flip_vertically\n" \
        "default: falsey value\n" \
        "** :blendmode_enum\n" \
        "default: 1\n" \
        "** :source_x, :source_y\n" \
        "default: 0, x, y offset for sprite to crop at (origin is bottom left)\n" \
        "** :source_w, :source_h\n" \
        "default: -1, width and height of crop (-1 means full width and height)\n" \
        "** :flip_horizontally, :flip_vertically\n" \
        "** :x2, :y2, :x3, :y3\n" \
        "default: nil\n" \
        "note: these properties are needed for rendering a sprite within the bounds of a triangle,\n" \
        "      they are considered when :w and :h are nil.\n" \
        "** :source_x2, :source_y2, :source_x3, :source_y3\n" \
        "default: nil\n" \
        "note: these properties are needed for rendering a sprite within the bounds of a triangle,\n" \
        "      they delineate the crop of the source sprite to be rendered,\n" \
        "      and are consulted when :w and :h are nil.\n"
      end

      def code_for_class_attributes_as_hash klass
        names = klass.respond_to?(:attributes) ? klass.attributes : nil
        return "{ }" if names.nil?
        joined = names.map { |n| "#{n}: #{n}" }.join(", ")
        text = "{ " + joined + " }"
        text = text.gsub("  ", " ") while text.include?("  ")
        text
      end

      def serialization_implementation_help klass
        "* WARNING: #{klass} does not support serialization. Returning nil.\n" \
        "Please override the :serialize method and return a hash so that\n" \
        "#{klass} can be persisted to disk in the event of an exception.\n" \
        "Here is an example of what you need to do:\n" \
        "#+begin_src ruby\n" \
        "class #{klass}\n" \
        "  # 1. Create a serialize method that returns a hash with all of\n" \
        "  #    the values you care about.\n" \
        "  def serialize\n" \
        "    #{code_for_class_attributes_as_hash klass}\n" \
        "  end\n" \
        "\n" \
        "  # 2. Override the inspect method and return ~serialize.to_s~.\n" \
        "  def inspect\n" \
        "    serialize.to_s\n" \
        "  end\n" \
        "\n" \
        "  # 3. Override to_s and return ~serialize.to_s~.\n" \
        "  def to_s\n" \
        "    serialize.to_s\n" \
        "  end\n" \
        "end\n" \
        "#+end_src\n"
      end

      def serialization_too_large
        "* WARNING:\n" \
        "The result of ~$kex.serialize_state~ was larger than 20,000 characters. A String this large\n" \
        "is unlikely to deserialize correctly, so the object must be partitioned by hand.\n" \
        "\n" \
        "Here is how you could partition and save the state:\n" \
        "#+begin_src\n" \
        "  # 1. Serialize the top level of the state without its big sub-structures.\n" \
        "  top_level = args.state.as_hash.reject { |k, _| k == :some_sub_hierarchy || k == :some_other_sub_hierarchy }\n" \
        "  top_level_text = $kex.serialize_state top_level\n" \
        "  # 2. Serialize one big sub-structure.\n" \
        "  some_sub_hierarchy_text = $kex.serialize_state args.state.some_sub_hierarchy\n" \
        "  # 3. Serialize any other big sub-structure.\n" \
        "  some_other_sub_hierarchy_text = $kex.serialize_state args.state.some_other_sub_hierarchy\n" \
        "  # 4. Write each result to its own file.\n" \
        "  $kex.write_file \"top_level.txt\", top_level_text\n" \
        "  $kex.write_file \"some_sub_hierarchy.txt\", some_sub_hierarchy_text\n" \
        "  $kex.write_file \"some_other_sub_hierarchy.txt\", some_other_sub_hierarchy_text\n" \
        "#+end_src\n" \
        "And here is how you'd rehydrate the state:\n" \
        "#+begin_src\n" \
        "  args.state = $kex.deserialize_state \"top_level.txt\"\n" \
        "  args.state.some_sub_hierarchy = $kex.deserialize_state \"some_sub_hierarchy.txt\"\n" \
        "  args.state.some_other_sub_hierarchy = $kex.deserialize_state \"some_other_sub_hierarchy.txt\"\n" \
        "#+end_src\n"
      end
    end
  end
end
