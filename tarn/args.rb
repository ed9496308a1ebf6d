module KEX
  # The one object handed to the game's tick. It lives as long as the
  # runtime, so whatever the game keeps in it survives ticks and reloads.
  class Args
    include KEX::ArgsDeprecated
    include KEX::Serialize

    attr_accessor :inputs, :outputs, :cvars, :audio, :passes, :temp_state, :runtime,
                  :recording, :grid, :geometry, :fn, :wizards, :layout, :easing, :string, :events
    attr_reader :render_targets, :pixel_arrays

    alias_method :kex, :runtime

    # A table the game gives tells what is set in it, as the first one does.
    def audio= table
      @audio = KEX::AudioTable.watch table
    end

    def initialize runtime, recording
      @inputs = KEX::Inputs.new
      @outputs = KEX::Outputs.new args: self
      @cvars = {}
      @audio = KEX::AudioTable.watch({})
      @passes = []
      @state = KEX::OpenEntity.new
      @state.tick_count = -1
      @temp_state = KEX::OpenEntity.new
      @runtime = runtime
      @recording = recording
      @grid = KEX::Grid.new runtime
      @render_targets = {}
      @pixel_arrays = {}
      @geometry = KEX::Geometry
      @fn = KEX::Fn
      @wizards = KEX::Wizards.new
      @layout = if runtime.orientation == :portrait
                  KEX::Layout.new @grid.w, @grid.h, 9, 16, runtime.orientation
                else
                  KEX::Layout.new @grid.w, @grid.h, 16, 9, runtime.orientation
                end
      @easing = KEX::Easing
      @string = String
      @events = { resize_occurred: false }
    end

    attr_reader :state

    # The engine sets its own attributes in the state every tick (the tick
    # count among them), so only what takes any attribute can be the state:
    # a Hash or an open entity. Anything else (a strict entity too, whose
    # attributes are fixed) is refused and the state stays as it was.
    def state= value
      unless KEX::Args.state_value?(value)
        raise "* ERROR: ~args.state~ can only be a Hash or an open entity (~args.state.new_entity~), " \
              "not #{value.class.name} #{KEX::Literal.excerpt(value, STATE_EXCERPT)}.\n" \
              "~args.state~ is unchanged.\n"
      end
      @state = value
    end

    STATE_EXCERPT = 200

    def self.state_value? value
      value.is_a?(Hash) || value.is_a?(KEX::OpenEntity)
    end

    def tick_count
      @state.tick_count
    end

    def tick_count= value
      @state.tick_count = value
    end

    def serialize
      { state: @state.as_hash, temp_state: @temp_state.as_hash, inputs: @inputs.serialize,
        passes: @passes.serialize, outputs: @outputs.serialize, grid: @grid.serialize }
    end

    def destructure
      [@grid, @inputs, @state, @outputs, @runtime, @passes]
    end

    # The args object reaches the whole engine (and the runtime reaches it
    # back), so its text stays short.
    def inspect
      "#<KEX::Args tick_count: #{tick_count.inspect}>"
    end

    # A render-target pass lives for one tick: made on first use, appended
    # to the passes in order of first use.
    def render_target name
      key = name.to_s
      pass = @render_targets[key]
      return pass if pass
      pass = KEX::Outputs.new args: self, target: key, background_color_override: [255, 255, 255, 0]
      @render_targets[key] = pass
      @passes << pass
      pass
    end

    def render_targets_clear
      @render_targets = {}
    end

    def clear_render_targets
      render_targets_clear
    end

    def pixel_array name
      key = name.to_s
      @pixel_arrays[key] ||= begin
                               made = KEX::PixelArray.new
                               made.__made_at__ = caller
                               made
                             end
    end

    def pixel_arrays_clear
      @pixel_arrays = {}
    end

    def clear_pixel_arrays
      pixel_arrays_clear
    end

    def solids
      @outputs.solids
    end

    def static_solids
      @outputs.static_solids
    end

    def sprites
      @outputs.sprites
    end

    def static_sprites
      @outputs.static_sprites
    end

    def labels
      @outputs.labels
    end

    def static_labels
      @outputs.static_labels
    end

    def lines
      @outputs.lines
    end

    def static_lines
      @outputs.static_lines
    end

    def borders
      @outputs.borders
    end

    def static_borders
      @outputs.static_borders
    end

    def primitives
      @outputs.primitives
    end

    def static_primitives
      @outputs.static_primitives
    end

    def keyboard
      @inputs.keyboard
    end

    def mouse
      @inputs.mouse
    end

    def controller_one
      @inputs.controller_one
    end

    def controller_two
      @inputs.controller_two
    end

    def controller_three
      @inputs.controller_three
    end

    def controller_four
      @inputs.controller_four
    end

    def click
      point = @inputs.mouse.click
      point ? point.point : nil
    end

    def click_at
      point = @inputs.mouse.click
      point ? point.created_at : nil
    end

    def autocomplete_methods
      [:inputs, :outputs, :kex, :state, :geometry, :audio, :grid, :layout, :fn]
    end

    # A name the game keeps in its state, called on args itself, is most
    # likely a missing ".state".
    def method_missing name, *args, &block
      table = @state.respond_to?(:as_hash) ? @state.as_hash : nil
      if args.length <= 1 && table.is_a?(Hash) && table.has_key?(name)
        # The solution first; args itself (all of the game) on one line.
        raise "* ERROR - :#{name} method missing on ~#{self.class.name}~.\n" \
              "** POSSIBLE SOLUTION - ~args.state.#{name}~ exists.\n" \
              "Did you forget ~.state~ before ~.#{name}~?\n" \
              "\n" \
              "The method\n" \
              "  :#{name}\n" +
              (args.empty? ? "" : "with args\n  #{__short_text__ args.to_s}\n") +
              "doesn't exist on #{__short_text__ inspect}.\n"
      end
      super
    end
  end
end
