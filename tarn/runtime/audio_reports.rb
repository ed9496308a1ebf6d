# The audio step's reports of what the game put into args.audio that it
# cannot use as given: an entry that is no Hash, an input that plays
# nothing, a number or flag of another kind. Each is told once per entry
# key, attribute and kind of value (until the game's files are reloaded),
# naming the game's line that set it where that is known, and the game goes
# on: the entry is removed or the value read as its default, as before.
module KEX
  class Runtime
    module AudioReports
      AUDIO_NUMBERS = [:x, :y, :z, :playtime, :gain, :pitch]
      AUDIO_FLAGS = [:looping, :paused]
      # Lines kept at most, each with the value it names.
      AUDIO_SITES_KEPT = 64

      # Sound file paths kept at most with the line that first gave them.
      SOUND_PATH_SITES_KEPT = 256

      # Told by args.audio whenever the game sets an entry: one the step
      # will refuse keeps the line, and so does a sound file's path given
      # the first time (for the warning of a file that cannot be played).
      def __audio_entry_set__ key, entry
        __note_sound_path__ entry.fetch(:input, nil) if entry.is_a?(Hash)
        return nil unless __audio_entry_refused__? entry
        frames = __game_frames__ caller
        __keep_audio_site__((@audio_sites ||= {}), key, entry, frames[0]) unless frames.empty?
        nil
      rescue StandardError
        nil
      end

      # Told of a sound file's path as the game gives it (args.audio,
      # args.outputs.sounds): the first time, the game's line is kept.
      def __note_sound_path__ path
        return nil unless path.is_a?(String)
        sites = (@sound_path_sites ||= {})
        return nil if sites.has_key?(path)
        frames = __game_frames__ caller
        return nil if frames.empty?
        sites.delete sites.keys.first if sites.size >= SOUND_PATH_SITES_KEPT
        sites[path.dup] = frames[0]
        nil
      rescue StandardError
        nil
      end

      # Asked by the audio step for a sound file it cannot play: the line
      # that first gave its path, or nil.
      def __sound_path_site__ path
        @sound_path_sites && @sound_path_sites[path]
      end

      # Told by an entry watched for its line (KEX::AudioTable::Entry).
      def __audio_value_set__ entry, key, value
        return nil unless __audio_field_fault__ key, value
        frames = __game_frames__ caller
        return nil if frames.empty?
        sites = (@audio_value_sites ||= {})
        record = sites[entry.object_id]
        unless record && record[0].equal?(entry)
          sites.delete sites.keys.first if sites.size >= AUDIO_SITES_KEPT
          record = sites[entry.object_id] = [entry, {}]
        end
        record[1][key] = frames[0]
        nil
      rescue StandardError
        nil
      end

      # Called by the audio step for a value it cannot use: field is the
      # entry's key (nil for an entry that is no Hash). A value of an entry
      # that keeps playing, whose line is not known, waits one step while
      # the entry tells what is written into it; true while any waits.
      def __audio_value_refused__ key, field, value, entry
        where = "args.audio[#{__value_text__ key, 60}]"
        fault = if field.nil?
                  value.class
                elsif field == :input
                  value.nil? ? :missing : value.class
                else
                  __audio_field_fault__(field, value) || value.class
                end
        report = [where, field, fault]
        return __audio_refusals_waiting__? if @undrawable_reported && @undrawable_reported[report]
        site = field && field != :input ? __audio_value_site__(entry, field) : nil
        site ||= __audio_site__ key, entry
        if site || field.nil? || field == :input
          # A removed entry is never seen again: told now.
          __report_undrawable__ report, __audio_refusal_text__(where, field, value, fault, entry, site)
        else
          # Its line is told by the entry, watched while the report waits.
          waits = __tell_or_wait__((@audio_refusals_waiting ||= {}), report, nil) do |at|
            __audio_refusal_text__ where, field, value, fault, entry, at
          end
          KEX::AudioTable::Entry.watch entry if waits
        end
        __audio_refusals_waiting__?
      rescue StandardError
        false
      end

      # After an audio step that left reports waiting: those waiting since
      # an earlier step are told without the line.
      def __audio_sync_done__
        __tell_refusals_waited__ @audio_refusals_waiting
        __audio_refusals_waiting__?
      rescue StandardError
        false
      end

      def __audio_refusals_waiting__?
        @audio_refusals_waiting && !@audio_refusals_waiting.empty? ? true : false
      end

      # At quit: what still waits for its line is told without it.
      def __tell_waiting_audio_reports__
        __tell_refusals_waited__ @audio_refusals_waiting, true
        nil
      end

      # Reloaded code may have mended what was told, or made it again.
      def __forget_audio_reports__
        @audio_sites = nil
        @audio_value_sites = nil
        @audio_refusals_waiting = nil
      end

      def __keep_audio_site__ sites, key, value, site
        sites.delete key
        sites.delete sites.keys.first if sites.size >= AUDIO_SITES_KEPT
        sites[key] = [value, site]
      end

      def __audio_site__ key, entry
        record = @audio_sites && @audio_sites[key]
        record && record[0].equal?(entry) ? record[1] : nil
      end

      def __audio_value_site__ entry, field
        record = @audio_value_sites && @audio_value_sites[entry.object_id]
        record && record[0].equal?(entry) ? record[1][field] : nil
      end

      # Whether the step refuses something of an entry as the game sets it.
      def __audio_entry_refused__? entry
        return false if entry.nil? || entry == false
        return true unless entry.is_a?(Hash)
        return true unless __audio_input_usable__? entry.fetch(:input, nil)
        (AUDIO_NUMBERS + AUDIO_FLAGS).any? { |field| __audio_field_fault__ field, entry.fetch(field, nil) }
      end

      # A sound file's path, or [channels, rate, samples or a Proc]. The
      # samples themselves are not looked at here (an entry may hold many):
      # one that is no number is told by the step, without the line.
      def __audio_input_usable__? input
        return !input.include?("\0") if input.is_a?(String)
        return false unless input.is_a?(Array) && input.length == 3
        channels, rate, source = input
        channels.is_a?(Numeric) && rate.is_a?(Numeric) && (source.is_a?(Proc) || source.is_a?(Array))
      end

      # :nan or the value's class when the step reads the value of that
      # key as other than given; nil when it takes it (nil is every key's
      # default).
      def __audio_field_fault__ field, value
        return nil if value.nil?
        if AUDIO_FLAGS.include?(field)
          value == true || value == false ? nil : value.class
        elsif AUDIO_NUMBERS.include?(field)
          return nil if value.is_a?(Integer)
          return value.nan? ? :nan : nil if value.is_a?(Float)
          value.class
        end
      end

      def __audio_refusal_text__ where, field, value, fault, entry, site
        shown = __value_text__ value
        if field.nil?
          at = site ? " (#{site})" : ""
          return "* ERROR: ~#{where} = #{shown}~#{at}: #{__a_class__ value} is not an audio entry, so it is " \
                 "removed from ~args.audio~.\n" \
                 "An entry is a Hash such as { input: \"sounds/click.wav\", gain: 0.5, looping: true }.\n" \
                 "(Told once for #{value.class.name} values in ~#{where}~.)\n"
        end
        what = if field == :input && fault == :missing
                 "no input, so nothing plays and the entry is removed"
               elsif field == :input
                 kind = if value.is_a?(String)
                          "a String holding a NUL byte, which names no file"
                        elsif value.is_a?(Array)
                          "an Array that is not [channels, rate, samples or a Proc]"
                        else
                          "#{__a_class__ value} where a String (a sound file) or an Array " \
                          "[channels, rate, samples or a Proc] goes"
                        end
                 "input: #{shown}, #{kind}, so nothing plays and the entry is removed"
               elsif AUDIO_FLAGS.include?(field)
                 "#{field}: #{shown}, #{__a_class__ value} where true or false goes; it counts as true, so it " \
                 "#{field == :looping ? "loops" : "is paused"}"
               else
                 outcome = field == :gain ? "it plays silent (gain 0)" : "#{field} is 0"
                 if fault == :nan
                   "#{field}: #{shown}, a Float that is not a number, so #{outcome}"
                 else
                   "#{field}: #{shown}, #{__a_class__ value} where a number goes, so #{outcome}"
                 end
               end
        at = site ? " (set at #{site})" : ""
        shown_entry = entry.is_a?(Hash) ? entry.reject { |k, _| k == :cptr || k == :length } : entry
        help = field == :input ? "An input is a String naming a sound file, or an Array [channels, rate, samples " \
                                 "or a Proc] for sound made by the game.\n" : ""
        "* ERROR: ~#{where}~#{at} has #{what}:\n" \
        "#{__value_text__ shown_entry, 300}\n" \
        "#{help}" \
        "(Told once for #{field} in ~#{where}~.)\n"
      end
    end
  end
end
