# Hashes as game objects: attribute readers and writers over Symbol keys
# (with the lookup chains primitives use), the primitive kind, rectangle
# and merge helpers, a pretty printer, and a method_missing that turns any
# other name into a key accessor of that one Hash.
class Hash
  include KEX::Geometry
  include HashDeprecated

  alias_method :__original_merge__, :merge unless method_defined?(:__original_merge__)
  alias_method :__original_merge__!, :merge! unless method_defined?(:__original_merge__!)

  # Arithmetic on a Hash is always a mistake; it must never reach the key
  # fallback of method_missing.
  def + *_
    raise NoMethodError.new("Undefined method `+' for #{self}:Hash", :+)
  end

  def - *_
    raise NoMethodError.new("Undefined method `-' for #{self}:Hash", :-)
  end

  def * *_
    raise NoMethodError.new("Undefined method `*' for #{self}:Hash", :*)
  end

  def / *_
    raise NoMethodError.new("Undefined method `/' for #{self}:Hash", :/)
  end

  # The kind of primitive this Hash describes.
  def primitive_marker
    return self[:primitive_marker] if has_key?(:primitive_marker)
    return :label if has_key?(:text)
    return :sprite if has_key?(:path)
    return :solid if has_key?(:x3)
    return :line if has_key?(:x2)
    nil
  end

  [:label, :solid, :border, :line, :sprite].each do |kind|
    define_method("to_#{kind}") do |extra = nil|
      marked = merge(primitive_marker: kind)
      marked.merge!(extra) if extra
      marked
    end

    define_method("#{kind}!") do |extra = nil|
      self[:primitive_marker] = kind
      merge!(extra) if extra
      self
    end
  end

  # Attribute readers.

  def x
    return self[:x] if has_key?(:x)
    return self[:x1] if has_key?(:x1)
    rect = self[:rect]
    return rect.x if rect
    point = self[:point]
    return point.x if point
    nil
  end

  def y
    return self[:y] if has_key?(:y)
    return self[:y1] if has_key?(:y1)
    rect = self[:rect]
    return rect.y if rect
    point = self[:point]
    return point.y if point
    nil
  end

  def x1
    return self[:x1] if has_key?(:x1)
    return self[:x] if has_key?(:x)
    nil
  end

  def y1
    return self[:y1] if has_key?(:y1)
    return self[:y] if has_key?(:y)
    nil
  end

  def w
    value = self[:w]
    return value if value
    rect = self[:rect]
    rect ? rect.w : nil
  end

  def h
    value = self[:h]
    return value if value
    rect = self[:rect]
    rect ? rect.h : nil
  end

  # One colour channel: its own key, else from an rgb or rgba value (a
  # plain Array by position, anything else through its own reader).
  def self.__color_channel__ hash, name, index
    return hash[name] if hash.has_key?(name)
    source = if hash.has_key?(:rgb)
               hash[:rgb]
             elsif hash.has_key?(:rgba)
               hash[:rgba]
             else
               return nil
             end
    if source.is_a?(Array) && !source.is_a?(KEX::Primitive::Determined)
      source[index]
    else
      source.send name
    end
  end

  def r
    Hash.__color_channel__ self, :r, 0
  end

  def g
    Hash.__color_channel__ self, :g, 1
  end

  def b
    Hash.__color_channel__ self, :b, 2
  end

  def a
    Hash.__color_channel__ self, :a, 3
  end

  def rect
    has_key?(:rect) ? self[:rect] : self
  end

  def left
    has_key?(:left) ? self[:left] : self[:x]
  end

  def bottom
    has_key?(:bottom) ? self[:bottom] : self[:y]
  end

  def right
    has_key?(:right) ? self[:right] : self[:x] + self[:w]
  end

  def top
    has_key?(:top) ? self[:top] : self[:y] + self[:h]
  end

  [:dx, :dy, :x2, :y2, :text, :size_enum, :alignment_enum, :vertical_alignment_enum, :pos, :z, :font,
   :tile_x, :tile_y, :tile_w, :tile_h, :source_x, :source_y, :source_w, :source_h,
   :flip_horizontally, :flip_vertically, :angle_anchor_x, :angle_anchor_y, :angle, :angle_x, :angle_y,
   :blendmode_enum, :at, :path, :s, :id, :area, :hypotenuse].each do |key|
    define_method(key) { self[key] }
  end

  # Attribute writers.

  [:x, :dx, :y, :dy, :x2, :y2, :x3, :y3, :w, :h, :text, :size_enum, :alignment_enum,
   :vertical_alignment_enum, :pos, :z, :r, :g, :b, :a, :font, :tile_x, :tile_y, :tile_w, :tile_h,
   :source_x, :source_y, :source_w, :source_h, :flip_horizontally, :flip_vertically,
   :angle_anchor_x, :angle_anchor_y, :angle, :angle_x, :angle_y, :blendmode_enum, :at, :path,
   :area, :hypotenuse].each do |key|
    define_method("#{key}=") { |value| self[key] = value }
  end

  def x1= value
    self[:x] = value
  end

  def y1= value
    self[:y] = value
  end

  # Conversions and merging.

  def serialize
    self
  end

  def to_hash
    self
  end

  def as_hash
    self
  end

  # Anything that is not a Hash merges through its as_hash (an entity's
  # attribute table, for example).
  def merge other, &block
    __original_merge__(other.is_a?(Hash) ? other : other.as_hash, &block)
  end

  def merge! other, &block
    __original_merge__!(other.is_a?(Hash) ? other : other.as_hash, &block)
  end

  def << other
    merge! other
    self
  end

  def >> other
    other.merge! self
    other
  end

  # A new Hash in which the receiver's pairs win over other's.
  def into other
    return other.merge(self) if other.is_a?(Hash)
    super
  end

  # Nested Hashes are copied at every depth, nested Arrays one level deep.
  def copy
    result = {}
    each do |key, value|
      result[key] = value.is_a?(Hash) || value.is_a?(Array) ? value.copy : value
    end
    result
  end

  def shift_rect dx, dy
    merge x: (x || 0) + dx, y: (y || 0) + dy
  end

  def rect_shift_right n
    shift_rect n, 0
  end

  def rect_shift_up n
    shift_rect 0, n
  end

  def anchor_rect anchor_x, anchor_y
    merge x: x - w * anchor_x, y: y - h * anchor_y
  end

  def associate other = nil, &block
    merged = to_hash.merge(other || {})
    block ? block.call(merged) : merged
  rescue StandardError => e
    raise_immediately e, :associate, other
  end

  def new_entity entity_type, &block
    KEX::Entity.new_entity entity_type, self, block
  end

  def new_entity_strict entity_type, &block
    KEX::Entity.new_entity_strict entity_type, self, block
  end

  def pretty_format indent = " "
    Hash.pretty_format self, indent
  end

  # Keys as literals, one pair per line; each pair after the first, and
  # every nested Hash, is indented relative to where it starts.
  def self.pretty_format hash, indent = " "
    pairs = hash.map do |key, value|
      key_text = if key.is_a?(Symbol)
                   ":#{key}"
                 elsif key.is_a?(String)
                   "\"#{key}\""
                 else
                   key.to_s
                 end
      value_text = if value.is_a?(Symbol)
                     ":#{value}"
                   elsif value.is_a?(String)
                     "\"#{value}\""
                   elsif value.nil?
                     "nil"
                   elsif value.is_a?(Hash)
                     value.pretty_format indent
                   else
                     value.to_s
                   end
      indent + indent + key_text + " => " + value_text.indent_lines(key_text.length + 4, indent)
    end
    "{\n" + pairs.join(",\n").indent_lines(2, indent) + "\n}"
  end

  # The VM (mruby 3.1) hands method_missing wrong arguments when it is
  # reached through send with arguments, so a send of a name that has no
  # method yet goes to method_missing directly.
  def send name, *args, &block
    respond_to?(name) ? super : method_missing(name.to_sym, *args, &block)
  end

  # Any other name reads or writes the key of that name, and becomes a
  # method of this one Hash so that the next call finds it directly. The
  # method is native and carries its key (an alias of it reads the same
  # key); a block here would make one closure per Hash, and the VM counts
  # those in 16 bits.
  def method_missing name, *args, &block
    text = name.to_s
    return super if text.end_with?("?") || args.length > 1
    if text.end_with?("=")
      return super if args.empty?
      return self[text.delete("=").to_sym] = args[0] if frozen?
      __define_key_writer__ name
      return __send__(name, args[0])
    end
    return self[text.end_with?("_") ? text[0..-2].to_sym : name] if frozen?
    __define_key_reader__ name
    __send__ name
  end
end
