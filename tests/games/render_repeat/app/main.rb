# Frames the render thread draws again while no new tick has arrived must not
# change what the ticks drew; screenshots show what the screen shows.
def tick args
  args.outputs.background_color = [0, 0, 0]
  case args.tick_count
  when 1
    # A fresh target, cleared to transparent black.
    target = args.outputs[:acc]
    target.w = 100
    target.h = 100
    target.background_color = [0, 0, 0, 0]
  when 2
    # One blend of white at alpha 5 into the kept content.
    target = args.outputs[:acc]
    target.w = 100
    target.h = 100
    target.clear_before_render = false
    target.solids << { x: 0, y: 0, w: 100, h: 100, r: 255, g: 255, b: 255, a: 5 }
  end
  # The target's texels copied as they are onto the screen.
  args.outputs.sprites << { x: 0, y: 0, w: 100, h: 100, path: :acc, blendmode_enum: 0 } if args.tick_count >= 1
  # Drawn without blending at alpha 200: the screen shows its colour.
  args.outputs.solids << { x: 200, y: 0, w: 100, h: 100, r: 40, g: 80, b: 120, a: 200, blendmode_enum: 0 }
  args.outputs.sprites << { x: 400, y: 0, w: 100, h: 100, path: "sprites/white.png", r: 120, g: 80, b: 40, a: 200,
                            blendmode_enum: 0 }
  if args.tick_count == 30
    args.outputs.screenshots << { x: 0, y: 0, w: 1280, h: 720, path: "shots/plain.png" }
    # Keyed on the background: only black turns transparent.
    args.outputs.screenshots << { x: 0, y: 0, w: 1280, h: 720, path: "shots/keyed.png", r: 0, g: 0, b: 0, a: 0 }
  end
  $kex.request_quit if args.tick_count == 34
end
