// Growing Object's and KEX's constant tables and the globals' table changes
// nothing a game can see: every constant and global reads as before, none
// is added.
#include <gtest/gtest.h>
#include <mruby.h>
#include <mruby/compile.h>

#include <string>

#include "bridge/vm_tables.h"
#include "vm_test_support.h"

namespace {

// The snapshot lists names as well as values, so a constant or global that was added shows up just
// as a lost one does. The names are sorted because their order in a table may change when it
// grows.
const char *const kSnapshot =
    "[Object.constants.sort, global_variables.sort, Object.instance_variables.sort, "
    "(0...200).map { |i| Object.const_get(:\"C#{i}\") }, (0...60).map { |i| eval(\"$g#{i}\") }, "
    "KEX.constants.sort, KEX.instance_variables, (0...200).map { |i| KEX.const_get(:\"K#{i}\") rescue nil }]";

TEST(VmTables, GrowingChangesNothingVisible)
{
    // The sizes run from empty tables to the full 200 constants and 60 globals that the snapshot
    // walks.
    struct Case {
        int constants, globals;
    } cases[] = {{0, 0}, {1, 1}, {3, 2}, {100, 30}, {200, 60}};
    for (const Case &c : cases) {
        mrb_state *mrb = mrb_open();
        // The loops always cover the full ranges, and the "if i < n" part decides how many names
        // are really set. Object and KEX each get an instance variable too, which the snapshot
        // must find unchanged.
        const std::string setup = "(0...200).each { |i| Object.const_set(:\"C#{i}\", i) if i < " +
                                  std::to_string(c.constants) + " }; (0...60).each { |i| eval(\"$g#{i} = #{i}\") if i < " +
                                  std::to_string(c.globals) + " }; Object.instance_variable_set(:@kept, 1); module KEX; end; " +
                                  "(0...200).each { |i| KEX.const_set(:\"K#{i}\", i) if i < " +
                                  std::to_string(c.constants) + " }; KEX.instance_variable_set(:@mine, 2); nil";
        ASSERT_EQ(testsupport::vm_run(mrb, setup), "nil");
        const std::string before = testsupport::vm_run(mrb, kSnapshot);
        vm_spread_tables(mrb);
        EXPECT_EQ(mrb->exc, nullptr);
        EXPECT_EQ(testsupport::vm_run(mrb, kSnapshot), before) << c.constants << " " << c.globals;
        // Constants and globals made afterwards are found too.
        EXPECT_EQ(testsupport::vm_run(mrb, "LATER = 5; $later = 6; [LATER, $later, (C0 rescue :none)]"),
                  c.constants ? "[5, 6, 0]" : "[5, 6, :none]");
        mrb_close(mrb);
    }
}

TEST(VmTables, FrozenObjectAndPendingExceptionsAreLeftAlone)
{
    mrb_state *mrb = mrb_open();
    ASSERT_EQ(testsupport::vm_run(mrb, "(0...120).each { |i| Object.const_set(:\"K#{i}\", i) }; Object.freeze; nil"),
              "nil");
    // mrb_load_string leaves the raised exception in mrb->exc, which is the state the call below
    // has to cope with.
    mrb_value pending = mrb_load_string(mrb, "raise 'left pending'");
    (void)pending;
    ASSERT_NE(mrb->exc, nullptr);
    // The pointer is kept so that the check below asks for the very same exception object, not
    // just for some exception.
    struct RObject *exc = mrb->exc;
    vm_spread_tables(mrb);
    EXPECT_EQ(mrb->exc, exc);
    // Cleared by hand so that the pending exception can't be taken for the outcome of the next
    // script.
    mrb->exc = NULL;
    EXPECT_EQ(testsupport::vm_run(mrb, "[K0, K119, Object.frozen?]"), "[0, 119, true]");
    mrb_close(mrb);
}

} // namespace
