module KEX
  # stand-in for input recording and replay: nothing is ever recorded or replayed yet
  class Recording
    def initialize runtime
      @runtime = runtime
    end

    def tick
      nil
    end

    def is_recording?
      false
    end

    def is_replaying?
      false
    end

    def stage_replay_values
      nil
    end

    # stand-in: recording does not exist yet
    def start_recording seed = nil
      log_info "Recording is not available yet."
      nil
    end

    def stop_recording file_name = nil
      nil
    end

    # stand-in: replaying does not exist yet
    def start_replay file_name = nil
      log_info "Replay is not available yet."
      nil
    end

    def stop_replay message = "Replay has been stopped."
      nil
    end

    # stand-in: nothing is recorded yet
    def record_input_history name, value_1, value_2, value_count, clear_cache = false
      nil
    end
  end

  # stand-in for the replay shortcuts ($replay)
  class Replay
    def self.start file_name = nil
      $recording.start_replay file_name
    end

    def self.stop
      $recording.stop_replay
    end
  end

  class Runtime
    # stand-in for the recorder wrapper
    def stage_replay_values
      recording.stage_replay_values
    end

    # stand-in for the recorder wrapper
    def record_input_history name, value_1, value_2, value_count, clear_cache = false
      recording.record_input_history name, value_1, value_2, value_count, clear_cache
    end

    # stand-in for the replay cursor: nothing is replayed yet
    def render_replay_mouse
      nil
    end

    # stand-in for the recorder wrapper
    def start_recording seed = nil
      hide_console
      recording.start_recording seed
    end

    # stand-in for the recorder wrapper
    def start_replay file_name = nil
      recording.start_replay(file_name || "last_replay.txt")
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
