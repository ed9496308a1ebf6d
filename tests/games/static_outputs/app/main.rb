# Static collections keep their encoding between ticks; what the game
# changes in them must show all the same. One screenshot per tick.
def solid_image args, name, pixel
  image = args.pixel_array(name)
  image.w = 1
  image.h = 1
  image.pixels = [pixel]
end

def shot args, name
  args.outputs.background_color = [0, 0, 0]
  args.outputs.screenshots << { x: 0, y: 0, w: 1280, h: 720, path: "shots/#{name}.png", a: 255 }
end

def tick args
  solid_image args, :white, 0xFFFFFFFF
  solid_image args, :green, 0xFF00FF00
  out = args.outputs
  case args.tick_count
  when 1
    $sprite = { x: 10, y: 20, w: 30, h: 40, path: "white", r: 255, g: 0, b: 0 }
    out.static_sprites << $sprite
    out.static_sprites << [200, 20, 30, 40, "white"] # an Array: never kept, drawn all the same
    $line = { x: 300, y: 20, x2: 400, y2: 20, r: 0, g: 0, b: 255 }
    out.static_lines << $line
    $label = { x: 500, y: 100, text: "Ab", r: 255, g: 255, b: 255 }
    out.static_labels << $label
    shot args, "t1"
  when 2
    # Moved and recoloured in place.
    $sprite[:x] = 100
    $sprite[:g] = 255
    $line[:y2] = 60
    shot args, "t2"
  when 3
    # The path's String changed in place; the label's text too.
    $sprite[:path].replace("green")
    $sprite[:r] = 255
    $sprite[:b] = 255
    $label[:text] << "cd"
    shot args, "t3"
  when 4
    shot args, "t4" # nothing changed
  when 5
    out.static_sprites.clear
    out.static_sprites << { x: 600, y: 300, w: 10, h: 10, path: "white" }
    shot args, "t5"
  when 6
    $kex.request_quit
  end
end
