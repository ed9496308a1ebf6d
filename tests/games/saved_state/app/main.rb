# Entity serialization and saved state: text forms, the shared-reference
# table, rebuilding entities, the literal parser (which must never run
# anything), and save_state / load_state through real files.

require "app/table.rb"

# The exception itself, or nil; kept over the shared helper's form.
def raised
  yield
  nil
rescue Exception => e
  e
end

# An open entity with a fixed id, so that its text can be written by hand.
def entity_with_id id
  e = KEX::OpenEntity.new
  e.as_hash[:entity_id] = id
  e
end

def kex
  $kex
end

def file_text path
  kex.ffi_file.read path
end

def eval_failure text
  raised { kex.deserialize_state text }
end

class TableChild
  include KEX::Serialize
  def initialize
    @volume = 3
  end
end

class TableSound
  include KEX::Serialize
  def initialize
    @path = "sounds/a.wav"
    @gain = 0.5
    @looping = false
    @nothing = nil
    @list = [1, 2]
    @pair = { k: 1 }
    @child = TableChild.new
  end
end

def text_forms
  check("an open entity's text is its table's literal", "{:entity_id=>7, :entity_keys_by_ref=>{}, :x=>1, :name=>\"n\", :list=>[1, 2.5, :s, nil, true]}") do
    e = entity_with_id 7
    e.x = 1
    e.name = "n"
    e.list = [1, 2.5, :s, nil, true]
    e.to_s
  end
  check("shared values are listed under entity_keys_by_ref", "{:entity_id=>7, :entity_keys_by_ref=>{:b=>:a, :n2=>:n1}, " \
        ":a=>{:entity_id=>8, :entity_keys_by_ref=>{}}, :b=>{:entity_id=>8, :entity_keys_by_ref=>{}}, :n1=>nil, :n2=>nil, :k=>1, :k2=>1}") do
    e = entity_with_id 7
    child = entity_with_id 8
    e.a = child
    e.b = child
    e.n1 = nil
    e.n2 = nil
    e.k = 1
    e.k2 = 1
    e.to_s
  end
  check("a nested entity's table is refreshed too", "{:entity_id=>1, :entity_keys_by_ref=>{}, :c=>{:entity_id=>2, :entity_keys_by_ref=>{:q=>:p}, :p=>[], :q=>[]}}") do
    outer = entity_with_id 1
    inner = entity_with_id 2
    shared = []
    inner.p = shared
    inner.q = shared
    outer.c = inner
    outer.to_s
  end
  check("a cyclic entity prints as {...} (to_s never raises)", "{:entity_id=>3, :entity_keys_by_ref=>{}, :me=>{...}}") do
    e = entity_with_id 3
    e.me = e
    e.to_s
  end
  check("strict to_hash and to_s", [true, 3, true, true]) do
    s = KEX::Entity.new_entity_strict(:table_strict_text, { hp: 3, tag: nil })
    h = s.to_hash
    [h[:entity_strict], h[:hp], h.has_key?(:tag), s.to_s == KEX::Literal.write(h)]
  end
  check("strict entity_keys_by_ref over instance variables", :a) do
    shared = [1]
    s = KEX::Entity.new_entity_strict(:table_strict_refs, { a: shared, b: shared })
    s.update_entity_keys_by_ref
    refs = s.entity_keys_by_ref
    refs[:b] || (refs[:a] == :b ? :a : refs)
  end
  check("KEX::Serialize of objects that point back at their owner", { volume: 3, owner: { volume: 3, owner: nil } }) do
    child = TableChild.new
    owner = TableChild.new
    child.instance_variable_set(:@owner, owner)
    owner.instance_variable_set(:@owner, child)
    child.serialize
  end
  check("KEX::Serialize", [{ path: "sounds/a.wav", gain: 0.5, list: [1, 2], pair: [[:k, 1]], child: { volume: 3 } }, true]) do
    sound = TableSound.new
    [sound.serialize, sound.inspect == sound.serialize.to_s]
  end
end

def literal_forms
  check("literal forms inspect writes", "[:\"a-b\", :[]=, \"\\\#{x}\", \"\\e\", 1.0e+15, -0.0, :a?, :@iv, :$g, :<=>, :\"\", :\"A?\"]") do
    KEX::Literal.write([:"a-b", :[]=, "\#{x}", "\e", 1.0e15, -0.0, :a?, :@iv, :$g, :<=>, :"", :"A?"])
  end
  check("literal forms read back", [true, true]) do
    values = [:"a-b", :[]=, "\#{x}", "\e", 1.0e15, -0.0, :a?, :@iv, :$g, :<=>, :"", :"A?", :"foo bar", :!, :-@]
    back = KEX::Literal.parse(KEX::Literal.write(values))
    [back == values, 1.0 / back[5] < 0]
  end
  check("operator and setter keys read back", [{ :< => 1, :a= => 2, :== => 3, :[] => 4, :! => 5, :> => 6, :a => 7, :[]= => 8 },
                                               "{:<=>1, :a==>2, :===>3, :[]=>4, :!=>5, :>=>6, :a=>7, :[]==>8}"]) do
    text = "{:<=>1, :a==>2, :===>3, :[]=>4, :!=>5, :>=>6, :a=>7, :[]==>8}"
    value = KEX::Literal.parse(text)
    [value, KEX::Literal.write(value)]
  end
  check("String escapes", ["\"\\\"\\\\\\n\\r\\t\\f\\v\\b\\a\\e\\x01\\x7f\\xff#x\"", true]) do
    s = "\"\\\n\r\t\f\v\b\a\e\x01\x7f\xff#x"
    text = KEX::Literal.write(s)
    [text, KEX::Literal.parse(text) == s]
  end
  check("hand-written spellings", [{ a: [1, 2] }, "\x41\x9", [1], { a: 1 }, 1500.0]) do
    [KEX::Literal.parse(" {\n :a => [ 1 , 2 ] }\t"), KEX::Literal.parse("\"\\x41\\x9\""), KEX::Literal.parse("[1,]"),
     KEX::Literal.parse("{:a=>1,}"), KEX::Literal.parse("1.5e3")]
  end
  # Integers beyond 2**62 are boxed by the VM, whose == then fails between
  # two equal values; <=> still compares them.
  check("the smallest and largest Integers", [0, 0]) do
    [KEX::Literal.parse("-9223372036854775808") <=> -9223372036854775808, KEX::Literal.parse("9223372036854775807") <=> 9223372036854775807]
  end
  check("Floats the VM prints badly still round-trip", ["1.0e+100", true, true, true]) do
    big = KEX::Literal.write(1e100)
    max = KEX::Literal.parse(KEX::Literal.write(Float::MAX))
    nan = KEX::Literal.parse(KEX::Literal.write(0.0 / 0.0))
    inf = KEX::Literal.parse(KEX::Literal.write([1.0 / 0, -1.0 / 0]))
    [big, max.finite? && (max / Float::MAX - 1).abs < 1e-12, nan.nan?, inf == [1.0 / 0, -1.0 / 0]]
  end
  check("values outside the literal forms are refused", Array.new(12, "KEX::Literal::ParseError")) do
    ["{:a=>Object}", "[1, 2].size", "{:a=>1} {}", "1 2", "012", "9223372036854775808", ":", "{:a 1}", "[1, 2",
     "\"open", "\"\\q\"", "#<Object:0x1>"].map { |t| raised { KEX::Literal.parse(t) }.class.name }
  end
  check("a parse error names the line and column, with an excerpt",
        "Foo is not saved data (constants and method calls are never run) at line 2, column 6 (byte 13):\n   :a=>Foo}\n       ^") do
    raised { KEX::Literal.parse("{:x=>1,\n :a=>Foo}") }.message
  end
  # A 2 MB save broken near its end: the messages show where, not the file.
  check("a parse error in a large text stays short", [true, true, true, true, true]) do
    big = "{:list=>[" + Array.new(200_000) { |i| i.to_s }.join(",\n") + ", Foo]}"
    error = raised { KEX::Literal.parse(big) }
    wrapped = eval_failure(big)
    [big.length > 1_000_000, error.message.length < 300,
     error.message.include?("at line 200000, column 9 (byte #{big.length - 5}):\n  199999, Foo]}\n          ^"),
     wrapped.message.length < 800, wrapped.message.end_with?(".\nSerialization data may be corrupt.")]
  end
  check("nesting deeper than the parser reads is refused, never overflowed", [true, true]) do
    max = KEX::Literal::MAX_DEPTH
    e = raised { KEX::Literal.parse("[" * (max + 1) + "]" * (max + 1)) }
    deepest = KEX::Literal.parse("[" * max + "]" * max)
    levels = 0
    levels += 1 while (deepest = deepest[0])
    [e.is_a?(KEX::Literal::ParseError) && e.message.start_with?("the data is nested deeper than #{max} levels"),
     levels == max - 1]
  end
end

# Floats come back as the very value the VM holds (word boxing keeps two
# mantissa bits fewer than a double), from the shortest text that does.
def floats
  values = [0.1, 0.1 + 0.2, 1.0 / 3, 2.0 / 3, 0.1 * 3, 1.1 * 1.1, Math::PI, Math::E, 1e23, 1.23456789e-20, 123.456,
            1e15 + 0.5, 99999999999999.9, -2.5e-300, 4.9e-322, Float::MAX, -Float::MAX, Float::MIN]
  check("Floats read back as the same value", Array.new(values.length, true)) do
    values.map { |v| KEX::Literal.parse(KEX::Literal.write(v)) == v }
  end
  check("Floats that round-trip through short texts keep them",
        ["0.1", "0.3", "1.5", "100.0", "0.0001", "1.0e-05", "123.456", "1.0e+15", "-0.5", "1.0e+100"]) do
    [0.1, 0.1 + 0.2, 1.5, 100.0, 0.0001, 0.00001, 123.456, 1e15, -0.5, 1e100].map { |v| KEX::Literal.write(v) }
  end
  check("a saved Float loads as the same value", [true, true]) do
    state = KEX::OpenEntity.new
    state.x = Math::PI * 1000
    state.list = [1.0 / 3, 2.0 / 3]
    loaded = kex.deserialize_state(kex.serialize_state(state))
    [loaded.x == state.x, loaded.list == state.list]
  end
end

def chain_depth entity
  depth = 0
  depth += 1 while (entity = entity.as_hash[:child])
  depth
end

def deep_data
  # Each level a child entity, a list holding a Hash and a coercion counter.
  check("10,000 nested entities save, load and inspect", [10_000, false, 0, true, true, 10_000, 10_000, true]) do
    root = KEX::OpenEntity.new
    e = root
    10_000.times do |i|
      c = KEX::OpenEntity.new
      e.child = c
      e.list = [{ i: i }]
      e.as_hash[:__thrash_count__] = { x: 1 }
      e = c
    end
    text = kex.serialize_state("saves/deep.txt", root)
    back = kex.deserialize_state("saves/deep.txt")
    inspected = back.inspect
    deepest = back
    deepest = deepest.child while deepest.as_hash[:child]
    counted = 0
    e = root
    while e
      counted += 1 if e.as_hash.has_key?(:__thrash_count__)
      e = e.as_hash[:child]
    end
    [chain_depth(root), text.include?("__thrash_count__"), counted, back.is_a?(KEX::OpenEntity),
     back.child.list[0] == { i: 1 }, chain_depth(back), inspected.split(":child=>").length - 1,
     inspected.start_with?("{:entity_id=>") && deepest.list.nil?]
  end
  check("data deeper than the parser reads is refused on writing", [true, true]) do
    max = KEX::Literal::MAX_DEPTH
    inner = []
    outer = [inner]
    (max - 2).times { inner << (n = []); inner = n }
    fits = KEX::Literal.parse(KEX::Literal.write(outer, true)).is_a?(Array)
    inner << []
    error = raised { kex.serialize_state(outer) }
    [fits, error.message.start_with?("* ERROR:\nThe state can't be saved: the data is nested deeper than #{max} levels (at ...[0][0]")]
  end
end

def refusing_code
  texts = ["{:a=>$kex.ffi_file.write(\"pwned.txt\", \"x\")}",
           "{:a=>($table_side_effect = 1)}",
           "{:a=>\"\#{$table_side_effect = 2}\"}",
           "[\"\#$table_side_effect\"]",
           "{:a=>1}.tap { $table_side_effect = 3 }",
           "[`touch pwned2.txt`]",
           "{:a=>eval(\"$table_side_effect = 4\")}",
           "{:a=>Kernel.exit}",
           "{:a=>File}",
           "nil; $table_side_effect = 5"]
  check("code in saved text is refused and runs nothing", [Array.new(texts.length, true), nil, nil, nil, true]) do
    $table_side_effect = nil
    failures = texts.map { |t| eval_failure(t) }
    shapes = failures.each_with_index.map do |e, i|
      e.is_a?(KEX::Literal::ParseError) && e.message.start_with?("Failed to eval: #{texts[i]}. ") &&
        e.message.end_with?(".\nSerialization data may be corrupt.")
    end
    [shapes, $table_side_effect, file_text("pwned.txt"), file_text("pwned2.txt"), !kex.quit_requested?]
  end
end

def rebuilding
  check("a shared entity loads back as one object", [true, true, 5]) do
    state = KEX::OpenEntity.new
    child = KEX::OpenEntity.new
    child.hp = 5
    state.a = child
    state.b = child
    text = kex.serialize_state(state)
    loaded = kex.deserialize_state(text)
    [text.include?(":entity_keys_by_ref=>{:b=>:a}"), loaded.a.equal?(loaded.b), loaded.b.hp]
  end
  check("two nil attributes survive", [true, true, nil, nil]) do
    state = KEX::OpenEntity.new
    state.n1 = nil
    state.n2 = nil
    loaded = kex.deserialize_state(kex.serialize_state(state))
    table = loaded.as_hash
    [table.has_key?(:n1), table.has_key?(:n2), table[:n1], table[:n2]]
  end
  check("a plain Hash stays a Hash, entity Hashes in it stay plain", [Hash, Hash, { entity_id: 5 }]) do
    value = kex.deserialize_state("{:p=>{:entity_id=>5}}")
    [value.class, value[:p].class, value[:p]]
  end
  check("an Array text rebuilds each element and never sets the tick count", [KEX::OpenEntity, 1, 5, 2, 3]) do
    value = nil
    tick = with_tick_count(3) do
      value = kex.deserialize_state("[{:entity_id=>5, :x=>1}, 2, {:tick_count=>99}]")
      Kernel.tick_count
    end
    [value[0].class, value[0].x, value[0].entity_id, value[1], tick]
  end
  check("a Hash text sets the tick count", 42) do
    with_tick_count(3) do
      kex.deserialize_state("{:entity_id=>5, :tick_count=>42}")
      Kernel.tick_count
    end
  end
  check("the entity id counter moves past loaded ids", [true, true]) do
    high = KEX::Entity.id! + 1000
    loaded = kex.deserialize_state("{:entity_id=>#{high}}")
    [loaded.entity_id == high, KEX::Entity.id! > high]
  end
  check("a strict entity loads into the class of its name", [true, 3, "s", true, true]) do
    s = KEX::Entity.new_entity_strict(:table_ship, { hp: 3, name: "s" })
    loaded = kex.deserialize_state(kex.serialize_state(s))
    [loaded.is_a?(KEX::StrictEntity), loaded.hp, loaded.name, loaded.entity_strict, loaded.class.equal?(s.class)]
  end
  check("a strict entity saved by another process gets a generated class", [4, true, true, true, true]) do
    loaded = kex.deserialize_state("{:entity_id=>9, :entity_strict=>true, :entity_name=>:table_fresh, :hp=>4, :items=>[1], :more=>[1], " \
                                   ":entity_keys_by_ref=>{:more=>:items}}")
    klass = KEX::Entity.strict_entities[:table_fresh]
    [loaded.hp, loaded.class.equal?(klass), klass.superclass.equal?(KEX::StrictEntity), loaded.respond_to?(:hp=),
     loaded.more.equal?(loaded.items)]
  end
  check("nested entities inside entities are rebuilt", [KEX::OpenEntity, KEX::OpenEntity, 1]) do
    loaded = kex.deserialize_state("{:entity_id=>1, :list=>[{:entity_id=>2, :v=>1}], :child=>{:entity_id=>3}}")
    [loaded.list[0].class, loaded.child.class, loaded.list[0].v]
  end
  check("corrupt entity data", [true, true]) do
    e = raised { KEX::OpenEntity.new.load_entity_data!({ entity_keys_by_ref: 5 }) }
    [e.is_a?(RuntimeError),
     e.message.start_with?("* ERROR:\nFailed to load entity data from:\n\n#+begin_src\n{:entity_keys_by_ref=>5}\n#+end_src\n\n" \
                           "The save data looks to be corrupt.\n\n** INNER EXCEPTION:\n")]
  end
  check("a strict entity key that cannot name an attribute is corrupt data", Array.new(5, [RuntimeError, true, true])) do
    ["{:entity_id=>1, :entity_strict=>true, :hp= =>1}", "{:entity_id=>1, :entity_strict=>true, :\"a b\"=>1}",
     "{:entity_id=>1, :entity_strict=>true, 5=>1}", "{:entity_id=>1, :entity_strict=>true, :@x=>1}",
     "{:entity_id=>1, :entity_strict=>true, :entity_name=>:Bad, :+=>1}"].map do |text|
      e = raised { KEX::Literal.load text }
      [e.class, e.message.start_with?("* ERROR:\nFailed to load entity data from:\n"),
       e.message.include?("** INNER EXCEPTION:\n")]
    end
  end
  check("corrupt data inside a text", [true, true]) do
    e = eval_failure("{:entity_id=>1, :entity_keys_by_ref=>5}")
    [e.is_a?(RuntimeError), e.message.include?("Failed to load entity data from:")]
  end
  check("parse_serialization_data everywhere", [true, true, true]) do
    [KEX::OpenEntity.parse_serialization_data({ entity_id: 1 }).is_a?(KEX::OpenEntity),
     KEX::StrictEntity.parse_serialization_data([{ entity_id: 1 }])[0].is_a?(KEX::OpenEntity),
     kex.parse_serialization_data(5) == 5]
  end
  # Loading rebuilds while it parses; it must give what parsing and then
  # rebuilding gives, key order included.
  check("loading in one pass equals parse then rebuild", Array.new(9, true)) do
    texts = ["{:entity_id=>11, :entity_name=>:e, :entity_keys_by_ref=>{:b=>:a}, :a=>[1], :b=>[1], :c=>{:entity_id=>12}}",
             "{:x=>1, :entity_id=>13, :kids=>[{:entity_id=>14, :v=>[{:entity_id=>15}]}]}",
             "[{:entity_id=>16, :list=>[[{:entity_id=>17}]]}, {:plain=>{:entity_id=>18}}, 3]",
             "{:entity_id=>19, :entity_strict=>true, :entity_name=>:table_load_strict, :hp=>2, :kid=>{:entity_id=>20}}",
             "{:entity_id=>21, :entity_id=>nil, :kid=>{:entity_id=>22}}",
             "{:entity_id=>23, :entity_keys_by_ref=>{}, :n1=>nil, :n2=>nil}",
             "{:entity_id=>24, :h=>{:entity_id=>25, :entity_strict=>true, :entity_name=>:table_load_strict, :hp=>3}}",
             "{}",
             "[[], {}, :s]"]
    texts.map do |t|
      one = KEX::Literal.load(t)
      two = KEX::Entity.parse_serialization_data(KEX::Literal.parse(t))
      KEX::Literal.write(one) == KEX::Literal.write(two) && one.class == two.class
    end
  end
  check("a loaded open entity's table starts with entity_id and entity_keys_by_ref", [:entity_id, :entity_keys_by_ref, :entity_name, :x]) do
    kex.deserialize_state("{:entity_id=>30, :entity_name=>:e, :x=>1}").as_hash.keys
  end
  check("the default runtime includes the save and load services", true) { KEX::Runtime.include?(KEX::Runtime::SaveStateLoadState) }
end

def saving
  check("load_state without a save file keeps the state", [nil, true, nil]) do
    before = kex.args.state
    [kex.load_state, kex.args.state.equal?(before), file_text("game_state.txt")]
  end
  check("deserialize_state of missing files", [nil, nil, true]) do
    missing = eval_failure("missing_state")
    [kex.deserialize_state("missing.txt"), kex.deserialize_state("missing.dat "),
     missing.message.start_with?("Failed to eval: missing_state. ")]
  end
  check("a cycle is refused and nothing is written", [true, nil]) do
    e = entity_with_id 3
    e.me = e
    error = raised { kex.serialize_state("cycle.txt", e) }
    [error.message == "* ERROR:\nThe state can't be saved to cycle.txt: the data refers back to itself (at [:me]); a cycle cannot be saved.\nNothing was written.\n",
     file_text("cycle.txt")]
  end
  check("an object without a literal form is refused", [true, nil]) do
    e = entity_with_id 3
    e.thing = Object.new
    error = raised { kex.serialize_state("object.txt", e) }
    [error.message.start_with?("* ERROR:\nThe state can't be saved to object.txt: Object has no literal form (at [:thing])"),
     file_text("object.txt")]
  end
  check("coercion counters are never saved", [false, false]) do
    e = KEX::OpenEntity.new
    e.missing_one
    e.list = [KEX::OpenEntity.new]
    e.list[0].as_hash[:__thrash_count__] = { x: 1 }
    text = kex.serialize_state(e)
    [e.as_hash.has_key?(:__thrash_count__), text.include?("__thrash_count__")]
  end
  check("serialize_state writes the file and logs", [true, true, 1]) do
    e = KEX::OpenEntity.new
    e.x = 1
    text = nil
    logs = logged_texts { text = kex.serialize_state("saves/one.txt", e) }
    [file_text("saves/one.txt") == text, text.start_with?("{:entity_id=>"),
     logs.count { |t| t.end_with?("State with length of #{text.length} saved to file saves/one.txt.") }]
  end
  check("a very large state is still written, with a warning", [true, true, true]) do
    $serialize_state_serialization_too_large = false
    e = KEX::OpenEntity.new
    e.blob = "b" * 25_000
    logs = logged_texts { kex.serialize_state("saves/large.txt", e) }
    flag = $serialize_state_serialization_too_large
    $serialize_state_serialization_too_large = false
    [flag, file_text("saves/large.txt").length > 25_000, logs.any? { |t| t.start_with?("* WARNING:") }]
  end
  check("load_state of a file that holds no Hash or open entity keeps the state",
        Array.new(6, [RuntimeError, true, true, true, 1])) do
    previous = kex.args.state
    previous.table_marker = 1
    texts = ["[1, 2, 3]", "42", "\"text\"", ":sym", "[" * 100_000 + "]" * 100_000,
             "{:entity_id=>1, :entity_strict=>true, :entity_name=>:TableSaved, :hp=>3}"]
    results = texts.map do |text|
      kex.write_file "game_state.txt", text
      e = raised { kex.load_state }
      [e.class, e.message.to_s.include?("at its top level, not a Hash or an open entity, so it cannot be the " \
                                        "game's state"),
       kex.args.state.equal?(previous), $state.equal?(previous), kex.args.state.table_marker]
    end
    kex.args.state = previous
    results
  end
  check("args.state takes a Hash or an open entity, and refuses anything else", Array.new(7, true)) do
    previous = kex.args.state
    strict = KEX::Entity.new_entity_strict :table_strict_state, { hp: 1 }
    refused = [[1, 2], 5, "text", nil, strict].map do |value|
      e = raised { kex.args.state = value }
      e.message.include?("can only be a Hash or an open entity") && kex.args.state.equal?(previous)
    end
    hash = {}
    kex.args.state = hash
    took_hash = kex.args.state.equal?(hash)
    kex.args.state = previous
    refused + [took_hash, kex.args.state.equal?(previous)]
  end
  check("save_state and load_state of a deep state", 10_000) do
    previous = kex.args.state
    state = KEX::OpenEntity.new
    e = state
    10_000.times { e = (e.child = KEX::OpenEntity.new) }
    kex.args.state = state
    kex.save_state
    kex.args.state = previous
    loaded = kex.load_state
    kex.args.state = previous
    $state = previous
    chain_depth(loaded)
  end
  check("save_state and load_state", [true, true, true, [1, 2], "hero", true, true, 77]) do
    previous = kex.args.state
    previous_global = $state
    state = KEX::OpenEntity.new
    state.player.name = "hero"
    state.score = [1, 2]
    state.tick_count = 77
    kex.args.state = state
    $state = state
    text = with_tick_count(5) { kex.save_state }
    on_disk = file_text("game_state.txt")
    kex.args.state = previous
    $state = previous
    loaded = nil
    tick = with_tick_count(5) do
      loaded = kex.load_state
      Kernel.tick_count
    end
    result = [on_disk == text, kex.args.state.equal?(loaded), !loaded.equal?(state), loaded.score, loaded.player.name,
              loaded.player.is_a?(KEX::OpenEntity), $state.equal?(loaded), tick]
    kex.args.state = previous
    $state = previous_global
    result
  end
end

def tick args
  run_table_once do
    text_forms
    literal_forms
    floats
    deep_data
    refusing_code
    rebuilding
    saving
  end
end
