# Nil coercion: an entity attribute that reads as nil or false arms a
# temporary coercion, so that the next method called on that value creates
# the missing entity and forwards the call. This is what lets game code
# write args.state.player.x ||= 100 on a fresh state.
#
# Arming is global to the VM: only the most recent nil (or false) read can
# be coerced, and the next coerced call disarms. The armed read is kept in
# one record instead of redefining methods on NilClass at every nil read
# (which would flush the VM's whole method cache each time); arming one
# class also disarms the other, so a stale false read is never coerced
# after a newer nil read.

# Receiver named by the errors of a disarmed nil or false.
class NIL
end

module NilClassFalseClass
  # The class of the value read (NilClass or FalseClass) while armed, else
  # nil. Every nil attribute read arms, so the record is four plain
  # variables rather than a new Array per read.
  def self.__armed_class__
    @armed_class
  end

  # [holder Hash, attribute, thrash table] of the armed read.
  def self.__armed__
    [@armed_holder, @armed_attribute, @armed_thrash_table]
  end

  # Replaces any earlier arming: the last read wins.
  def self.__arm__ klass, holder, attribute, thrash_table
    @armed_class = klass
    @armed_holder = holder
    @armed_attribute = attribute
    @armed_thrash_table = thrash_table
    @ever_armed = true
    $nil_class_method_missing_assigned = true
    nil
  end

  # false when it disarmed, nil when nothing was armed.
  def self.__disarm__
    return nil unless @armed_class
    @armed_class = @armed_holder = @armed_attribute = @armed_thrash_table = nil
    $nil_class_method_missing_assigned = false
    false
  end

  def self.__ever_armed__
    @ever_armed
  end

  def self.__caller_lines__ lines
    lines.map { |line| "** " + line }.join("\n")
  end

  def self.__local_variable_warning__ name, args, lines
    first = lines[0] ? lines[0].split(":in")[0] : ""
    "* WARNING: Method invocation on a nil value detected.\n" \
    "The method #{name} with args #{args} was invoked at #{first}, but the local variable has a\n" \
    "value of nil (the invocation of #{name} was suppressed). Consider setting\n" \
    "a default value for the local variable to avoid null reference exceptions later on.\"\n" \
    "\n" + __caller_lines__(lines) + "\n"
  end

  # Counts coerced calls per method name in the holder's thrash table:
  # warns at the fourth and gives up after the fifth.
  def self.__check_thrash_armed__ holder, attribute, thrash_table, name, args
    count = (thrash_table[name] ||= 0)
    count = thrash_table[name] = count + 1 unless name == :[] || name == :[]=
    if count == 4
      lines = caller
      if !holder[attribute]
        log "* WARNING: Method invocation on a nil value detected.\n" \
            "The method #{name} with args #{args} was invoked on #{attribute} within args.state, but #{attribute} has a\n" \
            "value of nil (the invocation of #{name} was suppressed). Consider setting\n" \
            "a default value for #{attribute} to avoid null reference exceptions later on.\"\n" \
            "\n" + __caller_lines__(lines) + "\n"
      else
        log __local_variable_warning__(name, args, lines)
      end
    end
    if count > 5
      __disarm__
      raise "* ERROR:\n" \
            "The method #{name} was invoked on #{attribute} within args.state, but #{attribute} has\n" \
            "a value of nil. The temporary coersion of this nil value, has reached it's\n" \
            "invocation limit (you've called this function a lot and should probably\n" \
            "set a default value for #{attribute}).\n" \
            "\n" \
            "Here is the details:\n" \
            "\n" \
            "object:\n" \
            "#{holder}\n" \
            "\n" \
            "member: [#{name}]\n" \
            "attribute: [#{attribute}].\n" \
            "\n" \
            "Set a default value for this property.\n" \
            "\n"
    end
    nil
  end

  # The armed call on the nil or false value that was read. Disarms before
  # anything else, so that nil calls made while logging are never coerced.
  def self.__coerce__ value, holder, attribute, thrash_table, name, args, block
    __disarm__
    if args.length > 2 || block || name == :* || name == :- || name == :/ || name == :+
      log "* Warning: Method invoked with block.\n" \
          "The method #{name} was invoked on #{attribute} within args.state, but #{attribute} has\n" \
          "a value of nil.\n" \
          "\n" \
          "Here are the details:\n" \
          "\n" \
          "object:\n" \
          "#{holder}\n" \
          "\n" \
          "member: [#{name}]\n" \
          "attribute: [#{attribute}].\n" \
          "\n" \
          "Set a default value for this property or you might get an exception later on.\n"
      __check_thrash_armed__ holder, attribute, thrash_table, name, args
      return nil
    end

    __check_thrash_armed__ holder, attribute, thrash_table, name, args

    # The attribute's own writer called on the value read (the second half
    # of an or-assignment).
    if attribute.to_s == name.to_s.gsub("=", "")
      holder[attribute] = args[0]
      return args[0]
    end

    if name == :[] && !holder[attribute] && !args[0].is_a?(Symbol)
      puts "* ERROR: Ambiguous indexor invocation.\n" \
           "I can't initialize ~:#{attribute}~ with a default value on your behalf because I don't know if\n" \
           "the property is meant to represent an ~Array~ or a ~Hash~. Please initialize ~.:#{attribute}~\n" \
           "with a default value.\n" \
           "\n" \
           "The indexor function\n" \
           "  :[]\n" \
           "with argument(s)\n" \
           "  #{args.join(", ")}\n" \
           "was invoked on an Entity with an uninitialized property named\n" \
           "  ~.#{attribute}~\n" \
           "** EXAMPLE:\n" \
           "#+begin_src\n" \
           "  # example initialization to an ~Array~\n" \
           "  args.state.[...].#{attribute} ||= []\n" \
           "\n" \
           "  # example initialization to a ~Hash~\n" \
           "  args.state.[...].#{attribute} ||= {}\n" \
           "\n" \
           "  # example initialization to a ~Entity~\n" \
           "  args.state.[...].#{attribute} ||= args.state.new_entity(:#{attribute})\n" \
           "#+end_src\n"
      raise NoMethodError.new("undefined method '[]' for #{value.inspect}", name, args)
    end

    holder[attribute] = KEX::OpenEntity.new(attribute) unless holder[attribute]
    __forward__ holder[attribute], name, args, block
  end

  # The VM (mruby 3.1) hands method_missing wrong arguments when it is
  # reached through send with arguments; call it directly instead.
  def self.__forward__ target, name, args, block
    return target.send(name, *args, &block) if target.respond_to?(name)
    target.method_missing(name, *args, &block)
  end

  def assign_method_missing holder, attribute, thrash_table
    NilClassFalseClass.__arm__ self.class, holder, attribute, thrash_table
  end

  def unassign_method_missing
    NilClassFalseClass.__disarm__
  end

  def unassign_method_missing_and_raise message
    NilClassFalseClass.__disarm__
    raise message
  end

  def method_missing name, *args, &block
    if NilClassFalseClass.__armed_class__ == self.class
      holder, attribute, thrash_table = NilClassFalseClass.__armed__
      return NilClassFalseClass.__coerce__(self, holder, attribute, thrash_table, name, args, block)
    end
    # Once coercion has been used, a disarmed value reports through NIL.
    return NIL.method_missing(name, *args, &block) if NilClassFalseClass.__ever_armed__
    super
  end

  def __check_thrash__! name, args
    if NilClassFalseClass.__armed_class__ == self.class
      holder, attribute, thrash_table = NilClassFalseClass.__armed__
      return NilClassFalseClass.__check_thrash_armed__(holder, attribute, thrash_table, name, args)
    end
    $check_thrash_help_message_debounce ||= 0
    if $check_thrash_help_message_debounce > 0
      $check_thrash_help_message_debounce -= 1
      return nil
    end
    $check_thrash_help_message_debounce = 60
    log NilClassFalseClass.__local_variable_warning__(name, args, caller)
    nil
  end

  def feels_like_an_array? name, args
    return true if name == :at && args.length == 1
    ARRAY_WHITELIST.include?(name)
  end

  def feels_like_a_hash? name, args
    return true if name == :fetch && args.length == 1
    nil
  end
end

class NilClass
  include NilClassFalseClass
end

class FalseClass
  include NilClassFalseClass
end
