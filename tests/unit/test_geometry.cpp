#include <gtest/gtest.h>
#include <SDL.h>
#include <math.h>
#include <mruby.h>

#include <string>
#include <vector>

#include "bridge/engine_state.h"
#include "geometry/collision_tree.h"
#include "geometry/geometry_bindings.h"
#include "geometry/geometry_number.h"
#include "geometry/matrix_functions.h"
#include "vm_test_support.h"

namespace {

// ---- The native collision tree, without Ruby.

struct Tree {
    collision_tree tree;
    std::vector<geometry_rect> boxes;

    explicit Tree(std::vector<geometry_rect> b) : boxes(std::move(b))
    {
        EXPECT_EQ(collision_tree_build(&tree, boxes.data(), (int)boxes.size()), 1);
    }
    ~Tree() { collision_tree_free(&tree); }

    // The node an entry was stored at, and that node's depth.
    std::pair<int, int> home(int entry) const { return find(0, entry, 0); }

    std::pair<int, int> find(int node, int entry, int depth) const
    {
        for (int e = tree.nodes[node].first; e >= 0; e = tree.next[e]) {
            if (e == entry) {
                return {node, depth};
            }
        }
        for (int c : tree.nodes[node].child) {
            if (c >= 0) {
                auto found = find(c, entry, depth + 1);
                if (found.first >= 0) {
                    return found;
                }
            }
        }
        return {-1, -1};
    }

    int depth_of_deepest(int node = 0, int depth = 0) const
    {
        int deepest = depth;
        for (int c : tree.nodes[node].child) {
            if (c >= 0) {
                deepest = std::max(deepest, depth_of_deepest(c, depth + 1));
            }
        }
        return deepest;
    }
};

int accept_any_other(void *, int stored, int queried)
{
    return stored != queried;
}

TEST(CollisionTree, RootBoxIsMeasuredFromTheOrigin)
{
    Tree t({{10, 20, 5, 5}, {-30, 40, 10, 10}});
    const geometry_rect &root = t.tree.nodes[0].box;
    // min x -30, min y 20, max right 15, max bottom 50.
    EXPECT_FLOAT_EQ(root.x, -30);
    EXPECT_FLOAT_EQ(root.y, 20);
    EXPECT_FLOAT_EQ(root.w, 45);
    EXPECT_FLOAT_EQ(root.h, 70);
}

TEST(CollisionTree, EntriesLandWhereTheRulesPutThem)
{
    // Root (0, 0, 100, 100). The small ones go to quadrant 3, then its
    // quadrant 0 (50, 50, 25, 25), where neither fits a child; the big one
    // stays at the root.
    Tree t({{60, 60, 10, 10}, {55, 55, 20, 20}, {0, 0, 100, 100}});
    const int q3 = t.tree.nodes[0].child[3];
    ASSERT_GE(q3, 0);
    const int q30 = t.tree.nodes[q3].child[0];
    EXPECT_EQ(t.home(0), std::make_pair(q30, 2));
    EXPECT_EQ(t.home(1), std::make_pair(q30, 2));
    EXPECT_EQ(t.home(2), std::make_pair(0, 0));
    EXPECT_FLOAT_EQ(t.tree.nodes[q30].box.x, 50);
    EXPECT_FLOAT_EQ(t.tree.nodes[q30].box.w, 25);
    // The query meets the root's entries before the children's: entry 0
    // finds entry 2 although entry 1 overlaps it too.
    EXPECT_EQ(quad_tree_find_overlap(&t.tree, 0, accept_any_other, nullptr), 2);
    EXPECT_EQ(quad_tree_find_overlap(&t.tree, 1, accept_any_other, nullptr), 2);
    EXPECT_EQ(quad_tree_find_overlap(&t.tree, 2, accept_any_other, nullptr), 0);
}

TEST(CollisionTree, TouchingCountsAndApartDoesNot)
{
    Tree t({{0, 0, 10, 10}, {10, 0, 10, 10}, {30, 0, 10, 10}});
    EXPECT_EQ(quad_tree_find_overlap(&t.tree, 0, accept_any_other, nullptr), 1);
    EXPECT_EQ(quad_tree_find_overlap(&t.tree, 1, accept_any_other, nullptr), 0);
    EXPECT_EQ(quad_tree_find_overlap(&t.tree, 2, accept_any_other, nullptr), -1);
}

TEST(CollisionTree, DescentEnds)
{
    struct Case {
        const char *name;
        std::vector<geometry_rect> boxes;
        int entry;
        int depth;  // where the entry is stored
    } cases[] = {
        // No extent: it would fit a child at every level.
        {"a point among others", {{0, 0, 1000, 1000}, {300, 300, 0, 0}}, 1, COLLISION_TREE_POINT_DEPTH},
        {"negative sizes", {{0, 0, 1000, 1000}, {300, 300, -5, -5}}, 1, COLLISION_TREE_POINT_DEPTH},
        // Its size vanishes next to its coordinates in single precision.
        {"a size lost to rounding", {{0, 0, 1e9f, 1e9f}, {5e8f, 5e8f, 1, 1}}, 1, COLLISION_TREE_POINT_DEPTH},
        // Halving a zero-sized root shrinks nothing.
        {"a zero-sized root", {{0, 0, 0, 0}, {0, 0, 0, 0}}, 1, 0},
        // A NaN coordinate is never contained by a child.
        {"NaN", {{0, 0, 100, 100}, {NAN, 5, 1, 1}}, 1, 0},
        // A tiny but real size stops where its size does.
        {"a small entry", {{0, 0, 1024, 1024}, {1, 1, 1, 1}}, 1, 10},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        Tree t(c.boxes);
        EXPECT_EQ(t.home(c.entry).second, c.depth);
        EXPECT_LE(t.depth_of_deepest(), COLLISION_TREE_MAX_DEPTH);
    }
}

TEST(CollisionTree, ManyPointsStayBounded)
{
    std::vector<geometry_rect> boxes;
    for (int i = 0; i < 10000; i++) {
        boxes.push_back({(float)(i % 100) * 7.3f, (float)(i / 100) * 7.3f, 0, 0});
    }
    Tree t(boxes);
    EXPECT_LE(t.tree.node_count, 1 + 4 * COLLISION_TREE_POINT_DEPTH * 10000);
    EXPECT_LE(t.depth_of_deepest(), COLLISION_TREE_POINT_DEPTH);
    // Points on top of each other collide.
    EXPECT_EQ(quad_tree_find_overlap(&t.tree, 0, accept_any_other, nullptr), -1);
}

TEST(GeometryNumber, OutOfRangeFloatsSaturate)
{
    mrb_state *mrb = mrb_open();
    float f = 0;
    EXPECT_TRUE(geometry_number(mrb_float_value(mrb, 1e300), &f));
    EXPECT_TRUE(isinf(f) && f > 0);
    EXPECT_TRUE(geometry_number(mrb_float_value(mrb, -1e300), &f));
    EXPECT_TRUE(isinf(f) && f < 0);
    EXPECT_TRUE(geometry_number(mrb_float_value(mrb, NAN), &f));
    EXPECT_TRUE(isnan(f));
    EXPECT_TRUE(geometry_number(mrb_fixnum_value(7), &f));
    EXPECT_EQ(f, 7.0f);
    EXPECT_FALSE(geometry_number(mrb_nil_value(), &f));
    EXPECT_EQ(geometry_number_or_zero(mrb_true_value()), 0.0f);
    mrb_close(mrb);
}

// ---- The bindings in a bare VM (objects answer x, y, w, h by methods).

const char *const kPrelude = R"RUBY(
class R
  attr_reader :x, :y, :w, :h
  def initialize(x, y, w, h) @x, @y, @w, @h = x, y, w, h end
end
# Its x empties the Array it sits in and collects garbage, so only the
# search still holds it.
class Shrinker < R
  def initialize(list, *a) super(*a); @list = list end
  def x
    @list.clear
    GC.start
    @x
  end
end
class Raiser < R
  def h; raise "no h"; end
end
class BadKey < R
  def hash; raise "no hash"; end
  def eql?(o); raise "no eql"; end
end
G = KEX::Geometry
)RUBY";

class GeometryBindings : public ::testing::Test {
protected:
    mrb_state *mrb = nullptr;

    void SetUp() override
    {
        mrb = mrb_open();
        ASSERT_NE(mrb, nullptr);
        g_engine = engine_state();
        g_engine.mrb = mrb;
        ffi_init_geometry(&g_engine);
        ASSERT_EQ(eval(kPrelude), "KEX::Geometry");
    }

    void TearDown() override
    {
        mrb_close(mrb);
        g_engine = engine_state();
    }

    std::string eval(const char *code) { return testsupport::vm_run(mrb, code); }
};

TEST_F(GeometryBindings, AccessorsThatShrinkTheArray)
{
    struct Case {
        const char *code;
        const char *expected;
    } cases[] = {
        // The walk reads the live length: the elements that left the Array
        // are not read, and the one being tested is still valid.
        {"a = []; a << Shrinker.new(a, 0, 0, 1, 1) << R.new(0, 0, 5, 5) << R.new(1, 1, 1, 1);"
         " r = G.find_intersect_rect(R.new(0, 0, 1, 1), a); [r.class, r.w, a.length]",
         "[Shrinker, 1, 0]"},
        {"a = []; a << Shrinker.new(a, 50, 0, 1, 1) << R.new(0, 0, 5, 5);"
         " [G.find_intersect_rect(R.new(0, 0, 5, 5), a), a.length]",
         "[nil, 0]"},
        {"a = []; a << R.new(0, 0, 2, 2) << Shrinker.new(a, 1, 1, 2, 2) << R.new(0, 0, 5, 5);"
         " G.find_collisions(a).map { |k, v| [k.w, v.w] }",
         "[[2, 2], [2, 2]]"},
        {"a = []; a << Shrinker.new(a, 50, 0, 1, 1) << R.new(0, 0, 1, 1);"
         " t = {bounding_box: R.new(0, 0, 100, 100), rects: a};"
         " [G.find_intersect_rect_quad_tree(R.new(0, 0, 1, 1), t), a.length]",
         "[nil, 0]"},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.code);
        EXPECT_EQ(eval(c.code), c.expected);
        mrb_full_gc(mrb);
    }
}

TEST_F(GeometryBindings, SearchesReadTheRectangleAgainAfterRubyRan)
{
    struct Case {
        const char *code;
        const char *expected;
    } cases[] = {
        // An element's accessor moves the searched rectangle: the next test
        // sees where it is now.
        {"q = {x: 0, y: 0, w: 1, h: 1}; mover = R.new(50, 50, 1, 1); mover.define_singleton_method(:x) { q[:x] = 100; 50 };"
         " G.find_intersect_rect(q, [{x: 0, y: 0, w: 1, h: 1}.tap { |h| h[:x] = 300 }, mover, {x: 100, y: 0, w: 1, h: 1}])",
         "{:x=>100, :y=>0, :w=>1, :h=>1}"},
        // Plain Hashes only: read once, the answer is the first overlap.
        {"q = {x: 0, y: 0, w: 2, h: 2}; G.find_intersect_rect(q, [{x: 9, y: 9, w: 1, h: 1}, {x: 1, y: 1, w: 1, h: 1}])",
         "{:x=>1, :y=>1, :w=>1, :h=>1}"},
        // A default that runs code is asked on every test, as a single test
        // would.
        {"n = 0; q = Hash.new { |h, k| n += 1; 1 }; q[:x] = 0; q[:y] = 0;"
         " G.find_intersect_rect(q, [{x: 5, y: 5, w: 1, h: 1}] * 3); n",
         "6"},
        // Methods are called for every test.
        {"q = CountingR.new(0, 0, 1, 1); G.find_intersect_rect(q, [{x: 5, y: 5, w: 1, h: 1}] * 3); q.reads", "12"},
        // The quad tree's nodes: a box moved by an element's accessor.
        {"q = {x: 0, y: 0, w: 1, h: 1}; mover = R.new(50, 50, 1, 1); mover.define_singleton_method(:x) { q[:x] = 100; 50 };"
         " t = {bounding_box: {x: 0, y: 0, w: 200, h: 200}, rects: [mover], bottom_right: {bounding_box: {x: 100, y: 0, w: 100, h: 100},"
         " rects: [{x: 100, y: 0, w: 1, h: 1}]}}; G.find_intersect_rect_quad_tree(q, t)",
         "{:x=>100, :y=>0, :w=>1, :h=>1}"},
    };
    eval("class CountingR < R; attr_reader :reads; [:x, :y, :w, :h].each { |m| define_method(m) { @reads = (@reads || 0) + 1;"
         " instance_variable_get(\"@#{m}\") } }; end");
    for (const Case &c : cases) {
        SCOPED_TRACE(c.code);
        EXPECT_EQ(eval(c.code), c.expected);
    }
}

TEST_F(GeometryBindings, RaisingSearchesFreeTheirMemory)
{
    const char *const cases[] = {
        // An accessor raises while the entries are read.
        "G.find_collisions([R.new(0, 0, 1, 1), Raiser.new(0, 0, 1, 1), R.new(5, 5, 1, 1)])",
        // A key's hash raises while the result is stored.
        "G.find_collisions([BadKey.new(0, 0, 1, 1), BadKey.new(0, 0, 1, 1)])",
        // A missing method.
        "G.find_collisions([R.new(0, 0, 1, 1), 5])",
    };
    for (const char *code : cases) {
        SCOPED_TRACE(code);
        const int before = SDL_GetNumAllocations();
        for (int i = 0; i < 20; i++) {
            EXPECT_NE(eval(code).find("Error"), std::string::npos);
        }
        EXPECT_EQ(SDL_GetNumAllocations(), before);
        mrb_full_gc(mrb);
    }
    EXPECT_EQ(eval("G.find_collisions([BadKey.new(0, 0, 1, 1), BadKey.new(0, 0, 1, 1)])"), "RuntimeError: no eql");
    // The VM goes on: a later search works.
    EXPECT_EQ(eval("G.find_collisions([R.new(0, 0, 1, 1), R.new(0, 0, 1, 1)]).length"), "2");
}

TEST_F(GeometryBindings, ArgumentsOfTheWrongKind)
{
    struct Case {
        const char *code;
        const char *expected;
    } cases[] = {
        {"G.find_intersect_rect(R.new(0, 0, 1, 1), 5)",
         "TypeError: find_intersect_rect: rects must be an Array of rectangles or nil, got Integer"},
        {"G.find_collisions({})", "TypeError: find_collisions: rects must be an Array of rectangles or nil, got Hash"},
        {"G.find_intersect_rect_quad_tree(R.new(0, 0, 1, 1), [])",
         "TypeError: find_intersect_rect_quad_tree: a quad tree node must be a Hash or nil, got Array"},
        {"G.find_intersect_rect_quad_tree(R.new(0, 0, 1, 1), {bounding_box: R.new(0, 0, 5, 5), rects: :none})",
         "TypeError: find_intersect_rect_quad_tree: a node's rects must be an Array of rectangles or nil, got Symbol"},
        {"G.find_intersect_rect_quad_tree(R.new(0, 0, 1, 1), {bounding_box: R.new(0, 0, 5, 5), top_left: 3})",
         "TypeError: find_intersect_rect_quad_tree: a quad tree node must be a Hash or nil, got Integer"},
        {"G.find_intersect_rect_quad_tree(R.new(0, 0, 1, 1), nil)", "nil"},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.code);
        EXPECT_EQ(eval(c.code), c.expected);
    }
}

TEST_F(GeometryBindings, CyclicTreeEndsWithAnError)
{
    EXPECT_EQ(eval("n = {bounding_box: R.new(0, 0, 10, 10), rects: []}; n[:bottom_right] = n;"
                   " G.find_intersect_rect_quad_tree(R.new(1, 1, 1, 1), n)"),
              "ArgumentError: * ERROR: ~Geometry::find_intersect_rect_quad_tree~\n"
              "The quad tree is more than 512 levels deep: one of its nodes contains itself.");
    // Pruned by its box, the cycle is never walked.
    EXPECT_EQ(eval("n = {bounding_box: R.new(0, 0, 10, 10), rects: []}; n[:top_left] = n;"
                   " G.find_intersect_rect_quad_tree(R.new(50, 50, 1, 1), n)"),
              "nil");
}

TEST_F(GeometryBindings, ResultHashMustBeAHash)
{
    EXPECT_EQ(eval("class << Hash; alias_method :saved_new, :new; def new(*a) :not_a_hash end; end;"
                   " begin; G.find_collisions([]); ensure; class << Hash; alias_method :new, :saved_new; end; end"),
              "TypeError: find_collisions: Hash.new gave Symbol, not a Hash");
    EXPECT_EQ(eval("G.find_collisions(nil)"), "{}");
}

TEST_F(GeometryBindings, LongRectangleTextsGrowTheMessage)
{
    // Far beyond a 1024-byte buffer.
    EXPECT_EQ(eval("o = Object.new; def o.to_s; 'r' * 5000; end; def o.x; nil; end;"
                   " def o.y; 0; end; def o.w; 0; end; def o.h; 0; end;"
                   " begin; G.intersect_rect?(o, o); rescue ArgumentError => e; [e.message.length > 10000,"
                   " e.message.end_with?('~Numeric~ values.')]; end"),
              "[true, true]");
}

// ---- Vectors: what a class's new gives is checked.

TEST(MatrixFunctions, NewMustGiveTheClass)
{
    mrb_state *mrb = mrb_open();
    g_engine = engine_state();
    g_engine.mrb = mrb;
    testsupport::vm_run(mrb, "class Vec2 < Hash; end; class Vec3 < Hash; end; class Vec4 < Hash; end;"
                             " class Mat2 < Hash; end; class Mat3 < Hash; end; class Mat4 < Hash; end;"
                             " module MatrixFunctions; end");
    ffi_init_matrix(&g_engine);
    EXPECT_EQ(testsupport::vm_run(mrb, "MatrixFunctions.vec2(1, 2)"), "{:x=>1, :y=>2}");
    EXPECT_EQ(testsupport::vm_run(mrb, "class << Vec2; def new; {}; end; end; MatrixFunctions.vec2(1, 2)"),
              "TypeError: Vec2.new gave Hash, not a Vec2");
    EXPECT_EQ(testsupport::vm_run(mrb, "class << Vec2; def new; 4; end; end; MatrixFunctions.mat2(1, 2, 3, 4)"),
              "TypeError: Vec2.new gave Integer, not a Vec2");
    EXPECT_EQ(testsupport::vm_run(mrb, "MatrixFunctions.mul(Mat2.new, Mat2.new)"), "TypeError: Vec2.new gave Integer, not a Vec2");
    // Rows that are missing or not Hashes read as zeros.
    EXPECT_EQ(testsupport::vm_run(mrb, "m = Mat3.new; m[0] = 5; MatrixFunctions.determinant(m)"), "0.0");
    mrb_close(mrb);
    g_engine = engine_state();
}

} // namespace
