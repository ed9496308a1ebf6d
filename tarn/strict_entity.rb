module KEX
  # An entity with a fixed attribute set: each entity name gets its own
  # generated subclass (KEX::Entity.new_entity_strict) with one accessor per
  # attribute, and anything else fails loudly.
  class StrictEntity
    include KEX::Geometry

    attr_accessor :entity_id, :entity_name, :entity_strict, :created_at, :created_at_elapsed,
                  :global_created_at_elapsed, :entity_type, :entity_keys_by_ref

    def initialize entity_name, init_hash = nil, callable = nil
      @entity_id = KEX::Entity.id!
      @entity_name = entity_name
      @entity_type = entity_name
      @created_at = Kernel.tick_count
      # Holds the global tick count at creation (the stored field's name).
      @global_created_at_elapsed = Kernel.global_tick_count
      @entity_strict = true
      @entity_keys_by_ref = {}
      init_hash.each { |key, value| instance_variable_set "@#{key}", value } if init_hash
      callable.call self if callable
    end

    def created_at_elapsed
      Kernel.tick_count - @created_at
    end

    def global_created_at_elapsed
      Kernel.global_tick_count - @global_created_at_elapsed
    end

    def []= key, value
      send "#{key}=", value
    end

    def set! key, value
      send "#{key}=", value
    end

    def [] key
      send key
    end

    def as_hash
      self
    end

    # The text of to_hash (refreshed), walked natively so that deep values
    # print too.
    def inspect
      KEX::Entity.__recursion_guard__(:inspect, self, "{...}") { KEX::Literal.inspect_text(self) }
    end

    def clear!
      instance_variables.each { |ivar| instance_variable_set ivar, nil }
    end

    # The generated class of a strict entity name stands for that name.
    def is_a? x
      classes = KEX::Entity.strict_entities
      return classes[x] if classes.has_key?(x)
      super
    end

    def hash
      log_once :hash_renamed_to_as_hash,
               "* WARNING:\n" \
               "Entity#hash has been renamed to Entity#as_hash so as not to clober Object#hash. If you get a weird exception later on, this may end up being why (since now this function returns a fixnum and not a dictionary).\n"
      super
    end

    def attributes= *_
      raise "* ERROR: You cannot use the property ~attributes~ for an object under ~args.state~ because it would overwrite ~Object::attributes~. Please pick a different property name."
    end

    def __delete_thrash_count__!
      nil
    end

    def method_missing name, *args
      raise "* ERROR:\n" \
            "The *strict* entity with name :#{entity_name} doesn't have the property #{name}. When converting\n" \
            "an entity to a strict entity (going from \"args.state.new_entity\" to \"args.state.new_entity_strict\"),\n" \
            "all possible properties must be defined when the entity was originially created. Make sure\n" \
            "#{name} is defined within args.state.new_entity_strict(:#{entity_name}) do ... end.\n" \
            "\n"
    end
  end
end
