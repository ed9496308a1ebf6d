# Values that cannot be drawn at all, every tick for 30 ticks: each must
# be told once, naming the collection, the key and the value.

def tick args
  args.outputs.sprites << 5
  args.outputs.labels << "hello"
  args.outputs.sprites << { x: 10, y: 10, w: "ten", h: 10, path: "console-logo.png" }
  args.outputs[:neg].w = -1
  args.outputs[:neg].solids << { x: 0, y: 0, w: 5, h: 5 }
  args.outputs[:huge].w = 100_000
  args.outputs[:huge].solids << { x: 0, y: 0, w: 5, h: 5 }
  args.outputs.sprites << { x: 0, y: 0, w: 10, h: 10, path: :neg }
  args.kex.request_quit if args.tick_count == 30
end
