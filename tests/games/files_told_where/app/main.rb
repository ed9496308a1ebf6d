# Files the game names that cannot be used: images that are missing or
# broken, a render target that was never made, a render target and a pixel
# array that were asked for but could not be made, sounds that are missing
# or broken. Each is told once, naming the line here that first gave its path
# (the test finds the lines by their "where:" comments). The game quits
# once the render thread wrote the screenshot of a frame that drew every
# sprite, so every image was tried by then.

# An object that draws as a sprite, its path a render target's name.
class Portal
  attr_sprite

  def initialize
    @x, @y, @w, @h = 200, 0, 40, 40
    @path = :nope
  end
end

def tick args
  if args.tick_count == 0
    args.outputs.static_sprites << { x: 100, y: 0, w: 40, h: 40, path: "sprites/broken.png" } # where: broken sprite
    $portal = Portal.new
  end
  args.outputs.sprites << { x: 0, y: 0, w: 40, h: 40, path: "sprites/missing.png" } # where: missing sprite
  # Given by two lines: the first one run names it.
  args.outputs.sprites << { x: 50, y: 0, w: 40, h: 40, path: "sprites/twice.png" } # where: sprite given twice
  args.outputs.sprites << { x: 50, y: 50, w: 40, h: 40, path: "sprites/twice.png" }
  args.outputs.sprites << $portal # where: no target
  # A made target and a filled pixel array draw: nothing is told of them.
  args.outputs[:made].solids << { x: 0, y: 0, w: 10, h: 10 }
  args.outputs.sprites << { x: 300, y: 0, w: 40, h: 40, path: :made }
  filled = args.pixel_array(:filled)
  filled.w, filled.h, filled.pixels = 1, 1, [0xFF00FF00]
  args.outputs.sprites << { x: 350, y: 0, w: 40, h: 40, path: :filled }
  # Asked for, but of a size no target can have, or not filled to its size.
  args.outputs[:negative].w = -1
  args.outputs[:negative].solids << { x: 0, y: 0, w: 10, h: 10 }
  args.outputs.sprites << { x: 400, y: 0, w: 40, h: 40, path: :negative } # where: target not made
  unfilled = args.pixel_array(:unfilled)
  unfilled.w, unfilled.h, unfilled.pixels = 2, 2, [0xFFFFFFFF] * 3
  args.outputs.sprites << { x: 450, y: 0, w: 40, h: 40, path: :unfilled } # where: pixel array not made
  args.pixel_array(:never_filled)
  args.outputs.sprites << { x: 500, y: 0, w: 40, h: 40, path: :never_filled } # where: pixel array not filled
  args.audio[:missing] ||= { input: "sounds/missing.wav" } # where: missing sound
  args.outputs.sounds << "sounds/broken.wav" if args.tick_count == 1 # where: broken sound
  args.outputs.screenshots << { x: 0, y: 0, w: 100, h: 100, path: "shots/drawn.png" } if args.tick_count == 5
  $kex.request_quit if args.tick_count > 5 && $kex.stat_file("shots/drawn.png")
end
