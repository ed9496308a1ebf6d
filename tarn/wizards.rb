module KEX
  # stand-in for the holder of the publishing wizards
  class Wizards
    # stand-in: the iOS wizard does not exist yet
    def ios
      nil
    end

    # stand-in: the itch wizard does not exist yet
    def itch
      nil
    end
  end
end
