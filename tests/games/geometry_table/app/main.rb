# KEX::Geometry in the engine: the native rectangle test and collision
# searches (Hashes, Arrays and objects; the quad tree against brute force
# on 10,000 seeded rectangles; arrays that shrink while searched, raising
# accessors, cyclic trees), and the Ruby helpers for rectangles, points,
# angles and lines.

require "app/table.rb"

G = KEX::Geometry

# Structural comparison with a tolerance for Floats: single-precision
# results and word-boxed Floats are never exact.
def near? actual, expected, eps = 1.0e-5
  if expected.is_a?(Hash)
    actual.is_a?(Hash) && actual.keys == expected.keys && expected.all? { |k, v| near?(actual[k], v, eps) }
  elsif expected.is_a?(Array)
    actual.is_a?(Array) && actual.length == expected.length &&
      expected.each_with_index.all? { |v, i| near?(actual[i], v, eps) }
  elsif expected.is_a?(Float)
    actual.is_a?(Numeric) && (actual - expected).abs <= eps
  else
    actual == expected
  end
end

def check_near name, expected, eps = 1.0e-5
  actual = begin
    yield
  rescue Exception => e
    "raised #{e.class}: #{e.message}"
  end
  check(name, expected, near?(actual, expected, eps) ? expected : actual)
end

def raised
  yield
  nil
rescue Exception => e
  [e.class, e.message]
end

class Box
  attr_accessor :x, :y, :w, :h
  def initialize x, y, w, h
    @x, @y, @w, @h = x, y, w, h
  end
end

# Counts every read of its fields.
class CountingBox < Box
  attr_reader :reads
  [:x, :y, :w, :h].each do |name|
    define_method(name) do
      @reads = (@reads || 0) + 1
      instance_variable_get("@#{name}")
    end
  end
end

# Its x takes it and every later element out of the Array it sits in, then
# collects garbage: only the running search still holds it.
class ShrinkingBox < Box
  def initialize list, *args
    super(*args)
    @list = list
  end

  def x
    @list.clear
    GC.start
    @x
  end
end

class RaisingBox < Box
  def w
    raise ArgumentError, "no width today"
  end
end

# An includer with its own shift_rect, for the module's anchor_rect.
class Sprite
  include KEX::Geometry
  attr_accessor :x, :y, :w, :h
  def initialize x, y, w, h
    @x, @y, @w, @h = x, y, w, h
  end

  def shift_rect dx, dy
    Sprite.new(@x + dx, @y + dy, @w, @h)
  end
end

def r x, y, w, h
  { x: x, y: y, w: w, h: h }
end

def rect_test_table
  a = r(0, 0, 10, 10)
  check("touching edges: default tolerance, 0, -1", [false, true, true, false, false]) do
    [G.intersect_rect?(a, r(10, 0, 10, 10)), G.intersect_rect?(a, r(10, 0, 10, 10), 0),
     G.intersect_rect?(a, r(11, 0, 10, 10), -1), G.intersect_rect?(a, r(11, 0, 10, 10), 0),
     G.intersect_rect?(a, r(0, 10, 10, 10))]
  end
  check("an overlap under twice the tolerance is none", [false, true, false, true]) do
    [G.intersect_rect?(a, r(9.85, 0, 10, 10)), G.intersect_rect?(a, r(9.75, 0, 10, 10)),
     G.intersect_rect?(a, r(0, 9.85, 10, 10)), G.intersect_rect?(a, r(0, 9.75, 10, 10))]
  end
  check("a tolerance that is no number is 0.1", [false, true, false, true, false]) do
    [G.intersect_rect?(a, r(9.85, 0, 10, 10), "abc"), G.intersect_rect?(a, r(9.75, 0, 10, 10), nil),
     G.intersect_rect?(a, r(9.85, 0, 10, 10), false), G.intersect_rect?(a, r(9.75, 0, 10, 10), :x),
     G.intersect_rect?(a, r(9.85, 0, 10, 10), [1])]
  end
  check("the test is symmetric", true) do
    others = [r(9.85, 0, 10, 10), r(9.75, 0, 10, 10), r(-5, -5, 6, 6), r(3, 3, 1, 1), r(10, 10, 1, 1)]
    others.all? { |o| [nil, 0, 1, -1].all? { |t| G.intersect_rect?(a, o, t) == G.intersect_rect?(o, a, t) } }
  end
  check("zero sizes", [true, true, false, true, true]) do
    [G.intersect_rect?(a, r(5, 5, 0, 0)), G.intersect_rect?(a, r(5, 5, 0, 0), 0), G.intersect_rect?(a, r(10, 5, 0, 0)),
     G.intersect_rect?(a, r(10, 5, 0, 0), 0), G.intersect_rect?(r(5, 5, 0, 0), r(5, 5, 0, 0), 0)]
  end
  check("negative sizes", [false, true, false]) do
    inverted = r(10, 0, -5, 10)
    [G.intersect_rect?(inverted, r(6, 0, 2, 10)), G.intersect_rect?(inverted, r(0, 0, 20, 10)),
     G.intersect_rect?(r(0, 0, -10, -10), r(-5, -5, 2, 2))]
  end
  check("NaN makes every condition false, so it overlaps", [true, true]) do
    nan = 0.0 / 0.0
    [G.intersect_rect?(a, r(nan, nan, 1, 1)), G.intersect_rect?(r(0, 0, nan, nan), r(500, 500, 1, 1))]
  end
  check("Integers, big Integers and Floats are numbers", [true, true]) do
    [G.intersect_rect?(a, r(2**40, 0, 1, 1), -(2**41)), G.intersect_rect?(r(0.5, 0.5, 1.5, 1.5), r(1, 1, 1, 1))]
  end
  check("Arrays, objects and entities answer through their methods", [true, true, true, false]) do
    entity = KEX::OpenEntity.new
    entity.x = 5
    entity.y = 5
    entity.w = 10
    entity.h = 10
    [G.intersect_rect?([0, 0, 10, 10], [5, 5, 10, 10]), G.intersect_rect?(Box.new(0, 0, 10, 10), a),
     G.intersect_rect?(entity, a), G.intersect_rect?(entity, Box.new(20, 20, 1, 1))]
  end
  check("the instance form takes self as the first rectangle", [true, false, true, true, true]) do
    e = KEX::OpenEntity.new
    e.x, e.y, e.w, e.h = 1, 1, 2, 2
    [a.intersect_rect?(r(5, 5, 1, 1)), a.intersect_rect?(r(10, 0, 1, 1)), a.intersect_rect?(r(10, 0, 1, 1), 0),
     [0, 0, 10, 10].intersect_rect?([5, 5, 1, 1]), e.intersect_rect?(a)]
  end
  check("a Hash's default fills a missing key", true) do
    h = Hash.new(3)
    h[:x] = 1
    G.intersect_rect?(h, r(2, 4, 1, 1))
  end
  check("a field that is no number raises, naming both rectangles",
        [ArgumentError, "* ERROR: ~Geometry::intersect_rect~\nI was given arguments that look invalid.\n" \
                        "** rect_one:\n{:x=>0, :y=>0, :h=>10}\n** rect_two:\n{:x=>10, :y=>0, :w=>10, :h=>10}\n" \
                        "** NOTE:\n~intersect_rect?~ must be given two objects that ~respond_to?~ ~:x~, ~:y~, ~:w~, " \
                        "and ~:h~ all of which must return ~Numeric~ values."]) do
    raised { G.intersect_rect?({ x: 0, y: 0, h: 10 }, r(10, 0, 10, 10)) }
  end
  check("Strings, nil and booleans are no numbers", [ArgumentError, ArgumentError, ArgumentError]) do
    [r("1", 0, 1, 1), r(0, nil, 1, 1), r(0, 0, true, 1)].map { |bad| (raised { G.intersect_rect?(a, bad) } || [])[0] }
  end
  check("every field is read before any is judged", [8, ArgumentError]) do
    one = CountingBox.new(nil, 0, 1, 1)
    two = CountingBox.new(0, 0, 1, 1)
    error = raised { G.intersect_rect?(one, two) }
    [one.reads + two.reads, error[0]]
  end
  check("an accessor's exception goes through unchanged", [ArgumentError, "no width today"]) do
    raised { G.intersect_rect?(RaisingBox.new(0, 0, 1, 1), a) }
  end
  check("argument counts", [ArgumentError, ArgumentError, ArgumentError]) do
    [raised { G.intersect_rect?(a) }[0], raised { G.intersect_rect?(a, a, 1, 2) }[0], raised { a.intersect_rect? }[0]]
  end
  check("any_intersect_rect? of an Array", [true, false, true]) do
    list = [r(0, 0, 1, 1), r(10, 10, 5, 5)]
    [list.any_intersect_rect?(r(12, 12, 1, 1)), list.any_intersect_rect?(r(5, 5, 1, 1)),
     list.any_intersect_rect?(r(1, 1, 5, 5), 0)]
  end
end

def inside_rect_table
  box = r(0, 0, 10, 10)
  check("inside_rect?", [true, true, false, true, false, nil, nil, nil]) do
    [G.inside_rect?(box, box), G.inside_rect?(r(2, 2, 3, 3), box), G.inside_rect?(r(8, 2, 3, 3), box),
     G.inside_rect?(r(-2, 0, 14, 10), box, 1), G.inside_rect?(r(-3, 0, 10, 10), box, 1),
     G.inside_rect?(nil, box), G.inside_rect?(box, false), G.inside_rect?(false, nil)]
  end
  check("inside_rect? of objects and the instance form", [true, false, true]) do
    [G.inside_rect?(Box.new(1, 1, 1, 1), [0, 0, 5, 5]), r(1, 1, 10, 1).inside_rect?(box), [1, 1, 2, 2].inside_rect?(box)]
  end
  check("inside_rect? names its inputs when it fails", [NoMethodError, true]) do
    e = raised { G.inside_rect?(5, box) }
    [e[0], e[1].start_with?(":inside_rect? failed for inner_rect: 5 outer_rect: {:x=>0, :y=>0, :w=>10, :h=>10}.\n")]
  end
end

def find_intersect_rect_table
  list = [r(0, 0, 5, 5), r(20, 20, 5, 5), r(22, 22, 5, 5), r(50, 50, 5, 5)]
  check("find_intersect_rect: the lowest index wins", [1, 3, nil]) do
    [list.index(G.find_intersect_rect(r(21, 21, 10, 10), list)), list.index(G.find_intersect_rect(r(54, 54, 9, 9), list)),
     G.find_intersect_rect(r(100, 0, 1, 1), list)]
  end
  check("find_intersect_rect returns the element itself", true) do
    G.find_intersect_rect(r(1, 1, 1, 1), list).equal?(list[0])
  end
  check("find_intersect_rect: empty and nil", [nil, nil, nil]) do
    [G.find_intersect_rect(r(0, 0, 1, 1), []), G.find_intersect_rect(nil, list), G.find_intersect_rect(r(0, 0, 1, 1), nil)]
  end
  check("find_intersect_rect over Arrays and objects, with a tolerance", [[20, 20, 5, 5], 1, nil, 0]) do
    arrays = [[0, 0, 5, 5], [20, 20, 5, 5]]
    boxes = [Box.new(0, 0, 5, 5), Box.new(5, 0, 5, 5)]
    [G.find_intersect_rect([24, 24, 3, 3], arrays), boxes.index(G.find_intersect_rect(Box.new(9, 0, 2, 2), boxes)),
     G.find_intersect_rect(r(5, 5, 1, 1), list), list.index(G.find_intersect_rect(r(5, 5, 1, 1), list, 0))]
  end
  check("the instance form ignores its receiver", 0) { list.index({}.find_intersect_rect(r(1, 1, 1, 1), list)) }
  check("a rectangle in the list that is no rectangle raises", ArgumentError) do
    raised { G.find_intersect_rect(r(0, 0, 1, 1), [r(50, 50, 1, 1), { x: 0 }]) }[0]
  end
  check("the list must be an Array", TypeError) { raised { G.find_intersect_rect(r(0, 0, 1, 1), r(0, 0, 1, 1)) }[0] }
  check("an element that empties the list ends the walk", [ShrinkingBox, nil, 0]) do
    hit_list = []
    hit_list << ShrinkingBox.new(hit_list, 0, 0, 5, 5) << r(0, 0, 5, 5)
    hit = G.find_intersect_rect(r(1, 1, 1, 1), hit_list)
    miss_list = []
    miss_list << ShrinkingBox.new(miss_list, 90, 90, 5, 5) << r(0, 0, 5, 5) << r(0, 0, 5, 5)
    [hit.class, G.find_intersect_rect(r(1, 1, 1, 1), miss_list), miss_list.length]
  end
end

def find_collisions_table
  a = r(0, 0, 10, 10)
  b = r(10, 0, 10, 10)
  c = r(100, 100, 5, 5)
  check("find_collisions: empty and nil", [{}, {}]) { [G.find_collisions([]), G.find_collisions(nil)] }
  check("touching counts, both directions", [[0, 1], [1, 0]]) do
    result = G.find_collisions([a, b, c])
    list = [a, b, c]
    result.map { |k, v| [list.index(k), list.index(v)] }
  end
  check("an element listed twice never collides with itself", {}) { G.find_collisions([a, a]) }
  check("each maps to the first partner the query meets", [[0, 2], [1, 2], [2, 0]]) do
    # The big one is stored at the root and met before the small ones deeper down.
    list = [r(60, 60, 10, 10), r(55, 55, 20, 20), r(0, 0, 100, 100)]
    G.find_collisions(list).map { |k, v| [list.index(k), list.index(v)] }
  end
  check("objects and Arrays, and fields that are no numbers count as 0", [[0, 1], [1, 0], [2, 3], [3, 2]]) do
    list = [Box.new(10, 10, 2, 2), [11, 11, 2, 2], r("a", nil, 1, 1), Box.new(1, 1, 1, 1)]
    G.find_collisions(list).map { |k, v| [list.index(k), list.index(v)] }
  end
  check("the instance form ignores its receiver", 2) { {}.find_collisions([a, b]).length }
  check("a missing method raises from the element", NoMethodError) { raised { G.find_collisions([a, 5]) }[0] }
  check("an accessor's exception goes through, and the search works after it", [ArgumentError, 2]) do
    e = raised { G.find_collisions([a, RaisingBox.new(0, 0, 1, 1)]) }
    [e[0], G.find_collisions([a, b]).length]
  end
  check("an element that empties the list ends the reading", [[0, 1], [1, 0]]) do
    list = []
    list << Box.new(0, 0, 2, 2) << ShrinkingBox.new(list, 1, 1, 2, 2) << Box.new(0, 0, 50, 50)
    kept = list.dup
    G.find_collisions(list).map { |k, v| [kept.index(k), kept.index(v)] }
  end
  check("matches brute force on 1,000 seeded rectangles", [true, true]) do
    rng = Random.new(7)
    list = (0...1000).map { Box.new(rng.rand(2000) - 1000, rng.rand(2000) - 1000, rng.rand(60), rng.rand(60)) }
    result = G.find_collisions(list)
    expected = list.each_with_index.select do |e, i|
      G.find_intersect_rect(e, list[0...i] + list[(i + 1)..-1], 0)
    end.map { |e, _| e }
    partners_valid = result.all? { |k, v| !k.equal?(v) && G.intersect_rect?(k, v, 0) }
    [result.keys == expected, partners_valid]
  end
end

def quad_tree_table
  check("quad_tree_bounding_box", [{ x: 0, y: 0, w: 0, h: 0 }, { x: 0, y: 0, w: 0, h: 0 }, { x: -5, y: 0, w: 25, h: 100 }]) do
    [G.quad_tree_bounding_box(nil), G.quad_tree_bounding_box([]),
     G.quad_tree_bounding_box([r(0, 0, 10, 100), r(-5, 10, 2, 2), r(15, 3, 5, 1)])]
  end
  check("quad_tree_create of nothing", { bounding_box: { x: 0, y: 0, w: 0, h: 0 }, rects: [] }) { G.quad_tree_create([]) }
  check("children appear where a rectangle went through", [[], [:top_left, :top_right, :bottom_left, :bottom_right], true]) do
    tree = G.create_quad_tree([r(0, 0, 10, 10), r(6, 6, 2, 2)])
    top_right = tree[:top_right]
    [tree[:bottom_left].keys - [:bounding_box, :rects],
     top_right.keys - [:bounding_box, :rects],
     tree[:rects] == [r(0, 0, 10, 10)] && top_right[:bounding_box] == r(5, 5, 5, 5) && top_right[:rects] == [r(6, 6, 2, 2)]]
  end
  check("an odd size leaves a strip no child covers", [[r(4, 4, 1, 1)], { x: 2, y: 2, w: 2, h: 2 }]) do
    tree = G.create_quad_tree([r(0, 0, 5, 5), r(4, 4, 1, 1)])
    [tree[:rects] - [r(0, 0, 5, 5)], tree[:top_right][:bounding_box]]
  end
  check("tall rectangles: the box uses each height", [{ x: 0, y: 0, w: 31, h: 500 }, 4]) do
    list = [r(0, 0, 1, 500), r(10, 0, 1, 300), r(20, 100, 1, 400), r(30, 0, 1, 20)]
    tree = G.create_quad_tree(list)
    [tree[:bounding_box], count_rects(tree)]
  end
  check("quad_tree_insert_rect of a rectangle outside the node stores nothing", [nil, []]) do
    node = { bounding_box: r(0, 0, 10, 10), rects: [] }
    [G.quad_tree_insert_rect(node, r(20, 20, 1, 1)), node[:rects]]
  end
  check("descent ends for points and vanishing sizes", [true, true, true]) do
    tree = G.create_quad_tree([r(0, 0, 1000, 1000), r(333, 333, 0, 0), r(0.5, 0.5, 0.0, 0.0), r(1, 1, -1, -1)])
    [depth_of(tree, r(333, 333, 0, 0)) <= G::QUAD_TREE_POINT_DEPTH,
     depth_of(tree, r(0.5, 0.5, 0.0, 0.0)) <= G::QUAD_TREE_POINT_DEPTH, tree_depth(tree) <= G::QUAD_TREE_MAX_DEPTH]
  end
  check("a small rectangle goes as deep as its size", 10) do
    tree = G.create_quad_tree([r(0, 0, 1024, 1024), r(1, 1, 1, 1)])
    depth_of(tree, r(1, 1, 1, 1))
  end

  rng = Random.new(2024)
  list = (0...10_000).map { r(rng.rand(4000), rng.rand(4000), 1 + rng.rand(40), 1 + rng.rand(40)) }
  tree = G.create_quad_tree(list)
  check("the tree holds all 10,000 rectangles", 10_000) { count_rects(tree) }
  check("the tree agrees with brute force", [true, true, true]) do
    queries = (0...400).map { r(rng.rand(4100) - 50, rng.rand(4100) - 50, rng.rand(30), rng.rand(30)) }
    queries += (0...100).map { |i| list[i * 97] }
    agree = true
    valid = true
    hits = 0
    queries.each_with_index do |q, i|
      tolerance = [nil, 0, 1][i % 3]
      found = G.find_intersect_rect_quad_tree(q, tree, tolerance)
      expected = G.find_intersect_rect(q, list, tolerance)
      agree &&= found.nil? == expected.nil?
      hits += 1 if found
      valid &&= found.nil? || (G.intersect_rect?(q, found, tolerance) && list.any? { |e| e.equal?(found) })
    end
    [agree, valid, hits > 150 && hits < queries.length]
  end
  check("a root box that misses reads no stored rectangle", [nil, 0, 0]) do
    stored = [CountingBox.new(0, 0, 5, 5), CountingBox.new(3, 3, 5, 5)]
    small = { bounding_box: r(0, 0, 10, 10), rects: stored }
    [G.find_intersect_rect_quad_tree(r(20, 20, 1, 1), small), stored[0].reads.to_i, stored[1].reads.to_i]
  end
  check("a node's rects come before its children, top_left first", [:own, :top_left]) do
    tl = { bounding_box: r(0, 5, 5, 5), rects: [{ x: 1, y: 6, w: 1, h: 1, name: :top_left }] }
    br = { bounding_box: r(5, 0, 5, 5), rects: [{ x: 6, y: 1, w: 1, h: 1, name: :bottom_right }] }
    node = { bounding_box: r(0, 0, 10, 10), rects: [{ x: 0, y: 0, w: 10, h: 10, name: :own }], top_left: tl, bottom_right: br }
    children = node.merge(rects: [])
    [G.find_intersect_rect_quad_tree(r(0, 0, 10, 10), node)[:name], G.find_intersect_rect_quad_tree(r(0, 0, 10, 10), children)[:name]]
  end
  check("quad tree search: nil inputs and the instance form", [nil, nil, true]) do
    [G.find_intersect_rect_quad_tree(nil, tree), G.find_intersect_rect_quad_tree(r(0, 0, 1, 1), nil),
     !{}.find_intersect_rect_quad_tree(list[5], tree).nil?]
  end
  check("a cyclic tree ends with an error", [ArgumentError, true]) do
    node = { bounding_box: r(0, 0, 10, 10), rects: [] }
    node[:top_right] = node
    e = raised { G.find_intersect_rect_quad_tree(r(1, 1, 1, 1), node) }
    [e[0], e[1].include?("one of its nodes contains itself")]
  end
  check("a node without a box tests nil", NoMethodError) do
    raised { G.find_intersect_rect_quad_tree(r(1, 1, 1, 1), { rects: [] }) }[0]
  end
end

def count_rects node
  return 0 unless node
  node[:rects].length + G::QUAD_TREE_QUADRANTS.map { |q| count_rects(node[q]) }.sum
end

def tree_depth node, depth = 0
  return depth - 1 unless node
  G::QUAD_TREE_QUADRANTS.map { |q| tree_depth(node[q], depth + 1) }.push(depth).max
end

def depth_of node, rect, depth = 0
  return nil unless node
  return depth if node[:rects].include?(rect)
  G::QUAD_TREE_QUADRANTS.each do |q|
    found = depth_of(node[q], rect, depth + 1)
    return found if found
  end
  nil
end

def rect_helpers_table
  check("scale_rect of a Hash makes a new Hash", [{ x: 25.0, y: 12.5, w: 50.0, h: 25.0 }, r(0, 0, 100, 50)]) do
    original = r(0, 0, 100, 50)
    [G.scale_rect(original, 0.5, 0.5), original]
  end
  check("scale_rect of an Array keeps what follows the rectangle", [25.0, 12.5, 50.0, 25.0, 255, 0, 0]) do
    G.scale_rect([0, 0, 100, 50, 255, 0, 0], 0.5, 0.5)
  end
  check("scale_rect of an object changes it in place", [true, 0.0, 0.0, 200.0, 100.0]) do
    box = Box.new(0, 0, 100, 50)
    result = G.scale_rect(box, 2)
    [result.equal?(box), box.x, box.y, box.w, box.h]
  end
  check("scale_rect anchors: flattened, y defaults to x", [r(0.0, 0.0, 50.0, 25.0), r(50.0, 25.0, 50.0, 25.0), r(50.0, 0.0, 50.0, 25.0)]) do
    base = r(0, 0, 100, 50)
    [G.scale_rect(base, 0.5), G.scale_rect(base, 0.5, [1]), G.scale_rect(base, 0.5, 1, 0)]
  end
  check_near("scale_rect_extended with every keyword and with defaults",
        [{ x: 10.0, y: 0.0, w: 80.0, h: 150.0 }, { x: 0.0, y: 0.0, w: 100.0, h: 50.0 }]) do
    base = r(0, 0, 100, 50)
    [G.scale_rect_extended(base, percentage_x: 0.8, percentage_y: 3, anchor_x: 0.5, anchor_y: 0),
     G.scale_rect_extended(base)]
  end
  check("the instance twin reads keywords it is not given from self", { x: 25.0, y: 0.0, w: 50.0, h: 50.0, percentage_x: 0.5, anchor_x: 0.5 }) do
    { x: 0, y: 0, w: 100, h: 50, percentage_x: 0.5, anchor_x: 0.5 }.scale_rect_extended
  end
  check("scale_rect names its inputs when it fails", true) do
    raised { G.scale_rect(5, 0.5) }[1].start_with?(":scale_rect failed for rect: 5 percentage: 0.5 anchors [0 (x), 0 (y)].\n" \
                                                  ":scale_rect_extended failed for rect: 5 percentage_x: 0.5 percentage_y: 0.5 anchors_x: 0 anchor_y: 0.\n")
  end
  other = r(100, 100, 50, 30)
  check("center_inside_rect and its x and y forms", [r(120.0, 110.0, 10, 10), r(120.0, 100, 10, 10), r(100, 110.0, 10, 10), r(0, 0, 10, 10)]) do
    base = r(0, 0, 10, 10)
    [G.center_inside_rect(base, other), G.center_inside_rect_x(base, other), G.center_inside_rect_y(base, other), base]
  end
  check("center_inside_rect of an includer", [Sprite, 120.0, 110.0]) do
    s = Sprite.new(0, 0, 10, 10).center_inside_rect(other)
    [s.class, s.x, s.y]
  end
  check("center_inside_rect names self and the other rectangle", true) do
    raised { G.center_inside_rect(5, other) }[1].start_with?("* ERROR:\ncenter_inside_rect for self KEX::Geometry and other_rect {:x=>100, :y=>100, :w=>50, :h=>30}.\n")
  end
  check("rect_to_line and rect_center_point", [{ x: 10, y: 20, x2: 14, y2: 25 }, { x: 12.5, y: 22.5 }, { x: 12.5, y: 22.5 }]) do
    base = r(10, 20, 5, 5)
    [base.rect_to_line, G.rect_center_point(base), base.rect_center_point]
  end
  check("anchor_rect: a Hash and the module's twin", [{ x: 0.0, y: 0.0, w: 20, h: 20 }, [0.0, -10.0]]) do
    s = Sprite.new(10, 10, 20, 40).anchor_rect(0.5, 0.5)
    [r(10, 10, 20, 20).anchor_rect(0.5, 0.5), [s.x, s.y]]
  end
  check("to_square warns once and places the square by its anchor", [[95.0, 95.0, 10, 10], [100, 90.0, 10, 10], 1]) do
    texts = logged_texts do
      $first = G.to_square(10, 100, 100)
      $second = 10.to_square(100, 100, 0, 1)
    end
    [$first, $second, texts.count { |t| t.include?("Numeric#to_square and Geometry::to_square are deprecated") }]
  end
  deprecated = "intersects_rect? (with an \"s\") has been deprecated.\nUse intersect_rect? instead (remove the \"s\").\n\n* NOTE:\n" \
               "Ruby's naming convention is to *never* include the \"s\" for\ninterrogative method names (methods that end with a ?). It\n" \
               "doesn't sound grammatically correct, but that has been the\nrule for a long time (and why intersects_rect? has been deprecated).\n\n"
  check("intersects_rect? always raises", [[RuntimeError, deprecated], [RuntimeError, deprecated]]) do
    [raised { G.intersects_rect?(r(0, 0, 1, 1), r(0, 0, 1, 1)) }, raised { r(0, 0, 1, 1).intersects_rect? }]
  end
  check("angle_given_point is gone", [RuntimeError, ":angle_given_point has been deprecated use :angle_from instead."]) do
    raised { Sprite.new(0, 0, 1, 1).angle_given_point(r(1, 1, 1, 1)) }
  end
end

def point_table
  check_near("angles", [90.0, 270.0, 0.0, 180.0, 180.0, 45.0, 225.0]) do
    o = { x: 0, y: 0 }
    [G.angle_to(o, { x: 0, y: 1 }), G.angle_from(o, { x: 0, y: 1 }), G.angle_to(o, { x: 1, y: 0 }),
     G.angle_to(o, o), G.angle_from(o, o), { x: 1, y: 1 }.angle_from(o), o.angle_from({ x: 1, y: 1 })]
  end
  check_near("angles of a point Array and objects", [90.0, 315.0]) do
    [[0, 0].angle_to(Box.new(0, 5, 0, 0)), G.angle_to(Box.new(0, 0, 0, 0), [1, -1])]
  end
  check("angle_to wraps angle_from's failure in its own", true) do
    m = raised { G.angle_to(5, { x: 0, y: 0 }) }[1]
    m.start_with?(":angle_to failed for start_point: 5 end_point: {:x=>0, :y=>0}.\n:angle_from failed for start_point: {:x=>0, :y=>0} end_point: 5.\n")
  end
  check_near("rotate_point", [{ x: 0.0, y: 1.0 }, { x: 1.0, y: 2.0, tag: :p }, { x: 0.0, y: -1.0 }]) do
    [G.rotate_point({ x: 1, y: 0 }, 90), G.rotate_point({ x: 2, y: 1, tag: :p }, 90, { x: 1, y: 1 }),
     G.rotate_point({ x: 1, y: 0 }, -90)]
  end
  check_near("distance", [5.0, 0.0, 5.0]) do
    [G.distance({ x: 0, y: 0 }, { x: 3, y: 4 }), G.distance({ x: 1.5, y: 1.5 }, { x: 1.5, y: 1.5 }),
     G.distance([0, 0], Box.new(-3, -4, 0, 0))]
  end
  check("distance names its inputs when it fails", true) do
    raised { G.distance({ x: 0, y: 0 }, { x: nil, y: 1 }) }[1].start_with?(":distance failed for point_one: {:x=>0, :y=>0} point_two {:x=>nil, :y=>1}.\n")
  end
  check("point_inside_circle?: strictly inside", [true, false, false, true]) do
    c = { x: 0, y: 0 }
    [G.point_inside_circle?({ x: 2, y: 2 }, c, 3), G.point_inside_circle?({ x: 3, y: 0 }, c, 3),
     G.point_inside_circle?({ x: 0, y: -4 }, c, 3), { x: 1, y: 1 }.point_inside_circle?(c, 1.5)]
  end
  check("point_inside_circle? names its inputs when it fails", true) do
    raised { G.point_inside_circle?({ x: 0, y: 0 }, { x: 0, y: 0 }, nil) }[1].start_with?(":point_inside_circle? failed for point: {:x=>0, :y=>0} circle_center_point: {:x=>0, :y=>0} radius: .\n")
  end
  check_near("cubic_bezier", [0.5, 0.0, 1.0, 0.1616]) do
    [G.cubic_bezier(0.5, 0, 0.2, 0.8, 1), G.cubic_bezier(0, 0, 0.2, 0.8, 1), G.cubic_bezier(1, 0, 0.2, 0.8, 1),
     G.cubic_bezier(0.2, 0, 0.2, 0.8, 1)]
  end
end

def line_table
  check("line_slope", [nil, 1000, -1000, 0, 2.0, 7, RuntimeError]) do
    [G.line_slope({ x: 0, y: 0, x2: 0, y2: 10 }), G.line_slope({ x: 0, y: 0, x2: 0, y2: 10 }, replace_infinity: 1000),
     G.line_slope({ x: 0, y: 10, x2: 0, y2: 0 }, replace_infinity: 1000), G.line_slope({ x: 0, y: 3, x2: 10, y2: 3 }),
     G.line_slope({ x: 0, y: 0, x2: 2, y2: 4 }), G.line_slope({ x: 5, y: 0, x2: 5, y2: 1, replace_infinity: 7 }),
     raised { G.line_slope({ x: 1, y: 1, x2: 1, y2: 1 }) }[0]]
  end
  check("line_slope of a single point names it",
        "* ERROR: ~Geometry::line_slope~\n  I was given a line with zero length and can't compute its slope:\n  {:x=>1, :y=>1, :x2=>1, :y2=>1}\n") do
    raised { G.line_slope({ x: 1, y: 1, x2: 1, y2: 1 }) }[1]
  end
  check_near("line_y_intercept", [5.0, -2.0]) do
    [G.line_y_intercept({ x: 0, y: 5, x2: 10, y2: 15 }), G.line_y_intercept({ x: 1, y: 0, x2: 2, y2: 2 })]
  end
  check("line_y_intercept of a vertical line suggests replace_infinity", [NoMethodError, true, true]) do
    e = raised { G.line_y_intercept({ x: 3, y: 0, x2: 3, y2: 10 }) }
    [e[0], e[1].start_with?("* ERROR: ~Geometry::line_y_intercept~\nThe following exception was thrown for line: {:x=>3, :y=>0, :x2=>3, :y2=>10}\n"),
     e[1].end_with?("\n\nConsider passing in ~replace_infinity: VALUE~ to handle for vertical lines.\n")]
  end
  check_near("angle_between_lines", [45.0, -45.0, 89.94270424659]) do
    flat = { x: 0, y: 0, x2: 10, y2: 0 }
    [G.angle_between_lines({ x: 0, y: 0, x2: 10, y2: 10 }, flat), G.angle_between_lines(flat, { x: 0, y: 0, x2: 10, y2: 10 }),
     G.angle_between_lines({ x: 0, y: 0, x2: 0, y2: 10 }, flat, replace_infinity: 1000)]
  end
  check_near("line_rise_run", [{ x: 0, y: 0 }, { x: 0.6, y: 0.8 }, { x: -1.0, y: 0.0 }]) do
    [G.line_rise_run({ x: 1, y: 1, x2: 1, y2: 1 }), G.line_rise_run({ x: 0, y: 0, x2: 3, y2: 4 }),
     G.line_rise_run({ x: 5, y: 0, x2: 0, y2: 0 })]
  end
  check("ray_test", [:left, :right, :on, :left, :right, :right, :left, :left]) do
    flat = { x: 0, y: 0, x2: 10, y2: 0 }
    up = { x: 0, y: 0, x2: 0, y2: 10 }
    down = { x: 0, y: 10, x2: 0, y2: 0 }
    falling = { x: 0, y: 10, x2: 10, y2: 0 }
    [G.ray_test({ x: 5, y: 5 }, flat), G.ray_test({ x: 5, y: -5 }, flat), G.ray_test({ x: 5, y: 0 }, flat),
     G.ray_test({ x: 5, y: 5 }, { x: 10, y: 0, x2: 0, y2: 0 }),
     G.ray_test({ x: 5, y: 5 }, up), G.ray_test({ x: 5, y: 5 }, down), G.ray_test({ x: -5, y: 5 }, down),
     G.ray_test({ x: 0, y: 0 }, falling)]
  end
  check("line_rect", [{ x: 8, y: 10, w: 4, h: 10 }, { x: 0, y: -2, w: 10, h: 5 }, { x: 2, y: 1, w: 3, h: 6 }]) do
    [G.line_rect({ x: 10, y: 10, x2: 10, y2: 20 }, min_w: 4), G.line_rect({ x: 10, y: 0, x2: 0, y2: 0 }, min_h: 5),
     G.line_rect({ x: 5, y: 7, x2: 2, y2: 1 })]
  end
  check("line_rect refuses a negative minimum",
        [RuntimeError, "* ERROR: ~Geometry::line_rect~\n  ~min_w~ and ~min_h~ must be greater than min\n  line:  {:x=>0, :y=>0, :x2=>1, :y2=>1}\n  min_w: -1\n  min_h: 0\n"]) do
    raised { G.line_rect({ x: 0, y: 0, x2: 1, y2: 1 }, min_w: -1) }
  end
  check("line_to_rect passes the minimums on", [{ x: 8, y: 10, w: 4, h: 10 }, { x: 10, y: 8, w: 0, h: 4 }]) do
    [G.line_to_rect({ x: 10, y: 10, x2: 10, y2: 20 }, min_w: 4), { x: 10, y: 10, x2: 10, y2: 10 }.line_to_rect(min_h: 4)]
  end
  check_near("line_intersect: infinite lines, real ratios", [{ x: 5.0, y: 5.0 }, nil, nil, { x: 0.5, y: 0.5 }, { x: 20.0, y: 20.0 }]) do
    [G.line_intersect({ x: 0, y: 0, x2: 10, y2: 10 }, { x: 0, y: 10, x2: 10, y2: 0 }),
     G.line_intersect({ x: 0, y: 0, x2: 10, y2: 0 }, { x: 0, y: 5, x2: 10, y2: 5 }),
     G.line_intersect({ x: 0, y: 0, x2: 1, y2: 1 }, { x: 2, y: 2, x2: 3, y2: 3 }),
     G.line_intersect({ x: 0, y: 0, x2: 3, y2: 3 }, { x: 0, y: 1, x2: 1, y2: 0 }, replace_infinity: 5),
     G.line_intersect({ x: 0, y: 0, x2: 1, y2: 1 }, { x: 20, y: 0, x2: 20, y2: 1 })]
  end
  check("shift_line", [{ x: 1, y: 12, x2: 6, y2: 17 }, { x: 0, y: 2, x2: 5, y2: 7 }, [2, 3, 4, 5], [RuntimeError, "shift_line for 5 is not supported."]]) do
    line = { x: 0, y: 2, x2: 5, y2: 7 }
    [G.shift_line(line, 1, 10), line, G.shift_line([1, 1, 3, 3], 1, 2).first(4), raised { G.shift_line(5, 1, 1) }]
  end
end

def tick args
  run_table_once do
    rect_test_table
    inside_rect_table
    find_intersect_rect_table
    find_collisions_table
    quad_tree_table
    rect_helpers_table
    point_table
    line_table
  end
end
