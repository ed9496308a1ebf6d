# Iteration and functional helpers: the native Fn walks inside the engine,
# KEX::Fn arithmetic, comparison and Array helpers, and the two pretty
# printers.

require "app/table.rb"

class TableHash < Hash
end

# An open entity holding only the given attributes.
def bare_entity pairs
  e = KEX::OpenEntity.new
  e.clear!
  pairs.each { |k, v| e.as_hash[k] = v }
  e
end

NAN = 0.0 / 0.0
INF = 1.0 / 0.0

# A return in a block given to a walk leaves the method the block is in.
def return_from_a_each; [1, 2, 3].a_each { |x| return [:a_each, x] if x == 2 }; :fell_through; end
def return_from_a_map; [1, 2, 3].a_map { |x| return [:a_map, x] if x == 2; x }; end
def return_from_fn_each; Fn.each([1, 2, 3]) { |x| return [:each, x] if x == 2 }; :fell_through; end
def return_from_fn_each_with_index; Fn.each_with_index([:a, :b]) { |x, i| return [x, i] if i == 1 }; :fell_through; end
def return_from_fn_map; Fn.map([1, 2, 3]) { |x| return [:map, x] if x == 2; x }; end
def return_from_inner_block; [1, 2].a_map { |x| [x].each { |y| return [:inner, y] } }; end
def return_walks_seen; $seen = []; [1, 2, 3].a_each { |x| $seen << x; return $seen if x == 2 }; :fell_through; end
def return_from_ensure; [1].a_each { |x| begin; return :returned; ensure; $ensured = true; end }; :fell_through; end

# Walks whose blocks hold a return that never runs are walked from Ruby;
# each gives what the native walk gives for the same block without it.
def ruby_walks
  { map: Fn.map([1, 2, 3]) { |x| return :never if $never; x + 1 },
    a_map: [1, 2, 3].a_map { |x| return :never if $never; x * x },
    each: (s = []; r = Fn.each([1, 2, 3]) { |x| return :never if $never; s << x * 10 }; [r, s]),
    each_with_index: (s = []; Fn.each_with_index([:a, :b]) { |x, i| return :never if $never; s << [x, i] }; s),
    a_each: (s = []; r = [1, 2].a_each { |x| return :never if $never; s << x }; [r, s]),
    one_argument: Fn.map([1]) { |a, b| return :never if $never; [a, b] },
    two_arguments: (s = []; Fn.each_with_index([7]) { |a, b, c| return :never if $never; s << [a, b, c] }; s),
    emptied: (a = [1, 2, 3]; Fn.map(a) { |x| return :never if $never; a.clear; x }),
    popped: (a = [1, 2, 3, 4]; s = []; Fn.each(a) { |x| return :never if $never; s << x; a.pop }; s),
    appended: (a = [1, 2]; s = []; a.a_each { |x| return :never if $never; s << x; a << x }; [s, a]),
    read_afresh: (a = [1, 2, 3]; Fn.map(a) { |x| return :never if $never; a[2] = 30 if x == 1; x }),
    shifted: (a = [1, 2, 3]; a.a_map { |x| return :never if $never; a.shift; x }),
    nil_elements: [nil, false, 3].a_map { |x| return :never if $never; x },
    nil_array: [Fn.each(nil) { return :never if $never }, Fn.map(nil) { return :never if $never }],
    breaks: [1, 2, 3].a_map { |x| return :never if $never; break :broke if x == 2; x },
    raises: (begin; [1, 2].a_each { |x| return :never if $never; raise ArgumentError, "boom #{x}" }; rescue => e; e.message; end),
    not_an_array: (begin; Fn.each(5) { return :never if $never }; rescue TypeError => e; e.message; end) }
end

def run_table
  f = KEX::Fn

  # The native walks as the engine defines them.
  check("Fn.each_send over nil", nil) { Fn.each_send(nil, self, :never_called) }
  check("Fn.map", [2, 3, 4]) { Fn.map([1, 2, 3]) { |x| x + 1 } }
  check("Fn.map ends early when the block empties the Array", [1]) { a = [1, 2, 3]; Fn.map(a) { |x| a.clear; x } }
  check("Fn.each_send to an entity's new writer", [true, 7]) do
    e = KEX::OpenEntity.new
    r = Fn.each_send([7], e, :fn_walk_target=)
    [r.nil?, e.fn_walk_target]
  end
  check("Array#value", [30, nil]) { [[10, 20, 30].value(-1), [10, 20, 30].value(3)] }
  check("a_map and a_each", [[2, 4], nil]) { [[1, 2].a_map { |x| x * 2 }, [1].a_each { |x| x }] }
  check("a return in the block leaves the enclosing method",
        [[:a_each, 2], [:a_map, 2], [:each, 2], [:b, 1], [:map, 2], [:inner, 1], [1, 2], [:returned, true]]) do
    [return_from_a_each, return_from_a_map, return_from_fn_each, return_from_fn_each_with_index, return_from_fn_map,
     return_from_inner_block, return_walks_seen, [return_from_ensure, $ensured]]
  end
  check("walks of blocks that hold a return follow the native rules",
        { map: [2, 3, 4], a_map: [1, 4, 9], each: [nil, [10, 20, 30]], each_with_index: [[:a, 0], [:b, 1]],
          a_each: [nil, [1, 2]], one_argument: [[1, nil]], two_arguments: [[7, 0, nil]], emptied: [1],
          popped: [1, 2], appended: [[1, 2], [1, 2, 1, 2]], read_afresh: [1, 2, 30], shifted: [1, 3],
          nil_elements: [nil, false, 3], nil_array: [nil, []], breaks: :broke, raises: "boom 1",
          not_an_array: "expected an Array or nil to walk, got Integer" }) { ruby_walks }

  # Arithmetic.
  check("add", [3, 6, 0, 6, 2]) { [f.add(1, nil, 2), f.add([1, 2], 3), f.add, f.add(1, [2, [3, nil]]), f.add(false, 2)] }
  check("add with infinity or NaN", [nil, nil]) { [f.add(1, NAN), f.add(INF, 1)] }
  check("sub", [-5, nil, 5, -4]) { [f.sub(5), f.sub, f.sub(10, 3, 2), f.sub(nil, 4)] }
  check("mul", [1, 24, nil]) { [f.mul, f.mul(2, 3, nil, 4), f.mul(2, NAN)] }
  check("div", [1, nil, 0, 0.25, 2, 3, nil, nil, 3.5]) do
    [f.div, f.div(0), f.div(4), f.div(4.0), f.div(20, 2, 5), f.div(7, 2), f.div(1, 0), f.div(10, 0, 2), f.div(7.0, 2)]
  end
  check("idiv", [3, -3, 0, nil, 1]) { [f.idiv(7, 2), f.idiv(-7, 2), f.idiv(2), f.idiv(0), f.idiv] }
  check("arithmetic on a non-number raises", "TypeError") { begin; f.add(1, "x"); rescue TypeError; "TypeError"; end }

  # Comparison chains.
  check("lt", [1, nil, 5, 2, nil]) { [f.lt(3, 2, 1), f.lt(1, 2), f.lt(5), f.lt(3, nil, 2), f.lt] }
  check("lte, gt, gte", [1, nil, 3, nil, 2, nil]) do
    [f.lte(3, 3, 1), f.lte(1, 2), f.gt(1, 2, 3), f.gt(2, 1), f.gte(1, 1, 2), f.gte(2, 1)]
  end
  check("comparison with NaN", nil) { f.lt(3, NAN) }
  check("eq?", [true, false, true, false, true, true]) do
    [f.eq?(1, 1, 1), f.eq?(1, 2), f.eq?(nil, 5), f.eq?(1, nil, 5), f.eq?(false, 3), f.eq?]
  end
  check("eq_any?", [true, false, false]) { [f.eq_any?(2, 1, 2), f.eq_any?(3, 1, 2), f.eq_any?(1)] }
  check("aliases", [3, -5, 6, 4, 1, 3, true]) do
    [f.+(1, 2), f.send(:-, 5), f.send(:*, 2, 3), f.send(:/, 8, 2), f.send(:<, 3, 1), f.send(:>, 1, 3), f.send(:==, 1, 1, 1)]
  end

  # Logic.
  check("and", [true, 2, nil, nil]) { [f.and, f.and(1, 2), f.and(1, nil, 2), f.and(false)] }
  check("or", [nil, 3]) { [f.or(nil, false), f.or(nil, 3, 4)] }

  # Array helpers.
  check("acopy", [[], [1, 2], false]) { a = [1, 2]; c = f.acopy(a); [f.acopy(nil), c, c.equal?(a)] }
  check("aget", [nil, nil, 6]) { [f.aget(nil, 0), f.aget([1], nil), f.aget([5, 6], -1)] }
  check("alength", [nil, 2]) { [f.alength(nil), f.alength([1, 2])] }
  check("amap", [[2, 4], nil, nil]) { double = ->(x) { x * 2 }; [f.amap([1, 2], double), f.amap(nil, double), f.amap([1], nil)] }
  check("apply", [3, nil, nil]) { plus = ->(a, b) { a + b }; [f.apply([1, 2], plus), f.apply(nil, plus), f.apply([1], nil)] }
  check("areduce gives element then accumulator", [123, 10]) do
    digits = ->(element, acc) { acc * 10 + element }
    [f.areduce([1, 2, 3], 0, digits), f.areduce([], 10, digits)]
  end
  check("array_hash", { a: 1, b: 2 }) { f.array_hash(:a, 1, :b, 2) }
  check("gsub", ["a+b", "a+b", "a+b+c", "xyc", "cc", "a-b"]) do
    [f.gsub("a-b", "-", "+"), f.gsub("a-b", ["-", "+"]), f.gsub("a-b-c", "-", "+", "a"), f.gsub("abc", "a", "x", "b", "y"),
     f.gsub("aa", "a", "b", "b", "c"), f.gsub("a-b")]
  end

  # Compact layout.
  check("pretty_format of a nested Hash", "\n{:a 1\n :b {:c 2}}") { f.pretty_format({ a: 1, b: { c: 2 } }) }
  check("pretty_format of Strings and Symbols", "\n{:name \"Bob\"\n :kind :cat}") { f.pretty_format({ name: "Bob", kind: :cat }) }
  check("pretty_format of an Array", "\n[1\n {:a 1\n  :b 2}\n 3]") { f.pretty_format([1, { a: 1, b: 2 }, 3]) }
  check("pretty_format of an Array value", "\n{:list [1\n        2]}") { f.pretty_format({ list: [1, 2] }) }
  check("pretty_format of other keys", "\n{k 1\n 2 :v}") { f.pretty_format({ "k" => 1, 2 => :v }) }
  check("pretty_format of a plain value", ["\n5", "\n{}", "\n[]"]) { [f.pretty_format(5), f.pretty_format({}), f.pretty_format([])] }
  check("pretty_format of an open entity", "\n{:a 1\n :b \"x\"\n :c {:d [1\n         2]}}") do
    f.pretty_format(bare_entity(a: 1, b: "x", c: { d: [1, 2] }))
  end
  check("pretty_format of cyclic structures", ["\n{:a 1\n :self {...}}", "\n[1\n [1, [...]]]", "\n[{:a [...]}]", true]) do
    h = { a: 1 }
    h[:self] = h
    a = [1]
    a << a
    parent = KEX::OpenEntity.new
    parent.child.parent = parent
    inner = { a: nil }
    outer = [inner]
    inner[:a] = outer
    [f.pretty_format(h), f.pretty_format(a), f.pretty_format(outer), f.pretty_format(parent).is_a?(String)]
  end
  check("pretty_print", [nil, ["\n{:a 1}"]]) { r = :unset; texts = logged_texts { r = f.pretty_print({ a: 1 }) }; [r, texts] }

  # Outline layout.
  check("pretty_format_verbose of a nested entity",
        "* Entity (self)\n" \
        "  :PROPERTIES:\n" \
        "  :path: self\n" \
        "  :length: 2\n" \
        "  :END:\n" \
        "** score\n" \
        "   :PROPERTIES:\n" \
        "   :path: self.score\n" \
        "   :key: score\n" \
        "   :value: 5\n" \
        "   :END:\n" \
        "** player\n" \
        "   :PROPERTIES:\n" \
        "   :path: self.player\n" \
        "   :key: player\n" \
        "   :value: entity\n" \
        "   :END:\n" \
        "*** Entity (self.player)\n" \
        "    :PROPERTIES:\n" \
        "    :path: self.player\n" \
        "    :length: 1\n" \
        "    :END:\n" \
        "**** x\n" \
        "     :PROPERTIES:\n" \
        "     :path: self.player.x\n" \
        "     :key: x\n" \
        "     :value: 1\n" \
        "     :END:\n") do
    f.pretty_format_verbose(bare_entity(score: 5, player: bare_entity(x: 1)))
  end
  check("pretty_format_verbose of Hashes and Arrays",
        "* Hash (self)\n" \
        "  :PROPERTIES:\n" \
        "  :path: self\n" \
        "  :length: 1\n" \
        "  :END:\n" \
        "** a\n" \
        "   :PROPERTIES:\n" \
        "   :path: self[:a]\n" \
        "   :key: a\n" \
        "   :value: array\n" \
        "   :END:\n" \
        "*** Array (self[:a])\n" \
        "    :PROPERTIES:\n" \
        "    :path: self[:a]\n" \
        "    :length: 2\n" \
        "    :END:\n" \
        "**** [0]\n" \
        "     :PROPERTIES:\n" \
        "     :path: self[:a][0]\n" \
        "     :value: 7\n" \
        "     :END:\n" \
        "**** [1]\n" \
        "     :PROPERTIES:\n" \
        "     :path: self[:a][1]\n" \
        "     :value: hash\n" \
        "     :END:\n" \
        "***** Hash (self[:a][1])\n" \
        "      :PROPERTIES:\n" \
        "      :path: self[:a][1]\n" \
        "      :length: 1\n" \
        "      :END:\n" \
        "****** b\n" \
        "       :PROPERTIES:\n" \
        "       :path: self[:a][1][:b]\n" \
        "       :key: b\n" \
        "       :value: 2\n" \
        "       :END:\n") do
    f.pretty_format_verbose({ a: [7, { b: 2 }] })
  end
  check("pretty_format_verbose of a strict entity", true) do
    s = KEX::Entity.new_entity_strict(:fn_table_point, { x: 1 })
    text = f.pretty_format_verbose(s)
    text.start_with?("* Entity (self)\n") && text.include?("** x\n   :PROPERTIES:\n   :path: self.x\n   :key: x\n   :value: 1\n")
  end
  check("pretty_format_verbose of a plain value", "* 5\n") { f.pretty_format_verbose(5) }
  check("pretty_format_verbose of a Hash subclass", "raised RuntimeError: tablehash not recognized.") do
    f.pretty_format_verbose(TableHash.new)
  end
  check("pretty_format_verbose of a cyclic Hash",
        "* Hash (self)\n" \
        "  :PROPERTIES:\n" \
        "  :path: self\n" \
        "  :length: 1\n" \
        "  :END:\n" \
        "** me\n" \
        "   :PROPERTIES:\n" \
        "   :path: self[:me]\n" \
        "   :key: me\n" \
        "   :value: {...}\n" \
        "   :END:\n") do
    h = {}
    h[:me] = h
    f.pretty_format_verbose(h)
  end
  check("pretty_format_verbose of an entity that points back at its parent", true) do
    parent = bare_entity(name: "p")
    child = bare_entity(parent: parent)
    parent.as_hash[:child] = child
    text = f.pretty_format_verbose(parent)
    text.include?("*** Entity (self.child)\n") && text.include?("     :path: self.child.parent\n     :key: parent\n     :value: {...}\n")
  end
  check("pretty_print_verbose", [true, 2]) do
    h = { a: 1 }
    r = nil
    texts = logged_texts { r = f.pretty_print_verbose(h) }
    [r.equal?(h), texts.length]
  end
end

def tick args
  run_table_once { run_table }
end
