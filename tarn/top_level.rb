# The top-level object of the VM (the game's tick is its method), TICK and
# its helpers, and the engine's global_variables.
$top_level = self

# The VM's own list, without the engine's bookkeeping globals.
unless $object_global_variables_method_defined
  $object_global_variables_method_defined = true

  module Kernel
    alias_method :__original_global_variables__, :global_variables unless method_defined?(:__original_global_variables__)
  end

  class Object
    def global_variables
      __original_global_variables__ - [:$__g__, :$object_global_variables_method_defined]
    end
  end
end

# A compact way to write a game: the block draws into a 160 by 90 render
# target that is shown scaled up over the whole canvas.
def TICK &block
  raise ArgumentError, "* ERROR: ~TICK~ needs a block, for example: TICK { |args| sld! 10, 20 }" unless block
  Object.send(:define_method, :tick) do |args|
    scene = args.outputs[:scene]
    scene.w = 160
    scene.h = 90
    scene.background_color = [0, 0, 0, 0]
    args.state.tweet_scene ||= { x: 0, y: 0, w: 1280, h: 720, path: :scene }
    $tweetcart_palette ||= create_tweetcart_palette
    block.call args
    args.outputs.sprites << args.state.tweet_scene
  end
  __define_tick_helpers__
  nil
end

def __define_tick_helpers__
  class << $top_level
    def scene! w = 1280, h = 720, scale = nil
      grid = $args.grid
      target = $args.outputs[:scene]
      target.w = w
      target.h = h
      scale ||= [grid.w / w, grid.h / h].min
      sprite = ($args.state.tweet_scene ||= { x: 0, y: 0, w: 1280, h: 720, path: :scene })
      sprite[:w] = w * scale
      sprite[:h] = h * scale
      sprite[:x] = (grid.w - w * scale) / 2
      sprite[:y] = (grid.h - h * scale) / 2
      sprite
    end

    def no_clear! name = :scene
      $args.outputs[name].clear_before_render = false
    end

    def no_clr! name = :scene
      no_clear! name
    end

    def bg! *values
      r = values[0] || 255
      g = values[1] || r
      b = values[2] || g
      $args.outputs.background_color = [r, g, b]
    end

    def slds
      $args.outputs[:scene].sprites
    end

    def slds! *values
      values = values[0] if values.length == 1 && values[0].is_a?(Array)
      if values[0].is_a?(Numeric)
        sld!(*values)
      else
        values.each { |item| sld!(*item) }
      end
    end

    # One pixel sprite on the scene: (x, y), (x, y, rgba), (x, y, w, h),
    # (x, y, w, h, rgba) or (x, y, w, h, r, g, b, ...).
    def sld! *values
      count = values.length
      last = values[-1]
      x, y = values[0], values[1]
      if count == 2
        w = h = nil
        r = g = b = a = 255
      elsif count == 3 && last.is_a?(Array)
        w = h = nil
        r, g, b, a = __tick_color__(last)
      elsif count == 4
        w, h = values[2], values[3]
        r = g = b = a = 255
      elsif count == 5 && last.is_a?(Array)
        w, h = values[2], values[3]
        r, g, b, a = __tick_color__(last)
      elsif count >= 7
        w, h = values[2], values[3]
        r = values[4] || 255
        g = values[5] || 255
        b = values[6] || 255
        a = 255
      else
        raise "I don't know how to render #{values} with reasonable defaults."
      end
      slds << { x: x, y: y, w: w || 1, h: h || 1, r: r, g: g, b: b, a: a, path: :pixel }
    end

    def __tick_color__ color
      r = color[0] || 255
      g = color[1] || r
      b = color[2] || g
      a = color[3] || 255
      [r, g, b, a]
    end

    def sin_r radians
      Math.sin radians
    end

    def cos_r radians
      Math.cos radians
    end

    def sin degrees
      Math.sin(degrees * Math::PI / 180.0)
    end

    def cos degrees
      Math.cos(degrees * Math::PI / 180.0)
    end

    def sin_d degrees
      sin degrees
    end

    def cos_d degrees
      cos degrees
    end

    def tc
      $args.state.tick_count
    end

    def pal
      $tweetcart_palette ||= create_tweetcart_palette
    end

    def create_tweetcart_palette
      [[0, 0, 0], [34, 32, 52], [69, 40, 60], [102, 57, 49], [143, 86, 59], [223, 113, 38],
       [217, 160, 102], [238, 195, 154], [251, 242, 54], [153, 229, 80], [106, 190, 48], [55, 148, 110],
       [75, 105, 47], [82, 75, 36], [50, 60, 57], [63, 63, 116], [48, 96, 130], [91, 110, 225],
       [99, 155, 255], [95, 205, 228], [203, 219, 252], [255, 255, 255], [155, 173, 183], [132, 126, 135],
       [105, 106, 106], [89, 86, 82], [118, 66, 138], [172, 50, 50], [217, 87, 99], [215, 123, 186],
       [143, 151, 74], [138, 111, 48]]
    end
  end
  nil
end
