# Writes what the game sees of its inputs to "input_seen.txt", one line per
# observation, for the test that drives the window with xdotool:
#   ready TICK
#   down NAME TICK VALUE / held NAME TICK VALUE (first tick of each hold) /
#   up NAME TICK DOWN HELD
#   left_on TICK / left_off TICK (keyboard.left)
#   char TICK BYTES / text TICK BYTES
#   move X Y / click X Y BITS / mouse_up X Y BITS / buttons BITS L M R
#   wheel X Y CREATED_AT GLOBAL_CREATED_AT
#   kb_focus BOOL / mouse_focus BOOL
#   grid NATIVE_W NATIVE_H NATIVE_SCALE

def note text
  $seen_lines << text
end

def tick args
  $seen_lines = []
  $seen ||= { held: {}, left: false }
  t = args.tick_count
  inputs = args.inputs
  keyboard = inputs.keyboard
  mouse = inputs.mouse
  grid = args.grid
  note "ready #{t}" if $seen[:ready].nil?
  $seen[:ready] = true

  keyboard.key_down.truthy_keys.each { |name| note "down #{name} #{t} #{keyboard.key_down.get([name])[0][1]}" }
  held_now = keyboard.key_held.truthy_keys
  held_now.each do |name|
    note "held #{name} #{t} #{keyboard.key_held.get([name])[0][1]}" unless $seen[:held][name]
  end
  $seen[:held] = held_now.map { |name| [name, true] }.to_h
  keyboard.key_up.truthy_keys.each do |name|
    down = keyboard.key_down.get([name])[0][1]
    held = keyboard.key_held.get([name])[0][1]
    note "up #{name} #{t} #{down.inspect} #{held.inspect}"
  end
  left = keyboard.left ? true : false
  note "#{left ? "left_on" : "left_off"} #{t}" if left != $seen[:left]
  $seen[:left] = left
  note "char #{t} #{keyboard.key_down.char.bytes}" if keyboard.key_down.char
  inputs.text.each { |text| note "text #{t} #{text.bytes}" }

  note "move #{mouse.x} #{mouse.y}" if mouse.moved
  note "click #{mouse.click.x} #{mouse.click.y} #{mouse.button_bits}" if mouse.click
  note "mouse_up #{mouse.up.x} #{mouse.up.y} #{mouse.button_bits}" if mouse.up
  buttons = "buttons #{mouse.button_bits} #{mouse.button_left} #{mouse.button_middle} #{mouse.button_right}"
  note buttons if buttons != $seen[:buttons]
  $seen[:buttons] = buttons
  wheel = mouse.wheel
  note "wheel #{wheel[:x]} #{wheel[:y]} #{wheel[:created_at]} #{wheel[:global_created_at]}" if wheel

  note "kb_focus #{keyboard.has_focus}" if keyboard.has_focus != $seen[:kb_focus]
  $seen[:kb_focus] = keyboard.has_focus
  note "mouse_focus #{mouse.has_focus}" if mouse.has_focus != $seen[:mouse_focus]
  $seen[:mouse_focus] = mouse.has_focus

  sizes = "grid #{grid.native_width} #{grid.native_height} #{grid.native_scale}"
  note sizes if sizes != $seen[:grid]
  $seen[:grid] = sizes

  args.outputs.solids << { x: 0, y: 0, w: 1280, h: 720, r: 40, g: 40, b: 60 }
  $kex.append_file "input_seen.txt", $seen_lines.join("\n") + "\n" unless $seen_lines.empty?
end
