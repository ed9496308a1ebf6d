module KEX
  # Class-level services of the entities: ids, the factories and the
  # classes made for strict entities.
  class Entity
    # Ids count up for the whole process: 1, 2, 3 ...
    def self.id!
      @entity_id ||= 0
      @entity_id += 1
    end

    def self.__reset_id__!
      @entity_id = 0
    end

    # Entity name => the class made for strict entities of that name.
    def self.strict_entities
      @strict_entities ||= {}
    end

    def self.new_entity entity_type, init_hash = nil, callable = nil
      entity = KEX::OpenEntity.new entity_type
      entity.entity_type = entity_type
      entity.created_at = Kernel.tick_count
      entity.global_created_at = Kernel.global_tick_count
      if init_hash
        table = entity.instance_variable_get(:@hash)
        init_hash.each { |key, value| table[key] = value }
      end
      callable.call entity if callable
      entity
    end

    # The first call for a name fixes the attribute set of that name: the
    # initial Hash's keys and whatever an open entity made the same way
    # holds afterwards (the engine's own keys and what the callable set).
    def self.new_entity_strict entity_type, init_hash = nil, callable = nil
      klass = strict_entities[entity_type]
      unless klass
        initial = init_hash || {}
        probe = new_entity entity_type, initial, callable
        klass = Class.new KEX::StrictEntity
        initial.each_key { |key| klass.attr_accessor key }
        probe.as_hash.each_key { |key| klass.attr_accessor key unless initial.has_key?(key) }
        strict_entities[entity_type] = klass
      end
      klass.new entity_type, init_hash, callable
    end

    # Runs the block unless obj is already inside it further up the call
    # stack (an entity that holds itself, directly or through others); then
    # gives fallback instead. Keeps inspect and the walks over entities
    # finite on cyclic state.
    def self.__recursion_guard__ key, obj, fallback
      active = (@__recursion_guard__ ||= {})
      marks = (active[key] ||= {})
      id = obj.object_id
      return fallback if marks[id]
      marks[id] = true
      begin
        yield
      ensure
        marks.delete id
      end
    end
  end
end
