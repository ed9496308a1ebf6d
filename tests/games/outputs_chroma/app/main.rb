# Two screenshots of the same frame: one without a chroma-key colour, one
# keyed on black.
def tick args
  args.outputs.background_color = [0, 0, 0]
  args.outputs.solids << { x: 100, y: 100, w: 50, h: 50, r: 255, g: 0, b: 0 }
  if args.state.tick_count == 3
    args.outputs.screenshots << { x: 0, y: 0, w: 1280, h: 720, path: "shots/plain.png" }
    args.outputs.screenshots << { x: 0, y: 0, w: 1280, h: 720, path: "shots/keyed.png", r: 0, g: 0, b: 0 }
  end
  $kex.request_quit if args.state.tick_count == 8
end
