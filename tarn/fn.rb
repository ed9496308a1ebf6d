module KEX
  # Nil-tolerant arithmetic and comparison over any number of values, small
  # Array and logic helpers, and two pretty printers for nested Hashes,
  # Arrays and entities. Reached as args.fn.
  module Fn
    # The arguments without nil and false, flattened when any of them is an
    # Array; nil when a value is infinite or NaN.
    def self.__values__ args
      args = args.flatten if args.any? { |arg| arg.is_a?(Array) }
      values = []
      args.each do |arg|
        next unless arg
        return nil if (arg.respond_to?(:infinite?) && arg.infinite?) || (arg.respond_to?(:nan?) && arg.nan?)
        values << arg
      end
      values
    end

    def self.add *args
      values = __values__(args)
      return nil unless values
      values.inject(0) { |sum, value| sum + value }
    end

    def self.sub *args
      values = __values__(args)
      return nil if values.nil? || values.empty?
      return values[0] * -1 if values.length == 1
      values[1..-1].inject(values[0]) { |result, value| result - value }
    end

    def self.mul *args
      values = __values__(args)
      return nil unless values
      values.inject(1) { |product, value| product * value }
    end

    def self.div *args
      __divide__(args) { |a, b| a / b }
    end

    def self.idiv *args
      __divide__(args) { |a, b| a.idiv b }
    end

    def self.__divide__ args
      values = __values__(args)
      return nil unless values
      return 1 if values.empty?
      if values.length == 1
        return nil if values[0] == 0
        return yield(1, values[0])
      end
      result = values[0]
      values[1..-1].each do |value|
        return nil if value == 0
        result = yield(result, value)
      end
      result
    end

    # The last value when every value stands in the relation to the one
    # before it, else nil. lt(3, 2, 1) is 1.
    def self.__chain__ args
      values = __values__(args)
      return nil unless values
      (1...values.length).each do |i|
        return nil unless yield(values[i], values[i - 1])
      end
      values[-1]
    end

    def self.lt *args
      __chain__(args) { |value, before| value < before }
    end

    def self.lte *args
      __chain__(args) { |value, before| !(value > before) }
    end

    def self.gt *args
      __chain__(args) { |value, before| value > before }
    end

    def self.gte *args
      __chain__(args) { |value, before| !(value < before) }
    end

    # An argument after nil or false is not compared.
    def self.eq? *args
      (1...args.length).each do |i|
        before = args[i - 1]
        return false if before && args[i] != before
      end
      true
    end

    def self.eq_any? x, *candidates
      candidates.any? { |candidate| x == candidate }
    end

    def self.and *args
      args.each { |arg| return nil unless arg }
      args.empty? ? true : args[-1]
    end

    def self.or *args
      args.each { |arg| return arg if arg }
      nil
    end

    def self.acopy array
      return [] if array.nil?
      [].concat array
    end

    def self.aget array, index
      return nil if array.nil? || index.nil?
      array.at index
    end

    def self.alength array
      return nil if array.nil?
      array.length
    end

    def self.amap array, callable
      return nil if array.nil? || callable.nil?
      array.map { |element| callable.call element }
    end

    def self.apply args, callable
      return nil if args.nil? || callable.nil?
      callable.call(*args)
    end

    def self.areduce array, initial, callable
      accumulator = initial
      (array || []).each { |element| accumulator = callable.call(element, accumulator) }
      accumulator
    end

    def self.array_hash *pairs
      Hash[*pairs]
    end

    # gsub(text, pattern, replacement, pattern, replacement, ...)
    def self.gsub text, *pairs
      i = 0
      while i < pairs.length
        return gsub(text, *pairs.flatten) if pairs[i].is_a?(Array)
        i += 2
      end
      i = 0
      while i + 1 < pairs.length
        text = text.gsub(pairs[i], pairs[i + 1])
        i += 2
      end
      text
    end

    class << self
      alias_method :+, :add
      alias_method :-, :sub
      alias_method :*, :mul
      alias_method :/, :div
      alias_method :<, :lt
      alias_method :<=, :lte
      alias_method :>, :gt
      alias_method :>=, :gte
      alias_method :==, :eq?
    end

    def self.__entity__? obj
      obj.is_a?(KEX::OpenEntity) || obj.is_a?(KEX::StrictEntity)
    end

    # The pairs of an entity: an open entity's table, or a strict entity's
    # attributes by name.
    def self.__entity_pairs__ obj
      return obj.as_hash if obj.is_a?(KEX::OpenEntity)
      table = obj.respond_to?(:to_hash) ? obj.to_hash : nil
      return table if table.is_a?(Hash)
      result = {}
      obj.instance_variables.each { |ivar| result[ivar.to_s[1..-1].to_sym] = obj.instance_variable_get(ivar) }
      result
    end

    # The compact layout: one pair or element per line, nested Hashes and
    # Arrays indented under their key. A Hash or Array that contains itself
    # (directly or further down) is written as {...} or [...] where it
    # repeats.
    def self.pretty_format obj
      out = ""
      indents = []
      open = {}
      if obj.is_a?(Hash)
        __format_hash__ obj, out, indents, open
      elsif obj.is_a?(KEX::OpenEntity)
        __format_hash__ obj.as_hash, out, indents, open
      elsif obj.is_a?(Array)
        __format_array__ obj, out, indents, open
      else
        out << obj.to_s
      end
      "\n" + out.strip
    end

    def self.pretty_print obj
      puts pretty_format(obj)
      nil
    end

    def self.__indent__ indents
      " " * indents.inject(0) { |sum, width| sum + width }
    end

    def self.__format_hash__ hash, out, indents, open
      if open[hash.object_id]
        out << "{...}"
        return
      end
      open[hash.object_id] = true
      out << "{"
      indents.push 1
      last = hash.length - 1
      hash.each_with_index do |(key, value), index|
        out << __indent__(indents) if index > 0
        key_text = key.is_a?(Symbol) ? ":#{key}" : key.to_s
        out << key_text << " "
        if value.is_a?(String)
          out << "\"" << value << "\""
        elsif value.is_a?(Symbol)
          out << ":#{value}"
        elsif value.is_a?(Hash)
          indents.push key_text.length + 1
          __format_hash__ value, out, indents, open
          indents.pop
        elsif value.is_a?(Array)
          indents.push key_text.length + 1
          __format_array__ value, out, indents, open
          indents.pop
        else
          out << value.to_s
        end
        out << "\n" if index < last
      end
      out << "}"
      indents.pop
      open.delete hash.object_id
    end

    def self.__format_array__ array, out, indents, open
      if open[array.object_id]
        out << "[...]"
        return
      end
      open[array.object_id] = true
      out << "["
      indents.push 1
      last = array.length - 1
      array.each_with_index do |element, index|
        if element.is_a?(Hash)
          __format_hash__ element, out, indents, open
        else
          out << element.to_s
        end
        out << "\n" << __indent__(indents) if index < last
      end
      out << "]"
      indents.pop
      open.delete array.object_id
    end

    # The outline layout: an org-mode tree with one heading per Hash,
    # Array, entity, pair and element, each with its path from self.
    def self.pretty_format_verbose obj
      out = ""
      __render_node__ __node_for__(obj, 0, [:self], "self", {}), out
      out
    end

    def self.pretty_print_verbose obj
      puts pretty_format_verbose(obj)
      puts obj.to_s
      obj
    end

    # A container met again inside itself becomes a text node ({...} or
    # [...]) so that cyclic state still renders.
    def self.__node_for__ obj, level, path, path_text, open
      if __entity__?(obj) || obj.is_a?(Hash) || obj.is_a?(Array)
        return { type: "string", level: level, path: path, path_text: path_text,
                 text: obj.is_a?(Array) ? "[...]" : "{...}" } if open[obj.object_id]
        open[obj.object_id] = true
        node = if __entity__?(obj)
                 __pairs_node__ "entity", __entity_pairs__(obj), level, path, path_text, open, "."
               elsif obj.is_a?(Hash)
                 __pairs_node__ obj.class.name.to_s.downcase, obj, level, path, path_text, open, "[:"
               else
                 __array_node__ obj, level, path, path_text, open
               end
        open.delete obj.object_id
        return node
      end
      if obj.class.name.to_s.start_with?("KEX::") && obj.respond_to?(:serialize)
        serialized = obj.serialize
        return __node_for__(serialized, level, path, path_text, open) unless serialized.equal?(obj)
      end
      { type: "string", level: level, path: path, path_text: path_text, text: obj.to_s }
    end

    def self.__pairs_node__ type, pairs, level, path, path_text, open, joiner
      children = pairs.map do |key, value|
        child_text = joiner == "." ? "#{path_text}.#{key}" : "#{path_text}[:#{key}]"
        child_path = path + [key]
        value_node = __node_for__(value, level + 2, child_path, child_text, open)
        { type: "kvp", level: level + 1, path: child_path, path_text: child_text, key: key,
          contents: value_node[:type] == "string" ? value_node[:text] : value_node }
      end
      { type: type, level: level, path: path, path_text: path_text, length: pairs.length, children: children }
    end

    def self.__array_node__ array, level, path, path_text, open
      children = []
      array.each_with_index do |value, index|
        child_text = "#{path_text}[#{index}]"
        child_path = path + [index]
        value_node = __node_for__(value, level + 2, child_path, child_text, open)
        children << { type: "array_entry", level: level + 1, path: child_path, path_text: child_text, index: index,
                      contents: value_node[:type] == "string" ? value_node[:text] : value_node }
      end
      { type: "array", level: level, path: path, path_text: path_text, length: array.length, children: children }
    end

    def self.__render_node__ node, out
      level = node[:level]
      heading = "*" * (level + 1) + " "
      indent = " " * (level + 1) + " "
      case node[:type]
      when "hash", "array", "entity"
        title = { "hash" => "Hash (", "array" => "Array (", "entity" => "Entity (" }[node[:type]]
        out << heading << title << node[:path_text] << ")\n"
        out << indent << ":PROPERTIES:\n"
        out << indent << ":path: " << node[:path_text] << "\n"
        out << indent << ":length: " << node[:length].to_s << "\n"
        out << indent << ":END:\n"
        node[:children].each { |child| __render_node__ child, out }
      when "kvp", "array_entry"
        contents = node[:contents]
        out << heading << (node[:type] == "kvp" ? node[:key].to_s : "[#{node[:index]}]") << "\n"
        out << indent << ":PROPERTIES:\n"
        out << indent << ":path: " << node[:path_text] << "\n"
        out << indent << ":key: " << node[:key].to_s << "\n" if node[:type] == "kvp"
        out << indent << ":value: " << (contents.is_a?(Hash) ? contents[:type] : contents.to_s) << "\n"
        out << indent << ":END:\n"
        __render_node__ contents, out if contents.is_a?(Hash)
      when "string"
        out << heading << node[:text].to_s << "\n"
      else
        raise "#{node[:type]} not recognized."
      end
    end
  end
end

# The top-level Fn (reached through `fn`) walks Arrays natively
# (bridge/fn.cpp): one direct call of the block per element. The VM turns
# a `return` in a block called from native code into `next`, so these
# entries hand the walk to the native part unless the block's code holds
# a `return`; such a block is walked here, by the same rules, and its
# return leaves the method the block is in, as it does from Array#each.
class Fn
  def self.each array, &block
    __walk_in_vm__(array, block, false, false) unless __each__(array, block)
    nil
  end

  def self.each_with_index array, &block
    __walk_in_vm__(array, block, true, false) unless __each_with_index__(array, block)
    nil
  end

  def self.map array, &block
    __map__(array, block) || __walk_in_vm__(array, block, false, true)
  end

  # The count is taken once, each element read at its turn, and the walk
  # ends where the Array has become shorter; the block gets exactly one
  # argument (two with the index). With collect, the Array of its results.
  def self.__walk_in_vm__ array, block, with_index, collect
    result = collect ? [] : nil
    n = array.length
    i = 0
    while i < n
      element = array[i]
      # A falsy element may be the nil past a shortened end.
      break if !element && i >= array.length
      value = with_index ? block.call(element, i) : block.call(element)
      result << value if collect
      i += 1
    end
    result
  end
end
