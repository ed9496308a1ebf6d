# Entity text forms and the rebuilding of saved entities. Only the pieces
# the entities call exist so far.
module KEX
  class Entity
    # stand-in for rebuilding entities from saved data: returns the value unchanged
    def self.parse_serialization_data value
      value
    end
  end

  class OpenEntity
    # stand-in for the text form of an open entity: its attribute table's literal
    def to_s
      inspect
    end
  end

  class StrictEntity
    # stand-in for the Hash form of a strict entity: its instance variables by name
    def to_hash
      result = {}
      instance_variables.each { |ivar| result[ivar.to_s[1..-1].to_sym] = instance_variable_get(ivar) }
      result
    end
  end
end
