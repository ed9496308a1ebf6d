# General helpers of every object, the class macros, the per-object
# metadata registry and the plain-value marker.

# Marks the classes whose instances are plain values: serialization stores
# them as they are, and the missing-method help treats them as values.
module ValueType
end

[String, Symbol, Numeric, Integer, Float, TrueClass, FalseClass].each do |klass|
  klass.send(:include, ValueType) unless klass.include?(ValueType)
end

# Method names that make a nil or false value look like an Array to code
# that explains a failed call.
ARRAY_WHITELIST = [:map, :flat_map, :map_with_index]

class Object
  # Class macros. attr_accessor also records the names, so that a class can
  # list the attributes it declared (first declaration order, no repeats).
  def self.attr_accessor *names
    declared = (@__attributes__ ||= [])
    declared.concat names
    declared.uniq!
    super(*names)
  end

  # Every name gets a reader and a writer.
  def self.attr *names
    attr_accessor(*names)
  end

  def self.attributes
    @__attributes__ || []
  end

  def self.attr_sprite
    include AttrSprite
  end

  def self.attr_rect
    include AttrRect
  end

  def self.attr_kex
    include AttrKEX
  end

  def self.attr_line
    include AttrLine
  end

  def self.kex_args
    raise "* ERROR: kex_args has been deprecated for the better named class macro: attr_kex.\n" \
          "** BACKTRACE:\n" + caller.join("\n") + "\n"
  end

  # The native iteration helpers.
  def fn
    ::Fn
  end

  def attr_sprite
    return nil if is_a?(AttrSprite)
    self.class.send(:include, AttrSprite)
  end

  def attr_rect
    return nil if is_a?(AttrRect)
    self.class.send(:include, AttrRect)
  end

  def attr_kex
    return nil if is_a?(AttrKEX)
    self.class.send(:include, AttrKEX)
  end

  def attr_line
    return nil if is_a?(AttrLine)
    self.class.send(:include, AttrLine)
  end

  # Removes a top-level constant (a class the game wants to define afresh).
  def purge_class name
    name = name.to_sym if name.is_a?(String)
    raise "* ERROR:\nPurge class requires a symbol.\n\n" unless name.is_a?(Symbol)
    Object.send(:remove_const, name) if Object.const_defined?(name)
  end

  def or other
    self ? self : other
  end

  def and other
    self ? other : self
  end

  def __supports_ivars__?
    self ? true : false
  end

  # A cheap random value in steps of 0.01 from 0.0 to 1.0 drawn from a
  # shuffled table, so it follows the engine's seeded generator.
  def fast_rand
    return rand unless self
    @@__fast_rand_table__ ||= (0..100).map { |i| (i / 100.0).round(2) }
    @@__fast_rand_table__.shuffle!
    @@__fast_rand_table__[0]
  end

  def numeric_or_default default = 0
    is_a?(Numeric) ? self : default
  end

  def f_or_default default = 0
    is_a?(Numeric) ? to_f : default
  end

  def i_or_default default = 0
    is_a?(Numeric) ? to_i : default
  end

  def s_or_default default = ""
    self ? to_s : default
  end

  # Game files are loaded by the runtime, which queues them for the next
  # native tick.
  def require path
    kex = $kex
    if !kex || kex.equal?(self)
      raise "* ERROR: ~require~ of #{path} needs the runtime, which does not exist yet.\n"
    end
    kex.require path
  end

  def primitive_marker
    nil
  end

  def id
    nil
  end

  def comment
    nil
  end

  def xrepl
    nil
  end

  def metadata_object_id
    object_id
  end

  # Without a target the receiver is traced, except at the top level of the
  # game's files, where the tracer picks the top-level object itself.
  def trace! target = nil
    target ||= self unless equal?(Object) || instance_of?(Object)
    KEX::Trace.trace! target
  end

  def repl &block
    BareDefinitionsContainer.new.instance_eval(&block) if block
    kex = $kex
    console = kex.respond_to?(:console) ? kex.console : nil
    console.set_command "$kex.console.close", :repl_rb if console.respond_to?(:set_command)
    nil
  end

  def repl_silent &block
    BareDefinitionsContainer.new.instance_eval(&block) if block
    nil
  end

  def associate other = nil
    to_hash.merge(other || {})
  end

  def let &block
    raise __let_help_text__ unless block
    block.call self
  end

  def __let_help_text__
    "* ERROR: Object#let needs a block. Here's an example of how to use let:\n" \
    "** Before\n" \
    "#+begin_src\n" \
    "  x = args.state.player.x\n" \
    "  y = args.state.player.y\n" \
    "  args.outputs.solids << { x: x, y: y, w: 10, h: 10 }\n" \
    "#+end_src\n" \
    "** After\n" \
    "#+begin_src\n" \
    "  args.state.player.let do |player|\n" \
    "    args.outputs.solids << { x: player.x, y: player.y, w: 10, h: 10 }\n" \
    "  end\n" \
    "#+end_src\n"
  end

  def ivar name
    instance_variable_get "@#{name}"
  end

  def ivar! name, value
    instance_variable_set "@#{name}", value
  end

  def into collection
    collection << self
    collection
  end

  def hmap hash = {}
    hash
  end

  # stand-in for the class-hierarchy text of error reports: the receiver's class
  def better_class_hierarchy_information
    [self.class]
  end

  # stand-in for the error report that names the receiver, method and arguments: re-raises unchanged
  def raise_immediately exception, method = nil, arguments = nil
    raise exception
  end

  # stand-in for raising with the caller's report: logs the optional text, then raises
  def raise_with_caller exception, log_text = nil
    log log_text if log_text
    raise exception
  end

  # stand-in for the serialization help of objects without their own serialize: gives nil
  def serialize
    nil
  end

  def pretty_print x
    ($fn || KEX::Fn).pretty_print x
  end

  def pretty_format x
    ($fn || KEX::Fn).pretty_format x
  end
end

# Metadata kept beside objects without touching them, keyed by object id.
class ObjectMetadata
  def self.__meta__
    @registry ||= {}
  end

  def self.with_meta object, meta
    registry = __meta__
    key = object.metadata_object_id
    if registry.has_key?(key) && registry[key] != meta
      log_important "WARNING:\n" \
                    "Object:\n" \
                    "#{object}\n" \
                    "\n" \
                    "Current Metadata:\n" \
                    "#{registry[key]}\n" \
                    "\n" \
                    "New Metadata:\n" \
                    "#{meta}\n" \
                    "\n" \
                    "The object (details above) already has metadata associated with it and will be over written.\n" \
                    "\n"
    end
    registry[key] = meta
    object
  end

  def self.meta object
    __meta__[object.metadata_object_id]
  end

  def self.meta! object
    registry = __meta__
    key = object.metadata_object_id
    return registry[key] if registry.has_key?(key)
    raise "* ERROR:\n" \
          "No metadata found for #{object} of type #{object.class}. Did the reference change?\n" \
          "** BACKTRACE:\n" + caller.join("\n") + "\n"
  end
end

class Exception
  # stand-in for the backtrace outline of error reports
  def __backtrace_to_org__
    lines = backtrace
    return "" if lines.nil? || lines.empty?
    ("** Backtrace:\n" + lines.map { |line| "*** " + line }.join("\n")).strip
  end
end

class Object
  # stand-in for the engine's exception report: an outline with the
  # exception's class, message and backtrace, logged and returned.
  def __pretty_print_exception__ exception, inner = nil
    header = equal?(KEX) || is_a?(KEX::Runtime) ? "" : "\n" + self.class.name.to_s
    message = exception.class.name.to_s + ": " + exception.message.to_s
    backtrace = exception.respond_to?(:__backtrace_to_org__) ? exception.__backtrace_to_org__ : ""
    text = if inner
             "* EXCEPTION:\n" + message + "\n* INNER EXCEPTION: " + inner.to_s + "\n" + header
           elsif header.empty? && !message.strip.include?("\n")
             "* EXCEPTION: " + message + "\n" + backtrace
           else
             "* EXCEPTION:\n" + message + header + "\n" + backtrace
           end
    log text.rstrip + " (" + Kernel.global_tick_count.to_s + ")"
    text
  end
end
