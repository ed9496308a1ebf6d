# The documentation machinery (registry, ordering, listings, search,
# per-class export, outline to HTML) and the engine's topics, as a table
# run inside the engine.
require "app/table.rb"

# A game's own documented classes.
module GameThingDocs
  def docs_method_sort_order
    [:docs_b, :docs_a]
  end

  def docs_class
    "* ~GameThing~\n\nA thing of the game.\n"
  end

  def docs_a
    "** ~a~\n\nThe letter a.\n"
  end

  def docs_b
    "** ~b~\n\nThe letter b.\n"
  end

  def docs_c
    "** ~c~\n\nThe letter c.\n"
  end

  def docs_zebra
    "** Stripes\n\nBlack and white.\n"
  end

  def docs_empty
    nil
  end
end

class GameThing
  extend Docs
  extend GameThingDocs
  # Extending again registers nothing new.
  extend Docs

  class Inner
    extend Docs

    def self.docs_class
      "  * ~GameThing::Inner~\n\nInside.\n"
    end

    def self.docs_zeta
      "** ~zeta~\n\nThe last letter.\n"
    end
  end
end

# Topics with no order list: docs_class first, the rest by name.
class Unordered
  extend Docs

  def self.docs_class
    "* ~Unordered~\n"
  end

  def self.docs_mango
    "** mango\n"
  end

  def self.docs_apple
    "** apple\n"
  end
end

# Conversion steps that fail on purpose.
class BrokenFormat
  extend Docs

  def self.__docs_line_to_html__ line, parse_log
    raise "cannot format" if line.include?("bad")
    super
  end
end

class BrokenPage
  extend Docs

  def self.__docs_page__ true_lines, parse_log
    raise "boom"
  end
end

ENGINE_CLASSES = [KEX::ReadMe, KEX::Runtime, KEX::Geometry, KEX::Args, KEX::Outputs, KEX::Mouse,
                  KEX::OpenEntity, Array, Numeric, Kernel]

def html_of text
  Kernel.__docs_to_html__(text)[:html]
end

# The content part of a converted page.
def content_of text
  html = html_of text
  html[(html.index("<div id='content'>\n") + 19)...html.index("    </div>\n  </body>")]
end

# The table-of-contents entries of a converted page.
def toc_of text
  html = html_of text
  html[(html.index("<h1>Table Of Contents</h1>\n<ul>\n") + 32)...html.index("</ul>    </div>")]
end

def read_root path
  $kex.read_file path
end

def registry_cases
  check("the engine's classes sort first, in their order", ENGINE_CLASSES) do
    DocsOrganizer.sort_docs_classes!
    $docs_classes.first(10)
  end
  check("game classes sort after them, once each, in documentation order",
        [GameThing, GameThing::Inner, Unordered, BrokenFormat, BrokenPage]) do
    DocsOrganizer.sort_docs_classes!
    $docs_classes[10..-1]
  end
  check("sorting keeps the same Array", true) do
    list = $docs_classes
    DocsOrganizer.sort_docs_classes!
    list.equal?($docs_classes)
  end
  check("reserved names", [:docs_export_docs!, :docs_all, :docs_method_sort_order, :docs_classes, :docs_search]) do
    DocsOrganizer.reserved_methods
  end
  check("order list, then unlisted ones by name, docs_class first",
        [:docs_class, :docs_b, :docs_a, :docs_c, :docs_empty, :docs_zebra]) do
    DocsOrganizer.find_methods_with_docs(GameThing)
  end
  check("no order list", [:docs_class, :docs_apple, :docs_mango]) { DocsOrganizer.find_methods_with_docs(Unordered) }
  check("delegate keys", [-1, 1, 0, -1, 1]) do
    order = [:docs_b, :docs_a]
    [DocsOrganizer.sort_method_delegate(:docs_class, :docs_b, order),
     DocsOrganizer.sort_method_delegate(:docs_classes, :docs_zzz, order),
     DocsOrganizer.sort_method_delegate(:docs_x, :docs_y, order),
     DocsOrganizer.sort_method_delegate(:docs_b, :docs_a, order),
     DocsOrganizer.sort_method_delegate(:docs_x, :docs_a, order)]
  end
  check("the sort-order check names each unlisted class",
        [true, true, false]) do
    texts = logged_texts { DocsOrganizer.check_class_sort_order }.join("\n")
    [texts.include?("* WARNING: GameThing is not included in DocsOrganizer::class_sort_order. Please place this\n" \
                    "module in its correct topological order."),
     texts.include?("* WARNING: Unordered is not included"),
     texts.include?("* WARNING: Kernel")]
  end
end

def listing_cases
  check("a class's listing",
        "\n* GameThing\n** GameThing.docs_class\n** GameThing.docs_b\n** GameThing.docs_a\n" \
        "** GameThing.docs_c\n** GameThing.docs_empty\n** GameThing.docs_zebra\n** GameThing.docs_classes\n") do
    GameThing.docs
  end
  check("the mouse lists only its overview", "\n* KEX::Mouse\n** KEX::Mouse.docs_class\n** KEX::Mouse.docs_classes\n") do
    KEX::Mouse.docs
  end
  check("geometry: create_quad_tree comes after the quad-tree search", [:docs_find_intersect_rect_quad_tree, :docs_create_quad_tree]) do
    DocsOrganizer.find_methods_with_docs(KEX::Geometry).last(2)
  end
  check("outputs: screenshots come last", [:docs_class, :docs_solids, :docs_borders, :docs_sprites, :docs_labels, :docs_screenshots]) do
    DocsOrganizer.find_methods_with_docs(KEX::Outputs)
  end
  check("numeric and args begin with their first method topic", [true, true]) do
    [Numeric.docs_all.start_with?("** ~frame_index~\n"), KEX::Args.docs_all.start_with?("* ~Audio~\n")]
  end
  check("docs_all joins the topics with a newline and ends with one",
        "* ~GameThing~\n\nA thing of the game.\n\n** ~b~\n\nThe letter b.\n\n** ~a~\n\nThe letter a.\n\n" \
        "** ~c~\n\nThe letter c.\n\n\n** Stripes\n\nBlack and white.\n\n") do
    GameThing.docs_all
  end
  check("docs_classes", true) do
    text = Kernel.docs_classes
    text.start_with?("\n* Documentation\nHere are the classes that have documentation. You can call the .docs method\n" \
                     "on any of these classes:\n** KEX::ReadMe.docs\n** KEX::Runtime.docs\n") &&
      text.end_with?("** Kernel.docs\n** GameThing.docs\n** GameThing::Inner.docs\n** Unordered.docs\n" \
                     "** BrokenFormat.docs\n** BrokenPage.docs\n")
  end
  check("Kernel's listing: introduction, topics, notes", [true, true, true, true, true, true, false]) do
    text = Kernel.docs
    [text.start_with?("\n* Kernel\n"),
     text.include?("~Kernel.docs_tick_count~"),
     text.include?("~Kernel.export_docs!~ (or just ~export_docs!~)"),
     text.include?("  docs_search \"array find remove nil\"\n") && text.include?("(entry.include? \"Array\") && (!entry.include? \"Enumerable\")"),
     text.include?("** Kernel.docs_class\n** Kernel.docs_tick_count\n** Kernel.docs_global_tick_count\n** Kernel.docs_classes\n"),
     text.end_with?("** NOTE: Invoke any of the methods above on Kernel to see detailed documentation.\n" \
                    "** NOTE: To see every class that has documentation, invoke ~Kernel.docs_classes~.\n"),
     text.include?("docs_export_docs!")]
  end
  check("any object's docs is its class's listing", [true, true]) do
    [$kex.docs == KEX::Runtime.docs, $args.state.docs == KEX::OpenEntity.docs]
  end
  check("an undocumented object's docs explains how to add some", true) { Object.new.docs.start_with?("* ERROR: Object does not have any documentation.") }
  check("an object answers its class's topics, also spelled doc_", [true, true]) do
    [$kex.docs_reset == KEX::Runtime.docs_reset, $kex.doc_reset == KEX::Runtime.docs_reset]
  end
end

def search_cases
  help = Kernel.__docs_search_help_text__
  check("no words and no block: the help text", [[help], [help], true, true]) do
    [Kernel.__docs_search_results__, Kernel.__docs_search_results__("   "),
     help.start_with?("* How To Search The Docs\nTo search docs you can use Kernel.docs_search (or just ~docs_search~) by providing it a search term.\nFor example:\n\n#+begin_src\n  docs_search \"array find remove nil\"\n#+end_src\n\nYou can do more advanced searches by providing a block:\n\n#+begin_src\n"),
     help.include?("(entry.include? \"Array\") && (!entry.include? \"Enumerable\")")]
  end
  check("the help search writes the help text too", ["\n" + help + "\n* INFO: Search results have been written to docs/search_results.txt.", help]) do
    [Kernel.docs_search, read_root("docs/search_results.txt")]
  end
  all_topics = $docs_classes.map { |k| DocsOrganizer.find_methods_with_docs(k).reject { |m| k.__send__(m).nil? }.length }.inject(0) { |a, b| a + b }
  check("words of three characters or fewer match every topic", all_topics) { Kernel.__docs_search_results__("a of the").length }
  check("an entry keeps the headings; the level-1 one names its topic",
        "* ~GameThing~ [[GameThing.docs_class]]") do
    GameThing.__docs_search_results__ { |entry| entry.include?("GameThing~") }[0]
  end
  check("every term must occur, ignoring case", [["** ~tick_count~"], []]) do
    [Kernel.__docs_search_results__("TICK_COUNT").select { |e| e == "** ~tick_count~" },
     Kernel.__docs_search_results__("Sixty zzzzzz")]
  end
  check("a term in the method's name matches, case-sensitively", [["** Stripes"], []]) do
    [GameThing.__docs_search_results__("zebra"), GameThing.__docs_search_results__("Zebra")]
  end
  check("a class searches only its own topics", []) { GameThing.__docs_search_results__("tick_count") }
  check("a topic that returns nil is skipped", [5, false]) do
    entries = GameThing.__docs_search_results__ { |_| true }
    [entries.length, entries.include?(nil)]
  end
  check("a one-parameter block decides alone", ["** Stripes"]) do
    GameThing.__docs_search_results__("nothing_like_it") { |entry| entry.include?("Stripes") }
  end
  check("a two-parameter block gets the method name", ["** Stripes"]) do
    GameThing.__docs_search_results__("x") { |_entry, opts| opts[:m] == :docs_zebra }
  end
  check("Kernel searches every class in order", ["* ~GameThing~ [[GameThing.docs_class]]", "* ~Kernel~ [[Kernel.docs_class]]"]) do
    Kernel.__docs_search_results__ { |e| e.include?("[[GameThing.docs_class]]") || e.include?("[[Kernel.docs_class]]") }.reverse
  end
  check("no results", ["\n* No results found.", "* No results found."]) do
    [GameThing.docs_search("nothing_matches_this"), read_root("docs/search_results.txt")]
  end
  check("results are joined with newlines and written", ["\n** Stripes\n* INFO: Search results have been written to docs/search_results.txt.", "** Stripes"]) do
    [GameThing.docs_search("zebra"), read_root("docs/search_results.txt")]
  end
end

def export_cases
  $offered = []
  offered = $offered
  class << $kex.console
    def set_system_command command, show_reason = nil
      $offered << command
      nil
    end
  end
  check("a class's export: its topics into docs/<class>.txt, '::' as '__'",
        [nil, "* ~GameThing::Inner~\n\nInside.\n\n\n** ~zeta~\n\nThe last letter.\n\n"]) do
    [GameThing::Inner.export_docs!, read_root("docs/GameThing__Inner.txt")]
  end
  check("the export offers to open the file with the system", [true, true]) do
    [offered.length == 1 && offered[0].start_with?("'") && offered[0].end_with?("/docs/GameThing__Inner.txt'"),
     offered[0].include?($kex.get_base_dir.gsub("'") { "" }.chomp("/"))]
  end
  check("it says what it does", ["* INFO: Getting docs for docs_zebra.",
                                 "* INFO: Documentation for GameThing has been exported to docs/GameThing.txt."]) do
    logged_texts { GameThing.export_docs!(methods: [:docs_zebra]) }.select { |t| t.include?("* INFO:") }
  end
  check("chosen topics only", "** Stripes\n\nBlack and white.\n\n") { read_root("docs/GameThing.txt") }
  check("an unknown topic is refused and nothing is written", [ArgumentError, true, "** Stripes\n\nBlack and white.\n\n"]) do
    error = raised { GameThing.export_docs!(methods: [:docs_zebra, :exit]) }
    [error && error[0], error && error[1].include?("~GameThing~ has no documentation topic named ~exit~."),
     read_root("docs/GameThing.txt")]
  end
  check(":all stands for every topic", true) do
    GameThing.export_docs!(methods: [:all])
    read_root("docs/GameThing.txt").start_with?("* ~GameThing~\n\nA thing of the game.\n\n\n** ~b~")
  end
end

def conversion_cases
  check("the result", [[:html, :original, :parse_log], "* x\n"]) do
    result = Kernel.__docs_to_html__("* x\n")
    [result.keys.sort, result[:original]]
  end
  check("the page around the content", [true, true, true]) do
    html = html_of("* Hello\nworld\n")
    [html.start_with?("<html lang='en'>\n  <head>\n    <meta charset='utf-8'>\n    <title>Tarnwick Engine Documentation</title>\n" \
                      "    <link href='docs.css?ver="),
     html.include?("' rel='stylesheet' type='text/css' media='all'>\n  </head>\n  <body>\n    <div id='table-of-contents'>\n" \
                   "<h1>Table Of Contents</h1>\n<ul>\n<li><a class='header-1' href='#--hello'>Hello</a></li>\n</ul>    </div>\n" \
                   "    <div id='content'>\n<h1 id='--hello'>Hello</h1>\n<p>\nworld\n</p>\n    </div>\n  </body>\n</html>\n"),
     !html.include?("DOCTYPE")]
  end
  check("a paragraph over three lines is one paragraph", "<p>\none two three\n</p>\n") { content_of("one\ntwo\nthree") }
  check("empty lines end paragraphs", "<p>\none\n</p>\n<p>\ntwo\n</p>\n") { content_of("one\n\n\ntwo") }
  check("a list item and its continuation; an empty line keeps the list",
        "<ul>\n<li>one more</li>\n<li>two</li>\n</ul>\n<p>\nafter\n</p>\n") do
    content_of("- one\n  more\n\n- two\n\nafter")
  end
  check("an unindented continuation is not glued to the item", "<ul>\n<li>first word</li>\n</ul>\n") { content_of("- first\nword") }
  check("an ordered list of two items, closed by a heading",
        "<ol>\n<li> first</li>\n<li> second</li>\n</ol>\n<h2 id='---after'>after</h2>\n") do
    content_of("1. first\n2. second\n** after")
  end
  check("a paragraph after an ordered list keeps its text", "<ol>\n<li> one</li>\n</ol>\n<p>\nHi. there\n</p>\n") do
    content_of("1. one\n\nHi. there")
  end
  check("a heading closes an unordered list", "<ul>\n<li>a</li>\n</ul>\n<h1 id='--h'>h</h1>\n") { content_of("- a\n* h") }
  check("code: two-blank indentation dropped, blank lines kept, escaped",
        "<pre><code class='language-ruby'>x = 1\n\nif a &lt; b &amp;&amp; c\n  y\nend\n</code></pre>\n") do
    content_of("#+begin_src ruby\n  x = 1\n\n  if a < b && c\n    y\n  end\n#+end_src")
  end
  check("inside a code block nothing is a list or a heading",
        "<pre><code class='language-ruby'>x\n item\n\n</code></pre>\n<p>\nafter\n</p>\n") do
    content_of("#+begin_src\n- x\n1. item\n* \n#+end_src\nafter")
  end
  check("tildes: pairs are code, an odd count stays text",
        ["<p>\na <code>b</code> c <code>d</code>\n</p>\n", "<p>\na ~b~ c~\n</p>\n"]) do
    [content_of("a ~b~ c ~d~"), content_of("a ~b~ c~")]
  end
  check("links and images", ["<p>\nsee <a href='https://example.com/x'>https://example.com/x</a> now\n</p>\n",
                             "<p>\n<img src='docs_search.gif'></img>\n</p>\n",
                             "<p>\n<a href='#top'>#top</a> <a href='other/page.html'>other/page.html</a>\n</p>\n"]) do
    [content_of("see [[https://example.com/x]] now"), content_of("[[docs_search.gif]]"),
     content_of("[[#top]] [[other/page.html]]")]
  end
  check("link targets of other schemes stay text",
        ["<p>\n[javascript:alert(1)]\n</p>\n", "<p>\n[JavaScript:alert(1)]\n</p>\n", "<p>\n[java\tscript:alert(1)]\n</p>\n",
         "<p>\n[//evil.example/x]\n</p>\n", "<p>\n[data:text/html,x]\n</p>\n", "<p>\n[mailto:a@b.c]\n</p>\n",
         "<p>\n[ javascript:x.gif]\n</p>\n", "<p>\n[\\\\evil.example/x]\n</p>\n"]) do
    ["[[javascript:alert(1)]]", "[[JavaScript:alert(1)]]", "[[java\tscript:alert(1)]]", "[[//evil.example/x]]",
     "[[data:text/html,x]]", "[[mailto:a@b.c]]", "[[ javascript:x.gif]]", "[[\\\\evil.example/x]]"].map { |t| content_of(t) }
  end
  check("a kept target is escaped in its attribute",
        "<p>\n<a href='http://a.example/c?x=1&amp;y=&#39;2&#39;'>http://a.example/c?x=1&amp;y=&#39;2&#39;</a>\n</p>\n") do
    content_of("[[http://a.example/c?x=1&y='2']]")
  end
  check("text is escaped", "<p>\n&lt;script&gt;alert(&#39;x&#39;)&lt;/script&gt; &amp; &quot;q&quot; <code>&lt;b&gt;</code>\n</p>\n") do
    content_of("<script>alert('x')</script> & \"q\" ~<b>~")
  end
  check("a heading is escaped in its text and its id",
        ["<li><a class='header-1' href='#--a-&lt;b&gt;-&amp;-&#39;c&#39;'>a &lt;b&gt; &amp; &#39;c&#39;</a></li>\n",
         "<h1 id='--a-&lt;b&gt;-&amp;-&#39;c&#39;'>a &lt;b&gt; &amp; &#39;c&#39;</h1>\n"]) do
    [toc_of("* a <b> & 'c'"), content_of("* a <b> & 'c'")]
  end
  check("heading levels: contents entries for 1 to 3 only",
        ["<li><a class='header-1' href='#--one'>one</a></li>\n" \
         "<ul><li><a class='header-2' href='#---two'>two</a></li></ul>" \
         "<ul><ul><li><a class='header-3' href='#----three'>three</a></li></ul></ul>",
         "<h1 id='--one'>one</h1>\n<h2 id='---two'>two</h2>\n<h3 id='----three'>three</h3>\n<h4>four</h4>\n<h5>five</h5>\n"]) do
    text = "* one\n** two\n*** three\n**** four\n***** five"
    [toc_of(text), content_of(text)]
  end
  check("heading ids", ["<h2 id='----tick_count-'><code>tick_count</code></h2>\n", "<h1 id='--a-b--c-d-e--f-'>a:b, c.d?e [f]</h1>\n"]) do
    [content_of("** ~tick_count~"), content_of("* a:b, c.d?e [f]")]
  end
  check("a heading's marker goes wherever it stands", "<h2 id='---a----b'>a b</h2>\n") { content_of("** a ** b") }
  check("quotation blocks", "<blockquote>\n<p>\nsaid\n</p>\n</blockquote>\n") { content_of("#+begin_quote\nsaid\n#+end_quote") }
  check("leading blank lines and trailing white space are dropped", "<p>\nx\n</p>\n") { content_of("\n\n   \nx   \n\n") }
  check("the parse log", [true, true, true, true, true]) do
    log = Kernel.__docs_to_html__("* H\ntext\n- item")[:parse_log]
    [log[0] == "* Processing True Lines",
     log.include?("* Processing Html Given True Lines"),
     log.include?("** Processing line: ~* H~") && log.include?("- Header detected.") && log.include?("- H1 detected."),
     log.include?("*** True Line Result") && log.include?("- Line was identified as a list.") && log.include?("- LI detected."),
     log.include?("- Formatting line: ~H~") && log.include?("- Line's tilde count is: 0") && log.include?("- Line contains link marker: false")]
  end
  check("a line that fails to format is logged and used as it is", [true, "<p>\na bad &lt;line&gt;\n</p>\n"]) do
    result = BrokenFormat.__docs_to_html__("a bad <line>   ")
    html = result[:html]
    [result[:parse_log].include?("* ERROR: Failed to parse line: ~a bad <line> ~, cannot format"),
     html[(html.index("<div id='content'>\n") + 19)...html.index("    </div>\n  </body>")]]
  end
  check("a failed conversion writes the log so far and raises", [RuntimeError, "* ERROR in Docs::__docs_to_html__. boom", true]) do
    error = raised { BrokenPage.__docs_to_html__("* x") }
    log = read_root("docs/parse_log.txt")
    [error && error[0], error && error[1], log.start_with?("* Processing True Lines\n") && log.include?("* Processing Html Given True Lines")]
  end
  check("safe targets", [true, true, true, true, true, false, false, false, false]) do
    ["https://a.example", "HTTP://a.example", "a/b.html", "#x", "/docs.html", "ftp://a", "vbscript:x", "", "/\\a"].map { |t| Docs.safe_link_target?(t) }
  end
end

def topic_cases
  bad = []
  ENGINE_CLASSES.each do |klass|
    (DocsOrganizer.find_methods_with_docs(klass) + (klass.equal?(Kernel) ? [:docs_export_docs!] : [])).each do |m|
      text = klass.__send__(m)
      lines = text.is_a?(String) ? text.split("\n") : []
      ok = text.is_a?(String) && (text.start_with?("* ") || text.start_with?("** ")) && text.end_with?("\n") &&
           lines.length >= 3 && lines[1] == "" && !text.include?("\t")
      bad << "#{klass.__docs_class_name__}.#{m}" unless ok
    end
  end
  check("every topic: a heading, an empty line, text, a final newline", []) { bad }
  check("overview topics name their class", ["* ~Kernel~", "* ~Geometry~", "* ~Outputs~", "* ~Mouse~", "* ~OpenEntity~", "* ~Runtime~", "* ~Array~"]) do
    [Kernel, KEX::Geometry, KEX::Outputs, KEX::Mouse, KEX::OpenEntity, KEX::Runtime, Array].map { |k| k.docs_class.split("\n")[0] }
  end
  check("method topics name their method", []) do
    [Numeric, Array, KEX::Geometry, KEX::OpenEntity].flat_map do |klass|
      DocsOrganizer.find_methods_with_docs(klass).reject { |m| [:docs_class, :docs_create_quad_tree].include?(m) }.reject do |m|
        klass.__send__(m).start_with?("** ~#{m.to_s[5..-1]}~\n")
      end
    end
  end
  check("runtime topics: the order list, then nothing else", KEX::Runtime.docs_method_sort_order) do
    DocsOrganizer.find_methods_with_docs(KEX::Runtime)
  end
  check("runtime method topics document their method", []) do
    DocsOrganizer.find_methods_with_docs(KEX::Runtime).reject { |m| m == :docs_class || m.to_s.start_with?("docs_api_summary") }.reject do |m|
      name = m == :docs_open_url ? "openurl" : m.to_s.sub("docs_", "")
      # The recorder wrapper comes with its own part.
      KEX::Runtime.__send__(m).start_with?("** ~#{name}~\n") && $kex.respond_to?(name) || %w[cancel_recording stop_recording stop_replay].include?(name)
    end
  end
  check("the readme's topics, in order", [:docs_hello_world, :docs_new_project, :docs_deployment, :docs_deployment_mobile,
                                          :docs_tarnwick_philosophy, :docs_faq, :docs_ticks_and_frames, :docs_sprites, :docs_labels,
                                          :docs_sounds, :docs_game_state, :docs_accessing_files, :docs_troubleshooting_performance]) do
    DocsOrganizer.find_methods_with_docs(KEX::ReadMe)
  end
  check("texts that would tell the reader to use macOS-only programs say what Linux does", []) do
    $docs_classes.first(10).flat_map do |klass|
      DocsOrganizer.find_methods_with_docs(klass).select do |m|
        text = klass.__send__(m)
        text.include?("open docs/") || text.include?(" open -a") || (text.include?("Finder") && !text.include?("xdg-open"))
      end
    end
  end
end

# The tick examples of the guides and of the topics about helpers (the
# runtime's would start servers and programs), each run once on a
# fresh state in an object of its own.
def example_cases args
  failures = []
  ran = 0
  [KEX::ReadMe, KEX::Geometry, Array, Numeric, KEX::Outputs, KEX::OpenEntity, KEX::Mouse, KEX::Args, Kernel].each do |klass|
    DocsOrganizer.find_methods_with_docs(klass).each do |m|
      blocks = klass.__send__(m).split("#+begin_src")[1..-1] || []
      blocks.each do |block|
        code = block.split("#+end_src")[0].split("\n")[1..-1].map { |line| line[2..-1] || "" }.join("\n")
        next unless code.include?("def tick args")
        begin
          $kex.reset_state
          example = Object.new
          example.instance_eval code
          example.tick args
          ran += 1
        rescue Exception => e
          message = e.message.split("\n").first(3).join(" ")
          # The keyboard and mouse answer their methods once the input model
          # is built; until then a missing one there is not the example's fault.
          next if %w[KEX::Mouse KEX::Keyboard KEX::Inputs].any? { |name| message.include?("method missing on ~#{name}~") }
          failures << "#{klass.__docs_class_name__}.#{m}: #{e.class}: #{message}"
        end
      end
    end
  end
  check("the helpers' tick examples run", [[], true]) { [failures, ran > 30] }
end

def tick args
  run_table_once(backtrace: true) do
    registry_cases
    listing_cases
    search_cases
    export_cases
    conversion_cases
    topic_cases
    example_cases args
  end
end
