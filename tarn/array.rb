# Array helpers: index-loop map and reject, a + that refuses what is not a
# collection, pairs and 2D helpers, sampling from the default generator.
class Array
  include KEX::Primitive::ConversionCapabilities
  include ArrayDeprecated

  alias_method :__original_add__, :+ unless method_defined?(:__original_add__)
  alias_method :__original_map__, :map unless method_defined?(:__original_map__)
  alias_method :__original_reject__, :reject unless method_defined?(:__original_reject__)

  def self.reject_nil array
    array.reject { |element| element.nil? }
  end

  def self.reject_falsey array
    array.reject { |element| !element }
  end

  def reject_nil
    Array.reject_nil self
  end

  def reject_false
    Array.reject_falsey self
  end

  def reject_falsey
    Array.reject_falsey self
  end

  # The index loops read the length once and each element at its turn
  # (nil once the Array has become shorter); elements the block appends
  # are not visited.
  def map &block
    return __original_map__ unless block
    n = length
    i = 0
    result = []
    while i < n
      result << block.call(self[i])
      i += 1
    end
    result
  end

  def reject &block
    return __original_reject__ unless block
    n = length
    i = 0
    result = []
    while i < n
      element = self[i]
      result << element unless block.call(element)
      i += 1
    end
    result
  end

  # Native walks (bridge/fn.cpp) unless the block holds a `return`; see Fn.
  def a_each &block
    ::Fn.__walk_in_vm__(self, block, false, false) unless __fn_each__(block)
    nil
  end

  def a_map &block
    __fn_map__(block) || ::Fn.__walk_in_vm__(self, block, false, true)
  end

  def map_with_index *offset, &block
    return map.with_index(*offset) unless block
    n = length
    i = 0
    result = []
    while i < n
      result << block.call(self[i], i)
      i += 1
    end
    result
  end

  # Every pair of an element of self (outer) and of other (inner); with a
  # block its results, flattened, the block also getting both last
  # elements.
  def product other = nil, &block
    other ||= self
    result = []
    if block
      self_last = last
      other_last = other.last
      each { |a| other.each { |b| result << block.call(a, b, self_last, other_last) } }
      result.flatten
    else
      each { |a| other.each { |b| result << [a, b] } }
      result
    end
  end

  # For an Array of rows: the block's results for (row, column, value),
  # rows in order, in one flat Array.
  def map_2d &block
    result = []
    each_with_index do |row, r|
      row.each_with_index { |value, c| result << block.call(r, c, value) }
    end
    result
  end

  def serialize
    self
  end

  def to_a_pairs
    each_slice(2).to_a
  end

  def pairs_to_hash
    Hash[self]
  end

  def any_intersect_rect? other, tolerance = 0.1
    any? { |element| element.intersect_rect? other, tolerance }
  end

  # One draw of the default generator, none for an empty Array.
  def sample
    return nil if empty?
    self[Random::DEFAULT.rand(length)]
  end

  def rest
    return nil if empty?
    self[1..-1]
  end

  def second
    at 1
  end

  def third
    at 2
  end

  def include_any? *values
    values = values[0] if values.length == 1 && values[0].is_a?(Array)
    values.any? { |value| include? value }
  end

  # One level only: nested Arrays and Hashes are duplicated, not copied
  # through.
  def copy
    result = []
    each { |element| result << (element.is_a?(Array) || element.is_a?(Hash) ? element.dup : element) }
    result
  end

  def + other
    return __original_add__(other.to_a) if other.is_a?(Enumerable)
    raise_with_caller "* ERROR:\n" \
                      "#{other.class} doesn't look like an Array.\n" \
                      "\n" \
                      "#{other}\n" \
                      "\n" \
                      "Attempted to invoke :+ against something that doesn't look like an Array (it's a(n) #{other.class}). " \
                      "Did you mean to use << instead of :+? The :<< function adds a single item, while the :+ function adds " \
                      "multiple items and expects an Array.\n" \
                      "\n"
  end
end
