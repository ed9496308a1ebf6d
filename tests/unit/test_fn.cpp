#include <gtest/gtest.h>
#include <mruby.h>
#include <mruby/opcode.h>

#include <string>

#include "bridge/engine_state.h"
#include "bridge/fn.h"
#include "vm_test_support.h"

namespace {

// A fresh VM with the native helpers and nothing of the engine library.
class FnTest : public ::testing::Test {
protected:
    mrb_state *mrb = nullptr;

    void SetUp() override
    {
        mrb = mrb_open();
        ASSERT_NE(mrb, nullptr);
        ffi_init_fn(mrb);
        // The public walks are entries in the engine's library that fall
        // back to a Ruby walk for blocks holding a return; these take the
        // native walk only.
        ASSERT_EQ(eval("class Fn; def self.each(a, &b); __each__(a, b) || raise('refused'); nil; end;"
                       " def self.each_with_index(a, &b); __each_with_index__(a, b) || raise('refused'); nil; end;"
                       " def self.map(a, &b); __map__(a, b) || raise('refused'); end; end;"
                       " class Array; def a_each(&b); __fn_each__(b) || raise('refused'); nil; end;"
                       " def a_map(&b); __fn_map__(b) || raise('refused'); end; end"),
                  ":a_map");
    }

    void TearDown() override { mrb_close(mrb); }

    std::string eval(const char *code) { return testsupport::vm_run(mrb, code); }
};

TEST_F(FnTest, Table)
{
    struct Case {
        const char *code;
        const char *expected;
    } cases[] = {
        // nil in place of the Array is an empty walk.
        {"$n = 0; r = Fn.each_send(nil, self, :never); [r, $n]", "[nil, 0]"},
        {"Fn.each(nil) { raise 'no' }", "nil"},
        {"Fn.each_with_index(nil) { raise 'no' }", "nil"},
        {"Fn.each_with_index_send(nil, 1, :never)", "nil"},
        {"Fn.map(nil) { raise 'no' }", "[]"},
        // The plain walks.
        {"Fn.map([1, 2, 3]) { |x| x + 1 }", "[2, 3, 4]"},
        {"Fn.map([]) { |x| x }", "[]"},
        {"s = []; r = Fn.each([1, 2, 3]) { |x| s << x * 10 }; [r, s]", "[nil, [10, 20, 30]]"},
        {"s = []; Fn.each_with_index([:a, :b]) { |x, i| s << [x, i] }; s", "[[:a, 0], [:b, 1]]"},
        {"class Rec; attr_reader :got; def initialize; @got = []; end; def take(x); @got << x; end;"
         " def take2(x, i); @got << [x, i]; end; end;"
         " r = Rec.new; a = Fn.each_send([4, 5], r, :take); Fn.each_with_index_send([6], r, :take2); [a, r.got]",
         "[nil, [4, 5, [6, 0]]]"},
        {"[1, 2, 3].a_map { |x| x * x }", "[1, 4, 9]"},
        {"s = []; r = [1, 2].a_each { |x| s << x }; [r, s]", "[nil, [1, 2]]"},
        // The block is called with exactly one argument (two for the index forms).
        {"Fn.map([1]) { |a, b| [a, b] }", "[[1, nil]]"},
        {"s = []; Fn.each_with_index([7]) { |a, b, c| s << [a, b, c] }; s", "[[7, 0, nil]]"},
        // A block that changes the Array: elements are read afresh, the
        // count is taken once, a shorter Array ends the walk.
        {"a = [1, 2, 3]; s = []; Fn.each(a) { |x| s << x; a.clear }; s", "[1]"},
        {"a = [1, 2, 3]; Fn.map(a) { |x| a.clear; x }", "[1]"},
        {"a = [1, 2, 3, 4]; s = []; Fn.each(a) { |x| s << x; a.pop }; s", "[1, 2]"},
        {"a = [1, 2]; s = []; Fn.each(a) { |x| s << x; a << x }; [s, a]", "[[1, 2], [1, 2, 1, 2]]"},
        {"a = [1, 2, 3]; Fn.map(a) { |x| a[2] = 30 if x == 1; x }", "[1, 2, 30]"},
        {"a = [1, 2, 3]; a.a_map { |x| a.shift; x }", "[1, 3]"},
        {"a = [1, 2, 3]; s = []; a.a_each { |x| s << x; a.clear }; s", "[1]"},
        {"a = [1, 2, 3]; s = []; Fn.each_send(a, s, :push); a2 = [1, 2]; r = Object.new;"
         " def r.eat(x); $eaten << x; $arr.clear; end; $eaten = []; $arr = a2; Fn.each_send(a2, r, :eat); [s, $eaten]",
         "[[1, 2, 3], [1]]"},
        // A method the receiver lacks reaches its method_missing with the
        // element (and index) intact.
        {"class Ghost; attr_reader :got; def initialize; @got = []; end;"
         " def method_missing(name, *args); @got << [name, *args]; end; end;"
         " g = Ghost.new; Fn.each_send([1, 2], g, :nope); Fn.each_with_index_send([3], g, :nope=); g.got",
         "[[:nope, 1], [:nope, 2], [:nope=, 3, 0]]"},
        // A method that method_missing defines on the first element is
        // called directly for the rest of the walk.
        {"class Learner; attr_reader :got; def initialize; @got = []; end;"
         " def method_missing(name, *args); self.class.send(:define_method, name) { |x| @got << [:direct, x] };"
         " @got << [:missing, *args]; end; end;"
         " l = Learner.new; Fn.each_send([1, 2, 3], l, :learn); l.got",
         "[[:missing, 1], [:direct, 2], [:direct, 3]]"},
        // Without a block the first element raises; an empty Array raises nothing.
        {"Fn.each([1])", "NoMethodError: undefined method 'call'"},
        {"Fn.map([1, 2])", "NoMethodError: undefined method 'call'"},
        {"[1].a_map", "NoMethodError: undefined method 'call'"},
        {"[1].a_each", "NoMethodError: undefined method 'call'"},
        {"Fn.each([])", "nil"},
        {"[].a_map", "[]"},
        // Only Arrays are walked.
        {"Fn.each(5) { }", "TypeError: expected an Array or nil to walk, got Integer"},
        {"Fn.map({a: 1}) { }", "TypeError: expected an Array or nil to walk, got Hash"},
        {"Fn.each_send('abc', 1, :foo)", "TypeError: expected an Array or nil to walk, got String"},
        // Exceptions raised by the block or the method reach the caller.
        {"s = []; Fn.each([1, 2, 3]) { |x| s << x; raise ArgumentError, \"boom #{x}\" if x == 2 }",
         "ArgumentError: boom 2"},
        {"s = []; begin; Fn.map([1, 2, 3]) { |x| s << x; raise 'stop' if x == 2; x }; rescue => e; end; [s, e.message]",
         "[[1, 2], \"stop\"]"},
        {"Fn.each_send([1], 5, :no_such_method)", "NoMethodError: undefined method 'no_such_method'"},
        {"[3].a_map { |x| x.no_such_method }", "NoMethodError: undefined method 'no_such_method'"},
        // Array#value.
        {"[10, 20, 30].value(0)", "10"},
        {"[10, 20, 30].value(-1)", "30"},
        {"[10, 20, 30].value(3)", "nil"},
        {"[10, 20, 30].value(-3)", "10"},
        {"[10, 20, 30].value(-4)", "nil"},
        {"[].value(0)", "nil"},
    };
    for (const Case &c : cases) {
        EXPECT_EQ(eval(c.code), c.expected) << c.code;
    }
}

// A block whose code holds a return from a block (here or in a block inside
// it) is refused, so that the library walks it from Ruby; anything else is
// walked natively.
TEST_F(FnTest, BlocksThatReturnAreRefused)
{
    struct Case {
        const char *code;
        const char *expected;
    } cases[] = {
        {"s = []; [Fn.__each__([1, 2], proc { |x| s << x }), s]", "[true, [1, 2]]"},
        {"s = []; [Fn.__each__([1, 2], proc { |x| s << x; return if $never }), s]", "[false, []]"},
        {"s = []; [Fn.__each_with_index__([1], proc { |x, i| s << i; return if $never }), s]", "[false, []]"},
        {"Fn.__map__([1, 2], proc { |x| return x if $never; x })", "nil"},
        {"[1, 2].__fn_map__(proc { |x| return x if $never; x })", "nil"},
        {"s = []; [[1].__fn_each__(proc { |x| s << x; return if $never }), s]", "[false, []]"},
        // In a block inside the block, however deep.
        {"[1].__fn_each__(proc { |x| [x].each { |y| [y].each { return if $never } } })", "false"},
        // A lambda's return is its own; a method defined inside returns
        // from that method.
        {"Fn.__map__([1, 2], lambda { |x| return x * 3 })", "[3, 6]"},
        {"[1].__fn_each__(proc { |x| def self.fn_inner; return 5; end })", "true"},
        // Native procs and none at all.
        {"Fn.__map__([1, 2], :to_s.to_proc)", "[\"1\", \"2\"]"},
        {"Fn.__each__([], nil)", "true"},
        {"Fn.__map__([1], nil)", "NoMethodError: undefined method 'call'"},
        // The Array is checked first; nil is an empty walk either way.
        {"Fn.__each__(5, proc { return if $never })", "TypeError: expected an Array or nil to walk, got Integer"},
        {"[Fn.__each__(nil, proc { return if $never }), Fn.__map__(nil, proc { return if $never })]", "[true, []]"},
    };
    for (const Case &c : cases) {
        EXPECT_EQ(eval(c.code), c.expected) << c.code;
    }
}

// The scan reads whole instructions: operands that equal the opcode of a
// block's return, and operands widened past one byte, are not mistaken for
// one, and a return after widened instructions is still found.
TEST_F(FnTest, BlockScanReadsWholeInstructions)
{
    const std::string op = std::to_string((int)OP_RETURN_BLK);
    EXPECT_EQ(eval(("[1].__fn_each__(proc { |x| y = " + op + "; z = [" + op + ", " + op + "] })").c_str()), "true");
    // A block with more than 256 symbols: loading the later ones takes a
    // widened operand, whose low byte is at times the return's opcode.
    std::string wide = "proc { |x| v = nil; ";
    for (int i = 0; i < 600; i++) {
        wide += "v = :s" + std::to_string(i) + "; ";
    }
    EXPECT_EQ(eval(("[1].__fn_each__(" + wide + "v })").c_str()), "true");
    EXPECT_EQ(eval(("[1].__fn_each__(" + wide + "return v if $never })").c_str()), "false");
}

TEST_F(FnTest, ClassIsKeptInEngineState)
{
    EXPECT_EQ(mrb_obj_ptr(g_engine.fn_helper_class), mrb_obj_ptr(mrb_obj_value(mrb_class_get(mrb, "Fn"))));
}

// Many elements, each making garbage, with collections during the walk:
// the results survive and the arena does not grow with the element count.
TEST_F(FnTest, LongWalksKeepResultsAndArena)
{
    EXPECT_EQ(eval("r = Fn.map((0...20000).to_a) { |i| GC.start if i % 5000 == 0; \"s#{i}\" * 2 };"
                   " [r.length, r[0], r[19999]]"),
              "[20000, \"s0s0\", \"s19999s19999\"]");
    EXPECT_EQ(eval("r = (0...20000).to_a.a_map { |i| GC.start if i % 5000 == 1; [i] }; [r.length, r[12345]]"),
              "[20000, [12345]]");
    EXPECT_EQ(eval("n = 0; Fn.each_with_index((0...20000).to_a) { |x, i| n += i - x + 1; 'garbage' * 3 }; n"),
              "20000");
}

// A raising block leaves the VM sound: the arena is where it was and the
// VM keeps evaluating.
TEST_F(FnTest, ExceptionsLeaveTheVmSound)
{
    const char *code =
        "k = 0; N.times { begin; Fn.map([1, 2, 3]) { |x| raise 'x' if x == 3; 'y' * 10 };"
        " rescue => e; k += 1; end }; k";
    eval("N = 10");
    int before = mrb_gc_arena_save(mrb);
    EXPECT_EQ(eval(code), "10");
    int grown_few = mrb_gc_arena_save(mrb) - before;
    mrb_gc_arena_restore(mrb, before);
    eval("Object.send(:remove_const, :N); N = 2000");
    before = mrb_gc_arena_save(mrb);
    EXPECT_EQ(eval(code), "2000");
    int grown_many = mrb_gc_arena_save(mrb) - before;
    mrb_gc_arena_restore(mrb, before);
    EXPECT_EQ(grown_few, grown_many);
    // Uncaught at top level too.
    EXPECT_EQ(eval("[1].a_each { raise IndexError, 'out' }"), "IndexError: out");
    EXPECT_EQ(eval("Fn.map([1, 2]) { |x| x * 2 }"), "[2, 4]");
    EXPECT_EQ(eval("GC.start; [5, 6].a_map { |x| x - 5 }"), "[0, 1]");
}

}  // namespace
