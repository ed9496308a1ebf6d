module KEX
  class Runtime
    # stand-in for the console's autocompletion and did-you-mean suggestions
    module Autocomplete
      # stand-in: no suggestions yet
      def grep_did_you_mean *_args
        ""
      end
    end
  end
end
