# The engine's built-in documentation. A documented class is extended with
# Docs and then with a content module whose methods named "docs_" plus a
# topic return that topic as outline text. Docs lists, searches and exports
# those texts and turns the whole documentation into one HTML page.

# Orders the documented classes and their topics.
module DocsOrganizer
  UNLISTED_KEY = 50000
  FIRST_TOPIC_KEY = -51000
  LAST_TOPIC_KEY = 51000

  def self.reserved_methods
    [:docs_export_docs!, :docs_all, :docs_method_sort_order, :docs_classes, :docs_search]
  end

  def self.class_sort_order
    [KEX::ReadMe, KEX::Runtime, KEX::Geometry, KEX::Args, KEX::Outputs, KEX::Mouse,
     KEX::OpenEntity, Array, Numeric, Kernel]
  end

  def self.class_sort_key klass, order
    index = order.index { |k| k.equal?(klass) }
    index.nil? ? UNLISTED_KEY : index
  end

  # Classes with the same key keep the order they were documented in.
  def self.sort_docs_classes!
    $docs_classes ||= []
    order = class_sort_order
    keyed = []
    $docs_classes.each_with_index { |klass, i| keyed << [class_sort_key(klass, order), i, klass] }
    keyed.sort! { |a, b| a[0] == b[0] ? a[1] <=> b[1] : a[0] <=> b[0] }
    $docs_classes.replace(keyed.map { |entry| entry[2] })
  end

  def self.check_class_sort_order
    order = class_sort_order
    missing = ($docs_classes || []).reject { |klass| order.any? { |k| k.equal?(klass) } }
    if missing.empty?
      puts "* INFO: Success. All documented classes have a sort order associated with them."
    else
      missing.each do |klass|
        puts "* WARNING: #{klass.name} is not included in DocsOrganizer::class_sort_order. Please place this\n" \
             "module in its correct topological order."
      end
    end
    nil
  end

  def self.method_sort_key name, order
    name = name.to_sym
    return FIRST_TOPIC_KEY if name == :docs_class
    return LAST_TOPIC_KEY if name == :docs_classes
    index = order.index(name)
    index.nil? ? UNLISTED_KEY : index
  end

  def self.sort_method_delegate a, b, order
    method_sort_key(a, order) <=> method_sort_key(b, order)
  end

  # Topics with the same key are listed by name, so listings never depend
  # on the VM's method-table order.
  def self.find_methods_with_docs klass
    order = klass.respond_to?(:docs_method_sort_order) ? klass.docs_method_sort_order : []
    order = (order || []).map { |name| name.to_sym }
    reserved = reserved_methods
    names = klass.methods.map { |m| m.to_sym }.select { |m| m.to_s.start_with?("docs_") }.uniq
    names = names.reject { |m| reserved.include?(m) }
    names.sort do |a, b|
      by_key = sort_method_delegate(a, b, order)
      by_key == 0 ? a.to_s <=> b.to_s : by_key
    end
  end
end

module Docs
  HTML_ESCAPES = [["&", "&amp;"], ["<", "&lt;"], [">", "&gt;"], ["\"", "&quot;"], ["'", "&#39;"]]
  HEADING_MARKERS = ["***** ", "**** ", "*** ", "** ", "* "]
  HEADING_ID_CHARACTERS = ["*", "~", "[", "]", ":", " ", ".", ",", "?"]
  SEARCH_RESULTS_PATH = "docs/search_results.txt"
  NO_RESULTS = "* No results found."

  def self.extended klass
    $docs_classes ||= []
    $docs_classes << klass
    $docs_classes.uniq!
  end

  # Text for HTML: element content and attribute values alike.
  def self.escape_html text
    result = text.to_s
    HTML_ESCAPES.each { |from, to| result = result.gsub(from) { to } }
    result
  end

  # A link or image target is kept for http and https addresses, relative
  # paths and "#" anchors. Browsers drop blanks and control characters
  # inside addresses, so the check reads the target without them.
  def self.safe_link_target? target
    cleaned = ""
    target.to_s.each_char { |c| cleaned << c if c.ord > 32 && c.ord != 127 }
    return false if cleaned.empty?
    return false if cleaned.length >= 2 && "/\\".include?(cleaned[0]) && "/\\".include?(cleaned[1])
    colon = cleaned.index(":")
    return true if colon.nil?
    ends = ["/", "?", "#"].map { |c| cleaned.index(c) }.compact
    return true if !ends.empty? && ends.min < colon
    ["http", "https"].include?(cleaned[0, colon].downcase)
  end

  def docs_method_sort_order
    []
  end

  def __docs_class_name__
    name || to_s
  end

  def __docs_runtime__
    raise "* ERROR: The documentation needs the runtime ($kex), which does not exist yet." unless $kex
    $kex
  end

  def __docs_write__ path, text
    __docs_runtime__.write_file_root path, text
  end

  def docs_classes
    DocsOrganizer.sort_docs_classes!
    lines = ["", "* Documentation",
             "Here are the classes that have documentation. You can call the .docs method",
             "on any of these classes:"]
    $docs_classes.each { |klass| lines << "** #{klass.__docs_class_name__}.docs" }
    lines.join("\n") + "\n"
  end

  def docs_all
    DocsOrganizer.find_methods_with_docs(self).map { |m| __send__(m).to_s }.join("\n") + "\n"
  end

  def docs
    topics = DocsOrganizer.find_methods_with_docs(self) + [:docs_classes]
    list = topics.map { |m| "** #{__docs_class_name__}.#{m}" }.join("\n")
    return "\n* #{__docs_class_name__}\n#{list}\n" unless equal?(Kernel)
    "\n* #{__docs_class_name__}\n" +
      __docs_kernel_introduction__ +
      list + "\n" +
      "** NOTE: Invoke any of the methods above on #{__docs_class_name__} to see detailed documentation.\n" +
      "** NOTE: To see every class that has documentation, invoke ~#{__docs_class_name__}.docs_classes~.\n"
  end

  def __docs_kernel_introduction__
    "Every documented class has a ~docs~ method that lists its topics, and every topic\n" \
    "is a method of its own that you can call directly, for example ~Kernel.docs_tick_count~.\n" \
    "\n" \
    "To export all of the documentation, invoke ~Kernel.export_docs!~ (or just ~export_docs!~).\n" \
    "\n" \
    "To search the documentation, give ~docs_search~ a search term:\n" \
    "\n" \
    "#+begin_src\n" \
    "  docs_search \"array find remove nil\"\n" \
    "#+end_src\n" \
    "\n" \
    "For advanced searches, give it a block:\n" \
    "\n" \
    "#+begin_src\n" \
    "  docs_search do |entry|\n" \
    "    (entry.include? \"Array\") && (!entry.include? \"Enumerable\")\n" \
    "  end\n" \
    "#+end_src\n" \
    "\n" \
    "These are the topics of ~#{__docs_class_name__}~:\n"
  end

  def __docs_search_help_text__
    "* How To Search The Docs\n" \
    "To search docs you can use Kernel.docs_search (or just ~docs_search~) by providing it a search term.\n" \
    "For example:\n" \
    "\n" \
    "#+begin_src\n" \
    "  docs_search \"array find remove nil\"\n" \
    "#+end_src\n" \
    "\n" \
    "You can do more advanced searches by providing a block:\n" \
    "\n" \
    "#+begin_src\n" \
    "  docs_search do |entry|\n" \
    "    (entry.include? \"Array\") && (!entry.include? \"Enumerable\")\n" \
    "  end\n" \
    "#+end_src\n"
  end

  def docs_search words = nil, &block
    results = __docs_search_results__(words, &block)
    text = results.join("\n")
    text = NO_RESULTS if text.strip.empty?
    __docs_write__ SEARCH_RESULTS_PATH, text
    text += "\n* INFO: Search results have been written to #{SEARCH_RESULTS_PATH}." unless text.include?(NO_RESULTS)
    "\n" + text
  end

  def __docs_search_results__ words = nil, &block
    return [__docs_search_help_text__] if words.to_s.strip.empty? && block.nil?
    terms = words.to_s.split(" ").select { |word| word.length > 3 }
    matcher = block || lambda do |entry, opts|
      text = entry.downcase
      terms.all? { |term| text.include?(term.downcase) } || terms.any? { |term| opts[:m].to_s.include?(term) }
    end
    if equal?(Kernel)
      DocsOrganizer.sort_docs_classes!
      classes = $docs_classes.dup
    else
      classes = [self]
    end
    results = []
    classes.each do |klass|
      DocsOrganizer.find_methods_with_docs(klass).each do |m|
        text = klass.__send__(m)
        next if text.nil?
        entry = __docs_search_entry__ klass, m, text
        found = matcher.arity == 1 ? matcher.call(entry) : matcher.call(entry, { m: m })
        results << entry if found
      end
    end
    results
  end

  # A topic reduced to its headings; the level-1 heading names the topic.
  def __docs_search_entry__ klass, m, text
    entry = ""
    text.to_s.split("\n").each do |line|
      if line.start_with?("* ")
        entry << line.strip << " [[" << klass.__docs_class_name__ << "." << m.to_s << "]]\n"
      elsif line.start_with?("*")
        entry << line << "\n"
      end
    end
    entry.strip
  end

  def export_docs! options = {}
    __export_docs__! options
  end

  # One class's topics into docs/<class>.txt; ":all" stands for every topic.
  def __export_docs__! options = {}
    DocsOrganizer.sort_docs_classes!
    options = { methods: [:all] }.merge(options || {})
    requested = options[:methods]
    requested = [requested] unless requested.is_a?(Array)
    requested = requested.map { |m| m.to_sym }
    topics = DocsOrganizer.find_methods_with_docs(self) - [:docs_classes]
    requested = topics if requested.include?(:all)
    unknown = requested.reject { |m| topics.include?(m) }
    unless unknown.empty?
      raise ArgumentError, "* ERROR: ~#{__docs_class_name__}~ has no documentation topic named " +
                           unknown.map { |m| "~#{m}~" }.join(", ") + ".\n" \
                           "Its topics are: " + topics.map { |m| "~#{m}~" }.join(", ") + ".\n"
    end
    texts = requested.map do |m|
      puts "* INFO: Getting docs for #{m}."
      __send__(m).to_s.ltrim + "\n"
    end
    path = "docs/#{__docs_file_name__}.txt"
    __docs_write__ path, texts.join("\n")
    puts "* INFO: Documentation for #{__docs_class_name__} has been exported to #{path}."
    __docs_offer_to_open__ path
    nil
  end

  # PhysicsFS refuses ":" in paths, so a nested class's "::" becomes "__".
  def __docs_file_name__
    __docs_class_name__.gsub("::") { "__" }
  end

  def __docs_offer_to_open__ path
    runtime = __docs_runtime__
    console = runtime.console
    return nil unless console.respond_to?(:set_system_command)
    console.set_system_command runtime.shell_quote(File.join(runtime.get_base_dir, path))
  end

  # Outline text to one HTML page: {original:, html:, parse_log:}.
  def __docs_to_html__ text
    parse_log = []
    begin
      parse_log << "* Processing True Lines"
      true_lines = __docs_true_lines__ text.to_s.strip, parse_log
      parse_log << "* Processing Html Given True Lines"
      html = __docs_page__ true_lines, parse_log
      { original: text, html: html, parse_log: parse_log }
    rescue Exception => e
      begin
        __docs_write__ "docs/parse_log.txt", parse_log.join("\n")
      rescue Exception
        nil
      end
      raise "* ERROR in Docs::__docs_to_html__. #{e.message}"
    end
  end

  # Pass 1: wrapped paragraph and list lines become one true line each.
  def __docs_true_lines__ text, parse_log
    state = { lines: [], pending: "", inside_source: false, inside_ordered_list: false }
    text.split("\n").each do |line|
      parse_log << "** Processing line: ~#{line.rstrip}~"
      __docs_true_line_step__ state, line, parse_log
    end
    state[:lines] << state[:pending] unless state[:pending].empty?
    state[:lines].shift if !state[:lines].empty? && state[:lines][0].strip.empty?
    state[:lines]
  end

  def __docs_true_line_step__ state, line, parse_log
    # Inside a code block every line up to the end marker is code, whatever
    # it begins with.
    if state[:inside_source]
      if line.start_with?("#+end_src")
        parse_log << "- Line was identified as the end of a code block."
        state[:inside_source] = false
      else
        parse_log << "- Inside source: true"
      end
      __docs_append_true_line__ state[:lines], line, parse_log
      state[:pending] = ""
    elsif line.start_with?("#+begin_src")
      parse_log << "- Line was identified as the beginning of a code block."
      state[:inside_source] = true
      __docs_flush_pending__ state, parse_log
      __docs_append_true_line__ state[:lines], line, parse_log
    elsif line.start_with?("#+")
      parse_log << "- Line was identified as a literal block."
      __docs_flush_pending__ state, parse_log
      __docs_append_true_line__ state[:lines], line, parse_log
    elsif line.start_with?("- ")
      parse_log << "- Line was identified as a list."
      __docs_flush_pending__ state, parse_log
      state[:pending] = line
    elsif line.start_with?("1. ")
      parse_log << "- Line was identified as a start of a list."
      state[:inside_ordered_list] = true
      __docs_flush_pending__ state, parse_log
      state[:pending] = line
    elsif state[:inside_ordered_list] && __docs_ordered_item__?(line)
      parse_log << "- Line was identified as a continuation of a list."
      __docs_flush_pending__ state, parse_log
      state[:pending] = line
    elsif line.strip.empty?
      parse_log << "- End of paragraph detected."
      state[:inside_ordered_list] = false
      __docs_flush_pending__ state, parse_log
    elsif HEADING_MARKERS.any? { |marker| line.start_with?(marker) }
      parse_log << "- Header detected."
      __docs_flush_pending__ state, parse_log
      __docs_append_true_line__ state[:lines], line, parse_log
    else
      # A list item's first line carries no trailing blank: its continuation
      # is joined with one, or the two words would run together.
      pending = state[:pending]
      if pending.empty? || pending.end_with?(" ")
        pending << line.rstrip << " "
      else
        pending << " " << line.strip << " "
      end
    end
  end

  # An ordered item begins with up to three digits and a full stop.
  def __docs_ordered_item__? line
    stop = line.index(".")
    return false if stop.nil? || stop < 1 || stop > 3
    line[0, stop].each_char.all? { |c| c >= "0" && c <= "9" }
  end

  def __docs_flush_pending__ state, parse_log
    __docs_append_true_line__ state[:lines], state[:pending], parse_log
    state[:pending] = ""
  end

  def __docs_append_true_line__ lines, line, parse_log
    text = line.rstrip
    parse_log << "*** True Line Result"
    parse_log << text
    lines << text
  end

  # Pass 2: the table of contents, the content and the page around them.
  def __docs_page__ true_lines, parse_log
    toc = ""
    content = ""
    state = { pre: false, ul: false, ol: false }
    true_lines.each do |line|
      parse_log << "** Processing line: ~#{line}~"
      __docs_html_step__ state, line, toc, content, parse_log
    end
    # A list or code block still open at the end is closed, so the page
    # stays well formed.
    content << "</code></pre>\n" if state[:pre]
    __docs_close_lists__ state, content
    "<html lang='en'>\n" \
    "  <head>\n" \
    "    <meta charset='utf-8'>\n" \
    "    <title>Tarnwick Engine Documentation</title>\n" \
    "    <link href='docs.css?ver=#{Time.now.to_i}' rel='stylesheet' type='text/css' media='all'>\n" \
    "  </head>\n" \
    "  <body>\n" \
    "    <div id='table-of-contents'>\n" \
    "<h1>Table Of Contents</h1>\n<ul>\n#{toc}</ul>" \
    "    </div>\n" \
    "    <div id='content'>\n" \
    "#{content}" \
    "    </div>\n" \
    "  </body>\n" \
    "</html>\n"
  end

  def __docs_html_step__ state, line, toc, content, parse_log
    if state[:pre]
      # Code is copied as it is, less its two-blank indentation.
      if line.start_with?("#+end_src")
        __docs_end_pre__ state, content, parse_log
      else
        text = line.rstrip
        content << (text.length > 2 ? Docs.escape_html(text[2..-1]) : "") << "\n"
      end
      return
    end
    level = __docs_heading_level__ line
    if level
      __docs_close_lists__ state, content
      parse_log << "- H#{level} detected."
      text = __docs_format_line__ line, parse_log
      if level <= 3
        id = Docs.escape_html(__docs_heading_id__(line))
        entry = "<li><a class='header-#{level}' href='##{id}'>#{text}</a></li>"
        toc << (level == 1 ? entry + "\n" : ("<ul>" * (level - 1)) + entry + ("</ul>" * (level - 1)))
        content << "<h#{level} id='#{id}'>#{text}</h#{level}>\n"
      else
        content << "<h#{level}>#{text}</h#{level}>\n"
      end
    elsif line.strip.empty?
      nil
    elsif line.start_with?("#+begin_src")
      __docs_close_lists__ state, content
      parse_log << "- PRE start detected."
      state[:pre] = true
      content << "<pre><code class='language-ruby'>"
    elsif line.start_with?("#+end_src")
      __docs_end_pre__ state, content, parse_log
    elsif line.start_with?("#+begin_quote")
      __docs_close_lists__ state, content
      parse_log << "- BLOCKQUOTE start detected."
      content << "<blockquote>\n"
    elsif line.start_with?("#+end_quote")
      parse_log << "- BLOCKQUOTE end detected."
      content << "</blockquote>\n"
    elsif line.start_with?("1. ") && !state[:ol]
      parse_log << "- OL start detected."
      state[:ol] = true
      content << "<ol>\n"
      __docs_list_item__ line, true, content, parse_log
    elsif state[:ol] && __docs_ordered_item__?(line)
      __docs_list_item__ line, true, content, parse_log
    elsif line.start_with?("- ")
      unless state[:ul]
        parse_log << "- UL start detected."
        state[:ul] = true
        content << "<ul>\n"
      end
      __docs_list_item__ line, false, content, parse_log
    else
      if state[:ul]
        parse_log << "- UL end detected."
        content << "</ul>\n"
      end
      if state[:ol]
        parse_log << "- OL end detected."
        content << "</ol>\n"
      end
      state[:ul] = false
      state[:ol] = false
      parse_log << "- P detected."
      content << "<p>\n" << __docs_format_line__(line, parse_log) << "\n</p>\n"
    end
  end

  def __docs_heading_level__ line
    HEADING_MARKERS.each { |marker| return marker.length - 1 if line.start_with?(marker) }
    nil
  end

  def __docs_end_pre__ state, content, parse_log
    parse_log << "- PRE end detected."
    state[:ul] = false
    state[:ol] = false
    state[:pre] = false
    content << "</code></pre>\n"
  end

  def __docs_close_lists__ state, content
    if state[:ul]
      content << "</ul>\n"
    elsif state[:ol]
      content << "</ol>\n"
    end
    state[:ul] = false
    state[:ol] = false
  end

  def __docs_list_item__ line, ordered, content, parse_log
    parse_log << "- LI detected."
    text = ordered ? line[(line.index(".") + 1)..-1] : line[2..-1]
    content << "<li>" << __docs_format_line__(text.to_s, parse_log) << "</li>\n"
  end

  def __docs_heading_id__ line
    id = line.strip.downcase
    HEADING_ID_CHARACTERS.each { |c| id = id.gsub(c) { "-" } }
    id
  end

  def __docs_format_line__ line, parse_log
    __docs_line_to_html__ line, parse_log
  rescue Exception => e
    parse_log << "* ERROR: Failed to parse line: ~#{line}~, #{e.message}"
    Docs.escape_html(line.to_s.rstrip)
  end

  # One line of text: heading markers dropped, ~code~ spans and [[links]].
  def __docs_line_to_html__ line, parse_log
    text = line.to_s
    parse_log << "- Determining if line is a header."
    marker = HEADING_MARKERS.find { |m| text.start_with?(m) }
    if marker
      parse_log << "- Line contains ~#{marker}~... gsub-ing empty string"
      text = text.gsub(marker) { "" }
    else
      parse_log << "- Line does not appear to be a header."
    end
    text = text.rstrip
    parse_log << "- Formatting line: ~#{text}~"
    tildes = 0
    text.each_char { |c| tildes += 1 if c == "~" }
    parse_log << "- Line's tilde count is: #{tildes}"
    has_link = text.include?("[[") && text.include?("]]")
    parse_log << "- Line contains link marker: #{has_link}"
    code = tildes > 0 && tildes.even?
    parse_log << "- CODE detected." if code
    if has_link
      parse_log << "- LINK detected."
      text = text.gsub("[[") { "[" }.gsub("]]") { "]" }
    end
    return __docs_links_to_html__(text, has_link) unless code
    html = ""
    text.split("~", -1).each_with_index do |piece, i|
      piece_html = __docs_links_to_html__(piece, has_link)
      html << (i.odd? ? "<code>#{piece_html}</code>" : piece_html)
    end
    html
  end

  def __docs_links_to_html__ text, has_link
    return Docs.escape_html(text) unless has_link
    html = ""
    rest = text
    loop do
      open = rest.index("[")
      close = open && rest.index("]", open + 1)
      break if close.nil?
      html << Docs.escape_html(rest[0, open]) << __docs_link_to_html__(rest[(open + 1)...close])
      rest = rest[(close + 1)..-1] || ""
    end
    html << Docs.escape_html(rest)
  end

  # A refused target stays visible as plain text in its brackets.
  def __docs_link_to_html__ target
    return Docs.escape_html("[#{target}]") unless Docs.safe_link_target?(target)
    escaped = Docs.escape_html(target)
    return "<img src='#{escaped}'></img>" if target.end_with?(".gif")
    "<a href='#{escaped}'>#{escaped}</a>"
  end
end
