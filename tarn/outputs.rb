module KEX
  # stand-in for one render pass of the outputs model: its collections are
  # plain Arrays (no primitive conversions, no id registry), the fields the
  # native pass walk reads and the per-tick clearing work.
  class Outputs
    COLLECTIONS = [:solids, :sprites, :labels, :lines, :borders, :primitives,
                   :static_solids, :static_sprites, :static_labels, :static_lines, :static_borders,
                   :static_primitives, :reserved, :debug, :static_reserved, :static_debug, :screenshots]

    attr_accessor :target, :width, :height, :transient, :sounds, :clear_before_render, :outputs_with_ids
    attr_reader(*COLLECTIONS)

    def initialize options = {}
      @args = options[:args]
      @target = options[:target] ? options[:target].to_s : nil
      @width = options[:width]
      @height = options[:height]
      @transient = false
      @sounds = []
      @background_color = options[:background_color_override] || default_background_color
      @clear_before_render = true
      @outputs_with_ids = {}
      @static_outputs_with_ids = {}
      COLLECTIONS.each { |name| instance_variable_set "@#{name}", [] }
    end

    def w
      @width
    end

    def w= value
      @width = value
    end

    def h
      @height
    end

    def h= value
      @height = value
    end

    def default_background_color
      [230, 230, 230, 255]
    end

    # Black until the game is ready, so nothing flashes while it loads.
    def background_color
      kex = $kex
      return [0, 0, 0] if !kex || kex.load_status != :ready || Kernel.global_tick_count < 0
      color = @background_color.is_a?(Array) ? @background_color : [@background_color]
      [(color[0] || 230).to_i, (color[1] || 230).to_i, (color[2] || 230).to_i, (color[3] || 255).to_i]
    end

    def background_color= value
      return nil if value == @background_color
      @background_color = value
    end

    def tick
      @width = $kex.logical_width if @width.nil?
      @height = $kex.logical_height if @height.nil?
      @sounds = [] if @sounds.nil?
      nil
    end

    def can_screenshot?
      Kernel.tick_count > 0
    end

    def clear_non_static
      @background_color = default_background_color
      @clear_before_render = true
      @screenshots.clear if can_screenshot?
      @outputs_with_ids.clear
      [@labels, @sprites, @lines, @solids, @borders, @primitives, @debug].each(&:clear)
      nil
    end

    def clear_non_static_reserved
      @reserved.clear
      nil
    end

    def clear
      clear_non_static
      [@static_solids, @static_sprites, @static_labels, @static_lines, @static_borders,
       @static_primitives, @static_reserved, @static_debug].each(&:clear)
      @static_outputs_with_ids.clear
      nil
    end

    def serialize
      { solids: @solids.serialize, sprites: @sprites.serialize, lines: @lines.serialize,
        labels: @labels.serialize, sounds: @sounds.serialize, borders: @borders.serialize,
        primitives: @primitives.serialize, static_solids: @static_solids.serialize,
        static_borders: @static_borders.serialize, static_sprites: @static_sprites.serialize,
        static_lines: @static_lines.serialize, static_labels: @static_labels.serialize,
        static_primitives: @static_primitives.serialize }
    end

    def inspect
      serialize.to_s
    end

    def [] name
      @args.render_target name
    end
  end

  # stand-in for a pixel array of the outputs model
  class PixelArray
    attr_accessor :width, :height, :pixels

    def initialize
      @width = 0
      @height = 0
      @pixels = []
    end
  end
end
