# A small game whose state follows the keyboard, the mouse, the wheel and
# the random number generator. Every tick it writes one line of its state
# to "state_record.txt" while recording (--record) and to
# "state_replay.txt" otherwise; a replay must write the same lines.
# "input_seen.txt" notes the inputs as they arrive, for the test driving
# the window to wait on: "ready 0", "key NAME", "up NAME", "move X Y",
# "click X Y", "release", "wheel Y".

def note text
  $kex.append_file "input_seen.txt", text + "\n"
end

def tick args
  state = args.state
  inputs = args.inputs
  keyboard = inputs.keyboard
  mouse = inputs.mouse
  t = args.tick_count
  note "ready 0" unless $noted_ready
  $noted_ready = true

  state.x ||= 640
  state.y ||= 360
  state.zoom ||= 10
  state.sparks ||= 0
  state.target ||= nil
  state.x += inputs.left_right * 4
  state.y += inputs.up_down * 4
  if mouse.click
    state.target = [mouse.click.x, mouse.click.y]
    note "click #{mouse.click.x.to_i} #{mouse.click.y.to_i}"
  end
  if mouse.wheel
    state.zoom += mouse.wheel[:y]
    note "wheel #{mouse.wheel[:y]}"
  end
  keyboard.key_down.truthy_keys.each { |name| note "key #{name}" }
  keyboard.key_up.truthy_keys.each { |name| note "up #{name}" }
  note "move #{mouse.x.to_i} #{mouse.y.to_i}" if mouse.moved
  note "release" if mouse.up
  # The generator only advances on input, so a replay that got an input
  # in another tick draws different numbers from then on.
  state.sparks += rand(100) if keyboard.key_held.truthy_keys.any? || mouse.button_bits != 0
  draw = rand(1000)

  line = [t, draw, state.x, state.y, state.zoom, state.sparks, state.target.inspect,
          keyboard.key_down.truthy_keys.inspect, keyboard.key_held.truthy_keys.inspect,
          keyboard.key_up.truthy_keys.inspect, mouse.x, mouse.y, mouse.moved.inspect, mouse.button_bits,
          mouse.wheel && mouse.wheel[:y]].join(" ")
  file = $kex.cli_arguments.key?(:record) ? "state_record.txt" : "state_replay.txt"
  $kex.append_file file, line + "\n"
  args.outputs.solids << { x: state.x, y: state.y, w: state.zoom, h: state.zoom, r: 200 }
end
