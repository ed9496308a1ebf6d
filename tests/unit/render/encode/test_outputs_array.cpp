// The native add_dwim and resolved? of KEX::OutputsArray in a bare VM: a
// small Ruby prelude stands in for the engine library's plain-value marker
// and for the collection's Ruby helpers, which record their calls.
#include <gtest/gtest.h>
#include <mruby.h>
#include <mruby/compile.h>
#include <mruby/string.h>
#include <mruby/variable.h>

#include <string>

#include "bridge/interned_names.h"
#include "render/encode/draw_packers.h"
#include "render/encode/outputs_array.h"
#include "vm_test_support.h"

namespace {

const char *const kPrelude = R"RUBY(
module ValueType; end
[String, Symbol, Numeric, Integer, Float, TrueClass, FalseClass].each { |k| k.include ValueType }
class Object
  def primitive_marker; nil; end
end

module KEX
  class OpenEntity; end
  class OutputsArray < Array
    # Array primitives here are those holding a plain value.
    def array_primitive?(a)
      $calls << :array_primitive?
      a.any? { |e| e.is_a?(ValueType) }
    end
    def mark_and_id!(a)
      $calls << :mark_and_id!
      def a.primitive_marker; :solid; end
      nil
    end
  end
end

class Marked
  def initialize(m) @m = m end
  def primitive_marker; @m; end
  def inspect; "Marked(#{@m.inspect})"; end
end

class Drawer
  def draw_override(ffi) end
  def inspect; "Drawer"; end
end

class Listing
  include Enumerable
  def initialize(*items) @items = items end
  def each(&b) @items.each(&b) end
  def to_a; @items; end
  def inspect; "Listing"; end
end

class OddListing < Listing
  def to_a; 7; end
end

Point = Struct.new(:x, :y)

def add(v)
  $calls = []
  c = KEX::OutputsArray.new
  r = c.add_dwim(v)
  raise "add_dwim must answer the collection" unless r.equal?(c)
  [c.map { |e| e.is_a?(Array) ? [e, e.primitive_marker] : e }, $calls]
end
nil
)RUBY";

class OutputsArrayNative : public ::testing::Test {
protected:
    void SetUp() override
    {
        mrb = mrb_open();
        ASSERT_NE(mrb, nullptr);
        mrb_load_string(mrb, kPrelude);
        ASSERT_EQ(mrb->exc, nullptr);
        ffi_init_outputs(mrb);
    }

    void TearDown() override { mrb_close(mrb); }

    // The inspect text of the result, or "Class: message" of the exception.
    std::string run(const std::string &code) { return testsupport::vm_run(mrb, code); }

    // The same for code loaded as the named file, whose lines the VM keeps
    // as it keeps those of a game's files.
    std::string run_file(const char *file, const std::string &code)
    {
        vm_eval_toplevel(mrb, code.c_str(), file);
        if (mrb->exc) {
            const mrb_value e = mrb_obj_value(mrb->exc);
            mrb->exc = NULL;
            const mrb_value text = mrb_inspect(mrb, e);
            return std::string(RSTRING_PTR(text), RSTRING_LEN(text));
        }
        return "loaded";
    }

    // Where the element at index of the collection in the global was added.
    std::string added_at(const char *global, mrb_int index, const char *element)
    {
        const mrb_value coll = mrb_gv_get(mrb, mrb_intern_cstr(mrb, global));
        const mrb_value e = mrb_load_string(mrb, element);
        const mrb_value site = outputs_added_at(mrb, coll, index, e);
        return mrb_string_p(site) ? std::string(RSTRING_PTR(site), RSTRING_LEN(site)) : "nil";
    }

    // Where each element of a table was added: the element at index of the
    // collection in the global coll, placed at site ("nil": at none).
    struct Placed {
        const char *coll;
        mrb_int index;
        const char *site;
    };
    void expect_placed(std::initializer_list<Placed> cases)
    {
        for (const Placed &c : cases) {
            const std::string element = std::string(c.coll) + "[" + std::to_string(c.index) + "]";
            EXPECT_EQ(added_at(c.coll, c.index, element.c_str()), c.site) << element;
        }
    }

    // The packers and the collection's Ruby helpers that placing what <<
    // adds needs, with no push watched.
    void ready_to_place()
    {
        intern_names(mrb);
        draw_packers_init(mrb);
        ASSERT_EQ(run("class KEX::OutputsArray; def __note_refused_push__(v) nil; end; "
                      "def __push_other__(v) add_dwim(v) end; end; $calls = []; nil"),
                  "nil");
        outputs_watch_pushes(0);
    }

    mrb_state *mrb = nullptr;
};

TEST_F(OutputsArrayNative, AddDwimTable)
{
    struct Case {
        const char *value;
        const char *result; // [elements (Arrays with their marker), Ruby helpers called]
    } cases[] = {
        // Plain values and empty collections add nothing.
        {"nil", "[[], []]"},
        {"false", "[[], []]"},
        {"true", "[[], []]"},
        {"5", "[[], []]"},
        {"2.5", "[[], []]"},
        {"'text'", "[[], []]"},
        {":sym", "[[], []]"},
        {"[]", "[[], []]"},
        {"Listing.new", "[[], []]"},
        {"OddListing.new(1)", "[[], []]"},
        // Hashes and Structs as they are.
        {"{x: 1}", "[[{:x=>1}], []]"},
        {"Point.new(1, 2)", "[[#<struct Point x=1, y=2>], []]"},
        // Arrays of primitives are spread into the collection.
        {"[{x: 1}, {x: 2}]", "[[{:x=>1}, {:x=>2}], []]"},
        {"[Marked.new(:sprite), Drawer.new, Point.new(0, 0)]",
         "[[Marked(:sprite), Drawer, #<struct Point x=0, y=0>], []]"},
        // An Array primitive is marked and kept as one element.
        {"[0, 0, 10, 10, 255, 0, 0]", "[[[[0, 0, 10, 10, 255, 0, 0], :solid]], [:array_primitive?, :mark_and_id!]]"},
        // Other Enumerables count as their to_a.
        {"Listing.new(1, 2, 3)", "[[[[1, 2, 3], :solid]], [:array_primitive?, :mark_and_id!]]"},
        {"Listing.new({x: 1})", "[[{:x=>1}], []]"},
        // Mixed Arrays: each element on its own.
        {"[[0, 0, 10, 10], {x: 5}]",
         "[[[[0, 0, 10, 10], :solid], {:x=>5}], [:array_primitive?, :array_primitive?, :mark_and_id!]]"},
        {"[[[{x: 1}]], [{x: 2}]]", "[[{:x=>1}, {:x=>2}], [:array_primitive?, :array_primitive?]]"},
        {"[Marked.new(:pending), 5]", "[[[[Marked(:pending), 5], :solid]], [:array_primitive?, :mark_and_id!]]"},
        // Objects are accepted whatever they answer, and judged when drawn.
        {"Marked.new(:solid)", "[[Marked(:solid)], []]"},
        {"Marked.new(:pending)", "[[Marked(:pending)], []]"},
        {"Marked.new(nil)", "[[Marked(nil)], []]"},
        {"Drawer.new", "[[Drawer], []]"},
        {"Object.new.tap { |o| def o.inspect; 'obj'; end }", "[[obj], []]"},
    };
    for (const Case &c : cases) {
        EXPECT_EQ(run(std::string("add(") + c.value + ")"), c.result) << c.value;
    }
}

TEST_F(OutputsArrayNative, ResolvedTable)
{
    struct Case {
        const char *value;
        const char *result;
    } cases[] = {
        {"{}", "true"},
        {"KEX::OpenEntity.new", "true"},
        {"Point.new(1, 2)", "true"},
        {"Drawer.new", "true"},
        {"Marked.new(:solid)", "true"},
        {"Marked.new('anything')", "true"},
        {"Marked.new(:pending)", "false"},
        {"Marked.new(false)", "false"},
        {"Marked.new(nil)", "false"},
        {"[1, 2]", "false"},
        {"5", "false"},
        {"nil", "false"},
        {"BasicObject.new", "false"},
    };
    for (const Case &c : cases) {
        EXPECT_EQ(run(std::string("KEX::OutputsArray.new.resolved?(") + c.value + ")"), c.result) << c.value;
    }
}

TEST_F(OutputsArrayNative, ArgumentsAndFailures)
{
    EXPECT_EQ(run("KEX::OutputsArray.new.add_dwim").rfind("ArgumentError", 0), 0u);
    EXPECT_EQ(run("KEX::OutputsArray.new.add_dwim(1, 2)").rfind("ArgumentError", 0), 0u);
    EXPECT_EQ(run("KEX::OutputsArray.new.resolved?").rfind("ArgumentError", 0), 0u);
    // An Array holding itself ends with an error, not a crashed stack.
    EXPECT_EQ(run("a = [{x: 1}]; b = [a]; a << b; add(a)")
                  .rfind("ArgumentError: * ERROR:\nPrimitives nested more than 64 Arrays deep", 0),
              0u);
    EXPECT_EQ(run("c = KEX::OutputsArray.new.freeze; c.add_dwim({x: 1})").rfind("FrozenError", 0), 0u);
    // What the Ruby helpers raise reaches the caller.
    EXPECT_EQ(run("class KEX::OutputsArray; def mark_and_id!(a) raise 'cannot mark'; end; end; add([1, 2])"),
              "RuntimeError: cannot mark");
}

// << counts its pushes in $perf_counter_outputs_push_count natively and
// adds them to the global when it is read or written: every reader sees
// each push counted, whatever it did to the global between pushes.
TEST_F(OutputsArrayNative, PushCountAsEveryReaderSeesIt)
{
    struct Case {
        const char *code;
        const char *result;
    } cases[] = {
        {"c = KEX::OutputsArray.new; c << {x: 1}; c << nil; c << false; c << {y: 2}; "
         "$perf_counter_outputs_push_count",
         "4"},
        {"$perf_counter_outputs_push_count = 0; c = KEX::OutputsArray.new; c << {}; c << {}; "
         "a = $perf_counter_outputs_push_count; c << {}; [a, $perf_counter_outputs_push_count]",
         "[2, 3]"},
        {"$perf_counter_outputs_push_count = 0; c = KEX::OutputsArray.new; c << {}; c << {}; "
         "$perf_counter_outputs_push_count = 10; c << {}; $perf_counter_outputs_push_count",
         "11"},
        {"$perf_counter_outputs_push_count = 0; c = KEX::OutputsArray.new; 3.times { c << {} }; "
         "$perf_counter_outputs_push_count += 5; c << {}; \"#{$perf_counter_outputs_push_count}\"",
         "\"9\""},
        {"$perf_counter_outputs_push_count = nil; c = KEX::OutputsArray.new; c << {}; c << {}; "
         "$perf_counter_outputs_push_count",
         "2"},
        {"$perf_counter_outputs_push_count = 1.5; c = KEX::OutputsArray.new; c << {}; c << {}; "
         "$perf_counter_outputs_push_count",
         "3.5"},
        {"$perf_counter_outputs_push_count = 'x'; KEX::OutputsArray.new << {}", "TypeError:"},
        {"$perf_counter_outputs_push_count = 'x'; c = KEX::OutputsArray.new; (c << {} rescue nil); "
         "$perf_counter_outputs_push_count = 0; c << {}; c << {}; [c.length, $perf_counter_outputs_push_count]",
         "[2, 2]"},
        {"$perf_counter_outputs_push_count = 0; c = KEX::OutputsArray.new; c << {}; "
         "[global_variables.include?(:$perf_counter_outputs_push_count), $perf_counter_outputs_push_count]",
         "[true, 1]"},
        // <<'s arguments are those of any one-argument method.
        {"KEX::OutputsArray.new.<<", "ArgumentError: wrong number of arguments (given 0, expected 1)"},
        {"KEX::OutputsArray.new.<<({}, {})", "ArgumentError: wrong number of arguments (given 2, expected 1)"},
        {"KEX::OutputsArray.new.<<({}, a: 1)", "ArgumentError: wrong number of arguments (given 2, expected 1)"},
        {"c = KEX::OutputsArray.new; c.<<(a: 1); c", "[{:a=>1}]"},
        {"c = KEX::OutputsArray.new; c.send(:<<, *[{b: 2}]); c", "[{:b=>2}]"},
    };
    for (const Case &c : cases) {
        const std::string r = run(c.code);
        EXPECT_TRUE(testsupport::vm_result_matches(r, c.result)) << c.code << " => " << r;
    }
    // Native readers of the global see the pushes too.
    run("$perf_counter_outputs_push_count = 0; $c = KEX::OutputsArray.new; 7.times { $c << {} }");
    const mrb_value n = mrb_gv_get(mrb, mrb_intern_lit(mrb, "$perf_counter_outputs_push_count"));
    ASSERT_TRUE(mrb_integer_p(n));
    EXPECT_EQ(mrb_integer(n), 7);
}

// << tells the collection (__note_refused_push__) of a primitive holding a
// value the packers will refuse: always in a collection with NotedPushes,
// in any other only while pushes are watched, and at most 64 times from one
// walk to the next. Every value is pushed as before.
TEST_F(OutputsArrayNative, RefusedPushesAreNoted)
{
    intern_names(mrb);
    draw_packers_init(mrb);
    ASSERT_EQ(run("class KEX::OutputsArray; def __note_refused_push__(v) $noted << v; nil; end; end; $noted = []"),
              "[]");
    outputs_watch_pushes(0);
    outputs_push_notes_reset();
    EXPECT_EQ(run("c = KEX::OutputsArray.new; c << {x: 'a'} << {x: 1}; [c.length, $noted]"), "[2, []]");
    outputs_watch_pushes(1);
    EXPECT_EQ(run("c = KEX::OutputsArray.new; c << {x: 'a'} << {x: 1} << {path: 5} << nil; "
                  "[c.length, $noted]"),
              "[3, [{:x=>\"a\"}, {:path=>5}]]");
    outputs_watch_pushes(0);
    EXPECT_EQ(run("$noted = []; c = KEX::OutputsArray.new.extend(KEX::OutputsArray::NotedPushes); "
                  "c << {w: Float::NAN} << {w: 2} << nil; [c.length, $noted.length]"),
              "[2, 1]");
    // Three notes so far: 61 more until the next walk.
    EXPECT_EQ(run("$noted = []; c = KEX::OutputsArray.new.extend(KEX::OutputsArray::NotedPushes); "
                  "70.times { c << {x: :bad} }; [c.length, $noted.length]"),
              "[70, 61]");
    outputs_push_notes_reset();
    EXPECT_EQ(run("$noted = []; c = KEX::OutputsArray.new.extend(KEX::OutputsArray::NotedPushes); "
                  "c << {x: :bad}; $noted.length"),
              "1");
    // Watching changes how pushes are counted, never what is counted.
    run("$perf_counter_outputs_push_count = 0; $c = KEX::OutputsArray.new; 3.times { $c << {} }");
    outputs_watch_pushes(1);
    run("2.times { $c << {} }");
    outputs_watch_pushes(0);
    run("2.times { $c << {} }");
    EXPECT_EQ(run("[$c.length, $perf_counter_outputs_push_count]"), "[7, 7]");
}

// << notes natively where the game added each object (not Hashes and Arrays;
// a Hash is placed by the runs of pushes, as in any collection) to a
// collection whose every push is looked at (NotedPushes), and, while
// the failing classes are watched, their instances added to any other: the
// game's line, past the engine's own files, named by the method around it.
TEST_F(OutputsArrayNative, WhereObjectsAreAddedIsNoted)
{
    ready_to_place();
    ASSERT_EQ(run_file("tarn/helper.rb", "def engine_add(c, v)\n  c << v\nend\n"), "loaded");
    ASSERT_EQ(run_file("app/game.rb",
                       "class Thing; end\n"                                                  // 1
                       "class Other; end\n"                                                  // 2
                       "def add_each(c, things)\n"                                           // 3
                       "  things.each { |t| c << t }\n"                                      // 4
                       "end\n"                                                               // 5
                       "def add_for_me(c, t)\n"                                              // 6
                       "  engine_add c, t\n"                                                 // 7
                       "end\n"                                                               // 8
                       "$s = KEX::OutputsArray.new.extend(KEX::OutputsArray::NotedPushes)\n" // 9
                       "$a, $b, $c, $d = Thing.new, Thing.new, Thing.new, Thing.new\n"       // 10
                       "$s << $a\n"                                                          // 11
                       "$s << {x: 1}\n"                                                      // 12
                       "add_each $s, [$b]\n"                                                 // 13
                       "$s << [$c, [0, 0, 1, 1]]\n"                                          // 14
                       "add_for_me $s, $d\n"),                                               // 15
              "loaded");
    EXPECT_EQ(run("$s.length"), "6");
    EXPECT_EQ(added_at("$s", 0, "$a"), "app/game.rb:11");
    EXPECT_EQ(added_at("$s", 1, "$s[1]"), "app/game.rb:12"); // a Hash: not noted, placed by its run
    EXPECT_EQ(added_at("$s", 2, "$b"), "app/game.rb:4:in add_each");
    EXPECT_EQ(added_at("$s", 3, "$c"), "app/game.rb:14");
    EXPECT_EQ(added_at("$s", 4, "$s[4]"), "nil"); // an Array primitive
    EXPECT_EQ(added_at("$s", 5, "$d"), "app/game.rb:7:in add_for_me");
    // A note holds only for its element; one that moved is found.
    EXPECT_EQ(added_at("$s", 5, "$a"), "app/game.rb:11");
    EXPECT_EQ(added_at("$s", 0, "Thing.new"), "nil");
    EXPECT_EQ(added_at("$p", 0, "$a"), "nil");

    // Other collections: only while the failing classes are watched, and
    // only their instances.
    ASSERT_EQ(run_file("app/other.rb", "$p = KEX::OutputsArray.new\n"
                                       "$e = Thing.new\n"
                                       "$p << $e\n"),
              "loaded");
    EXPECT_EQ(added_at("$p", 0, "$e"), "nil");
    outputs_watch_failing(mrb, mrb_load_string(mrb, "Thing.new"));
    EXPECT_TRUE(outputs_watching_pushes());
    ASSERT_EQ(run_file("app/other.rb", "$o = Other.new\n"
                                       "$p << $e << $o\n"),
              "loaded");
    EXPECT_EQ(added_at("$p", 1, "$e"), "app/other.rb:2");
    EXPECT_EQ(added_at("$p", 2, "$o"), "nil");
    outputs_watch_pushes(0);
    ASSERT_EQ(run_file("app/other.rb", "$p << Thing.new\n"), "loaded");
    EXPECT_EQ(added_at("$p", 3, "$p[3]"), "nil");

    // Emptied and filled again: the old notes go with the first new one.
    ASSERT_EQ(run_file("app/again.rb", "$s.clear\n"
                                       "$s << $d\n"),
              "loaded");
    EXPECT_EQ(added_at("$s", 0, "$d"), "app/again.rb:2");
    EXPECT_EQ(added_at("$s", 0, "$a"), "nil");
    EXPECT_EQ(added_at("$s", 0, "$b"), "nil");

    // After the walk: notes of elements no longer there are let go; a
    // collection filled every tick keeps none while nothing is watched.
    ASSERT_EQ(run_file("app/again.rb", "$s << $a << $b\n"), "loaded");
    run("$s.pop; $s.pop");
    EXPECT_EQ(added_at("$s", 1, "$a"), "app/again.rb:1");
    outputs_trim_added_at(mrb, mrb_gv_get(mrb, mrb_intern_lit(mrb, "$s")), 1);
    EXPECT_EQ(added_at("$s", 1, "$a"), "nil");
    EXPECT_EQ(added_at("$s", 0, "$d"), "app/again.rb:2");
    outputs_trim_added_at(mrb, mrb_gv_get(mrb, mrb_intern_lit(mrb, "$p")), 0);
    EXPECT_EQ(run("$p.singleton_class.instance_variable_defined?(:@__added_at__)"), "false");
    EXPECT_EQ(run("[$s.length, $p.length]"), "[1, 4]");
}

// << keeps, from one walk to the next, the runs of pushes each line of the
// game's code made into one collection, and places each element of a run
// that checks out by the line of that run; an element added otherwise,
// or in a stretch that was added to or taken from in between, is placed
// by no line rather than by a wrong one.
TEST_F(OutputsArrayNative, RunsOfPushesPlaceWhatTheyAdded)
{
    ready_to_place();
    outputs_pushes_walk_end(mrb);
    ASSERT_EQ(run_file("app/runs.rb",
                       "def put(c, h)\n"                                                  // 1
                       "  c << h\n"                                                       // 2
                       "end\n"                                                            // 3
                       "$s = KEX::OutputsArray.new\n"                                     // 4
                       "$l = KEX::OutputsArray.new\n"                                     // 5
                       "$h = (0...3).map { |i| {i: i} }\n"                                // 6
                       "3.times { |i| $s << $h[i] }\n"                                    // 7
                       "$s << {a: 1}\n"                                                   // 8
                       "$s.concat [{b: 1}]\n"                                             // 9
                       "$s << {c: 1}\n"                                                   // 10
                       "2.times { |i| $s << {d: i}; $s.push({e: i}) }\n"                  // 11
                       "put $l, {f: 1}; put $s, {g: 1}; put $l, {f: 2}\n"                 // 12
                       "$s << [{h: 1}, {h: 2}]\n"                                         // 13
                       "$s.send(:<<, {i: 1})\n"                                           // 14
                       "$k = KEX::OutputsArray.new\n"                                     // 15
                       "$k << {x: 1}\n"                                                   // 16
                       "$k.clear\n"                                                       // 17
                       "$k << {x: 2}\n"                                                   // 18
                       "$m = KEX::OutputsArray.new\n"                                     // 19
                       "$m << {z: 1}\n"                                                   // 20
                       "$m.unshift({y: 1})\n"                                             // 21
                       "$q, $r = KEX::OutputsArray.new, KEX::OutputsArray.new\n"          // 22
                       "1500.times { $q << {q: 1}; $r << {r: 1} }\n"),                    // 23
              "loaded");
    outputs_pushes_walk_begin(mrb);
    expect_placed({
        {"$s", 0, "app/runs.rb:7"},
        {"$s", 2, "app/runs.rb:7"},
        {"$s", 3, "app/runs.rb:8"},
        // Added by concat between two runs: no line, and the runs around it keep theirs.
        {"$s", 4, "nil"},
        {"$s", 5, "app/runs.rb:10"},
        // Other elements pushed in the middle of the run.
        {"$s", 6, "nil"},
        {"$s", 7, "nil"},
        {"$s", 8, "nil"},
        {"$s", 9, "nil"},
        // One line pushing into two collections by turns.
        {"$l", 0, "app/runs.rb:2:in put"},
        {"$s", 10, "app/runs.rb:2:in put"},
        {"$l", 1, "app/runs.rb:2:in put"},
        // An Array of Hashes adds each.
        {"$s", 11, "app/runs.rb:13"},
        {"$s", 12, "app/runs.rb:13"},
        {"$s", 13, "app/runs.rb:14"},
        {"$s", 14, "nil"},
        // Emptied and filled again; shifted by an element added in front.
        {"$k", 0, "app/runs.rb:18"},
        {"$m", 0, "nil"},
        {"$m", 1, "nil"},
        // Kept up to a number of runs: the first are placed, the rest not.
        {"$q", 0, "app/runs.rb:23"},
        {"$r", 0, "app/runs.rb:23"},
        {"$q", 1499, "nil"},
    });
    // Only the element at the index is placed.
    EXPECT_EQ(added_at("$s", 0, "$h[1]"), "nil");
    EXPECT_EQ(added_at("$s", 1, "$h[1]"), "app/runs.rb:7");
    // After the walk, nothing is.
    outputs_pushes_walk_end(mrb);
    EXPECT_EQ(added_at("$s", 0, "$s[0]"), "nil");
    // The next walk places what was pushed since.
    ASSERT_EQ(run_file("app/again.rb", "$s.clear\n"
                                       "3.times { |i| $s << $h[i] }\n"),
              "loaded");
    outputs_pushes_walk_begin(mrb);
    EXPECT_EQ(added_at("$s", 2, "$h[2]"), "app/again.rb:2");
    outputs_pushes_walk_end(mrb);
    EXPECT_EQ(run("[$s.length, $l.length, $k.length, $m.length, $q.length, $perf_counter_outputs_push_count]"),
              "[3, 2, 1, 2, 1500, 3018]");
}

// << adds an object that is neither a plain value nor an Enumerable as
// add_dwim does, natively; the others go to the collection's Ruby side
// (__push_other__), which here records them and adds them alike.
TEST_F(OutputsArrayNative, PushOfAnObject)
{
    ready_to_place();
    ASSERT_EQ(run("class KEX::OutputsArray; def __push_other__(v) $calls << v.class; add_dwim(v) end; end; nil"),
              "nil");
    struct Case {
        const char *value;
        const char *result; // [elements, classes given to __push_other__]
    } cases[] = {
        {"Marked.new(:sprite)", "[[Marked(:sprite)], []]"},
        {"Marked.new(:pending)", "[[Marked(:pending)], []]"},
        {"Drawer.new", "[[Drawer], []]"},
        {"Object.new.tap { |o| def o.inspect; 'obj'; end }", "[[obj], []]"},
        {"5", "[[], [Integer]]"},
        {"'text'", "[[], [String]]"},
        {"true", "[[], [TrueClass]]"},
        {"Listing.new({x: 1})", "[[{:x=>1}], [Listing]]"},
        // Not given to Ruby at all.
        {"nil", "[[], []]"},
        {"{x: 1}", "[[{:x=>1}], []]"},
        {"[{x: 1}]", "[[{:x=>1}], []]"},
    };
    for (const Case &c : cases) {
        EXPECT_EQ(run(std::string("$calls = []; c = KEX::OutputsArray.new; c << ") + c.value + "; [c, $calls]"),
                  c.result)
            << c.value;
    }
    // What an object's own code raises reaches the caller; nothing is added.
    EXPECT_EQ(run("class Raising; def primitive_marker; raise 'no kind'; end; end; "
                  "c = KEX::OutputsArray.new; m = begin; c << Raising.new; rescue => e; e.message; end; [m, c.length]"),
              "[\"no kind\", 0]");
}

// Runs of pushes of objects, and of objects among Hashes, place them as
// runs of Hashes do; when the object's own code pushes into the collection
// or takes from it, the stretch around it names no line rather than a
// wrong one.
TEST_F(OutputsArrayNative, RunsOfPushesOfObjects)
{
    ready_to_place();
    outputs_pushes_walk_end(mrb);
    ASSERT_EQ(run_file("app/objects.rb",
                       "class Thing; end\n"                                                    // 1
                       "class Pusher\n"                                                        // 2
                       "  def primitive_marker; $o << {inner: 1}; :sprite; end\n"              // 3
                       "end\n"                                                                 // 4
                       "class Popper\n"                                                        // 5
                       "  def primitive_marker; $p.pop; $p.pop; :sprite; end\n"                // 6
                       "end\n"                                                                 // 7
                       "$o = KEX::OutputsArray.new\n"                                          // 8
                       "$p = KEX::OutputsArray.new\n"                                          // 9
                       "3.times { $o << Thing.new }\n"                                         // 10
                       "[{a: 1}, Thing.new, nil, 5, {b: 2}].each { |v| $o << v }\n"            // 11
                       "[Thing.new, Pusher.new, Thing.new].each { |v| $o << v }\n"             // 12
                       "[Thing.new, Thing.new, Popper.new, Thing.new].each { |v| $p << v }\n"), // 13
              "loaded");
    outputs_pushes_walk_begin(mrb);
    expect_placed({
        {"$o", 0, "app/objects.rb:10"},
        {"$o", 2, "app/objects.rb:10"},
        // Hashes and objects from one line, nil and a plain value adding nothing.
        {"$o", 3, "app/objects.rb:11"},
        {"$o", 4, "app/objects.rb:11"},
        {"$o", 5, "app/objects.rb:11"},
        // The Pusher's marker pushed before the Pusher was added: the run
        // ended at the first Thing, the Pusher has no line.
        {"$o", 6, "app/objects.rb:12"},
        {"$o", 7, "app/objects.rb:3:in primitive_marker"},
        {"$o", 8, "nil"},
        {"$o", 9, "app/objects.rb:12"},
        // The Popper's marker took two elements: none of the run is placed
        // but the Thing pushed after it.
        {"$p", 0, "nil"},
        {"$p", 1, "app/objects.rb:13"},
    });
    outputs_pushes_walk_end(mrb);
    EXPECT_EQ(run("[$o.length, $p.length, $o[8].class, $p[0].class]"), "[10, 2, Pusher, Popper]");
}

TEST(OutputsArrayDefinition, MadeWhenTheLibraryHasNone)
{
    mrb_state *mrb = mrb_open();
    ffi_init_outputs(mrb);
    mrb_value v = mrb_load_string(mrb, "c = KEX::OutputsArray.new; c.add_dwim({a: 1}); "
                                       "[c.class.superclass, c.length, c.resolved?({})]");
    ASSERT_EQ(mrb->exc, nullptr);
    mrb_value s = mrb_inspect(mrb, v);
    EXPECT_EQ(std::string(RSTRING_PTR(s), RSTRING_LEN(s)), "[Array, 1, true]");
    mrb_close(mrb);
}

} // namespace
