# A sprite far larger than the screen, turned by one degree about the
# screen's centre, and turned sprites wholly outside the screen.
def tick args
  args.outputs.background_color = [0, 0, 0]
  args.outputs.sprites << { x: 640 - 8000, y: 360 - 8000, w: 16000, h: 16000, path: "sprites/halves.png",
                            angle: 1 }
  args.outputs.sprites << { x: 20000, y: 20000, w: 16000, h: 16000, path: "sprites/halves.png", angle: 30 }
  args.outputs.sprites << { x: -40000, y: 100, w: 16000, h: 16000, path: "sprites/halves.png", angle: 45,
                            flip_horizontally: true }
  if args.tick_count == 20
    args.outputs.screenshots << { x: 0, y: 0, w: 1280, h: 720, path: "shots/huge.png" }
  end
  $kex.request_quit if args.tick_count == 24
end
