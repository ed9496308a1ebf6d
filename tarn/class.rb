# Class: a readable to_s that shows a class's place in the hierarchy.
class Class
  alias_method :__original_to_s__, :to_s unless method_defined?(:__original_to_s__)

  def to_s
    if self == Integer || self == Symbol || self == Object || self == Class || self == Numeric
      return "(class " + name + ")"
    end
    modules = included_modules.reject { |m| m.equal?(Kernel) || m.equal?(Object) }
    listed = modules.empty? ? "" : " (included_modules " + modules.map(&:to_s).join(", ") + ") "
    parent = superclass
    text = if parent.equal?(Object) || parent.equal?(Kernel)
             "(class " + name + listed + ")"
           else
             "(class " + name + " (superclass " + parent.to_s + ")" + listed + ") "
           end
    text.indent_lines 2
  rescue StandardError
    __original_to_s__
  end

  def serialize
    to_s
  end

  def defaults_alias_method_once
    { new_method_name: :original_method, target_method_name: :method }
  end

  # Keeps the method target_method_name under new_method_name unless that
  # name is already taken, so that reloading the defining file never
  # aliases the replacement onto the saved original.
  def alias_method_once options = {}
    options = defaults_alias_method_once.merge(options)
    new_name = options[:new_method_name]
    return nil if method_defined?(new_name)
    alias_method new_name, options[:target_method_name]
  end
end

# The VM's remove_method leaves stale entries in its method cache, so an
# object keeps answering with a method that is gone (a singleton method
# removed after it was called, say). Defining a method clears the cached
# lookups of its class, so a throwaway definition follows every removal.
class Module
  alias_method :__original_remove_method__, :remove_method unless method_defined?(:__original_remove_method__)

  def remove_method *names
    result = __original_remove_method__(*names)
    define_method(:__tarnwick_flush_method_cache__) {}
    __original_remove_method__(:__tarnwick_flush_method_cache__)
    result
  end
end
