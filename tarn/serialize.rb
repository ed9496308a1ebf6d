# Text forms of entities and engine objects, the shared-reference table
# of an entity, and the rebuilding of entities from saved data.
module KEX
  # The text form of engine objects that are not entities (sounds, key
  # sets, the grid, the args object ...): their instance variables as a
  # Hash.
  module Serialize
    # Engine objects often point back at their owner: an object met again
    # inside its own serialization gives nil there instead of recursing
    # without end.
    def serialize
      KEX::Entity.__recursion_guard__(:serialize, self, nil) do
        result = {}
        instance_variables.each do |ivar|
          value = instance_variable_get ivar
          next unless value
          key = ivar.to_s[1..-1].delete("=").to_sym
          result[key] = if value.is_a?(ValueType)
                          value
                        elsif value.is_a?(Enumerable)
                          value.to_a
                        else
                          value.serialize
                        end
        end
        result
      end
    end

    def inspect
      serialize.to_s
    end
  end

  class Entity
    # Saved data back to live values: entity Hashes become entities
    # (strict ones get the class of their name), Arrays are rebuilt element
    # by element; anything else, plain Hashes included, stays as it is. The
    # walk is native and bottom-up, so deep data never nests calls: each
    # entity is made once its values are rebuilt (open ones natively,
    # strict ones by __entity_from_data__).
    def self.parse_serialization_data value
      KEX::Literal.rebuild value
    end

    # A strict entity from its data and its rebuilt values. A key that
    # cannot name an attribute (:hp=, 5, :"a b") is corrupt data like any
    # other, not a NameError of the class being made.
    def self.__entity_from_data__ data, rebuilt
      entity = begin
                 new_entity_strict(data[:entity_name], data)
               rescue StandardError => e
                 raise __load_failure__(data, e)
               end
      entity.__load_rebuilt__ data, rebuilt
    end

    # The Hash of data's pairs with each value rebuilt.
    def self.__rebuilt_values__ data
      rebuilt = {}
      data.each { |key, value| rebuilt[key] = KEX::Literal.rebuild(value) }
      rebuilt
    rescue StandardError => e
      raise __load_failure__(data, e)
    end

    # A loaded entity keeps its saved id; the counter moves past it so
    # that entities made later never repeat it.
    def self.__id_loaded__! id
      @entity_id ||= 0
      @entity_id = id if id.is_a?(Integer) && id > @entity_id
      nil
    end

    # The groups of keys whose values are one object (nil, true and false
    # included; Symbols, numbers and Strings are plain values): each later
    # key of a group maps to the group's first key. pairs: a Hash or an
    # Array of [key, value].
    def self.__keys_by_ref__ pairs
      KEX::Literal.keys_by_ref pairs
    end

    def self.__refs_of__ data
      refs = data[:entity_keys_by_ref]
      return nil unless refs
      raise TypeError, "entity_keys_by_ref holds a #{refs.class.name}, not a Hash" unless refs.is_a?(Hash)
      refs
    end

    # A corrupt entity in a large save shows this much of its data.
    LOAD_FAILURE_EXCERPT = 1000

    def self.__load_failure__ data, exception
      "* ERROR:\n" \
      "Failed to load entity data from:\n" \
      "\n" \
      "#+begin_src\n" \
      "#{KEX::Literal.excerpt(data, LOAD_FAILURE_EXCERPT)}\n" \
      "#+end_src\n" \
      "\n" \
      "The save data looks to be corrupt.\n" \
      "\n" \
      "** INNER EXCEPTION:\n" \
      "#{exception.message}\n"
    end
  end

  class OpenEntity
    # The attribute table's literal; shared values are recorded in
    # entity_keys_by_ref first so that the text can be loaded back.
    def to_s
      KEX::Literal.write self
    end

    def update_entity_keys_by_ref
      @hash[:entity_keys_by_ref] = {}
      @hash[:entity_keys_by_ref] = KEX::Entity.__keys_by_ref__(@hash)
    end

    # data's pairs, their values rebuilt, become the entity's (natively, as
    # every open entity of a load is filled).
    def load_entity_data! data
      KEX::Literal.load_entity self, data
    end
  end

  class StrictEntity
    def self.parse_serialization_data(*args)
      KEX::Entity.parse_serialization_data(*args)
    end

    def update_entity_keys_by_ref
      @entity_keys_by_ref = {}
      pairs = instance_variables.map { |ivar| [ivar.to_s[1..-1].to_sym, instance_variable_get(ivar)] }
      @entity_keys_by_ref = KEX::Entity.__keys_by_ref__(pairs)
    end

    def to_hash
      update_entity_keys_by_ref
      result = {}
      instance_variables.each { |ivar| result[ivar.to_s[1..-1].to_sym] = instance_variable_get(ivar) }
      result
    end

    def to_s
      KEX::Literal.write self
    end

    def load_entity_data! data
      __load_rebuilt__ data, KEX::Entity.__rebuilt_values__(data)
    end

    def __load_rebuilt__ data, rebuilt
      @entity_id = KEX::Entity.id!
      rebuilt.each do |key, value|
        self.class.attr_accessor key unless respond_to?(key)
        __send__ "#{key}=", value
      end
      KEX::Entity.__id_loaded__! @entity_id
      refs = KEX::Entity.__refs_of__(data)
      # The stored field, not its reader: created_at_elapsed and
      # global_created_at_elapsed read as computed values.
      refs.each { |key, target| __send__ "#{key}=", instance_variable_get("@#{target}") } if refs
      self
    rescue StandardError => e
      raise KEX::Entity.__load_failure__(data, e)
    end
  end
end
