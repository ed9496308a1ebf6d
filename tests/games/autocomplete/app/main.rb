# Completion, did-you-mean and the source search, as a table run inside
# the engine.
require "app/table.rb"

class Lookalikes
  def player_move; end
  def player_jump; end
  def playground; end
  def move_left; end
  def jump_high; end
end

require "app/searched.rb"

# Search terms are built at run time, so only app/searched.rb holds them.
TERM = "target_" + "marker_xyz"
ABSENT = "nothing_" + "matches_this_term"

def tick args
  args.state.hero = args.state.new_entity(:hero) { |e| e.hp = 10; e.name = "x" }
  args.state.items = [1, 2]
  args.state.nested = args.state.new_entity(:outer) { |e| e.inner = args.state.new_entity(:inner) { |i| i.depth = 1 } }
  run_table_once do
    k = $kex
    text = "def tick args\n  args.state.\nend"
    p = k.autocomplete_parse(text: text, index: 27)
    check("cursor on the second line", ["  args.state.\n", "args.state.", "state", 14]) do
      [p[:cursor_line][:line], p[:word], p[:dot], p[:previous_line][:sum]]
    end
    check("a later line measures from the line before", "args.state.") do
      k.autocomplete_parse(text: "a\nb\n  args.state.\n", index: 17)[:word]
    end
    check("index 0 gives an empty word", ["", nil]) do
      q = k.autocomplete_parse(text: text, index: 0)
      [q[:word], q[:token]]
    end
    check("an index at a line's total is on that line", "def tick args\n") do
      k.autocomplete_parse(text: text, index: 14)[:cursor_line][:line]
    end
    check("an index beyond the text", [nil, []]) do
      [k.autocomplete_parse(text: "ab", index: 10)[:cursor_line], k.suggest_autocompletion(text: "ab", index: 10)]
    end
    check("dots cut at . and brackets", ["args", "state", "items", "0"]) do
      k.autocomplete_parse(text: "args.state.items[0].", index: 20)[:dots]
    end
    check("filter", ["10a", "007", "name"]) do
      k.autocomplete_filter_methods ["10", "-1", "10a", "007", "#x", "a,b", "'q", "say\"", "name", "name", "def", "entity_id"]
    end
    check("filter takes ignores flattened", ["a"]) { k.autocomplete_filter_methods [:a, :b, :c], [:b], :c }
    check("state members of the default page", k.autocomplete_filter_methods(k.args.state.autocomplete_methods)) do
      k.suggest_autocompletion(text: text, index: 27)
    end
    check("an entity below the state lists its keys", true) do
      names = k.suggest_autocompletion(text: "args.state.hero.", index: 16)
      names.include?("hp") && names.include?("name") && !names.include?("entity_id")
    end
    check("a path below the state is walked", true) do
      k.suggest_autocompletion(text: "args.state.nested.inner.", index: 24).include?("depth")
    end
    check("an Array at the end lists its methods", true) do
      k.suggest_autocompletion(text: "args.state.items.", index: 17) == k.autocomplete_filter_methods(args.state.items.autocomplete_methods)
    end
    check("a constant lists its own methods unfiltered", Lookalikes.autocomplete_methods) do
      k.suggest_autocompletion(text: "Lookalikes.", index: 11)
    end
    check("an invalid constant name walks the state", true) do
      k.suggest_autocompletion(text: "Foo::Bar.", index: 9).is_a?(Array)
    end
    check("click has a fixed list", ["x", "y", "point"]) { k.suggest_autocompletion(text: "click.", index: 6) }
    check("comments complete nothing", []) { k.suggest_autocompletion(text: "# args.", index: 7) }
    check("a plain word lists the text's words", ["def", "tick", "foo", "bar", "baz"].reject { |w| w == "def" }) do
      k.suggest_autocompletion(text: "def tick args\n  # gone\n  foo.bar = baz(10) # also gone\nend\n", index: 3)
    end
    check("ignored search terms", [true, true, true, true, false]) do
      [k.ignore_search_term?(nil), k.ignore_search_term?("ab"), k.ignore_search_term?("state."),
       k.ignore_search_term?(".state"), k.ignore_search_term?("states")]
    end
    obj = Lookalikes.new
    check("short names give no recommendations", []) { k.grep_did_you_mean_recommendations(obj, :pla) }
    check("the longest matching prefix wins", [:player_jump, :player_move]) do
      k.grep_did_you_mean_recommendations(obj, :playerz_zzz)
    end
    check("did you mean lists the whole name, then its parts",
          "Here's a list of methods that kind of look like :player_jumpy.\n*** :player_jump, *** :jump_high, *** :player_move") do
      k.grep_did_you_mean(obj, :player_jumpy, "*** ")
    end
    check("nothing alike", "") { k.grep_did_you_mean(obj, :zzzzzz) }
    check("a search hit with a hint", ["app/searched.rb, line 3: x = 1 # the search finds #{TERM}  recommendation: fix it (#{TERM}, 3)"]) do
      k.grep_source_file "app/searched.rb", [TERM, "fix it"]
    end
    check("a hit without a hint", ["app/searched.rb, line 3: x = 1 # the search finds #{TERM}"]) do
      k.grep_source_file "app/searched.rb", [TERM, nil]
    end
    check("blank runs are squeezed before matching", ["app/searched.rb, line 4: # spaced  out"]) do
      k.grep_source_file "app/searched.rb", ["spaced out", ""]
    end
    check("only .rb files are searched", []) { k.grep_source_file "app/searched.txt", [TERM, nil] }
    first = k.grep_source [TERM, "a hint"]
    second = k.grep_source [TERM, "a hint"]
    check("the re-run help comes once", [true, true, false]) do
      [first.start_with?("Here is a search of the source code:\n\n"),
       first.include?("puts $kex.grep_source [\"#{TERM}\", \"a hint\"]"),
       second.include?("You can re-run")]
    end
    check("the re-run code reads back as the same pairs, quotes and all", [[[TERM, "q\"u\\o\#{$rerun_ran = 1}"]], nil]) do
      k.instance_variable_set :@help_message_already_displayed, false
      text = k.grep_source [TERM, "q\"u\\o\#{$rerun_ran = 1}"]
      line = text.split("\n").find { |l| l.start_with?("puts $kex.grep_source ") }
      [eval("[" + line.sub("puts $kex.grep_source ", "") + "]"), $rerun_ran]
    end
    check("no hits", "No recommendations available. Searching the code yielded no results.") do
      k.grep_source [ABSENT, nil]
    end
    check("no search pairs", true) { k.grep_source.start_with?("No search parameters were provided.") }
  end
end
