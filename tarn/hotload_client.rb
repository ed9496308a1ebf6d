module KEX
  # stand-in for the client that pulls changed sources from a development machine
  class RemoteHotloadClientWrapper
    def initialize runtime
      @runtime = runtime
    end

    # stand-in: nothing is pulled yet
    def start
      nil
    end

    # stand-in: nothing is pulled yet
    def tick
      nil
    end
  end
end
