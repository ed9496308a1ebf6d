module KEX
  # stand-in for the conversions that let Hashes, Arrays and objects act as primitives
  module Primitive
    # stand-in for the marker of an Array whose primitive kind is settled
    module Determined
    end

    # stand-in for the converters every Array answers
    module ConversionCapabilities
    end
  end
end
