$top_level = self

module KEX
  # stand-in for the full runtime object: it loads the game's main file
  # through the native reload list, calls the game's tick once per native
  # tick and answers every call the simulation tick makes.
  class Runtime
    attr_reader :ffi_file, :ffi_misc, :ffi_mrb, :ffi_draw, :args, :platform, :production,
                :logical_width, :logical_height, :binary_path, :argv, :orientation, :load_status

    def initialize platform, production, vrmode, logical_width, logical_height, argv, binary_path,
                   y_offset, orientation, remote_hotload_enabled
      $kex ||= self
      $runtime ||= self
      @platform = platform
      @production = production
      @vrmode = vrmode
      @logical_width = logical_width
      @logical_height = logical_height
      @argv = argv.strip
      @binary_path = binary_path.strip
      @y_offset = y_offset
      @orientation = orientation
      @remote_hotload_enabled = remote_hotload_enabled
      @ffi_file = FFI::File.new if FFI.constants.include?(:File)
      @ffi_misc = FFI::Misc.new if FFI.constants.include?(:Misc)
      @ffi_mrb = FFI::MRB.new if FFI.constants.include?(:MRB)
      @ffi_draw = FFI::Draw.new if FFI.constants.include?(:Draw)
      @reload_list = []
      @load_status = :tarnwick_started
      @quit_requested = false
      @args = KEX::Args.new self, nil
      $args ||= @args
      $cvars ||= @args.cvars
    end

    def production?
      @production
    end


    def mark_ruby_file_for_reload path
      @reload_list << path
    end

    def get_ruby_reload_list
      @reload_list
    end

    def reload_complete
      if @load_status == :main_rb_first_time_load && @reload_list.empty?
        @load_status = :ready
        Kernel.tick_count = -1
        Kernel.global_tick_count = -1
      end
    end

    def __sdl_tick__ ms
      @last_sdl_tick ||= ms
      @sdl_tick = ms
      if @load_status == :tarnwick_started
        main = ["app/main.rbc", "app/main.rb"].find { |f| @ffi_file ? @ffi_file.path_exists(f) : f == "app/main.rb" }
        @reload_list << main if main
        @load_status = :main_rb_first_time_load
      end
      return nil if ms - @last_sdl_tick < 15
      @last_sdl_tick = ms
      return nil unless @load_status == :ready
      Kernel.global_tick_count += 1
      Kernel.tick_count += 1
      @args.tick_count = Kernel.tick_count
      @args.state.tick_count = Kernel.tick_count
      begin
        $top_level.tick @args
      rescue Exception => e
        report_exception e
      end
      nil
    end

    def report_exception e
      text = "* EXCEPTION: #{e.inspect}"
      if @ffi_misc
        @ffi_misc.log "Engine", 4, text
      else
        STDERR.puts text
      end
    end

    def request_quit
      @ffi_misc.log "Engine", 2, "* INFO: Quit requested (#{Kernel.global_tick_count})." if @ffi_misc
      @quit_requested = true
    end

    def quit_requested?
      @quit_requested
    end

    def quit!
    end

    def current_fps calc, render
      @current_framerate_calc = calc
      @current_framerate_render = render
    end

    (1..4).each do |player|
      %w[left_analog_x left_analog_y right_analog_x right_analog_y].each do |stick|
        define_method("#{stick}_player_#{player}") { |value| }
      end
    end

    def left_controller_position *values; end
    def right_controller_position *values; end
    def headset_position *values; end
    def device_and_render_sizes *values; end
    def set_resize_occurred value; end
    def new_log_entry level, ms, subsystem, text; end
    def new_http_request *values; end
    def pixel_arrays; end
    def passes; []; end
    def take_screenshot; false; end
    def draw_screenshots; end
    def audio; {}; end
    def controller_key_down player, key; end
    def controller_key_held player, key; end
    def controller_key_up player, key; end
  end
end

KEXRuntime = KEX::Runtime
