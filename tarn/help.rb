module KEX
  # stand-in for the fixed help texts appended to error and warning messages
  class Help
    # stand-in for the property contracts of the drawable kinds: names the kind only
    def self.primitive_contract marker
      "No contract found for primitive #{marker}. The supported primitives are :label, :solid, :border, :sprite."
    end

    # stand-in for the warning about a class without serialization: its first lines only
    def self.serialization_implementation_help klass
      "* WARNING: #{klass} does not support serialization. Returning nil.\n" \
      "Please override the :serialize method and return a hash so that\n" \
      "#{klass} can be persisted to disk in the event of an exception.\n"
    end

    # stand-in for the warning shown when a serialized game state is too long
    def self.serialization_too_large
      "* WARNING:\n" \
      "The result of ~serialize_state~ was larger than 20,000 characters. A String this large is unlikely\n" \
      "to deserialize correctly; partition the state by hand and save each part to its own file.\n"
    end
  end
end
