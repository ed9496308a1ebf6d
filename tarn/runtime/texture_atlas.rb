module KEX
  class Runtime
    # stand-in for the HD sprite-variant helpers of the runtime
    module TextureAtlas
    end
  end
end
