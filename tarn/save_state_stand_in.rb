# Pieces of entity serialization and saved state that the runtime and its
# args need before those parts are merged.
module KEX
  # stand-in for the serialization mixin of entities, inputs and engine objects
  module Serialize
  end

  class Runtime
    # stand-in for saving and loading the game state
    module SaveStateLoadState
    end
  end
end

# stand-in for the Array serialization of the Hash and Array extensions
class Array
  unless method_defined?(:serialize)
    def serialize
      map { |value| value.respond_to?(:serialize) ? value.serialize : value }
    end
  end
end
