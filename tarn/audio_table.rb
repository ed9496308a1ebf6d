# The game's audio table (args.audio) tells the runtime what the game puts
# into it: an entry the audio step will refuse is known only after the
# game's tick, when no frame of the game is left to point at, so the line
# that set it is kept when it is set.
module KEX
  module AudioTable
    # The table itself; any later table the game gives args.audio too.
    def self.watch table
      table.extend self if table.is_a?(Hash) && !table.frozen? && !table.is_a?(KEX::AudioTable)
      table
    rescue StandardError
      table
    end

    def []= key, entry
      kex = $kex
      kex.__audio_entry_set__ key, entry if kex
      super
    end

    def store key, entry
      kex = $kex
      kex.__audio_entry_set__ key, entry if kex
      super
    end

    # An entry holding a value the step refuses, whose line is sought:
    # what is written into it is told as well.
    module Entry
      def self.watch entry
        entry.extend self if entry.is_a?(Hash) && !entry.frozen? && !entry.is_a?(KEX::AudioTable::Entry)
        entry
      rescue StandardError
        entry
      end

      def []= key, value
        kex = $kex
        kex.__audio_value_set__ self, key, value if kex
        super
      end

      def store key, value
        kex = $kex
        kex.__audio_value_set__ self, key, value if kex
        super
      end
    end
  end
end
