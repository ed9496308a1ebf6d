# Core-class extensions: tick counters, puts, the Object helpers and class
# macros, metadata, Class#to_s, String and Symbol helpers.

require "app/table.rb"

$tick_count_at_load = Kernel.tick_count

def puts_file
  $kex.ffi_file.read("logs/puts.txt") || ""
end

module TableMod; end
class TablePlain; end
class TableWithMod; include TableMod; end
class TableSub < TablePlain; end

def run_table
  # Tick counters.
  check("tick_count before the first tick", -1) { $tick_count_at_load }
  check("tick_count on the first tick", 0) { Kernel.tick_count }
  check("tick_count is writable", [7, 0]) { r = with_tick_count(7) { Kernel.tick_count }; [r, Kernel.tick_count] }
  check("entities keep their own tick_count attribute", [nil, 42]) do
    e = KEX::OpenEntity.new
    first = e.tick_count
    e.tick_count = 42
    [first, e.tick_count]
  end

  # puts: logs/puts.txt and the engine log.
  check("puts appends to logs/puts.txt", [nil, true]) do
    before = puts_file
    r = puts "puts-marker-one"
    [r, puts_file == before + "puts-marker-one\n"]
  end
  check("puts logs at info under Game", [["Game", 2, "puts-marker-two"]]) { capture_log { puts "puts-marker-two" } }
  check("puts with several arguments", [["alpha", "beta"], true]) do
    before = puts_file
    texts = logged_texts { puts "alpha", "beta" }
    [texts, puts_file == before + "alpha\nbeta\n"]
  end
  check("puts with the caller", [true, true, false]) do
    add_caller_to_puts!
    texts = logged_texts { puts "with-caller" }
    remove_caller_from_puts!
    [texts[0].start_with?("with-caller ("), texts[0].end_with?(")"), $puts_with_caller]
  end
  check("puts in production logs but writes no file", [["prod-marker"], false]) do
    class << $kex
      def production?; true; end
    end
    begin
      texts = logged_texts { puts "prod-marker" }
    ensure
      class << $kex
        remove_method :production?
      end
    end
    [texts, puts_file.include?("prod-marker")]
  end
  check("puts while tracing", ["\n", "        tr-a\n        tr-b"]) do
    $trace_enabled = true
    $trace_call_depth = 1
    $trace_puts = []
    begin
      capture_log { puts "tr-a", "tr-b" }
      $trace_puts
    ensure
      $trace_enabled = false
      $trace_call_depth = 0
    end
  end
  check("puts before the runtime exists is the VM's own", [nil, [], false]) do
    r = :unset
    texts = logged_texts do
      saved = $kex
      $kex = nil
      begin
        r = puts "no-runtime-line"
      ensure
        $kex = saved
      end
    end
    [r, texts, puts_file.include?("no-runtime-line")]
  end
  check("putz", [["putz-line"], nil]) { r = :unset; t = logged_texts { r = putz "putz-line" }; [t, r] }
  check("puts600 on multiples of 600 only", [["t0"], ["t1200"], [], []]) do
    [with_tick_count(0) { logged_texts { puts600 "t0" } },
     with_tick_count(1200) { logged_texts { puts600 "t1200" } },
     with_tick_count(599) { logged_texts { puts600 "t599" } },
     with_tick_count(601) { logged_texts { putz600 "t601" } }]
  end
  check("puts600 off the multiple returns nil", nil) { with_tick_count(5) { puts600 "x" } }
  check("putz600 on tick 600", ["z600"]) { with_tick_count(600) { logged_texts { putz600 "z600" } } }
  check("puts6 and puts60", [["six"], [], ["sixty"], [], ["zsix"], ["zsixty"]]) do
    [with_tick_count(12) { logged_texts { puts6 "six" } },
     with_tick_count(13) { logged_texts { puts6 "no" } },
     with_tick_count(120) { logged_texts { puts60 "sixty" } },
     with_tick_count(90) { logged_texts { puts60 "no" } },
     with_tick_count(18) { logged_texts { putz6 "zsix" } },
     with_tick_count(180) { logged_texts { putz60 "zsixty" } }]
  end

  # Kernel.const_defined?: the VM's Kernel holds no top-level constants.
  # log_once writes the message between blank lines and its id.
  check("Kernel.const_defined? points at Module.const_defined? once", [false, 5, true, 0]) do
    first = nil
    once = logged_texts { first = Kernel.const_defined?(:String) }
    again = logged_texts { Kernel.const_defined?(:String) }
    [first, once.length,
     once[1].start_with?("* INFO: Did you mean to call ~Module::const_defined?~\n~Kernel::const_defined?~ was invoked with value ~String~ and\n"),
     again.length]
  end

  # Class macros.
  check("attr_accessor records attributes", [[:a, :b, :c, :d], [], 4]) do
    klass = Class.new do
      attr_accessor :a, :b
      attr_accessor :a, :c
      attr :d
    end
    o = klass.new
    o.d = 4
    [klass.attributes, Class.new.attributes, o.d]
  end
  check("kex_args is deprecated", true) do
    begin
      Class.new { kex_args }
      false
    rescue => e
      e.message.start_with?("* ERROR: kex_args has been deprecated for the better named class macro: attr_kex.\n** BACKTRACE:\n")
    end
  end
  check("attr_sprite and attr_rect class macros", [true, true]) do
    klass = Class.new { attr_sprite; attr_rect }
    [klass.include?(AttrSprite), klass.include?(AttrRect)]
  end
  check("attr_kex and attr_line on an instance", [true, nil, true]) do
    klass = Class.new
    o = klass.new
    o.attr_kex
    [o.is_a?(AttrKEX), o.attr_kex, (o.attr_line; klass.include?(AttrLine))]
  end

  # Object helpers.
  check("fn is the native Fn", [true, [2, 3]]) { [fn.equal?(Fn), fn.map([1, 2]) { |x| x + 1 }] }
  check("purge_class", [true, false, nil]) do
    Object.const_set(:TablePurgeMe, Class.new)
    before = Object.const_defined?(:TablePurgeMe)
    purge_class "TablePurgeMe"
    [before, Object.const_defined?(:TablePurgeMe), purge_class(:TableNeverDefined)]
  end
  check("purge_class of a number", "raised RuntimeError: * ERROR:\nPurge class requires a symbol.\n\n") { purge_class 5 }
  check("or and and", [5, 3, false, 5, nil]) { [nil.or(5), 3.or(5), false.and(5), 3.and(5), nil.and(1)] }
  check("__supports_ivars__?", [false, false, true, true]) { [nil, false, 0, "x"].map(&:__supports_ivars__?) }
  check("fast_rand gives multiples of 0.01 in 0..1", [true, true]) do
    draws = (1..300).map { fast_rand }
    [draws.all? { |v| v.is_a?(Float) && v >= 0.0 && v <= 1.0 },
     draws.all? { |v| ((v * 100).round - v * 100).abs < 1e-6 }]
  end
  check("fast_rand of nil", true) { v = nil.fast_rand; v.is_a?(Float) && v >= 0 && v <= 1 }
  check("numeric_or_default", [5, 0, 7, 2.5]) { [5.numeric_or_default, "x".numeric_or_default, nil.numeric_or_default(7), 2.5.numeric_or_default(1)] }
  check("f_or_default and i_or_default", [3.0, 0, 3, 0, 9]) do
    [3.f_or_default, nil.f_or_default, 3.7.i_or_default, "4".i_or_default, "4".i_or_default(9)]
  end
  check("s_or_default", ["", "0", "d", "sym"]) { [false.s_or_default, 0.s_or_default, nil.s_or_default("d"), :sym.s_or_default] }
  check("markers answer nil", [nil, nil, nil, nil]) { o = Object.new; [o.primitive_marker, o.id, o.comment, o.xrepl] }
  check("metadata_object_id", true) { o = Object.new; o.metadata_object_id == o.object_id }
  check("require goes to the runtime", "app/other.rb") do
    class << $kex
      def require path; $table_required = path; end
    end
    begin
      Object.new.require "app/other.rb"
      $table_required
    ensure
      class << $kex
        remove_method :require
      end
    end
  end
  check("trace! picks its target", [true, true, nil]) do
    class << KEX::Trace
      alias_method :__table_trace__, :trace!
      def trace! instance = nil; $table_traced = instance; end
    end
    begin
      o = Object.new
      other = [1]
      [1].trace!
      first = $table_traced == [1]
      o.trace! other
      second = $table_traced.equal?(other)
      trace!
      [first, second, $table_traced]
    ensure
      class << KEX::Trace
        alias_method :trace!, :__table_trace__
      end
    end
  end
  check("repl evaluates in a BareDefinitionsContainer", [true, true]) do
    $table_repl_self = nil
    repl_silent { $table_repl_self = self }
    first = $table_repl_self.is_a?(BareDefinitionsContainer)
    $table_repl_self = nil
    repl { $table_repl_self = self }
    [first, $table_repl_self.is_a?(BareDefinitionsContainer)]
  end
  check("associate", [{ a: 1, b: 2 }, { a: 1 }, false]) do
    o = Object.new
    $table_to_hash = { a: 1 }
    def o.to_hash; $table_to_hash; end
    copy = o.associate
    [o.associate(b: 2), copy, copy.equal?($table_to_hash)]
  end
  check("let", [10, true]) do
    message = begin; 5.let; rescue => e; e.message; end
    [5.let { |x| x * 2 },
     message.start_with?("* ERROR: Object#let needs a block. Here's an example of how to use let:\n") && message.include?("#+begin_src")]
  end
  check("ivar and ivar!", [3, 3]) { o = Object.new; o.ivar!(:foo, 3); [o.ivar(:foo), o.instance_variable_get(:@foo)] }
  check("into", [[1, 5], true]) { list = [1]; r = 5.into(list); [r, r.equal?(list)] }
  check("hmap", [{}, { a: 1 }]) { [hmap, hmap(a: 1)] }
  check("pretty_format from any object", "\n{:a 1}") { Object.new.pretty_format(a: 1) }

  # Object metadata.
  check("with_meta warns when the metadata changes", [true, :a, 0, 1, 1, :c, :c]) do
    o = Object.new
    r = ObjectMetadata.with_meta(o, :a)
    first = ObjectMetadata.meta(o)
    same = logged_texts { ObjectMetadata.with_meta(o, :a) }
    changed = logged_texts { ObjectMetadata.with_meta(o, :b) }
    again = logged_texts { ObjectMetadata.with_meta(o, :c) }
    [r.equal?(o), first, same.length, changed.count { |t| t.start_with?("WARNING:\nObject:\n") },
     again.count { |t| t.include?("Current Metadata:\nb\n\nNew Metadata:\nc\n") }, ObjectMetadata.meta(o), ObjectMetadata.meta!(o)]
  end
  check("meta of an unknown object", nil) { ObjectMetadata.meta(Object.new) }
  check("meta! of an unknown object", true) do
    begin
      ObjectMetadata.meta!(Object.new)
      false
    rescue => e
      e.message.start_with?("* ERROR:\nNo metadata found for ") && e.message.include?("Did the reference change?\n** BACKTRACE:\n")
    end
  end
  check("__meta__ is the registry", true) { o = Object.new; ObjectMetadata.with_meta(o, 1); ObjectMetadata.__meta__[o.object_id] == 1 }

  # Class.
  check("Class#to_s of core classes", ["(class Object)", "(class Integer)", "(class Symbol)", "(class Class)", "(class Numeric)"]) do
    [Object.to_s, Integer.to_s, Symbol.to_s, Class.to_s, Numeric.to_s]
  end
  check("Class#to_s of game classes", ["(class TablePlain)", "(class TableWithMod (included_modules TableMod) )",
                                       "(class TableSub (superclass (class TablePlain))) "]) do
    [TablePlain.to_s, TableWithMod.to_s, TableSub.to_s]
  end
  check("Class#to_s of an anonymous class", true) { Class.new.to_s.start_with?("#<Class:") }
  check("a removed singleton method is gone even after it was called", [:fake, :original, :fake2, :original]) do
    klass = Class.new { def answer; :original; end }
    obj = klass.new
    obj.define_singleton_method(:answer) { :fake }
    before = obj.answer
    obj.singleton_class.send :remove_method, :answer
    after = obj.answer
    def obj.answer; :fake2; end
    again = obj.answer
    obj.singleton_class.class_eval { remove_method :answer }
    [before, after, again, obj.answer]
  end
  check("Class#serialize", "(class TablePlain)") { TablePlain.serialize }
  check("defaults_alias_method_once", { new_method_name: :original_method, target_method_name: :method }) { TablePlain.defaults_alias_method_once }
  check("alias_method_once keeps the first original", [1, 2]) do
    klass = Class.new { def foo; 1; end }
    klass.alias_method_once new_method_name: :old_foo, target_method_name: :foo
    klass.class_eval { def foo; 2; end }
    klass.alias_method_once new_method_name: :old_foo, target_method_name: :foo
    [klass.new.old_foo, klass.new.foo]
  end

  # String.
  check("wrapped_lines at width 7", ["aaa bbb\n", "ccc\n"]) { String.wrapped_lines("aaa bbb ccc", 7) }
  check("wrapped_lines cases", [["short\n"], ["ab\n", "cd\n", "efg\n", "hij\n"], ["abcdefghij\n", "xy\n"], ["abcd\n"],
                                ["ab cd\n"], ["aaa\n"], ["a\n", "\n", "b\n"]]) do
    [String.wrapped_lines("short", 10), "ab\ncd efg hij".wrapped_lines(5), "abcdefghij xy".wrapped_lines(4),
     "abcd".wrapped_lines(4), "ab cd".wrapped_lines(5), "aaa   ".wrapped_lines(4), "a\n\nb".wrapped_lines(3)]
  end
  check("wrapped_lines of many words", [500, "w499\n"]) do
    lines = String.wrapped_lines((0...500).map { |i| "w#{i}" }.join(" "), 3)
    [lines.length, lines[-1]]
  end
  check("wrap", "aaa bbb\nccc") { "aaa bbb ccc  ".wrap(7) }
  check("multiline?", [true, false]) { ["a\nb".multiline?, "ab".multiline?] }
  check("indent_lines", ["a\n  b\n  c", "a\n---b\n", "x"]) { ["a\nb\nc".indent_lines(2), "a\nb\n".indent_lines(3, "-"), "x".indent_lines(4)] }
  check("quote", "\"x y\"") { "x y".quote }
  check("trim family", ["a", "a", "a ", "a ", " a", " a"]) do
    s1 = " a "; s1.trim!
    s2 = " a "; s2.ltrim!
    s3 = " a "; s3.rtrim!
    [" a ".trim, s1, " a ".ltrim, s2, " a ".rtrim, s3]
  end
  check("char_byte", [nil, 65, 195]) { ["".char_byte, "AB".char_byte, "\u00e9".char_byte] }
  check("insert and exclude characters", ["aXbc", "abcX", "Xabc", "ac", "ab", "", "", "ab"]) do
    ["abc".insert_character_at(1, "X"), "abc".insert_character_at(3, "X"), "abc".insert_character_at(0, "X"),
     "abc".excluding_character_at(1), "abc".excluding_character_at(2),
     "a".excluding_last_character, "".excluding_last_character, "abc".excluding_last_character]
  end
  check("bangs", [true, false, "go", "go"]) { ["go!".end_with_bang?, "go".end_with_bang?, "go!".without_ending_bang, "go".without_ending_bang] }
  check("String#serialize is the String", true) { s = "x"; s.serialize.equal?(s) }

  # Symbol.
  check("Symbol text tests", [true, true, true, false, true, false]) do
    [:hello.include?("ell"), :hello.end_with?("lo"), :hello.start_with?(:he), :hello.start_with?("lo"), :go!.end_with_bang?, :go.end_with_bang?]
  end
  check("Symbol#without_ending_bang", :go) { :go!.without_ending_bang }
  check("Symbol#gsub returns a String", ["a-b", String]) { r = :a_b.gsub("_", "-"); [r, r.class] }

  # Value types and the whitelist.
  check("ValueType members", [true, true, true, true, true, true, false, false]) do
    ["s", :s, 1, 1.5, true, false, nil, []].map { |v| v.is_a?(ValueType) }
  end
  check("ARRAY_WHITELIST", [:map, :flat_map, :map_with_index]) { ARRAY_WHITELIST }
  check("feels_like_an_array?", [true, false, true, false]) do
    [nil.feels_like_an_array?(:at, [1]), nil.feels_like_an_array?(:at, [1, 2]),
     false.feels_like_an_array?(:map_with_index, []), nil.feels_like_an_array?(:each, [])]
  end
  check("feels_like_a_hash?", [true, nil, nil]) do
    [false.feels_like_a_hash?(:fetch, [1]), nil.feels_like_a_hash?(:fetch, []), nil.feels_like_a_hash?(:keys, [])]
  end
end

def tick args
  run_table_once { run_table }
end
