# Tarnwick's sample game: a night sky, three hopping blobs and a postcard.
#
# Everything on screen is put into args.outputs again every tick (sixty a
# second). The sky is drawn into a render target and then used twice as a
# sprite; the moon is a pixel array computed once and handed over each tick.
#
# Play: the arrow keys (or A and D, or a controller's stick or d-pad) walk
# the front blob; space, a click or a controller's A button makes every
# blob jump, and a click also sends the front blob to where you clicked.

SKY_HEIGHT = 720
GROUND_HEIGHT = 96
BLOB_SIZE = 96

# Frames of sprites/sample/blob.png, 32 pixels apart.
FRAME_REST = 0
FRAME_SQUASH = 1
FRAME_STRETCH = 2
FRAME_BLINK = 3

# Called by the engine once, before the first tick.
def boot args
  srand 7
  $stars = Array.new(70) do
    { x: rand(1280), y: 200 + rand(500), size: 8 + rand(14), phase: rand(360) }
  end
  $moon = moon_pixels 64
end

# A pale moon with two craters, as 0xAARRGGBB pixels from the top row down.
def moon_pixels size
  pixels = []
  r = size / 2.0
  size.times do |y|
    size.times do |x|
      dx = x + 0.5 - r
      dy = y + 0.5 - r
      d = Math.sqrt(dx * dx + dy * dy)
      if d > r
        pixels << 0
        next
      end
      shade = 235 - (d / r * 30).to_i
      crater = Math.sqrt((dx + 9) ** 2 + (dy + 6) ** 2) < 6 || Math.sqrt((dx - 8) ** 2 + (dy - 10) ** 2) < 4
      shade -= 28 if crater
      alpha = d > r - 1 ? 128 : 255
      pixels << ((alpha << 24) | (shade << 16) | (shade << 8) | (shade - 25))
    end
  end
  pixels
end

def tick args
  t = args.tick_count

  args.outputs.background_color = [20, 24, 52]
  draw_sky args, t
  args.outputs.sprites << { x: 0, y: 0, w: 1280, h: SKY_HEIGHT, path: :sky }

  draw_ground args
  handle_input args, t
  draw_blobs args, t
  draw_player args, t
  draw_postcard args, t
  draw_titles args, t
end

# The sky target: bands of blue, twinkling stars and the moon.
def draw_sky args, t
  sky = args.outputs[:sky]
  sky.w = 1280
  sky.h = SKY_HEIGHT
  sky.background_color = [20, 24, 52, 255]
  8.times do |i|
    sky.solids << { x: 0, y: i * 90, w: 1280, h: 90, r: 20 + i * 3, g: 24 + i * 5, b: 52 + i * 9 }
  end
  $stars.each do |star|
    glow = (Math.sin((t * 3 + star[:phase]) * Math::PI / 180) + 1) / 2
    sky.sprites << { x: star[:x], y: star[:y], w: star[:size], h: star[:size],
                     path: "sprites/sample/star.png", a: (80 + glow * 175).to_i,
                     angle: (t + star[:phase]) % 90 }
  end

  moon = args.pixel_array(:moon)
  moon.w = 64
  moon.h = 64
  moon.pixels = $moon
  sky.sprites << { x: 1060, y: 400, w: 128, h: 128, path: :moon }
end

def draw_ground args
  (1280 / 48 + 1).times do |i|
    # Earth below (the tile's lower part), grass on top.
    args.outputs.sprites << { x: i * 48, y: 0, w: 48, h: 48, path: "sprites/sample/ground.png",
                              tile_x: 0, tile_y: 6, tile_w: 16, tile_h: 10 }
    args.outputs.sprites << { x: i * 48, y: 48, w: 48, h: 48, path: "sprites/sample/ground.png" }
  end
  args.outputs.lines << { x: 0, y: GROUND_HEIGHT, x2: 1280, y2: GROUND_HEIGHT, r: 150, g: 220, b: 110 }
end

# Keyboard, mouse and the first controller steer the front blob.
JUMP_TICKS = 40
PLAYER_SPEED = 7

def handle_input args, t
  inputs = args.inputs
  state = args.state
  state.player_x ||= 560.0
  state.jump_at ||= -JUMP_TICKS
  pad = inputs.controller_one
  step = inputs.left_right * PLAYER_SPEED + pad.left_analog_x_perc * PLAYER_SPEED
  if step != 0
    state.target_x = nil
    state.player_x += step
    state.facing_left = step < 0
  end
  if (click = inputs.mouse.click)
    state.target_x = click.x - BLOB_SIZE / 2
  end
  if state.target_x
    dx = state.target_x - state.player_x
    state.facing_left = dx < 0 if dx.abs > 1
    state.player_x += dx.abs <= PLAYER_SPEED ? dx : PLAYER_SPEED * (dx <=> 0)
    state.target_x = nil if dx.abs <= PLAYER_SPEED
  end
  state.player_x = state.player_x.clamp(0, 1280 - BLOB_SIZE)
  if inputs.keyboard.key_down.space || pad.key_down.a || inputs.mouse.click
    state.jump_at = t if t - state.jump_at >= JUMP_TICKS
  end
end

# The height of the jump everyone makes after space, A or a click.
def jump_height args, t
  since = t - args.state.jump_at
  return 0 if since >= JUMP_TICKS
  Math.sin(since / JUMP_TICKS.to_f * Math::PI) * 180
end

def draw_player args, t
  jump = jump_height args, t
  x = args.state.player_x
  frame = jump > 0 ? FRAME_STRETCH : (t / 9 + 3) % 50 == 0 ? FRAME_BLINK : FRAME_REST
  args.outputs.primitives << { x: x + 8 + jump / 20, y: GROUND_HEIGHT - 26, w: BLOB_SIZE - 16 - jump / 10, h: 8,
                               r: 0, g: 0, b: 0, a: 70, primitive_marker: :solid }
  args.outputs.primitives << { x: x, y: GROUND_HEIGHT - 24 + jump, w: BLOB_SIZE, h: BLOB_SIZE,
                               path: "sprites/sample/blob.png", tile_x: frame * 32, tile_y: 0, tile_w: 32, tile_h: 32,
                               flip_horizontally: args.state.facing_left, r: 255, g: 170, b: 210 }
end

# Each blob walks back and forth and hops; its frame follows the hop.
# Shadows and blobs go into primitives, which are drawn after the sprites
# of the ground, in the order they were added.
def draw_blobs args, t
  [[0, 0.9, 60], [1, 1.3, 0], [2, 0.7, 30]].each do |index, speed, offset|
    period = 90
    phase = ((t + offset) % period) / period.to_f
    hop = Math.sin(phase * Math::PI) + jump_height(args, t) / 120.0
    span = 1280 - BLOB_SIZE - 200
    travel = ((t * speed + index * 300) % (span * 2))
    moving_left = travel > span
    x = 100 + (moving_left ? span * 2 - travel : travel)
    frame = if phase < 0.08 || phase > 0.94
              FRAME_SQUASH
            elsif hop > 0.6
              FRAME_STRETCH
            elsif (t / 7 + index * 11) % 40 == 0
              FRAME_BLINK
            else
              FRAME_REST
            end
    play_landing args, index, x if (t + offset) % period == 0
    shadow = (1 - hop * 0.6)
    args.outputs.primitives << { x: x + BLOB_SIZE * (1 - shadow) / 2 + 8, y: GROUND_HEIGHT - 6,
                                 w: (BLOB_SIZE - 16) * shadow, h: 8, r: 0, g: 0, b: 0, a: 70,
                                 primitive_marker: :solid }
    args.outputs.primitives << { x: x, y: GROUND_HEIGHT - 4 + hop * 120, w: BLOB_SIZE, h: BLOB_SIZE,
                                 path: "sprites/sample/blob.png", tile_x: frame * 32, tile_y: 0, tile_w: 32,
                                 tile_h: 32, flip_horizontally: moving_left, angle: (moving_left ? 1 : -1) * hop * 8 }
  end
end

# A second render target that shows the first one again, framed and
# turning slowly: render targets are textures like any other sprite.
def draw_postcard args, t
  card = args.outputs[:postcard]
  card.w = 320
  card.h = 200
  card.solids << { x: 0, y: 0, w: 320, h: 200, r: 250, g: 246, b: 235 }
  card.sprites << { x: 10, y: 40, w: 300, h: 150, path: :sky, source_x: 700, source_y: 360, source_w: 560, source_h: 280 }
  card.borders << { x: 10, y: 40, w: 300, h: 150, r: 60, g: 60, b: 80 }
  card.labels << { x: 160, y: 32, text: "Greetings from a render target", size_enum: -2,
                   alignment_enum: 1, r: 60, g: 60, b: 80 }
  args.outputs.sprites << { x: 860, y: 150, w: 320, h: 200, path: :postcard, angle: 6 + Math.sin(t / 40.0) * 4 }
end

def draw_titles args, t
  label = { x: 640, y: 680, text: "Tarnwick", size_enum: 22, alignment_enum: 1 }
  args.outputs.labels << label.merge(x: 644, y: 676, r: 0, g: 0, b: 0, a: 120)
  args.outputs.labels << label.merge(r: 255, g: 236, b: 170)
  args.outputs.labels << { x: 640, y: 580, alignment_enum: 1, size_enum: 2, r: 220, g: 226, b: 255,
                           text: "Ruby games at sixty ticks a second: sprites, labels, render targets, pixel arrays" }
  args.outputs.labels << { x: 640, y: 548, alignment_enum: 1, size_enum: -1, r: 190, g: 200, b: 240,
                           text: "Arrows, A/D or a controller walk the pink blob; space, a click or A jumps" }
  args.outputs.labels << { x: 16, y: 710, size_enum: -3, r: 150, g: 160, b: 210, text: "tick #{t}" }
end

# A soft thump each time a blob touches down, panned towards its side of
# the screen. A new entry under the blob's key replaces the last thump.
def play_landing args, index, x
  args.audio[:"land_#{index}"] = { input: "sounds/sample/land.wav", gain: 0.4, pitch: 0.9 + index * 0.1,
                                   x: (x + BLOB_SIZE / 2 - 640) / 1280.0 }
end
