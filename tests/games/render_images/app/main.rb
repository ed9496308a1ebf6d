# Images that cannot be drawn, drawn many times a tick for many ticks; one
# of them is written while the game runs and draws from then on.
def tick args
  args.outputs.background_color = [0, 0, 0]
  paths = ["sprites/missing.png", "sprites/empty.png", "sprites/garbage.png", "sprites/late.png"]
  paths.each_with_index do |path, i|
    5.times { |k| args.outputs.sprites << { x: 100 * i + 10 * k, y: 100, w: 50, h: 50, path: path } }
  end
  if args.tick_count == 30
    $kex.write_file "sprites/late.png", $kex.read_file("sprites/green.png")
  end
  if args.tick_count == 60
    args.outputs.screenshots << { x: 0, y: 0, w: 1280, h: 720, path: "shots/images.png" }
  end
  $kex.request_quit if args.tick_count == 64
end
