# A game written with TICK and its helpers, checked at tick 3; what TICK
# adds after the block is checked once the tick is over.

require "app/table.rb"

def near a, b
  (a - b).abs < 0.000001
end

TICK do |args|
  next unless tc == 3
  check("tc is the tick count", [3, 3]) { [tc, args.state.tick_count] }
  check("tick is a top-level method", true) { Object.method_defined?(:tick) }
  check("the scene target", [160, 90, [0, 0, 0, 0]]) do
    scene = args.outputs[:scene]
    [scene.w, scene.h, scene.background_color]
  end
  check("the scene sprite", { x: 0, y: 0, w: 1280, h: 720, path: :scene }) { args.state.tweet_scene }
  check("the palette", [32, [0, 0, 0], [251, 242, 54], [138, 111, 48], true, true, false]) do
    copy = create_tweetcart_palette
    [pal.length, pal[0], pal[8], pal[31], pal.equal?($tweetcart_palette), copy == pal, copy.equal?(pal)]
  end
  check("sld! with x and y", [{ x: 10, y: 20, w: 1, h: 1, r: 255, g: 255, b: 255, a: 255, path: :pixel }]) do
    sld! 10, 20
    slds.dup
  end
  check("sld! forms", [
    { x: 1, y: 2, w: 1, h: 1, r: 10, g: 10, b: 10, a: 255, path: :pixel },
    { x: 1, y: 2, w: 3, h: 4, r: 255, g: 255, b: 255, a: 255, path: :pixel },
    { x: 1, y: 2, w: 3, h: 4, r: 5, g: 6, b: 6, a: 255, path: :pixel },
    { x: 1, y: 2, w: 3, h: 4, r: 5, g: 6, b: 7, a: 255, path: :pixel },
    { x: 1, y: 2, w: 3, h: 4, r: 5, g: 6, b: 7, a: 8, path: :pixel }]) do
    slds.clear
    sld! 1, 2, [10]
    sld! 1, 2, 3, 4
    sld! 1, 2, 3, 4, [5, 6]
    sld! 1, 2, 3, 4, 5, 6, 7, 8
    sld! 1, 2, 3, 4, [5, 6, 7, 8]
    slds.dup
  end
  [[1, 2, 3], [1, 2, 3, 4, 5], [1, 2, 3, 4, 5, 6], [1]].each do |values|
    check("sld! #{values} raises", "raised RuntimeError: I don't know how to render #{values} with reasonable defaults.") do
      sld!(*values)
    end
  end
  check("slds! with one pixel and with a list", [[7, 8], [1, 2], [3, 4]]) do
    slds.clear
    slds! 7, 8
    slds! [[1, 2], [3, 4]]
    slds.map { |s| [s[:x], s[:y]] }
  end
  check("scene! scales to fit", [[1280, 720, 0, 0, 320, 180], [700, 700, 290, 10], [200, 200, 540, 260]]) do
    s = scene!(320, 180)
    first = [s[:w], s[:h], s[:x], s[:y], args.outputs[:scene].w, args.outputs[:scene].h]
    s = scene!(100, 100)
    second = [s[:w], s[:h], s[:x], s[:y]]
    s = scene!(100, 100, 2)
    [first, second, [s[:w], s[:h], s[:x], s[:y]]]
  end
  scene!
  check("bg!", [[10, 10, 10, 255], [1, 2, 2, 255], [255, 255, 255, 255]]) do
    bg! 10
    a = args.outputs.background_color
    bg! 1, 2
    b = args.outputs.background_color
    bg!
    [a, b, args.outputs.background_color]
  end
  check("no_clear! and no_clr!", [false, false]) do
    no_clear!
    no_clr! :other
    [args.outputs[:scene].clear_before_render, args.outputs[:other].clear_before_render]
  end
  check("trigonometry in degrees and radians", [true, true, true, true, true, true]) do
    [near(sin(90), 1), near(cos(0), 1), near(sin_d(30), 0.5), near(cos_d(60), 0.5), near(sin_r(0), 0),
     near(cos_r(Math::PI), -1)]
  end
end

# Runs after each native tick, once TICK has appended the scene sprite.
class KEX::Runtime
  alias_method :__fixture_quit_requested?, :quit_requested? unless method_defined?(:__fixture_quit_requested?)

  def quit_requested?
    if !@__fixture_done && $args.state.tick_count == 3
      @__fixture_done = true
      check("the scene sprite is drawn last on the main pass", true) do
        $args.outputs.sprites.last.equal?($args.state.tweet_scene) && $args.passes.last.equal?($args.outputs)
      end
      report_results
    end
    __fixture_quit_requested?
  end
end
