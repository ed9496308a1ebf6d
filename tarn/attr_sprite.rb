# Attribute mixins that make a game class drawable (the attr_sprite,
# attr_rect and attr_line class macros include them).

# Rectangle edges of an object with x, y, w and h; an instance variable
# that is set wins over the method of the same name.
module AttrRect
  include KEX::Geometry

  def left
    @x.nil? ? x : @x
  end

  def x1
    left
  end

  def bottom
    @y.nil? ? y : @y
  end

  def y1
    bottom
  end

  def right
    left + (@w.nil? ? w : @w)
  end

  def top
    bottom + (@h.nil? ? h : @h)
  end
end

module AttrSprite
  include AttrRect

  attr_accessor :x, :y, :w, :h, :path, :angle, :a, :r, :g, :b, :tile_x, :tile_y, :tile_w, :tile_h,
                :flip_horizontally, :flip_vertically, :angle_anchor_x, :angle_anchor_y, :id, :angle_x,
                :angle_y, :z, :source_x, :source_y, :source_w, :source_h, :blendmode_enum,
                :source_x2, :source_y2, :source_x3, :source_y3, :x2, :y2, :x3, :y3

  def primitive_marker
    :sprite
  end

  def sprite
    self
  end

  def x1= value
    self.x = value
  end

  def y1= value
    self.y = value
  end
end

module AttrLine
  attr_accessor :x, :y, :x2, :y2, :w, :h, :r, :g, :b, :a, :blendmode_enum

  def primitive_marker
    :line
  end

  def line
    self
  end

  def x1
    x
  end

  def x1= value
    self.x = value
  end

  def y1
    y
  end

  def y1= value
    self.y = value
  end
end
