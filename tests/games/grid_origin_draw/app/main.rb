# The grid's origin switch moves what is drawn: a solid around (0, 0) in
# centre mode lands in the middle of the canvas, and back in bottom-left
# mode a solid at (0, 0) lands in the corner.
# Screenshot rectangles are in the game's coordinates too: the whole canvas
# starts at the grid's left and bottom.
def shot args, name
  args.outputs.screenshots << { x: args.grid.left, y: args.grid.bottom, w: 1280, h: 720, path: "shots/#{name}.png", a: 255 }
end

def tick args
  case args.tick_count
  when 1
    args.grid.origin_center!
    args.outputs.background_color = [0, 0, 0]
    args.outputs.solids << { x: -50, y: -50, w: 100, h: 100, r: 255 }
    shot args, "center"
  when 2
    args.grid.origin_bottom_left!
    args.outputs.background_color = [0, 0, 0]
    args.outputs.solids << { x: 0, y: 0, w: 100, h: 100, b: 255 }
    shot args, "bottom_left"
  when 4
    $kex.request_quit
  end
end
