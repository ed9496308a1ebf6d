# stand-in for the mixin that makes an object drawable as a sprite
module AttrSprite
end

# stand-in for the mixin that gives an object rectangle helpers
module AttrRect
end

# stand-in for the mixin that makes an object drawable as a line
module AttrLine
end
