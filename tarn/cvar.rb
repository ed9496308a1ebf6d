module KEX
  # The Ruby view of one console variable; the value lives in the native
  # registry and every assignment goes through its text setter.
  class Cvar
    attr_reader :name, :description, :type

    def initialize name, description, type
      @name = name
      @description = description
      @type = type
    end

    def value
      $kex.ffi_misc.cvar_get @name
    end

    def value= v
      $kex.ffi_misc.cvar_set @name, v.to_s
    end

    def locked
      $kex.ffi_misc.cvar_islocked @name
    end

    def inspect
      "#<KEX::Cvar #{@name} (#{@type})>"
    end
  end
end

KEXCvar = KEX::Cvar
