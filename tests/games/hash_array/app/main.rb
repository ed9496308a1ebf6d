# Hash and Array extensions and Enumerable#sum: primitive kinds, attribute
# chains, per-Hash accessors, merge and rect helpers, the pretty printer,
# index-loop map and reject, the checked +, pairs and sampling.

require "app/table.rb"

def raised_class
  yield
  "no error"
rescue Exception => e
  e.class.name
end

# A colour source that is not a plain Array answers through its readers.
class TableColor
  def r; :own_r; end
  def g; :own_g; end
end

class TableRect
  def initialize hit; @hit = hit; end
  def intersect_rect? other, tolerance
    @hit && other == :target && tolerance == 0.1
  end
end

def hash_table
  # Primitive kinds.
  check("primitive_marker", [:label, nil, nil, :sprite, :solid, :line, :border]) do
    [{ text: "a", path: "p" }, { primitive_marker: nil, path: "p" }, {}, { path: "p" }, { x2: 1, x3: 1 },
     { x2: 1 }, { primitive_marker: :border, text: "t" }].map { |h| h.primitive_marker }
  end
  check("to_sprite copies, sprite! marks in place", [false, :sprite, true, :sprite, :sprite, 1]) do
    h = { x: 1 }
    copy = h.to_sprite
    unmarked = h.has_key?(:primitive_marker)
    marked = h.sprite!(w: 1)
    [unmarked, copy[:primitive_marker], marked.equal?(h), h[:primitive_marker],
     { text: "a" }.to_label(primitive_marker: :sprite).primitive_marker, h[:w]]
  end
  check("to_ and bang forms of every kind", [[:label, :solid, :border, :line, :sprite], [:label, :solid, :border, :line, :sprite]]) do
    [[{}.to_label, {}.to_solid, {}.to_border, {}.to_line, {}.to_sprite].map { |h| h[:primitive_marker] },
     [{}.label!, {}.solid!, {}.border!, {}.line!, {}.sprite!].map { |h| h[:primitive_marker] }]
  end

  # Reader chains.
  check("x chain", [nil, 5, 7, 3, 4, nil, 2]) do
    [{ x: nil, x1: 5 }.x, { x1: 5 }.x, { rect: { x: 7 } }.x, { point: { x: 3 } }.x,
     { rect: nil, point: { x: 4 } }.x, {}.x, { x: 2, x1: 5, rect: { x: 7 } }.x]
  end
  check("y chain", [nil, 6, 8, 1]) do
    [{ y: nil, y1: 6 }.y, { y1: 6 }.y, { rect: { y: 8 } }.y, { point: { y: 1 } }.y]
  end
  check("x1 and y1", [1, 2, nil, 3]) { [{ x1: 1, x: 2 }.x1, { x: 2 }.x1, {}.x1, { y: 3 }.y1] }
  check("w and h chains", [0, 3, nil, nil, 4, 9]) do
    [{ w: 0 }.w, { w: nil, rect: { w: 3 } }.w, {}.w, { w: false, rect: nil }.w, { h: nil, rect: { h: 4 } }.h,
     { h: 9, rect: { h: 4 } }.h]
  end
  check("colour channels", [2, 4, nil, 9, 1, :own_g, 3]) do
    [{ rgb: [1, 2, 3] }.g, { rgba: [1, 2, 3, 4] }.a, {}.r, { r: 9, rgb: [1, 2, 3] }.r, { rgba: [1, 2, 3, 4] }.r,
     { rgb: TableColor.new }.g, { rgb: [1, 2, 3], rgba: [7, 7, 7, 7] }.b]
  end
  check("a settled primitive Array answers through its readers", :own) do
    source = [1, 2, 3]
    source.extend KEX::Primitive::Determined
    def source.g; :own; end
    { rgb: source }.g
  end
  check("x1= and y1= write x and y", [1, 9, 9, 4]) do
    h = { x1: 1 }
    h.x1 = 9
    h.y1 = 4
    [h.x1, h.x, h[:x], h[:y]]
  end
  check("rect, edges and plain readers", [5, true, 3, 7, 4, 3, 0, "p", 3, 2]) do
    h = {}
    [{ rect: 5 }.rect, h.rect.equal?(h), { x: 1, w: 2 }.right, { right: 7, x: 1, w: 2 }.right, { y: 4 }.bottom,
     { y: 1, h: 2 }.top, { left: 0, x: 5 }.left, { path: "p" }.path, { dx: 3 }.dx, { blendmode_enum: 2 }.blendmode_enum]
  end
  check("writers store and return the value", [5, { w: 5, angle: 30, path: "q" }]) do
    h = {}
    r = (h.w = 5)
    h.angle = 30
    h.path = "q"
    [r, h]
  end

  # method_missing: a key accessor on that one Hash.
  check("a missing reader reads nil and is defined on that Hash only", [nil, true, false, false, false]) do
    h = {}
    other = {}
    [h.health, h.singleton_methods.include?(:health), other.singleton_methods.include?(:health),
     other.respond_to?(:health), Hash.method_defined?(:health)]
  end
  check("writer then reader, trailing underscore", [5, 5, 5, true]) do
    h = {}
    r = (h.health = 5)
    [r, h.health, h.health_, h.singleton_methods.include?(:health=)]
  end
  check("a second read uses the defined method", [1, 2]) do
    h = { score: 1 }
    first = h.score
    h[:score] = 2
    [first, h.score]
  end
  check("one argument without = reads and drops the argument", [3, true]) do
    h = { mana: 3 }
    [h.mana(:ignored), h.singleton_methods.include?(:mana)]
  end
  check("send of missing names (with and without arguments)", [7, 7, 8]) do
    h = {}
    h.send(:gold=, 7)
    h.send("silver=", 8)
    [h.gold, h.send(:gold), h[:silver]]
  end
  check("names the Hash refuses", ["NoMethodError", "NoMethodError", "NoMethodError", false]) do
    h = {}
    [raised_class { h.alive? }, raised_class { h.pair(1, 2) }, raised_class { h.__send__(:nope=) },
     h.singleton_methods.include?(:alive?)]
  end
  check("arithmetic on a Hash raises", ["raised NoMethodError: Undefined method `+' for {:a=>1}:Hash",
                                        "NoMethodError", "NoMethodError", "NoMethodError", false]) do
    h = { a: 1 }
    plus = begin; h + 1; rescue NoMethodError => e; "raised NoMethodError: #{e.message}"; end
    [plus, raised_class { h - 1 }, raised_class { h * 2 }, raised_class { h / 2 }, h.singleton_methods.include?(:+)]
  end

  # Pretty printer.
  check("pretty_format", "{\n  :a => 1,\n    :b => \"x\"\n}") { Hash.pretty_format({ a: 1, b: "x" }) }
  check("pretty_format of nested Hashes and other keys",
        ["{\n  :a => {\n          :b => 1\n        }\n}", "{\n  \"k\" => nil,\n    1 => :s\n}", "{\n--:a => 1\n}"]) do
    [{ a: { b: 1 } }.pretty_format, Hash.pretty_format({ "k" => nil, 1 => :s }), { a: 1 }.pretty_format("-")]
  end

  # Merging.
  check("<< and >>", [true, { a: 1, b: 2 }, true, { b: 2, a: 1 }]) do
    a = { a: 1 }
    r1 = a << { b: 2 }
    c = { a: 1 }
    d = { b: 2 }
    r2 = c >> d
    [r1.equal?(a), a, r2.equal?(d), d]
  end
  check("into", [{ a: 1, c: 3 }, { a: 2, c: 3 }, [{ a: 1 }]]) do
    other = { a: 2, c: 3 }
    [{ a: 1 }.into(other), other, { a: 1 }.into([])]
  end
  check("merge takes an entity's table", [{ a: 1, b: 2 }, 2]) do
    e = KEX::OpenEntity.new
    e.b = 2
    merged = { a: 1 }.merge(e)
    h = { a: 1 }
    h.merge!(e)
    [merged.reject { |k, _| k == :entity_id || k == :entity_keys_by_ref }, h[:b]]
  end
  check("merge keeps the block", { a: 3 }) { { a: 1 }.merge({ a: 2 }) { |_, x, y| x + y } }
  check("copy is deep for Hashes", [false, 1, false, false, { a: { b: { c: 1 } }, l: [[1]] }]) do
    h = { a: { b: { c: 1 } }, l: [[1]] }
    c = h.copy
    [c[:a][:b].equal?(h[:a][:b]), c[:a][:b][:c], c[:l].equal?(h[:l]), c[:l][0].equal?(h[:l][0]), c]
  end
  check("shift_rect and anchor_rect", [{ x: 4, y: 6 }, { x: 1, y: 1 }, { x: 2, y: 3 }, { x: 1, y: 5 }, { x: 1, y: 2 },
                                       { x: 8.0, y: 8, w: 4, h: 2 }]) do
    h = { x: 1, y: 2 }
    [h.shift_rect(3, 4), {}.shift_rect(1, 1), h.rect_shift_right(1).merge(y: 3), h.rect_shift_up(3), h,
     { x: 10, y: 10, w: 4, h: 2 }.anchor_rect(0.5, 1)]
  end
  check("associate", [{ a: 1, b: 2 }, 2, { a: 1 }]) do
    [{ a: 1 }.associate(b: 2), { a: 1 }.associate { |h| h.length + 1 }, { a: 1 }.associate(nil)]
  end
  check("new_entity and new_entity_strict", [true, :enemy, 3, 1, true, 4]) do
    e = { hp: 3 }.new_entity(:enemy) { |x| x.speed = 1 }
    s = { hp: 4 }.new_entity_strict(:table_hash_strict)
    [e.is_a?(KEX::OpenEntity), e.entity_name, e.hp, e.speed, s.is_a?(KEX::StrictEntity), s.hp]
  end
  check("serialize, to_hash, as_hash", [true, true, true]) do
    h = { a: 1 }
    [h.serialize.equal?(h), h.to_hash.equal?(h), h.as_hash.equal?(h)]
  end

  # Deprecated names.
  check("solid marks and warns once", [true, :solid, 1, 0, 5, false]) do
    h = { x: 1 }
    r = nil
    first = logged_texts { r = h.solid }
    second = logged_texts { { y: 1 }.solid }
    keyed = { solid: 5 }
    [r.equal?(h), h[:primitive_marker],
     first.count { |t| t.start_with?("* WARNING: ~Hash#solid~ is deprecated becuase it's poorly named. Use ~Hash#solid!~ instead.\n") &&
                       t.include?("** Option 2: ~:to_solid &OPTIONAL additional_keys_to_merge~\n") && t.include?("\n*** ") },
     second.length, keyed.solid, keyed.has_key?(:primitive_marker)]
  end
  check("sprite warns even when the key is present", [1, :s, false]) do
    keyed = { sprite: :s }
    texts = logged_texts { keyed.sprite }
    [texts.count { |t| t.start_with?("* WARNING: ~Hash#sprite~ is deprecated") }, keyed.sprite, keyed.has_key?(:primitive_marker)]
  end
end

def array_table
  check("product with a block is flattened", [1, 1, 1, 2, 2, 1, 2, 2]) { [1, 2].product { |a, b| [a, b] } }
  check("product without a block", [[1, 1], [1, 2], [2, 1], [2, 2]]) { [1, 2].product }
  check("product with another Array and the last elements", [[[1, 3], [2, 3]], [26, 26, 26, 26]]) do
    [[1, 2].product([3]), [1, 2].product([5, 6]) { |_, _, last_a, last_b| last_a * 10 + last_b }]
  end
  check("map_2d", [[0, 0, 1], [0, 1, 2], [1, 0, 3]]) { [[1, 2], [3]].map_2d { |r, c, v| [r, c, v] } }
  check("+ with nil raises and leaves the receiver", [
    "raised RuntimeError: * ERROR:\nNilClass doesn't look like an Array.\n\n\n\n" \
    "Attempted to invoke :+ against something that doesn't look like an Array (it's a(n) NilClass). " \
    "Did you mean to use << instead of :+? The :<< function adds a single item, while the :+ function adds " \
    "multiple items and expects an Array.\n\n", [1]]) do
    a = [1]
    message = begin; a + nil; rescue RuntimeError => e; "raised RuntimeError: #{e.message}"; end
    [message, a]
  end
  check("+ with a number names it", true) do
    begin; [1] + 5; false; rescue RuntimeError => e; e.message.start_with?("* ERROR:\nInteger doesn't look like an Array.\n\n5\n\n"); end
  end
  check("+ with collections", [[1, 2], [1, [:a, 2]], [1, 2, 3]]) { [[1] + [2], [1] + { a: 2 }, [1] + (2..3)] }
  check("sample of an empty Array draws nothing", [nil, true]) do
    srand 42
    r = [].sample
    after = rand(1_000_000)
    [r, after == Random.new(42).rand(1_000_000)]
  end
  check("sample draws once from the default generator", [true, true]) do
    reference = Random.new(42)
    expected = [10, 20, 30][reference.rand(3)]
    srand 42
    picked = [10, 20, 30].sample
    [picked == expected, rand(1000) == reference.rand(1000)]
  end
  check("rest, second, third", [nil, [], [2, 3], 2, 3, nil]) { [[].rest, [1].rest, [1, 2, 3].rest, [1, 2, 3].second, [1, 2, 3].third, [1].second] }
  check("map visits the length read at the start", [[1, 2, 3], [1, 2, nil], [2, nil]]) do
    grow = [1, 2, 3]
    shrink = [1, 2, 3]
    shrink2 = [1, 2, 3]
    [grow.map { |x| grow << 9 if x == 1; x }, shrink.map { |x| shrink.pop if x == 1; x },
     shrink2.reject { |x| shrink2.pop if x == 1; x == 1 }]
  end
  check("map and reject without a block are enumerators", [[0, 2], [2], true]) do
    [[1, 2].map.with_index { |x, i| x * i }, [1, 2].reject.each { |x| x == 1 }, [1].map.is_a?(Enumerator)]
  end
  check("__original_reject__", [[2], true]) { [[1, 2].__original_reject__ { |x| x == 1 }, [1].__original_reject__.is_a?(Enumerator)] }
  check("map_with_index", [[[:a, 0], [:b, 1]], [[:a, 1], [:b, 2]]]) do
    [[:a, :b].map_with_index { |x, i| [x, i] }, [:a, :b].map_with_index(1).to_a]
  end
  check("break in a block still works", 9) { [1, 2, 3].map { |x| break 9 if x == 2; x } }
  check("reject_nil, reject_false", [[1, false], [1], [1], [1, false]]) do
    [[1, nil, false].reject_nil, [1, nil, false].reject_false, [1, nil, false].reject_falsey, Array.reject_nil([nil, 1, false])]
  end
  check("pairs", [[[1, 2], [3]], { a: 1, b: 2 }]) { [[1, 2, 3].to_a_pairs, [[:a, 1], [:b, 2]].pairs_to_hash] }
  check("include_any?", [true, false, true]) { [[1, 2].include_any?(3, 2), [1, 2].include_any?(5), [1, 2].include_any?([9, 1])] }
  check("copy is one level deep for Arrays", [false, true, false]) do
    a = [[[1]], { k: { n: 1 } }]
    c = a.copy
    [c[0].equal?(a[0]), c[0][0].equal?(a[0][0]), c[1].equal?(a[1])]
  end
  check("any_intersect_rect?", [true, false, false]) do
    [[TableRect.new(false), TableRect.new(true)].any_intersect_rect?(:target), [TableRect.new(false)].any_intersect_rect?(:target),
     [].any_intersect_rect?(:target)]
  end
  check("serialize", true) { a = [1]; a.serialize.equal?(a) }
  check("removed and unsupported methods", [true, true, true]) do
    removed = begin; [].any_intersects_rect?(1); rescue RuntimeError => e; e.message; end
    solid = begin; [1].solid!; rescue RuntimeError => e; e.message; end
    triangle = begin; [1].triangle!; rescue RuntimeError => e; e.message; end
    [removed.start_with?("* ERROR:\n~Array#any_intersects_rect?~ (with an \"s\") has been removed.\nUse ~Array#any_intersect_rect?~ instead (remove the \"s\").\n\n* NOTE:\n"),
     solid.start_with?("\n* INFO: ~Array#solid!~ isn't supported.\n~Array~ does not support the new ~solid!~ function. You'll need to convert this array to a ~Hash~ first.\nHere's an example of how you'd perform this conversion:\n\n#+begin_src ruby\n") &&
       solid.include?("{ x: 10, y: 10, w: 100, h: 50 }.solid!") && solid.end_with?("#+end_src\n"),
     triangle.include?("x1: 10, y1: 10, x2: 20, y2: 20, x3: 30, y3: 10")]
  end

  # Enumerable#sum.
  check("sum of Arrays", [6, 30, 0, 4.5]) { [[1, 2, 3].sum, [1, 2].sum { |x| x * 10 }, [].sum, [1.5, 3].sum] }
  check("sum of a Range", [6, 0, 12]) { [(1..3).sum, (1...1).sum, (1..3).sum { |x| x * 2 }] }
  check("sum of a Hash walks its pairs", [3, { a: 1, b: 2 }, "TypeError"]) do
    h = { a: 1, b: 2 }
    [h.sum { |_, v| v }, h, raised_class { h.sum }]
  end
  check("sum never probes a Hash by position", [1, [:a]]) do
    h = Hash.new { |hash, key| hash[key] = 100 }
    h[:a] = 1
    [h.sum { |_, v| v }, h.keys]
  end
end

def tick args
  run_table_once do
    hash_table
    array_table
  end
end
