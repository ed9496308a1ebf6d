# Old ways of filling the outputs that no longer work: each puts a source
# search for the old usage into the console's prompt and raises a note on
# what to write instead.
module KEX
  module OutputsDeprecated
    [:solids, :sprites, :lines, :labels, :borders, :primitives, :reserved, :static_triangles, :static_solids,
     :static_sprites, :static_lines, :static_labels, :static_borders, :static_primitives,
     :static_reserved].each do |name|
      define_method("#{name}=") do |*_args|
        KEX::Primitive.set_search_command [[".#{name} =", "remove assignment and use << or .clear instead."]]
        raise "* ERROR:\n" \
              "The #{name} property on outputs no longer supports\n" \
              "reassignment. Please use the << operator instead. Or if you need to\n" \
              "clear it use the .clear method instead.\n" \
              "\n"
      end
    end

    def self.__raise_renamed__ old_name, new_name
      KEX::Primitive.set_search_command [[".#{old_name.sub("=", " =")}", "property name changed to #{new_name}."]]
      raise "* ERROR:\n" \
            "The property outputs.#{old_name} has been renamed.\n" \
            "Use outputs.#{new_name} instead.\n" \
            "\n"
    end

    def static_background_color= *_args
      KEX::OutputsDeprecated.__raise_renamed__ "static_background_color=", "background_color="
    end

    def static_background_color
      KEX::OutputsDeprecated.__raise_renamed__ "static_background_color", "background_color"
    end
  end

  module FlatArrayDeprecated
    def + *_args
      name = reference_name
      KEX::Primitive.set_search_command [[".#{name} +=", "change the += operator to <<."],
                                         [".#{name} =", "remove assignment and use <<."],
                                         [".#{name} +", "change + operator to <<."]]
      raise "* ERROR:\n" \
            "The + has been deprecated on the output collection\n" \
            "named args.outputs.#{name}.\n" \
            "\n"
    end
  end
end
