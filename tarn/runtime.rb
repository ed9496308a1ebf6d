# The runtime object: created once at start-up, driven by the simulation
# thread every tick. It owns the load status of the game, the engine's work
# before and after the game's tick, pausing, resetting, the handling of the
# game's exceptions and the quit request.
module KEX
  class Runtime
    include KEX::Runtime::CBridge
    include KEX::Runtime::Deprecated
    include KEX::Runtime::Hotload
    include KEX::Runtime::FramerateDiagnostics
    include KEX::Runtime::Framerate
    include KEX::Runtime::Draw
    include KEX::Runtime::AudioReports
    include KEX::Runtime::DrawVR
    include KEX::Backup
    include KEX::Runtime::AsyncRequire
    include KEX::Runtime::Autocomplete
    include KEX::Runtime::Benchmark
    include KEX::Runtime::SaveStateLoadState
    include KEX::Runtime::TextureAtlas

    EXCEPTION_FILE = "logs/exceptions/current.txt"

    attr_accessor :argv, :required_files, :files_reloaded, :paused, :time_per_tick, :reloaded_files,
                  :scheduled_callbacks, :suppress_hotload, :suppress_mailbox, :reload_list_history
    attr_reader :ffi_file, :ffi_mrb, :ffi_misc, :input_history, :recording, :console, :reserved_primitives,
                :ffi_draw, :args, :platform, :controller_config, :production, :logical_width, :logical_height,
                :device_width, :device_height, :binary_path, :current_framerate_render, :current_framerate_calc,
                :sdl_tick, :vrmode, :y_offset, :remote_hotload_client_wrapper, :orientation

    def initialize platform, production, vrmode, logical_width, logical_height, argv, binary_path,
                   y_offset, orientation, remote_hotload_enabled
      $kex = self if $kex.nil?
      $runtime = self if $runtime.nil?

      @platform = platform
      @production = production
      @vrmode = vrmode
      @logical_width = logical_width
      @logical_height = logical_height
      @argv = argv.to_s.strip
      @binary_path = binary_path.to_s.strip
      @y_offset = y_offset
      @orientation = orientation
      @remote_hotload_enabled = remote_hotload_enabled
      @log_level = :on

      @ffi_file = FFI::File.new
      @ffi_misc = FFI::Misc.new
      @ffi_mrb = FFI::MRB.new
      @ffi_draw = FFI::Draw.new
      device_size = @ffi_misc.device_size || []
      @device_width = device_size[0]
      @device_height = device_size[1]

      @required_files ||= []
      @files_reloaded ||= []
      @reserved_primitives ||= []
      @key_up_queue = []

      @recording = KEX::Recording.new self
      @console = KEX::Console.new
      @tests = KEX::Tests.new
      @args = KEX::Args.new self, @recording
      @quit_requested = false

      top_level_source = @ffi_file.read "tarn/top_level.rb"
      @rcb_release_mode = top_level_source.nil? || top_level_source.strip.empty?

      @sound_queue = []
      @legacy_sound_index = 0
      @scheduled_callbacks = {}
      @http_requests = []
      @controller_config = KEX::Controller::Config.new self
      @slowmo_factor = 1
      @load_status = :tarnwick_started
      @cursor_shown = true
      @current_framerate_calc = 60
      @current_framerate_render = 60
      @current_touch_count = 0

      unless @rcb_release_mode
        $warn_array_primitives = true
        log_warn "WARNING: YOU ARE IN AN UNOPTIMIZED DEV MODE.", "Engine"
      end

      @remote_hotload_client_wrapper = KEX::RemoteHotloadClientWrapper.new self
      @remote_hotload_client_wrapper.start if @remote_hotload_enabled && @production

      @api = KEX::Api.new

      hotload_init
      framerate_init
      async_require_init

      __reset__

      $recording = @recording if $recording.nil?
      $replay = KEX::Replay if $replay.nil?
      $console = @console if $console.nil?
      $args = @args if $args.nil?
      $state = @args.state if $state.nil?
      $grid = @args.grid if $grid.nil?
      $geometry = KEX::Geometry if $geometry.nil?
      $tests = @tests if $tests.nil?
      $wizards = @args.wizards if $wizards.nil?
      $fn = @args.fn if $fn.nil?
      $api = @api if $api.nil?
      $layout = @args.layout if $layout.nil?
      $log = KEX::Log if $log.nil?
      $cvars = $args.cvars if $cvars.nil?
      $inputs = $args.inputs if $inputs.nil?
      $outputs = $args.outputs if $outputs.nil?
      $audio = $args.audio if $audio.nil?
      $remote_hotload_client = @remote_hotload_client_wrapper
    end

    # The runtime reaches the whole engine; its text stays short.
    def inspect
      "#<KEX::Runtime platform: #{@platform.inspect}, load_status: #{@load_status.inspect}>"
    end

    # One native tick: at most one processed every 15 ms, then one pass per
    # unit of --speed. Nothing raised in here reaches native code.
    def __sdl_tick__ ms
      begin
        # No GC.start here: the native tick collects in bounded steps.
        @last_sdl_tick = ms if @last_sdl_tick.nil?
        @sdl_tick = ms
        eval_or_create_main_rb
        hotload_if_needed
        process_argsv
        return nil if ms - @last_sdl_tick < 15
        @last_sdl_tick = ms
        calc_wrapper
        (@simulation_speed - 1).abs.times { calc_wrapper }
        if @main_rb_load_exception && (args.tick_count == 0 || @no_tick)
          failure = @main_rb_load_exception
          @main_rb_load_exception = nil
          # A run that never ticks (--no-tick, --test) is told here, and a
          # build or export script sees the game's failure in its status.
          self.exit_status = 1 if @no_tick
          raise "** Failed to reload #{failure[:file]}.\n#{failure[:error]}\n\n"
        end
      rescue Exception => e
        __report_tick_exception__ e
      end
      nil
    end

    # Queues the game's main file on the first native tick. A main file
    # that is missing, empty or not a file is reported once, and looked
    # for again on every native tick until it can be loaded.
    def eval_or_create_main_rb
      return nil unless @load_status == :tarnwick_started
      path = ffi_file.path_exists("app/main.rbc") ? "app/main.rbc" : "app/main.rb"
      problem = __main_file_problem__ path
      if problem
        log_error problem, "Engine" unless problem == @main_file_problem
        @main_file_problem = problem
        return nil
      end
      log_info "#{path} is there now; loading it.", "Engine" if @main_file_problem
      @main_file_problem = nil
      @main_file = path
      reload_if_needed path, true
      @load_status = :main_rb_first_time_load
      nil
    end

    def __main_file_problem__ path
      stat = ffi_file.stat path
      if stat.nil?
        "#{path} is missing: the game starts once it exists (it defines tick(args))."
      elsif stat[:file_type] == :directory
        "#{path} is a directory, not a file: the game starts once it is a Ruby file that defines tick(args)."
      elsif (ffi_file.read(path) || "").strip.empty?
        "#{path} is empty: the game starts once it defines tick(args)."
      end
    end

    # One pass.
    def calc_wrapper
      advance_slowmo_countdown if @slowmo_factor && @slowmo_factor != 1
      tick_cli_eval
      return nil if @no_tick
      tick_kex_engine_before
      tick_usr_engine
      tick_kex_engine_after
      nil
    end

    def tick_kex_engine_before
      stage_replay_values
      clear_draw_passes
      next_keyboard_inputs_before_tick
      args.inputs.http_requests = @http_requests.dup
      Kernel.global_tick_count += 1 if @load_status == :ready
      tick_console
      tick_notification
      controller_config.tick args unless @platform == "iOS"
      recording.tick
      render_replay_mouse
      args.state.__touched__ = false
      if @remote_hotload_enabled
        @remote_hotload_client_wrapper.tick
        notify_extended! message: "Remote hotload enabled.", env: :prod if Kernel.global_tick_count == 60
      end
      unless skip_tick_usr_engine?
        Kernel.tick_count += 1
        args.state.tick_count = Kernel.tick_count
        callback = @scheduled_callbacks[Kernel.tick_count]
        callback.call if callback
      end
      nil
    end

    def tick_usr_engine
      return nil if skip_tick_usr_engine?
      @slowmo_was_invoked = false
      $perf_counter_outputs_push_count = 0
      $perf_counter_primitive_is_array = 0
      if @reset_next_tick_flag
        @reset_next_tick_flag = false
        reset @reset_next_tick_rng_override, seed: @reset_next_tick_seed
      end
      tick_core
      if !@slowmo_was_invoked && @slowmo_factor != 1
        notify! "Simulation loop has been returned to 60 fps."
        @slowmo_factor = 1
      end
      nil
    end

    # An exception leaves @is_inside_tick set until the next game tick completes.
    def tick_core
      @is_inside_tick = true
      $top_level.tick args if Kernel.tick_count >= 0
      @is_inside_tick = false
      nil
    end

    def skip_tick_usr_engine?
      return true if @paused
      return true if quit_after_startup_eval?
      return true if controller_config.should_tick?
      return true if @slowmo_factor_debounce
      return true if @load_status != :ready
      return true if @is_reloading
      false
    end

    def tick_kex_engine_after
      tick_api
      check_framerate
      args.outputs.target = nil
      args.passes << args.outputs
      args.passes.each(&:tick)
      @http_requests.dup.each do |request|
        request.reject if request.ignore_tick_count <= Kernel.global_tick_count
      end
      args.audio = {} unless args.audio.is_a?(Hash)
      migrate_legacy_sounds
      inputs_after_tick
      start_server! port: 9001, enable_in_prod: false
      args.temp_state.clear!
      nil
    end

    # What routing took per request goes to the server, which hands the
    # game no more requests in a tick than its budget has room to route.
    def tick_api
      requests = args.inputs.http_requests
      @ffi_misc.httpserver_routing_began
      @api.tick args
      @ffi_misc.httpserver_routing_ended requests.is_a?(Array) ? requests.length : 0
      nil
    end

    # The older sound interface: one-shot sounds and one music, queued here
    # and turned into audio table entries after the game's tick.
    def queue_sound path
      @sound_queue << [path, 0, 0]
      nil
    end

    def queue_music path, looping
      return nil if path == @current_music && current_music_pending?
      @sound_queue << [path, 1, looping ? 1 : 0]
      @current_music = path
      nil
    end

    def stop_music
      @sound_queue << ["", 2, 0]
      @current_music = nil
      nil
    end

    # The current music counts only while it is queued or still in the
    # audio table: a reset or a deleted entry lets the same music start again.
    def current_music_pending?
      return true if @sound_queue.any? { |item| item[1] == 1 }
      table = args.audio
      # fetch: a default proc of the game's table is never called.
      entry = table.is_a?(Hash) ? table.fetch(:KEX_LEGACY_AUDIO_API_MUSIC, nil) : nil
      entry.is_a?(Hash) && entry[:input] == @current_music
    end

    def dequeue_sounds pass
      sounds = pass.sounds
      return nil unless sounds.is_a?(Array)
      sounds.each do |sound|
        path = sound.respond_to?(:path) ? sound.path : nil
        next unless path.is_a?(String)
        if path.end_with?(".wav")
          queue_sound path
        elsif path.end_with?(".ogg") || path.end_with?(".mp3")
          queue_music path, true
        end
      end
      sounds.clear
      nil
    end

    def migrate_legacy_sounds
      args.passes.each { |pass| dequeue_sounds pass }
      queue = @sound_queue
      @sound_queue = []
      queue.each do |path, kind, looping|
        case kind
        when 0
          @legacy_sound_index += 1
          args.audio[:"KEX_LEGACY_AUDIO_API_SOUND_#{@legacy_sound_index}"] = { input: path }
        when 1
          args.audio[:KEX_LEGACY_AUDIO_API_MUSIC] = { input: path, looping: looping != 0 }
        when 2
          args.audio.delete :KEX_LEGACY_AUDIO_API_MUSIC
        end
      end
      nil
    end

    def pause!
      @paused = true
    end

    def unpause!
      clear_draw_passes
      reset_framerate_calculation
      @paused = false
      __end_repeated_exceptions__
    end

    def paused?
      @paused
    end

    # Does nothing before or during the game's first tick.
    def reset rng_override = nil, seed: @seed
      return nil if Kernel.tick_count <= 0
      unpause! if console.visible?
      __reset__ rng_override, seed: seed
    end

    def reset_next_tick rng_override = nil, seed: @seed
      @reset_next_tick_flag = true
      @reset_next_tick_rng_override = rng_override
      @reset_next_tick_seed = seed
      nil
    end

    def __reset__ rng_override = nil, seed: @seed
      return nil if @is_resetting == Kernel.global_tick_count
      @is_resetting = Kernel.global_tick_count
      $warn_array_primitives = false
      $warn_array_primitives_caller_lookup = {}
      nil.unassign_method_missing unless $disable_nil_coersion
      reset_framerate_calculation
      KEX::Entity.strict_entities.clear
      KEX::Trace.untrace_classes!
      pin_root_values
      if @load_status == :ready && Kernel.global_tick_count > 1000
        mark_ruby_file_for_reload "app/main.rb"
      end
      if @args
        reset_state
        Kernel.tick_count = -1
        args.state.tick_count = -1
        args.outputs.clear
        if args.audio.is_a?(Hash)
          args.audio.clear
        else
          args.audio = {}
        end
        clear_draw_passes
        $top_level.reset if $top_level.respond_to?(:reset)
      end
      unpause!
      show_cursor
      console.hide
      console.toast_ids.clear
      set_rng(seed || rng_override || Time.now.to_i)
      @is_resetting = false
      args.grid.origin_bottom_left!
      if @is_inside_tick
        @last_reset_global_at = Kernel.global_tick_count
        @last_reset_caller = caller
      end
      KEX::Entity.__reset_id__!
      nil
    end

    # Empties the game state in place, so references to it stay valid.
    def reset_state
      table = args.state.as_hash
      table.clear
      table[:entity_id] = KEX::Entity.id!
      nil
    end

    def schedule_callback tick_count, &block
      if @scheduled_callbacks.has_key?(tick_count)
        raise "Callback has already been scheduled for tick #{tick_count}. " \
              "If you meant to do this, execute $kex.scheduled_callbacks.clear first."
      end
      raise ArgumentError, "schedule_callback needs a block to run at tick #{tick_count}." unless block
      @scheduled_callbacks[tick_count] = block
      nil
    end

    # The process's exit status after a requested quit (a command-line
    # test run sets 1 when a test did not pass).
    attr_accessor :exit_status

    def request_quit
      log_info "* INFO: Quit requested (#{Kernel.global_tick_count}).", "Engine"
      @quit_requested = true
    end

    # Called once at shutdown. Each step runs even when an earlier one fails.
    def quit!
      begin
        __end_repeated_exceptions__
      rescue Exception => e
        log_error "Telling the repeats of the last exception at quit failed: #{e.message}", "Engine"
      end
      begin
        __tell_waiting_reports__
        __tell_waiting_audio_reports__
      rescue Exception => e
        log_error "Telling the values that wait for their game line at quit failed: #{e.message}", "Engine"
      end
      begin
        if cli_arguments.has_key?(:record) && recording.is_recording?
          recording.stop_recording "replay_#{Time.now.to_i}.txt"
        end
      rescue Exception => e
        log_error "Stopping the recording at quit failed: #{e.message}", "Engine"
      end
      begin
        console.save_history
      rescue Exception => e
        log_error "Saving the console history at quit failed: #{e.message}", "Engine"
      end
      begin
        Kernel.__flush_log_copies__
      rescue Exception => e
        log_error "Writing held log lines at quit failed: #{e.message}", "Engine"
      end
      @http_requests.dup.each do |request|
        begin
          request.reject
        rescue Exception => e
          log_error "Rejecting a pending request at quit failed: #{e.message}", "Engine"
        end
      end
      nil
    end

    def inside_tick?
      @is_inside_tick ? true : false
    end

    def last_reset_global_at
      @last_reset_global_at || -1
    end

    def last_reset_caller
      @last_reset_caller || []
    end

    def last_tick_exception_global_at
      @last_tick_exception_global_at || -1
    end

    def load_status
      @load_status
    end

    def is_vr
      @vrmode.to_i > 0
    end

    def production?
      @production
    end

    def seed
      @seed
    end

    def register_cvar name, description, type, value
      ffi_misc.cvar_register name, description, type.to_s, value.to_s
    end

    # JSON and XML data as plain values; nil for anything that does not
    # parse or cannot be read.
    def parse_json text
      ffi_misc.parse_json text
    end

    def parse_json_file path
      __checked_read__("parse_json_file", path, nil) { ffi_misc.parse_json_file path }
    end

    def parse_xml text, strip = true
      ffi_misc.parse_xml text, strip
    end

    def parse_xml_file path, strip = true
      __checked_read__("parse_xml_file", path, nil) { ffi_misc.parse_xml_file path, strip }
    end

    def pin_root_values
      @files_reloaded = [] unless @files_reloaded.is_a?(Array)
      @reloaded_files = [] unless @reloaded_files.is_a?(Array)
      @paused = false if @paused.nil?
      @time_per_tick = 16 if @time_per_tick.nil?
      nil
    end

    # The game becomes ready once its main file has been loaded and nothing
    # else waits to be loaded.
    def process_load_status
      return nil if @load_status == :ready
      return nil unless @reload_list.empty? && !pending_reload?
      return nil unless main_rb_reload_completed?
      @load_status = :ready
      Kernel.tick_count = -1
      Kernel.global_tick_count = -1
      # The first load is no reload. Whether a pass ran since it was queued
      # (and emptied these) depends on how the first native ticks fell, so
      # the game's tick 0 would see it or not by chance.
      @files_reloaded.clear if @files_reloaded.is_a?(Array)
      @reloaded_files.clear if @reloaded_files.is_a?(Array)
      begin
        write_file_root "#{backup_directory}/boot.txt", Time.now.to_i.to_s
      rescue Exception => e
        log_error "Writing the boot marker failed: #{e.message}", "Engine"
      end
      # The engine's settings that are otherwise made on first use exist
      # from here on: once the game is ready, a value from the command line
      # or a settings file that no cvar took is reported as unknown.
      begin
        KEX::ToolPaths.register_cvars
        __state_copies_kept__
      rescue Exception => e
        log_error "Registering the engine's settings failed: #{e.message}", "Engine"
      end
      if $top_level.respond_to?(:boot)
        begin
          $top_level.boot args
        rescue Exception => e
          # A failing boot is reported like a failing tick; the game is
          # ready all the same, so fixing the code resumes it.
          __report_tick_exception__ e
        end
      end
      reset_all_mtimes
      pixel = $args.outputs[:pixel]
      pixel.w = 1280
      pixel.h = 1280
      pixel.solids << { x: 0, y: 0, w: 1280, h: 1280, r: 255, g: 255, b: 255 }
      nil
    end

    # Once the game is ready, the tick it runs must be the game's own: the
    # empty one the engine defines before the game loads draws nothing and
    # says nothing, so a game whose tick is misspelt is told, once each
    # time a load leaves it without one.
    def __report_missing_tick__
      return nil unless @load_status == :ready
      location = begin
                   $top_level.method(:tick).source_location
                 rescue StandardError
                   nil
                 end
      missing = location.is_a?(Array) && location[0] == ENGINE_TICK_FILE
      if missing && !@missing_tick_reported
        file = @main_file || "app/main.rb"
        log_error "* ERROR: #{file} defines no ~tick~ method, so the game has nothing to run.\n" \
                  "Define it in #{file} (or in a file it requires):\n" \
                  "#+begin_src\n" \
                  "  def tick args\n" \
                  "    args.outputs.labels << { x: 640, y: 360, text: \"Hello\" }\n" \
                  "  end\n" \
                  "#+end_src\n", "Engine"
      end
      @missing_tick_reported = missing
      nil
    end

    # The file name the engine's own empty tick is defined under at start-up.
    ENGINE_TICK_FILE = "(engine)"

    def print_help_when_mouse_clicked
      nil
    end

    def background_color
      args.outputs.background_color
    end

    def queue_key_up key
      @key_up_queue << key.to_sym
    end

    def reset_touch_count
      @current_touch_count = 0
    end

    def increase_touch_count
      count = @current_touch_count
      @current_touch_count += 1
      count
    end

    # Formats, exports and shows an exception; returns the export path, or
    # nil when the export could not be written. The engine's own steps go
    # on while the game is paused (static primitives are drawn, the
    # steps after the tick run), so an exception they raise can come again
    # every tick: an exception already told since the game paused is
    # counted, not told again (nil), and the count is told once the run of
    # repeats ends (the game resumes, files are reloaded, or it quits).
    # Several can repeat at once, each counted on its own.
    # text: the report when the caller composed its own (it is logged
    # here); otherwise __pretty_print_exception__ makes and logs one.
    def pretty_print_exception_and_export! e, text = nil
      __collapse_repeated_frames__ e
      signature = __exception_signature__ e
      runs = (@repeated_exceptions ||= {})
      if @paused
        run = signature && runs[signature]
        if run
          __count_repeated_exception__ run
          return nil
        end
      else
        __end_repeated_exceptions__
        runs = @repeated_exceptions
      end
      runs[signature] = { title: __exception_title__(e), count: 0, last_at: nil } if signature
      __end_repeated_exception__ runs.shift[1] if runs.length > REPEATED_EXCEPTIONS_KEPT
      if text
        log text.rstrip + " (" + Kernel.global_tick_count.to_s + ")"
      else
        text = __pretty_print_exception__ e, nil
      end
      path = export! text
      @exception_occured = true
      reason = @is_reloading ? :exception_on_load : :exception
      console.show reason
      if console.command_set_at != Kernel.global_tick_count
        console.set_command "$kex.reset seed: #{seed}", reason
        message = e.message.to_s
        if message.include?("** docs:")
          docs = (message.split("** docs: ", 2)[1] || "").strip
          console.set_command docs, reason unless docs.empty?
        end
      end
      path
    end

    # The most distinct exceptions counted at once (each failing static
    # primitive is one); past that the oldest run ends (its count is told).
    REPEATED_EXCEPTIONS_KEPT = 1000

    # What makes two exceptions the same one; a report that knows better
    # carries its own (a primitive failing to draw, KEX::Runtime::Draw).
    def __exception_signature__ e
      e.instance_variable_get(:@__signature__) || [e.class, e.message.to_s, e.backtrace]
    rescue StandardError
      nil
    end

    # How the count of an exception names it when others are counted too:
    # its class and the first line of its message that is not a heading.
    def __exception_title__ e
      lines = e.message.to_s.split("\n").map(&:strip)
      line = lines.find { |l| !l.empty? && !(l.start_with?("*") && l.end_with?(":")) } || ""
      line = line[0, 100] + "..." if line.length > 100
      line.empty? ? e.class.name.to_s : "#{e.class.name}: #{line}"
    rescue StandardError
      "an exception"
    end

    def __count_repeated_exception__ run
      run[:count] += 1
      run[:last_at] = Kernel.global_tick_count
      count = run[:count]
      # A run that never ends is still told now and then: at 10, 100,
      # 1000 ... repeats.
      return nil unless count >= 10 && __power_of_ten__?(count)
      log "* INFO: The exception #{__repeated_exception_name__ run} has come again #{count} times so far."
      nil
    end

    def __power_of_ten__? n
      n = n / 10 while n >= 10 && n % 10 == 0
      n == 1
    end

    # "above" while it is the only one counted, else its title.
    def __repeated_exception_name__ run
      runs = @repeated_exceptions || {}
      runs.length > 1 ? "\"#{run[:title]}\"" : "above"
    end

    # Tells how often each exception counted came again; nothing for one
    # that did not. Called when the game resumes, when files are reloaded
    # and at quit, and when the game reports an exception while it is not
    # paused.
    def __end_repeated_exceptions__
      runs = @repeated_exceptions || {}
      runs.each_value { |run| __end_repeated_exception__ run }
      @repeated_exceptions = {}
      nil
    end

    def __end_repeated_exception__ run
      return nil unless run[:count] > 0
      times = run[:count] == 1 ? "once more" : "#{run[:count]} more times"
      log "* INFO: The exception #{__repeated_exception_name__ run} came #{times} while the game was paused " \
          "(the last time at global tick #{run[:last_at]})."
      nil
    end

    # The longest run of frames that is shown once when it repeats.
    REPEATED_FRAMES_LONGEST = 8

    # A runaway recursion (SystemStackError) leaves hundreds of frames that
    # are one frame, or the same few, over and over: the report shows each
    # run once, with how many times it came.
    def __collapse_repeated_frames__ e
      lines = e.backtrace
      return nil unless lines.is_a?(Array) && lines.length > 1
      collapsed = KEX::Runtime.collapse_repeated_frames lines
      e.set_backtrace collapsed if collapsed.length < lines.length
      nil
    rescue StandardError
      nil
    end

    def self.collapse_repeated_frames lines
      out = []
      i = 0
      n = lines.length
      while i < n
        # The period covering most lines from here wins; the shorter one
        # when two cover as many.
        best_period = 1
        best_count = 1
        period = 1
        while period <= REPEATED_FRAMES_LONGEST && i + 2 * period <= n
          count = 1
          count += 1 while i + (count + 1) * period <= n && lines[i + count * period, period] == lines[i, period]
          if count > 1 && count * period > best_count * best_period
            best_period = period
            best_count = count
          end
          period += 1
        end
        if best_count == 1
          out << lines[i]
        elsif best_period == 1
          out << "#{lines[i]} (repeated #{best_count} times)"
        else
          out.concat lines[i, best_period]
          out << "(the #{best_period} frames above repeated #{best_count} times)"
        end
        i += best_period * best_count
      end
      out
    end

    def export_path
      "logs/exceptions/game_state_#{args.state.tick_count}.txt"
    end

    # Writes the game state, under the comments, to the current-exception
    # file and to the file named by tick.
    def export! comments = nil, file_name = nil
      begin
        text = ""
        if comments
          text << comments.to_s.split("\n").map { |line| "# " + line.strip }.join("\n")
          text << "\n\n"
        end
        # The state's text as inspect gives it, walked natively so that a
        # deeply nested state is exported too.
        text << "Game State:\n" << KEX::Literal.inspect_text(args.serialize)
        path = file_name || export_path
        [EXCEPTION_FILE, path].each do |target|
          # The binding reports a failed write by its result.
          raise "The file #{target} could not be written" unless ffi_file.write_root(target, text)
        end
        path
      rescue Exception => e
        log "* ERROR:\n" \
            "Exporting the game state failed:\n" \
            "\n" \
            "Export exception: #{e}.\n" \
            "\n" \
            "Original comments: #{comments || "(none)"}.\n" \
            "\n" \
            "If the export exception above looks confusing, you should let Tarnwick know about this error.\n" \
            "\n"
        nil
      end
    end

    # What the tick's rescue does with an exception. The export message
    # names the files only once they have been written.
    def __report_tick_exception__ e
      @last_tick_exception_global_at = Kernel.global_tick_count
      path = export_path
      written = pretty_print_exception_and_export! e
      if written
        log_info "Game state and exception will be written to #{path} and #{EXCEPTION_FILE}."
      end
      pause!
      nil
    end
  end
end

KEXRuntime = KEX::Runtime
