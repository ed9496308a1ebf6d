# Found only while drawing, after the game's tick: a primitive whose marker
# names no kind, a pixel array holding a String (and the sprite showing it).
# Their reports must point at the lines here that made them.

def tick args
  return unless args.tick_count == 1
  pixels = args.pixel_array(:pix)
  pixels.w = 2
  pixels.h = 1
  pixels.pixels = [0xFF0000FF, "red"]
  args.outputs.primitives << { x: 10, y: 10, w: 10, h: 10, primitive_marker: :banana }
  # Drawn while the game is paused, too.
  args.outputs.static_sprites << { x: 30, y: 10, w: 10, h: 10, path: :pix }
end
