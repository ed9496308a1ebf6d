# A screen slower than the ticks: the render thread shows only the newest of
# the ticks queued since its last frame. A render target drawn in one tick
# and shown by every later one must still reach the screen when its own tick
# is never shown.
def tick args
  args.outputs.background_color = [0, 0, 0]
  # Thousands of large blended sprites keep the screen behind the ticks.
  3000.times do |i|
    args.outputs.sprites << { x: (i * 7) % 600, y: (i * 3) % 400, w: 256, h: 256, path: "sprites/white.png", a: 8 }
  end
  if args.tick_count == 10
    once = args.outputs[:once]
    once.w = 100
    once.h = 100
    once.background_color = [0, 0, 0, 0]
    once.solids << { x: 0, y: 0, w: 100, h: 100, r: 255, g: 0, b: 0 }
  end
  args.outputs.sprites << { x: 1000, y: 500, w: 100, h: 100, path: :once } if args.tick_count > 10
  args.outputs.screenshots << { x: 0, y: 0, w: 1280, h: 720, path: "shots/once.png" } if args.tick_count == 60
  $kex.request_quit if args.tick_count == 64
end
