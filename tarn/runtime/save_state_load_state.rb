module KEX
  class Runtime
    # Saving game state as Ruby literal text ("game_state.txt" and a copy
    # named by the Unix time) and reading it back. The text is parsed,
    # never evaluated.
    module SaveStateLoadState
      # serialize_state(file_name, object) or serialize_state(object): the
      # object's text, written to the file when one is named. Data that
      # would not load back (a cycle, an object without a literal form) is
      # refused before anything is written, and a failed write raises, so
      # a good save file is never replaced by a bad or partial one (the
      # file binding writes through a temporary file and a rename).
      def serialize_state *args
        file_name = nil
        object = args[0]
        if args.length >= 2
          file_name = args[0]
          object = args[1]
          # nil names no file; anything else that is no String is a mistake
          # that would otherwise save nothing without a word.
          unless file_name.nil? || file_name.is_a?(String)
            raise TypeError, "* ERROR: ~$kex.serialize_state~ needs the file name as a String. It was given " \
                             "#{__given_text__ file_name}; nothing was written.\n"
          end
        end
        object.__delete_thrash_count__! if object.respond_to?(:__delete_thrash_count__!)
        begin
          text = KEX::Literal.write object, true
        rescue KEX::Literal::WriteError => e
          raise "* ERROR:\n" \
                "The state can't be saved#{file_name ? " to #{KEX::Runtime.path_text file_name}" : ""}: #{e.message}.\n" \
                "Nothing was written.\n"
        end
        if file_name
          __write_state_file__ file_name, text
          log_info "State with length of #{text.length} saved to file #{file_name}."
        end
        if text.length > 20000
          $serialize_state_serialization_too_large = true
          log_important KEX::Help.serialization_too_large
        end
        text
      end

      # The cvar with the number of time-stamped copies save_state keeps.
      STATE_COPIES_CVAR = "save_state.copies"
      STATE_COPIES_DEFAULT = 20

      # Also writes a copy named by the Unix time: one per second (a second
      # save in the same second replaces it), the newest of them kept up to
      # the cvar's count, so a game that saves often never fills the disk.
      def save_state
        keep = __state_copies_kept__
        if keep > 0
          copy = "game_state_#{Time.now.to_i}.txt"
          serialize_state copy, args.state
          __prune_state_copies__ copy, keep
        end
        serialize_state "game_state.txt", args.state
      end

      # Registered on first use; a value from the command line or a cvars
      # file waits for the registration and applies then.
      def __state_copies_kept__
        misc = ffi_misc
        if misc.cvar_get(STATE_COPIES_CVAR).nil?
          misc.cvar_register STATE_COPIES_CVAR,
                             "Most game_state_<unix time>.txt copies save_state keeps; older ones are deleted " \
                             "(0: none are written)",
                             "uint", STATE_COPIES_DEFAULT.to_s
        end
        value = misc.cvar_get(STATE_COPIES_CVAR)
        value.is_a?(Integer) && value >= 0 ? value : STATE_COPIES_DEFAULT
      end

      # Deletes the oldest copies beyond keep; the one just written stays
      # whatever its time (the clock may have gone back).
      def __prune_state_copies__ current, keep
        names = respond_to?(:list_files) ? list_files("") : ffi_file.list_game("")
        older = names.map { |name| [__state_copy_stamp__(name), name] }
                     .select { |stamp, name| stamp && name != current }
                     .sort_by { |stamp, _| stamp }
        excess = older.length - (keep - 1)
        return nil if excess <= 0
        older[0, excess].each do |_, name|
          begin
            respond_to?(:delete_file_if_exist) ? delete_file_if_exist(name) : ffi_file.delete_game(name, true)
          rescue StandardError => e
            log_warn "The old state copy #{name} could not be deleted: #{e.message}", "Engine"
          end
        end
        nil
      end

      # The Unix time in a copy's name "game_state_<digits>.txt", else nil.
      def __state_copy_stamp__ name
        return nil unless name.is_a?(String) && name.start_with?("game_state_") && name.end_with?(".txt")
        digits = name[11...-4]
        return nil if digits.empty? || digits.length > 18
        return nil unless digits.each_char.all? { |c| c >= "0" && c <= "9" }
        digits.to_i
      end

      # The value of a literal text, or of the file it names, with its
      # entities rebuilt; nil when the file cannot be read.
      def deserialize_state source
        unless source.is_a?(String)
          raise TypeError, "* ERROR: ~$kex.deserialize_state~ needs a String: the saved text, or the name of the " \
                           "file that holds it. It was given #{__given_text__ source}.\n"
        end
        if source.start_with?("{") || source.start_with?("[")
          text = source
        else
          text = __read_state_file__ source
          if text.nil? || text.empty?
            stripped = source.strip
            return nil if stripped.end_with?(".txt") || stripped.end_with?(".dat") || stripped.end_with?(".rb")
            text = source
          end
        end
        begin
          # Parsed and rebuilt in one native pass.
          result = KEX::Literal.load text
          tick_count = __saved_tick_count__ result
          Kernel.tick_count = tick_count if tick_count.is_a?(Integer)
          result
        rescue Exception => e
          message = "Failed to eval: #{__failed_text__ text}. #{e.message}.\nSerialization data may be corrupt."
          replacement = begin
                          e.class.new message
                        rescue StandardError
                          RuntimeError.new message
                        end
          raise replacement
        end
      end

      # A value a message says the game gave: a short text of it and its class.
      def __given_text__ value
        "#{KEX::Literal.excerpt value, 100} (#{value.class.name})"
      rescue StandardError
        value.class.name.to_s
      end

      # The tick_count a loaded Hash text held (an entity's among its
      # attributes); an Array text never has one.
      def __saved_tick_count__ value
        if value.is_a?(Hash)
          value[:tick_count]
        elsif value.is_a?(KEX::OpenEntity)
          value.instance_variable_get(:@hash)[:tick_count]
        elsif value.is_a?(KEX::StrictEntity)
          value.instance_variable_get(:@tick_count)
        end
      end

      # How much of the text a failure message shows; the parse error in it
      # names the line and column and shows the bytes around them.
      FAILED_TEXT_EXCERPT = 200

      def __failed_text__ text
        return text if text.length <= FAILED_TEXT_EXCERPT
        "#{text[0, FAILED_TEXT_EXCERPT]}... (#{text.length - FAILED_TEXT_EXCERPT} more characters)"
      end

      # Without a save file the current state stays; so it does when the
      # file holds something that cannot be the state (an Array, a number).
      def load_state
        state = deserialize_state "game_state.txt"
        return nil if state.nil?
        unless KEX::Args.state_value?(state)
          raise "* ERROR: game_state.txt holds #{state.class.name} " \
                "#{KEX::Literal.excerpt(state, KEX::Args::STATE_EXCERPT)} at its top level, " \
                "not a Hash or an open entity, so it cannot be the game's state.\n" \
                "~args.state~ is unchanged.\n"
        end
        previous = args.state
        args.state = state
        $state = state if $state.equal?(previous)
        state
      end

      def parse_serialization_data value
        KEX::Entity.parse_serialization_data value
      end

      # Through the runtime's own file services when it has them (they
      # tell the hot-reload watcher), else straight through the binding.
      # The services raise on a refused write; either way the report below
      # says what happened to the old file, and why. A save is written
      # durably: it survives a power loss right after it returns.
      def __write_state_file__ path, text
        # A path the file services refuse (they raise ArgumentError or
        # TypeError) is told with their reason, the last line of their
        # message: the game's mistake, not the disk's. A write the file
        # system refused is logged once and raised with its reason.
        refusal = nil
        failure = nil
        written = begin
          respond_to?(:write_file) ? write_file(path, text, true) : ffi_file.write(path, text, true)
        rescue StandardError => e
          failure = e
          refusal = e.message.to_s.strip.split("\n").last if e.is_a?(ArgumentError) || e.is_a?(TypeError)
          false
        end
        unless written == false
          __state_saves_work__ path
          return nil
        end
        shown = KEX::Runtime.path_text path
        if refusal && !refusal.empty?
          raise "* ERROR:\n" \
                "The state could not be written to #{shown}: #{refusal.end_with?(".") ? refusal : refusal + "."}\n" \
                "The previous #{shown}, if any, is unchanged.\n"
        end
        reason = ffi_file.last_write_error || (failure && failure.message.strip)
        __state_save_failed__ path, reason
        raise "* ERROR:\n" \
              "The state could not be written to #{shown}; the file system refused the write.\n" \
              "The previous #{shown}, if any, is unchanged.\n" +
              (reason ? "** REASON:\n#{reason}\n" : "")
      end

      # A failing save is logged once (also on standard error: a full disk
      # may hold the log file too), not at every save of a game that saves
      # each second; the next save that works says so and re-arms it.
      def __state_save_failed__ path, reason
        return nil if @__state_save_failing__
        @__state_save_failing__ = true
        name = path.to_s.length > 200 ? "#{path.to_s[0, 200]}..." : path.to_s
        message = "Saving the game state to #{name} failed: #{reason || "the file system refused the write"}. " \
                  "The previous #{name}, if any, is unchanged. Further failed saves are not logged " \
                  "until one works again."
        Kernel.__say_on_stderr__ message if Kernel.respond_to?(:__say_on_stderr__)
        log_error message, "Engine" if respond_to?(:log_error)
        nil
      end

      def __state_saves_work__ path
        return nil unless @__state_save_failing__
        @__state_save_failing__ = false
        log_info "Saving the game state works again: #{path} was saved.", "Engine" if respond_to?(:log_info)
        nil
      end

      def __read_state_file__ path
        respond_to?(:read_file) ? read_file(path) : ffi_file.read(path)
      end
    end

    # The runtime takes these services as its own (the runtime's class
    # includes the module among its parts; including it twice is harmless).
    include SaveStateLoadState
  end
end
