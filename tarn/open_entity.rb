module KEX
  # An attribute bag whose attributes come into being on first use; the
  # game state args.state is one. Attributes live in @hash, which the
  # native draw packers read directly.
  class OpenEntity
    include KEX::Geometry

    RESERVED_KEYS = [:entity_id, :entity_type, :__thrash_count__, :entity_name, :created_at, :global_created_at]

    # Keys never offered for completion.
    AUTOCOMPLETE_HIDDEN_KEYS = [:entity_id, :entity_name, :entity_keys_by_ref, :entity_type,
                                :created_at, :global_created_at, :__thrash_count__]

    attr_accessor :__touched__, :__contains_array_indexers__

    alias_method :__original_eq_eq__, :== unless method_defined?(:__original_eq_eq__)

    def self.parse_serialization_data(*args)
      KEX::Entity.parse_serialization_data(*args)
    end

    # Attribute methods are made once for the class, so every open entity
    # answers a name that any of them has used, each from its own table.
    # They run on every read and write of game state: a nil read arms the
    # coercion record directly (arming replaces whatever was armed, so no
    # disarm is needed first).
    def self.__define_reader__ name
      define_method name do
        @__touched__ = true
        value = @hash[name]
        if !value && !$disable_nil_coersion
          NilClassFalseClass.__arm__ value.class, @hash, name, (@hash[:__thrash_count__] ||= {})
        end
        value
      end
    end

    def self.__define_writer__ name
      key = name.to_s.gsub("=", "").to_sym
      define_method name do |value|
        @__touched__ = true
        NilClassFalseClass.__disarm__ if value.nil?
        @hash[key] = value
      end
    end

    # The VM (mruby 3.1) hands method_missing wrong arguments when it is
    # reached through send with arguments, so a send of an attribute that
    # has no method yet goes to method_missing directly.
    def send name, *args, &block
      respond_to?(name) ? super : method_missing(name.to_sym, *args, &block)
    end

    def initialize entity_name = nil
      @hash = {}
      @hash[:entity_id] = KEX::Entity.id!
      @hash[:entity_name] = entity_name unless entity_name.nil?
      @hash[:entity_keys_by_ref] = {}
    end

    def __reserved_keys__
      RESERVED_KEYS
    end

    def as_hash
      if @__contains_array_indexers__ && !@has_been_warned_about_array_indexers
        @has_been_warned_about_array_indexers = true
        log_important "* IMPORTANT:\n" \
                      "This dynamic entity contains array indexers. You may want to use attributes instead of the hash function to exclude reserved keys which are not numeric.\n" \
                      "\n"
      end
      @hash
    end

    def attributes
      @hash.reject { |key, _| RESERVED_KEYS.include?(key) }
    end

    def merge *others
      others.inject(@hash.merge({})) { |merged, other| merged.merge(other) }
    end

    def entity_id
      @hash[:entity_id]
    end

    def == other
      return true if __original_eq_eq__(other)
      return entity_id == other if other.is_a?(Numeric)
      nil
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

    def new_entity entity_type, init_hash = nil, &block
      KEX::Entity.new_entity entity_type, init_hash, block
    end

    def new_entity_strict entity_type, init_hash = nil, &block
      KEX::Entity.new_entity_strict entity_type, init_hash, block
    end

    def created_at_elapsed
      Kernel.tick_count - @hash[:created_at]
    end

    def global_created_at_elapsed
      Kernel.global_tick_count - @hash[:global_created_at]
    end

    def old?
      lifetime = @hash[:lifetime]
      return false unless lifetime.is_a?(Numeric)
      created_at_elapsed > lifetime
    end

    def new? ticks = nil
      created_at_elapsed == (ticks || Kernel.tick_count)
    end

    def set! key, value
      if key.is_a?(Array)
        key.each { |k| @hash[k.to_sym] = value }
        return key
      end
      @hash[key.to_sym] = value
      value
    end

    def clear!
      @hash.clear
    end

    # A cyclic state (a child that points back at its parent) prints the
    # repeated entity as {...} instead of recursing without end; the walk
    # is native, so deep states print too.
    def inspect
      KEX::Entity.__recursion_guard__(:inspect, self, "{...}") { KEX::Literal.inspect_text(self) }
    end

    def with_meta(*args)
      ObjectMetadata.with_meta(*args)
    end

    def meta(*args)
      ObjectMetadata.meta(*args)
    end

    def meta!(*args)
      ObjectMetadata.meta!(*args)
    end

    def __meta__(*args)
      ObjectMetadata.__meta__(*args)
    end

    # Every entity reachable through entity values, from a work list (a
    # deep state would overflow the VM's stack if this recursed); each is
    # visited once, so cycles end.
    def __delete_thrash_count__!
      seen = {}
      pending = [self]
      until pending.empty?
        entity = pending.pop
        next if seen[entity.object_id]
        seen[entity.object_id] = true
        unless entity.is_a?(KEX::OpenEntity)
          entity.__delete_thrash_count__!
          next
        end
        table = entity.instance_variable_get(:@hash)
        table.delete :__thrash_count__
        table.each_value { |value| pending << value if value.respond_to?(:__delete_thrash_count__!) }
      end
      nil
    end

    # Dotted attribute paths below this entity, breadth first. Values are
    # read from the tables without calling readers, so completing never
    # arms nil coercion; an entity already expanded is not expanded again,
    # so cycles end.
    def autocomplete_methods
      results = []
      expanded = { object_id => true }
      queue = (as_hash.keys - AUTOCOMPLETE_HIDDEN_KEYS).map { |key| [[key], @hash[key]] }
      until queue.empty?
        path, value = queue.shift
        results << path.join(".")
        next unless value.respond_to?(:as_hash)
        next if expanded[value.object_id]
        expanded[value.object_id] = true
        OpenEntity.__completion_keys__(value).each do |key|
          queue << [path + [key], OpenEntity.__completion_value__(value, key)]
        end
      end
      results
    end

    def self.__completion_table__ value
      table = value.as_hash
      table.is_a?(Hash) ? table : nil
    end

    def self.__completion_keys__ value
      table = __completion_table__(value)
      keys = if table
               table.keys
             else
               value.instance_variables.map { |ivar| ivar.to_s[1..-1].to_sym }
             end
      keys.select { |key| key.is_a?(Symbol) } - AUTOCOMPLETE_HIDDEN_KEYS
    end

    def self.__completion_value__ value, key
      table = __completion_table__(value)
      return table[key] if table
      value.instance_variable_get("@#{key}")
    end

    def method_missing name, *args, &block
      text = name.to_s
      if block || name == :+ || name == :- || name == :/ || name == :* || args.length > 2 ||
         text.end_with?("!") || text.end_with?("?")
        raise NoMethodError.new("undefined method '#{name}' for #{self.class.name}", name, args)
      end

      if name == :[]
        key = args[0]
        value = @hash[key]
        if !value && !$disable_nil_coersion
          NilClassFalseClass.__arm__ value.class, @hash, key, (@hash[:__thrash_count__] ||= {})
        end
        return value
      end

      if name == :[]=
        key, value = args
        @__contains_array_indexers__ = true if !@hash[key] && key.is_a?(Integer)
        @hash[key] = value
        return value
      end

      if args.empty?
        OpenEntity.__define_reader__ name
        return send(name)
      end

      if args.length == 1 && text.include?("=")
        OpenEntity.__define_writer__ name
        return send(name, args[0])
      end

      nil
    end
  end
end
