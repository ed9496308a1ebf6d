# Feeds the render caches what used to make them grow without end: a label
# whose size sweeps from 22 to 1022 px and back (new glyphs at every size),
# and a 1280x720 render target of a new name every tick, shown once.
def tick args
  t = args.tick_count
  step = t % 1000
  size = step < 500 ? step : 1000 - step
  args.outputs.background_color = [20, 20, 30]
  args.outputs.labels << { x: 640, y: 360, text: "Soak #{t}", size_enum: size, alignment_enum: 1,
                           vertical_alignment_enum: 1, r: 255, g: 255, b: 255 }
  name = "soak_target_#{t}"
  target = args.outputs[name]
  target.w = 1280
  target.h = 720
  target.solids << { x: 0, y: 0, w: 1280, h: 720, r: t % 256, g: 80, b: 160 }
  args.outputs.sprites << { x: 0, y: 0, w: 320, h: 180, path: name }
end
