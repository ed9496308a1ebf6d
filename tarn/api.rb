module KEX
  # stand-in for the development API router
  class Api
    # stand-in: no request is routed yet
    def tick args
      nil
    end
  end

  class Runtime
    # stand-in for starting the development server
    def start_server! options = {}
      nil
    end
  end
end
