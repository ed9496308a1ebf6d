# Completion for editors, "did you mean" lists for missing methods, and a
# search of the game's sources whose call error reports put on the
# console's command line.
module KEX
  class Runtime
    module Autocomplete
      ENTITY_BOOKKEEPING = %w[
        entity_keys_by_ref entity_name as_hash clear! created_at_elapsed entity_id entity_id= tick_count=
        global_created_at_elapsed load_entity_data! meta meta! new? old? __original_eq_eq__ set!
        update_entity_keys_by_ref with_meta
      ].freeze

      WHOLE_TEXT_EXCLUSIONS = %w[kex false true args suppress_mailbox end].freeze

      SEARCHED_FILES = ["app/main.rb", "app/tests.rb", "app/test.rb"].freeze

      def autocomplete_parse args
        args[:text] = read_file(args[:file]) if args[:file] && !args[:text]
        text = args[:text].to_s
        index = args[:index].to_i
        lines = []
        sum = 0
        text.each_line do |line|
          sum += line.length
          lines << { line: line, length: line.length, sum: sum }
        end
        cursor_line = lines.find { |l| l[:sum] >= index }
        previous_line = lines.reverse.find { |l| l[:sum] < index } || { sum: 0 }
        word = token = dots = dot = nil
        if cursor_line
          column = index - previous_line[:sum]
          word = cursor_line[:line][0, column].to_s.strip
          token = word.empty? ? nil : word.split(" ")[-1]
          if token
            dots = token.split(".")
            ["[", "]", "(", ")"].each { |sep| dots = dots.flat_map { |piece| piece.split(sep) } }
            dot = dots[-1]
          end
        end
        { text: text, file: args[:file], index: args[:index], cursor_line: cursor_line,
          previous_line: previous_line, word: word, token: token, dots: dots, dot: dot }
      end

      def autocomplete_filter_methods keys, *ignores
        ignores = ignores.flatten.map(&:to_s)
        names = keys.map(&:to_s).reject do |name|
          name.include?("\"") || name.start_with?("'") || name.include?(",") || name.start_with?("#")
        end
        excluded = ["def", "end"] + ENTITY_BOOKKEEPING + ignores
        names.reject { |name| excluded.include?(name) || __whole_number_text__?(name) }.uniq
      end

      def suggest_autocompletion args
        p = autocomplete_parse args
        return [] unless p[:cursor_line]
        word = p[:word]
        return [] if word.start_with?("#")
        if word.end_with?(".") && p[:token]
          dot = p[:dot].to_s
          table = __autocomplete_table__
          return autocomplete_filter_methods(table[dot].call) if table.key?(dot)
          if __constant_named__?(dot)
            return Object.const_get(dot.to_sym).autocomplete_methods
          end
          return __autocomplete_state_walk__(p[:dots] || [])
        end
        words = p[:text].split("\n").reject { |line| line.strip.start_with?("#") }.map do |line|
          cut = line.index("#")
          line = line[0, cut] if cut
          ["[", "]", "(", ")", ".", "="].each { |c| line = line.gsub(c, " ") }
          line.gsub(":", "")
        end.join(" ").split(" ")
        autocomplete_filter_methods words, WHOLE_TEXT_EXCLUSIONS
      end

      def autocomplete_methods
        __custom_object_methods__ - KEX::Runtime::Deprecated.instance_methods
      end

      def ignore_search_term? term
        text = term.to_s
        text.length < 3 || text.delete(".") == "state"
      end

      def grep_did_you_mean_recommendations object, name
        text = name.to_s
        loop do
          return [] if text.length <= 3
          matches = object.methods.select { |m| m.to_s.start_with?(text) }
          return matches.sort unless matches.empty?
          text = text[0..-2]
        end
      end

      def grep_did_you_mean object, name, prefix = ""
        parts = name.to_s.split("_")
        whole = grep_did_you_mean_recommendations(object, name)
        per_part = parts.map { |part| grep_did_you_mean_recommendations(object, part) }.sort
        recommendations = (whole + per_part.flatten).uniq
        return "" if recommendations.empty?
        ("Here's a list of methods that kind of look like :#{name}.\n" +
         recommendations.map { |m| "#{prefix}:#{m}" }.join(", ") + "\n").strip
      end

      def grep_source_file file, *pairs
        return [] unless file.to_s.end_with?(".rb")
        text = read_file(file) rescue nil
        return [] if text.nil?
        results = []
        text.split("\n").each_with_index do |line, i|
          number = i + 1
          squeezed = line
          ["  ", "   ", "    ", "     ", "      ", "       "].each { |run| squeezed = squeezed.gsub(run, " ") }
          hits = pairs.map do |pair|
            term = pair[0].to_s
            hint = pair[1].nil? ? "" : pair[1].to_s
            next nil unless squeezed.include?(term)
            next nil if ignore_search_term?(term)
            location = "#{file}, line #{number}: #{line.strip}"
            hint.empty? ? location : "#{location}  recommendation: #{hint} (#{term}, #{number})"
          end
          results.concat hits.flatten.compact.uniq
        end
        results.uniq
      end

      def grep_source *pairs
        if pairs.empty?
          return "No search parameters were provided. The request to search came from #{self.class.name} with value #{self}."
        end
        files = SEARCHED_FILES + (@required_files || [])
        results = files.flat_map { |file| grep_source_file(file, *pairs) }
        search = pairs.map { |pair| "[#{pair[0].to_s.inspect}, #{pair[1].to_s.inspect}]" }.join(", ")
        help = ""
        unless @help_message_already_displayed
          help = ("\nYou can re-run this search using the following code. Type it into\n" \
                  "the file called repl.rb and save:\n\n" \
                  "puts $kex.grep_source #{search}\n\n" \
                  "After saving repl.rb, go to the game and press one of these [`] [~] [\u00b2] [^] [\u00ba] [\u00a7]\n" \
                  "to open the Tarnwick KEX Console.\n\n").strip
        end
        @help_message_already_displayed = true
        return "No recommendations available. Searching the code yielded no results." if results.empty?
        "Here is a search of the source code:\n\n" + results.join("\n") + "\n\n" + help
      end

      # "10" and "-1" read as whole numbers; "007", "10a" and "-" do not.
      def __whole_number_text__? name
        digits = name.start_with?("-") ? name[1..-1] : name
        return false if digits.empty? || digits.length > 18
        return false unless digits.each_char.all? { |c| c >= "0" && c <= "9" }
        name.to_i.to_s == name
      end

      # A capitalised name of a defined constant (a text that is no valid
      # constant name counts as none rather than raising).
      def __constant_named__? dot
        return false if dot.empty? || dot[0] != dot[0].upcase || !(dot[0] >= "A" && dot[0] <= "Z")
        Object.const_defined?(dot.to_sym)
      rescue NameError
        false
      end

      # Evaluated on use, against the live args.
      def __autocomplete_table__
        a = args
        {
          "args" => -> { a.autocomplete_methods },
          "inputs" => -> { a.inputs.autocomplete_methods },
          "geometry" => -> { a.geometry.autocomplete_methods },
          "outputs" => -> { a.outputs.autocomplete_methods },
          "layout" => -> { a.layout.autocomplete_methods },
          "keyboard" => -> { a.keyboard.autocomplete_methods },
          "key_down" => -> { a.keyboard.key_down.autocomplete_methods },
          "key_up" => -> { a.keyboard.key_up.autocomplete_methods },
          "state" => -> { a.state.autocomplete_methods },
          "fn" => -> { a.fn.autocomplete_methods },
          "$kex" => -> { autocomplete_methods },
          "kex" => -> { autocomplete_methods },
          "mouse" => -> { a.inputs.mouse.autocomplete_methods },
          "click" => -> { [:x, :y, :point] }
        }
      end

      def __autocomplete_state_walk__ dots
        first = dots.index("state")
        path = first ? dots[(first + 1)..-1].reject { |d| d == "state" } : []
        target = args.state
        path.each do |element|
          target = target.as_hash[element.to_sym] if target.respond_to?(:as_hash)
        end
        keys = target.respond_to?(:as_hash) ? target.as_hash.keys : target.autocomplete_methods
        autocomplete_filter_methods keys
      end
    end
  end
end
