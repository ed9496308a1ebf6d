# Input recording and replay. A recording seeds the random number
# generator, resets the game and notes every input the runtime accepts
# together with the tick it arrived in; a replay resets the game with the
# same seed and feeds the noted inputs back at the same ticks while live
# input is ignored.
module KEX
  class Recording
    attr_accessor :tick_count, :global_input_order, :seed_number, :input_history, :replay_file_name

    # What a file written now starts with. Version 2 files (one value fewer
    # per entry, so finger positions and the wheel's direction were lost)
    # are still read.
    REPLAY_VERSION = "3.0"
    REPLAY_VERSIONS = ["2.0", "3.0"].freeze
    # Fields of one entry: the input's name, its values, how many of them
    # the input takes, the order number and the tick.
    ENTRY_FIELDS = { "2.0" => 6, "3.0" => 7 }.freeze

    # Beyond anything a device reports: larger numbers in a replay file
    # only come from damage (or from someone hoping to make the engine
    # allocate or loop without end).
    NUMBER_LIMIT = 2**31
    SEED_DIGITS = 18

    # The inputs a recording writes, with the kinds of their values: :int
    # an Integer, :num an Integer or a Float as written, :flag 0 or 1
    # (false or true), :slot a controller key slot. A replay calls nothing
    # else.
    REPLAY_INPUTS = begin
      inputs = {
        "key_down_raw" => [:int, :int], "key_up_raw" => [:int, :int],
        "mouse_move" => [:num, :num], "mouse_button_pressed" => [:int], "mouse_button_up" => [:int],
        "mouse_wheel" => [:num, :num, :flag],
        "finger_down" => [:int, :num, :num], "finger_move" => [:int, :num, :num], "finger_up" => [:int]
      }
      ["key_down", "key_held", "key_up"].each do |event|
        ["one", "two", "three", "four"].each { |word| inputs["#{event}_player_#{word}"] = [:slot] }
      end
      (1..4).each do |player|
        ["left", "right"].each do |side|
          ["x", "y"].each { |axis| inputs["#{side}_analog_#{axis}_player_#{player}"] = [:int] }
        end
      end
      inputs.freeze
    end

    def initialize runtime
      @runtime = runtime
      @tick_count = 0
      @global_input_order = 1
      @is_recording = nil
      @is_replaying = nil
      @seed_number = nil
      @input_history = nil
      @replay_file_name = nil
      @replay_data = nil
    end

    def is_recording?
      @is_recording ? true : false
    end

    def is_replaying?
      @is_replaying ? true : false
    end

    # Counts the passes of a ready game only: while the game is still
    # being loaded the number of passes depends on how the first frames
    # were paced, which would shift a replay against its recording.
    def tick
      @tick_count += 1 if @runtime.load_status == :ready
      nil
    end

    # ---------------------------------------------------------------- recording

    def start seed = nil
      start_recording seed
    end

    def start_recording seed = nil
      unless seed.is_a?(Integer)
        @runtime.log "* ERROR:\n" \
                     "To start recording, you must provide an integer value to\n" \
                     "seed random number generation.\n"
        __prompt__ "$recording.start SEED_NUMBER"
        return nil
      end
      if @is_recording
        @runtime.log "* ERROR:\n" \
                     "You are already recording, first cancel (or stop) the current recording.\n"
        __prompt__ "$recording.cancel"
        return nil
      end
      if @is_replaying
        @runtime.log "* ERROR:\n" \
                     "You are currently replaying a recording, first stop the replay.\n"
        return nil
      end
      @runtime.log_info "Recording has begun with RNG seed value set to #{seed}.\n" \
                        "To stop recording use stop_recording(filename).\n" \
                        "The recording will stop without saving a file if a filename is nil.\n"
      __prompt__ "$recording.stop 'replay.txt'"
      @runtime.__reset__
      @seed_number = seed
      # Before the mode is on: set_rng refuses while recording.
      @runtime.set_rng seed
      @runtime.clear_input_model
      @tick_count = 0
      @global_input_order = 1
      @is_recording = true
      @input_history = []
      @runtime.notify! "Recording started. When completed, open the console to save it using " \
                       "$recording.stop FILE_NAME (or cancel).", 300
      nil
    end

    # value_3 carries what a third value of the input needs (a finger's y,
    # the wheel's direction).
    def record_input_history name, value_1, value_2, value_count, clear_cache = false, value_3 = 0
      return nil if @is_replaying || !@is_recording
      @input_history << [name, __recordable__(value_1), __recordable__(value_2), __recordable__(value_3),
                         value_count, @global_input_order, @tick_count]
      @global_input_order += 1
      nil
    end

    # Only numbers survive the file: whatever a game hands the receivers
    # is written as the number they make of it.
    def __recordable__ value
      return value if value.is_a?(Integer)
      return (value.finite? ? value : 0) if value.is_a?(Float)
      return 1 if value == true
      value.respond_to?(:to_i) ? value.to_i : 0
    rescue Exception
      0
    end

    def stop file_name = nil
      stop_recording file_name
    end

    def stop_recording file_name = nil
      if file_name.nil?
        @runtime.log "* ERROR:\n" \
                     "To please specify a file name when calling:\n" \
                     "$recording.stop FILE_NAME\n" \
                     "\n" \
                     "If you do NOT want to save the recording, call:\n" \
                     "$recording.cancel\n"
        __prompt__ "$recording.stop 'replay.txt'"
        return nil
      end
      unless @is_recording
        @runtime.log_info "You are not currently recording. Use start_recording(seed_number) to start recording."
        __prompt__ "$recording.start"
        return nil
      end
      file = file_name.to_s
      text = replay_text
      begin
        @runtime.write_file file, text
        @runtime.write_file "last_replay.txt", text
      rescue Exception => e
        # Nothing is lost: the recording goes on until it is saved elsewhere
        # or cancelled.
        @runtime.log_error "* ERROR:\n" \
                           "The recording could not be saved to #{file}: #{e.message}\n" \
                           "It is still running: save it under another name with $recording.stop FILE_NAME " \
                           "(or $recording.cancel).\n"
        return false
      end
      @runtime.log_info "The recording has been saved successfully at #{file}. " \
                        "You can use start_replay(\"#{file}\") to replay the recording."
      __prompt__ "$replay.start #{__quoted__ file}"
      stop_recording_core
      @runtime.notify! "Recording saved to #{file}. To replay it: $replay.start \"#{file}\".", 300
      @runtime.log_info "You can run the replay later on startup using: ./tarnwick mygame --replay #{file}"
      true
    end

    # The file of the current recording.
    def replay_text
      lines = ["replay_version #{REPLAY_VERSION}", "stopped_at #{@tick_count}", "seed #{@seed_number}",
               "recorded_at #{Time.now}"]
      (@input_history || []).each { |entry| lines << entry.inspect }
      lines.join("\n") + "\n"
    end

    def cancel
      stop_recording_core
      @runtime.notify! "Recording cancelled.", 300
      nil
    end

    def stop_recording_core
      @is_recording = false
      @input_history = nil
      @runtime.__reset__
      nil
    end

    # ---------------------------------------------------------------- replaying

    def start_replay file_name = nil
      if file_name.nil?
        @runtime.log "* ERROR:\n" \
                     "Please provide a file name to $recording.start.\n"
        __prompt__ "$replay.start 'replay.txt'", true
        return nil
      end
      file = file_name.to_s
      if @is_recording
        @runtime.log "* ERROR:\n" \
                     "You are currently recording, first stop (or cancel) the recording.\n"
        return false
      end
      text = begin
               @runtime.read_file file
             rescue Exception
               nil
             end
      if text.nil?
        @runtime.log_error "* ERROR:\nThe replay file #{file} could not be read.\n"
        return false
      end
      data = KEX::Recording.parse_replay text, file
      unless data.is_a?(Hash)
        # Refused before anything is replayed; the game goes on as it was.
        @runtime.log_error data
        return false
      end
      @replay_file_name = file
      @replay_data = data
      $replay_data = data
      @runtime.__reset__
      # Before the mode is on: set_rng refuses while replaying.
      @runtime.set_rng data[:seed]
      @runtime.clear_input_model
      @tick_count = 0
      @skipped_entries = 0
      @is_replaying = true
      @runtime.log_info "Replay has been started."
      @runtime.notify! "Replay started [#{file}].", 300
      true
    end

    def stage_replay_values
      data = @replay_data
      return nil unless @is_replaying && data
      return nil unless @runtime.load_status == :ready
      if data[:stopped_at] <= @tick_count
        stop_replay "Replay completed [#{@replay_file_name}]. To rerun, bring up the Console and press enter."
        return nil
      end
      if @tick_count % 60 == 0
        @runtime.log_info "Replay ends in #{(data[:stopped_at] - @tick_count).idiv(60)} second(s)."
      end
      entries = data[:input_history][@tick_count]
      return nil unless entries
      runtime = @runtime
      entries.each do |entry|
        count = entry[:value_count]
        values = [entry[:value_1], entry[:value_2], entry[:value_3]]
        begin
          runtime.__send__ entry[:name], *values[0, count], :replay
        rescue Exception => e
          __skip_entry__ entry, e
        end
      end
      nil
    end

    # Reports at most this many entries of one replay that could not be
    # applied; a file full of them must not flood the log.
    SKIPPED_ENTRIES_REPORTED = 10

    # An entry the game refuses (a key without a name, say) is skipped:
    # the replay and the game go on. Each is applied once, so each is
    # reported once.
    def __skip_entry__ entry, error
      @skipped_entries = (@skipped_entries || 0) + 1
      return nil if @skipped_entries > SKIPPED_ENTRIES_REPORTED
      reason = error.message.to_s.gsub("* ERROR:", " ").split("\n").map(&:strip).reject(&:empty?).join(" ")
      reason = reason[0, 200] + "..." if reason.length > 200
      text = "* ERROR:\n" \
             "Line #{entry[:line]} of the replay #{@replay_file_name} could not be applied " \
             "(#{error.class}: #{reason}). It is skipped; the replay goes on.\n"
      if @skipped_entries == SKIPPED_ENTRIES_REPORTED
        text += "Further entries of this replay that cannot be applied are skipped without a report.\n"
      end
      @runtime.log_error text
      nil
    end

    def stop_replay message = "Replay has been stopped."
      unless @is_replaying
        @runtime.log "* ERROR:\n" \
                     "No replay is currently running. Call $replay.start FILE_NAME to start a replay.\n"
        __prompt__ "$replay.start 'replay.txt'"
        return nil
      end
      @runtime.log_info message
      @is_replaying = false
      @replay_data = nil
      $replay_data = nil
      @tick_count = 0
      @global_input_order = 1
      __prompt__ "$replay.start #{__quoted__ @replay_file_name}", true
      @runtime.__reset__
      @runtime.notify! message, 300
      nil
    end

    # ---------------------------------------------------------------- the replay file

    # The replay data of a file's text: {input_history: {tick => entries},
    # seed:, stopped_at:, recorded_at:}; or, for a file that cannot be
    # replayed as a whole, the text that says why. The file is data only:
    # nothing in it is evaluated, and an entry may only name an input that
    # recordings write.
    def self.parse_replay text, file
      lines = text.split("\n")
      version_line = (lines[0] || "").strip
      version = REPLAY_VERSIONS.find { |v| version_line == "replay_version #{v}" }
      unless version
        return "* ERROR:\n" \
               "The replay file #{file} is not compatible with this version of Tarnwick Engine. " \
               "Please recreate the replay (sorry).\n" \
               "The replay was not started.\n"
      end
      history = {}
      seed = nil
      stopped_at = nil
      recorded_at = nil
      lines.each_with_index do |raw_line, index|
        next if index == 0
        problem = __unprintable__ raw_line
        line = raw_line.strip
        unless problem
          next if line.empty? || line.start_with?("replay_version")
          if line.start_with?("[")
            entry = __parse_entry__ line, version
            if entry.is_a?(Hash)
              entry[:line] = index + 1
              (history[entry[:tick]] ||= []) << entry
            else
              problem = entry
            end
          elsif line.start_with?("seed")
            seed = __header_number__ line, "seed", SEED_DIGITS, nil
            problem = "a seed line holds one whole number of at most #{SEED_DIGITS} digits" if seed.nil?
          elsif line.start_with?("stopped_at")
            stopped_at = __header_number__ line, "stopped_at", 12, NUMBER_LIMIT
            if stopped_at.nil? || stopped_at < 0
              problem = "a stopped_at line holds one tick number of 0 or more"
              stopped_at = nil
            end
          elsif line.start_with?("recorded_at")
            recorded_at = line.split(" ")[1..-1].join(" ")
          else
            problem = "it is no header line and no entry"
          end
        end
        next unless problem
        return "* ERROR:\n" \
               "Replay data seems corrupt. I don't know how to parse line #{index + 1} of #{file}: " \
               "#{__shown_line__ raw_line} (#{problem}).\n" \
               "The replay was not started.\n"
      end
      missing = []
      missing << "stopped_at" if stopped_at.nil?
      missing << "seed" if seed.nil?
      unless missing.empty?
        return "* ERROR:\n" \
               "The replay file #{file} has no #{missing.join(" and no ")} line.\n" \
               "The replay was not started.\n"
      end
      history.each_value { |entries| entries.sort! { |a, b| a[:id] <=> b[:id] } }
      { input_history: history, seed: seed, stopped_at: stopped_at, recorded_at: recorded_at }
    end

    # Replay files are plain text: printable ASCII, blanks and tabs.
    def self.__unprintable__ line
      line.each_byte do |byte|
        next if byte >= 32 && byte < 127
        next if byte == 9 || byte == 13
        return "it holds the byte #{byte}, a replay file is plain text"
      end
      nil
    end

    def self.__shown_line__ line
      line.length > 120 ? line[0, 120].inspect + "..." : line.inspect
    end

    def self.__header_number__ line, key, digits, limit
      words = line.split(" ")
      return nil unless words.length == 2 && words[0] == key
      __number__ words[1], true, digits, limit
    end

    # One entry: "[:name, values..., count, order, tick]".
    def self.__parse_entry__ line, version
      return "an entry ends with ]" unless line.end_with?("]")
      fields = line[1..-2].split(",").map(&:strip)
      wanted = ENTRY_FIELDS[version]
      return "an entry has #{wanted} fields, this one has #{fields.length}" unless fields.length == wanted
      name = fields[0]
      kinds = name.start_with?(":") ? REPLAY_INPUTS[name[1..-1]] : nil
      return "#{name} is not an input that recordings write" unless kinds
      numbers = fields[1..-1].map { |field| __number__ field, false }
      bad = numbers.index(nil)
      return "#{fields[bad + 1]} is no number within +-#{NUMBER_LIMIT}" if bad
      order = numbers[-2]
      tick = numbers[-1]
      unless order.is_a?(Integer) && order >= 0 && tick.is_a?(Integer) && tick >= 0
        return "the order and the tick of an entry are whole numbers of 0 or more"
      end
      name = name[1..-1]
      if version == "2.0"
        given, count = __version_2_values__ name, numbers[0], numbers[1], numbers[2]
      else
        given = numbers[0, 3]
        count = numbers[3]
      end
      # Version 2 wrote the wheel without its direction.
      legacy_wheel = version == "2.0" && name == "mouse_wheel" && count == 2
      unless count == kinds.length || legacy_wheel
        return "#{name} takes #{kinds.length} values, the entry gives #{count}"
      end
      values = []
      count.times do |i|
        value = __value_of_kind__ given[i], kinds[i]
        return "value #{i + 1} of #{name} must be #{KIND_TEXTS[kinds[i]]}" if value.nil?
        values << value
      end
      values << 0 while values.length < 3
      { id: order, name: name.to_sym, value_1: values[0], value_2: values[1], value_3: values[2],
        value_count: count, tick: tick }
    end

    # Version 2 entries carried a finger's y where the count goes, and
    # finger_up with a count of 0.
    def self.__version_2_values__ name, value_1, value_2, count
      case name
      when "finger_down", "finger_move" then [[value_1, value_2, count], 3]
      when "finger_up" then [[value_1], 1]
      else [[value_1, value_2], count]
      end
    end

    KIND_TEXTS = { int: "a whole number", num: "a number", flag: "0 or 1",
                   slot: "a controller key slot" }.freeze

    def self.__value_of_kind__ value, kind
      case kind
      when :num then value
      when :int then value.is_a?(Integer) ? value : nil
      when :flag then value == 0 ? false : (value == 1 ? true : nil)
      when :slot
        value.is_a?(Integer) && KEX::Runtime::CBridge::RAW_CONTROLLER_KEY_LOOKUP.key?(value) ? value : nil
      end
    end

    # The number a field writes, as the recording wrote it: an Integer for
    # whole numbers, a Float for numbers with a point; nil for anything
    # else (no signs but "-", no "inf" or "NaN", nothing at or beyond the
    # limit).
    def self.__number__ text, whole_only, digits = 12, limit = NUMBER_LIMIT
      bytes = text.bytes
      n = bytes.length
      i = bytes[0] == 45 ? 1 : 0
      start = i
      i += 1 while i < n && bytes[i] >= 48 && bytes[i] <= 57
      whole_digits = i - start
      return nil if whole_digits == 0 || whole_digits > digits
      if i == n
        value = text.to_i
        return limit.nil? || value.abs < limit ? value : nil
      end
      return nil if whole_only || bytes[i] != 46
      i += 1
      start = i
      i += 1 while i < n && bytes[i] >= 48 && bytes[i] <= 57
      return nil if i == start
      if i < n && (bytes[i] == 101 || bytes[i] == 69)
        i += 1
        i += 1 if i < n && (bytes[i] == 43 || bytes[i] == 45)
        start = i
        i += 1 while i < n && bytes[i] >= 48 && bytes[i] <= 57
        return nil if i == start || i - start > 3
      end
      return nil unless i == n
      value = text.to_f
      value.finite? && value.abs < limit ? value : nil
    end

    # ---------------------------------------------------------------- the console's prompt

    # A command placed in the console's prompt; silently: without showing
    # the console.
    def __prompt__ command, silent = false
      console = @runtime.console
      if !silent
        console.set_command command
      elsif console.respond_to?(:set_command_silent)
        console.set_command_silent command
      end
      nil
    end

    # A file name as a single-quoted Ruby String: the prompt's command runs
    # when the developer presses enter, and a name must never be code.
    def __quoted__ text
      "'" + text.to_s.gsub("\\") { "\\\\" }.gsub("'") { "\\'" } + "'"
    end
  end

  # The replay shortcuts ($replay).
  class Replay
    def self.start file_name = nil
      $recording.start_replay(file_name || "last_replay.txt")
    end

    def self.stop
      $recording.stop_replay
    end
  end

  class Runtime
    def stage_replay_values
      recording.stage_replay_values
    end

    def record_input_history name, value_1, value_2, value_count, clear_cache = false, value_3 = 0
      recording.record_input_history name, value_1, value_2, value_count, clear_cache, value_3
    end

    def start_recording seed = nil
      hide_console
      recording.start_recording seed
    end

    def stop_recording file_name = nil
      recording.stop_recording file_name
    end

    def cancel_recording
      recording.cancel
    end

    def start_replay file_name = nil
      file_name ||= "last_replay.txt"
      readable = begin
                   !read_file(file_name).nil?
                 rescue Exception
                   false
                 end
      hide_console if readable
      recording.start_replay file_name
    end

    def stop_replay message = "Replay has been stopped."
      recording.stop_replay message
    end

    # The replay's own pointer: a small box where the mouse
    # is, and a box that grows around each click for 0.2 seconds.
    def render_replay_mouse
      return nil unless recording.is_replaying?
      mouse = args.inputs.mouse
      now = Kernel.tick_count
      @replay_click = { at: now, x: mouse.x, y: mouse.y } if mouse.click
      borders = args.outputs.borders
      mx = mouse.x
      my = mouse.y
      borders << [mx - 5, my - 5, 10, 10]
      borders << [mx - 6, my - 6, 12, 12, 255, 255, 255]
      click = @replay_click
      return nil unless click
      elapsed = now - click[:at]
      if elapsed < 0 || elapsed > 0.2.seconds
        @replay_click = nil
        return nil
      end
      e = click[:at].ease(0.2.seconds)
      cx = click[:x]
      cy = click[:y]
      borders << [cx - 20 * e, cy - 20 * e, 40 * e, 40 * e, 0, 0, 0, 255 * e]
      borders << [cx - 21 * e, cy - 21 * e, 42 * e, 42 * e, 255, 255, 255, 255 * e]
      nil
    end

    # Seeds the default generator, except while recording or replaying.
    def set_rng seed
      if recording.is_recording? || recording.is_replaying?
        log "* WARNING:\n" \
            "Attempting to set the RNG was ignored because you are either in record or replay mode.\n" \
            "\n"
        return nil
      end
      @seed = seed
      srand seed
      log_debug "RNG seed has been set to #{seed}.", "Engine"
      nil
    end
  end
end
