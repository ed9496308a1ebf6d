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


# The method names a plain object answers: left out of the "custom methods"
# that help and autocompletion list.
KEX_OBJECT_METHODS = %w[
      define_singleton_method purge_class instance_of? raise_with_caller initialize_copy
      instance_variable_get format instance_variable_defined? instance_variable_set __printstr__
      instance_variables is_a? p kind_of? == protected_methods private_methods help open != initialize
      object_id include Hash methods ! respond_to? yield_self send instance_eval then __method__
      custom_methods public_methods dig itself remove_instance_variable __id__ raise instance_exec
      gets __send__ local_variables tap class singleton_class defaults block_given? _inspect puts
      global_variables getc iterator? hash to_enum printf frozen? print srand freeze rand extend eql?
      equal? sprintf clone dup to_s piano_button inspect proc private available_notes Float protected
      tick render_score public enum_for __supports_ivars__? nil? fast_rand or and
      __caller_without_noise__ __kex_ruby_string_contains_source_file_path__?
      __pretty_print_exception__ __kex_ruby_source_files__ String Array putsc render Integer
      queue_click_feedback here raise_method_missing_better_error input_mouse define_method
      method_missing lambda === fail require __case_eqq caller numeric_or_default !~ calc
      class_defined? singleton_methods ` loop __object_methods__ __custom_object_methods__ < <= <=> >
      >= __to_int __to_str alias_method ancestors append_features attr attr_accessor attr_reader
      attr_writer better_instance_information class_eval class_exec class_variable_defined?
      class_variable_get class_variable_set class_variables comment const_defined? const_get
      const_missing const_set constants eval exit extend_object extended f_or_default i_or_default
      include? included included_modules instance_method instance_methods log log_important log_info
      log_once log_once_info log_print metadata_object_id method method_defined? method_removed
      module_eval module_exec module_function name original_puts prepend prepend_features prepended
      primitive_marker raise_error_with_kind_of_okay_message raise_immediately remove_class_variable
      remove_const remove_method repl s_or_default serialize singleton_class? singleton_method sleep
      trace! undef_method usleep xrepl associate better_class_hierarchy_information id ios ios=
      log_black log_blue log_bright_black log_bright_blue log_bright_cyan log_bright_green
      log_bright_magenta log_bright_red log_bright_white log_bright_yellow log_cyan log_green
      log_magenta log_red log_reset_color log_white log_with_color log_yellow metadata metadata=
      autocomplete_methods attributes log_error
].map(&:to_sym).freeze

# Error reports and missing-method help. Reports are outlines ("* "
# headings, "** " items, ~code~ spans) that the console colours.
class Object
  alias_method :__original_to_s__, :to_s unless method_defined?(:__original_to_s__)

  def method_missing name, *args, &block
    method_missing_core name, *args, &block
  end

  def method_missing_core name, *args, &block
    return __try_invoke_docs_method__(name, *args, &block) if __looks_like_docs__?(name, *args)
    # Building a report calls the receiver's own methods (inspect, to_s,
    # its class chain); one missing there would come back here forever.
    raise NoMethodError.new("undefined method '#{name}'", name, args) if $__method_missing_reporting__
    $__method_missing_reporting__ = true
    begin
      if name == :* && !args.empty? && args[0].is_a?(Enumerable)
        raise NoMethodError.new("* ERROR:\n" \
                                "You attempted to do multiplication on #{self.class.name}. This construct\n" \
                                "doesn't support multiplication. What's interesting is the\n" \
                                "arguments sent is Enumerable... which implies that you probably\n" \
                                "ment to send \"spat args\", but are missing a comma. Look for a\n" \
                                "splat operator next to the following instance:\n" \
                                "#{better_instance_information}.\n" \
                                "\n", name, args)
      end
      if self.class == Object
        __set_console_command__ "$kex.grep_source " + [".#{name}", ""].inspect
        if name == :args
          raise NoMethodError.new("* ERROR:\n" \
                                  "Undefined method args for #{self}. Did you forget to pass in args as a parameter?\n" \
                                  "\n", name, args)
        end
        raise NoMethodError.new("* ERROR:\nUndefined method #{name} for #{self}.\n\n", name, args)
      end
      raise_method_missing_better_error name, *args, &block
    ensure
      $__method_missing_reporting__ = false
    end
  end

  def __normalized_docs_method__ name, *_args
    text = name.to_s
    return :docs_search if text == "doc_search"
    return :docs if text == "doc"
    text.gsub("doc_", "docs_").to_sym
  end

  def __looks_like_docs__? name, *args
    m = __normalized_docs_method__ name, *args
    return true if m == :docs
    return false unless m.to_s.include?("docs_")
    respond_to?(m) || self.class.respond_to?(m)
  end

  def __try_invoke_docs_method__ name, *args, &block
    m = __normalized_docs_method__ name, *args
    return __send__(m, *args, &block) if respond_to?(m)
    return self.class.__send__(m, *args, &block) if self.class.respond_to?(m)
    raise "* ERROR:\n" \
          "Unable to find documentation named #{m} on either the instance #{__short_text__ to_s} or the class " \
          "#{self.class.name}.\n" \
          "\n"
  end

  # The suggestions come first, right under the heading: what follows shows
  # the receiver, and a large one (all of args.outputs, a big Hash) is cut
  # to one line so that it never buries them.
  def raise_method_missing_better_error name, *args, &block
    text = begin
      suggestions = __did_you_mean_text__ name
      suggestions += "\n\n" unless suggestions.empty?
      klass = self.class.name
      shown = __short_text__ inspect
      given = __short_text__ args.to_s
      if is_a?(ValueType)
        "* ERROR - :#{name} method missing on ~#{klass}~.\n" \
        "#{suggestions}" \
        "The method\n" \
        "  :#{name}\n" \
        "with args\n" \
        "  #{given}\n" \
        "doesn't exist on #{shown}.\n"
      else
        "* ERROR - :#{name} method missing on ~#{klass}~.\n" \
        "#{suggestions}" \
        "The method named\n" \
        "  :#{name}\n" \
        "with args\n" \
        "  #{given}\n" \
        "doesn't exist on\n" \
        "  #{better_class_hierarchy_information}.\n" \
        "#+begin_src ~#{klass}#inspect~\n" \
        "#{shown}\n" \
        "#+end_src ~#{klass}#inspect~ for :#{name} method missing on ~#{klass}~\n"
      end.gsub("with args\n  []\n", "")
    rescue Exception => e
      raise_error_with_kind_of_okay_message e, name, args
    end
    raise NoMethodError.new(text.strip, name, args)
  end

  # The did-you-mean list of the report, or "" while there is no runtime
  # or console to search with.
  def __did_you_mean_text__ name
    kex = $kex
    return "" unless kex && kex.respond_to?(:console) && kex.console && kex.respond_to?(:grep_did_you_mean)
    found = kex.grep_did_you_mean(self, name, "*** ").to_s.strip
    found.empty? ? "" : "** Did you mean?\n" + found
  end

  # Puts a command into the console's prompt, when there is a console.
  def __set_console_command__ command
    kex = $kex
    console = kex && kex.respond_to?(:console) ? kex.console : nil
    console.set_command command if console.respond_to?(:set_command)
    nil
  end

  def raise_error_with_kind_of_okay_message exception, name, arguments
    text = begin
      "* ERROR:\n" \
      "** method_missing: #{name}\n" \
      "** instance:       #{__short_text__ to_s}\n" \
      "** on class:       #{self.class.name}\n" \
      "** with modules:   #{self.class.included_modules}\n" \
      "** with values:    #{__short_text__ to_s}\n" \
      "** given args:     #{__short_text__ arguments.to_s}\n" \
      "** exception:      #{exception}\n" \
      "** backtrace:\n" + (exception.respond_to?(:backtrace) ? exception.backtrace || [] : []).join("\n") + "\n"
    rescue Exception => failure
      raise __exception_like__(failure, "#{__report_text__ exception}, #{__report_text__ name}, #{__report_text__ arguments}")
    end
    raise __exception_like__(exception, text)
  end

  def raise_immediately exception = nil, method = nil, arguments = nil
    puts exception.to_s.rstrip if exception
    raise __exception_like__(exception,
                             "** value: #{self}\n" \
                             "** type: #{self.class.name}\n" \
                             "** method: :#{method}\n" \
                             "** args: #{arguments}\n" \
                             "** docs: $kex.docs.#{method}\n")
  end

  def raise_with_caller exception, log_text = nil
    log log_text if log_text
    raise exception
  end

  # An exception like the given one (an instance or a class) carrying the
  # message; a RuntimeError when there is none or its class cannot be made
  # with a message alone.
  def __exception_like__ exception, message
    if exception.is_a?(Exception)
      exception.exception(message)
    elsif exception.is_a?(Class) && exception <= Exception
      begin
        exception.new(message)
      rescue Exception
        RuntimeError.new(message)
      end
    else
      RuntimeError.new(message)
    end
  end

  # A value's text for a report that must not fail on it.
  def __report_text__ value
    value.to_s
  rescue Exception
    "(a value without text)"
  end

  def better_instance_information
    "#{__short_text__ to_s} #{self.class.name}"
  end

  # A value's text as a report shows it: on one line and at most 100
  # characters, clearly cut when it is longer.
  def __short_text__ text
    text = text.to_s
    line_end = text.index("\n")
    first = line_end ? text[0, line_end] : text
    return text if line_end.nil? && first.length <= 100
    shown = first[0, 100]
    "#{shown}... (#{text.length - shown.length} more characters)"
  end

  def better_class_hierarchy_information
    return [NilClass] if equal?(NIL)
    return [Kernel] if equal?(Kernel)
    chain = if is_a?(Module)
              [self] + ancestors
            else
              # The singleton chain shows modules the object was extended
              # with; the singleton class itself says nothing.
              single = begin
                         singleton_class
                       rescue StandardError
                         nil
                       end
              single ? single.ancestors.reject { |c| c.equal?(single) } : self.class.ancestors
            end
    chain = chain.reject do |entry|
      text = entry.inspect
      ["KEX::", "Deprecated", "Kernel", "Object", "BasicObject"].any? { |word| text.include?(word) }
    end
    ([self.class] + chain).uniq
  end

  def __kex_ruby_source_files__
    return [] unless self
    ["object.rb", "layout.rb", "layout_juiced.rb", "tarn.rb"]
  end

  def __kex_ruby_string_contains_source_file_path__? text
    text = text.to_s
    __kex_ruby_source_files__.any? { |file| text.include?(file) }
  end

  def __caller_without_noise__
    lines = caller.reject { |line| __kex_ruby_string_contains_source_file_path__? line }
    lines.empty? ? "" : lines
  end

  def __caller_to_org__ title, lines
    lines = lines.is_a?(Array) ? lines : []
    "* #{title}\n" + lines.map { |line| "** #{line}" }.join("\n")
  end

  # The exception as its class and message; an engine outline report
  # (starting with "* ") as it is.
  def __exception_text__ exception
    message = exception.message.to_s
    message.start_with?("* ") ? message : "#{exception.class.name}: #{message}"
  end

  def __pretty_print_exception__ exception, inner = nil
    header = equal?(KEX) || is_a?(KEX::Runtime) ? "" : "\n" + self.class.name.to_s
    inner = inner.to_s + "\n" if inner
    kex = $kex
    message = __exception_text__ exception
    traced = $last_method_traced
    pending = kex.respond_to?(:reload_history_pending) ? kex.reload_history_pending.to_a : []
    reset_at = kex.respond_to?(:last_reset_global_at) ? kex.last_reset_global_at : -1
    text = if exception.message.to_s.include?("uninitialized constant") && !pending.empty?
             __pretty_format_exception_text_uninitialized_constant__ exception
           elsif inner
             "* EXCEPTION:\n#{message}\n* INNER EXCEPTION: #{inner}#{header}"
           elsif reset_at != -1 && (kex.last_tick_exception_global_at - reset_at).abs <= 2
             __pretty_format_exception_text_recommend_reset_next_tick__ exception
           elsif traced
             calls = ($trace_history || []).map { |method, arguments| "*** #{method}(#{arguments})" }
             "* ERROR:\n" \
             "\n" \
             "** Method: #{traced.to_s.gsub("trace_original_", "").gsub("__", "")}\n" \
             "** Call Stack:\n" + calls.join("\n") + "\n"
           elsif header.empty? && !message.strip.include?("\n")
             "* EXCEPTION: #{message}\n#{exception.__backtrace_to_org__}"
           else
             "* EXCEPTION:\n#{message}#{header}\n#{exception.__backtrace_to_org__}"
           end
    log text.rstrip + " (" + Kernel.global_tick_count.to_s + ")"
    log_info "Trace data exported to logs/trace.txt." if traced
    text
  end

  def __pretty_format_exception_text_uninitialized_constant__ exception
    "* RELOAD EXCEPTION: ~require~ order might not be valid.\n" \
    "~require~ loads files asynchronously: a file is loaded at the start of the next tick, after the\n" \
    "file that requires it has finished. So a class defined in a required file cannot be used\n" \
    "in the file that requires it (for example at its top level).\n" \
    "\n" \
    "It is recommended that =app/main.rb= holds only ~require~ lines, the last one for =app/tick.rb=,\n" \
    "and that the game's ~tick~ method lives in =app/tick.rb=. Here is an example game:\n" \
    "\n" \
    "#+begin_src\n" \
    "  mygame/\n" \
    "  └── app/\n" \
    "      ├── enemy.rb\n" \
    "      ├── game.rb\n" \
    "      ├── main.rb\n" \
    "      └── player.rb\n" \
    "#+end_src\n" \
    "\n" \
    "=app/main.rb=:\n" \
    "#+begin_src ruby\n" \
    "  require \"app/player.rb\"\n" \
    "  require \"app/enemy.rb\"\n" \
    "  require \"app/game.rb\"\n" \
    "  require \"app/tick.rb\"\n" \
    "#+end_src\n" \
    "\n" \
    "=app/tick.rb=:\n" \
    "#+begin_src ruby\n" \
    "  def tick args\n" \
    "    $game ||= Game.new\n" \
    "    $game.args = args\n" \
    "    $game.tick\n" \
    "  end\n" \
    "#+end_src\n" \
    "\n" \
    "* EXCEPTION: #{__exception_text__ exception}\n" \
    "** NOTE: See explanation above for a possible fix to this error.\n" \
    "The full text for this exception is located in =./logs/exceptions/current.txt= and =./logs/log.txt= if you\n" \
    "do not want to read it within the Console.\n" \
    "#{exception.__backtrace_to_org__}\n"
  end

  def __pretty_format_exception_text_recommend_reset_next_tick__ exception
    kex = $kex
    reset_caller = kex.respond_to?(:last_reset_caller) ? kex.last_reset_caller : []
    "* EXCEPTION POSSIBLY CAUSED BY CALLING ~kex.reset~: maybe use ~$kex.reset_next_tick~ instead.\n" \
    "~$kex.reset~ resets the game right away, but it does not stop the rest of the current tick:\n" \
    "code after the call keeps running against the fresh (empty) state, which is often what fails.\n" \
    "\n" \
    "Here are a few ways to fix this:\n" \
    "1. Use ~$kex.reset_next_tick~, which resets at the start of the next tick instead.\n" \
    "2. Set the state's defaults right after calling ~$kex.reset~, before anything reads them.\n" \
    "3. Write a function of your own that reinitializes the game, and call it instead of ~$kex.reset~.\n" \
    "\n" \
    "The sample games =samples/07_advanced_rendering/= and =samples/99_genre_platformer/= reset this way.\n" \
    "** NOTE: Look at them in that order: the first resets with ~reset_next_tick~, the second with a\n" \
    "function of its own.\n" \
    "\n" \
    "* EXCEPTION THROWN:\n" \
    "#{__exception_text__ exception}\n" \
    "#{exception.__backtrace_to_org__}\n" \
    "\n" +
      __caller_to_org__("Backtrace ~$kex.reset~ last invocation:", reset_caller) + "\n"
  end

  def help
    if self.class != Object
      "\nCustomized help is not available for type [#{self.class.name}]. But, here are a list of methods that are available to invoke:\n" \
      "\n" \
      "#{__custom_object_methods__.join("\n")}\n" \
      "\n" \
      "If the methods above don't provide you what you need, you should contact Tarnwick about fleshing this out a bit more.\n"
    else
      "\nType $kex.help into the console.\n"
    end
  end

  def __object_methods__
    KEX_OBJECT_METHODS
  end

  def __custom_object_methods__
    plain = __object_methods__
    own = methods.reject { |m| plain.include?(m) || m.to_s.start_with?("__") }
    own.sort - Object.methods
  end

  def autocomplete_methods
    __custom_object_methods__
  end

  def docs
    klass = self.class
    if Object.const_defined?(:Docs) && klass.singleton_class.include?(::Docs)
      return klass.docs
    end
    "* ERROR: #{klass.name} does not have any documentation.\n" \
    "To add documentation:\n" \
    "1. Extend the class with ~Docs~ (~extend Docs~).\n" \
    "2. Add a class method named ~docs_class~ that returns the class's description as outline text.\n" \
    "3. Add a class method named ~docs_~ followed by a topic for each further topic.\n" \
    "** Example\n" \
    "#+begin_src ruby\n" \
    "  class Person\n" \
    "    extend Docs\n" \
    "\n" \
    "    def self.docs_class\n" \
    "      <<-S\n" \
    "* Person\n" \
    "A person in the game.\n" \
    "S\n" \
    "    end\n" \
    "  end\n" \
    "#+end_src\n"
  end

  # The plain text of an object, with a hint once per class that a
  # friendlier one is a method away.
  def to_s
    text = __original_to_s__
    log_once_info self.class.to_s,
                  "The .to_s function for type [#{self.class.name}] probably doesn't look too helpful. " \
                  "Trying calling the .help function or .docs function. #{text}"
    text
  end

  def inspect
    __log_serialization_help_once__
    __standard_inspect__
  end

  def serialize
    __log_serialization_help_once__
    nil
  end

  def __log_serialization_help_once__
    klass = self.class
    name = klass.name.to_s
    return nil if name == "KEX" || name.start_with?("KEX::")
    log_once name, KEX::Help.serialization_implementation_help(klass)
  end

  # The VM's inspect text as it is without the to_s above: the instance
  # variables of a plain object whose to_s is the default one.
  def __standard_inspect__
    text = __original_to_s__
    return text unless self.class.instance_method(:to_s).owner == Object
    names = instance_variables
    return text if names.empty?
    inspecting = ($__inspecting__ ||= {})
    return text[0..-2] + " ...>" if inspecting[__id__]
    inspecting[__id__] = true
    begin
      text[0..-2] + " " + names.map { |n| "#{n}=#{instance_variable_get(n).inspect}" }.join(", ") + ">"
    ensure
      inspecting.delete __id__
    end
  end

  def __help_contract_implementation methods
    log_once :help_contract_private_method!,
             "* WARNING: ~__help_contract_implementation~ is deprecated use ~__help_contract_implementation__~."
    __help_contract_implementation__ methods
  end

  def __help_contract_implementation__ methods
    implemented = methods.select { |m| respond_to?(m) }
    { contract_methods: methods,
      implemented_methods: implemented,
      not_implemented_methods: methods - implemented,
      all_methods_implemented: implemented.length == methods.length,
      exception: nil }
  rescue Exception => e
    { exception: e }
  end
end

class Exception
  def __backtrace_to_org__
    lines = backtrace
    return "" if lines.nil? || lines.empty?
    ("** Backtrace:\n" + lines.map { |line| "*** " + line }.join("\n")).strip
  end
end
