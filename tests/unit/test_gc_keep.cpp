#include <gtest/gtest.h>
#include <mruby.h>
#include <mruby/array.h>
#include <mruby/string.h>

#include <string>

#include "bridge/gc_keep.h"

namespace {

// A kept value survives full collections after its arena slot is gone, and
// one built tree stays whole while its nodes are made between arena
// restores.
TEST(GcKeep, KeptValuesSurviveCollections)
{
    mrb_state *mrb = mrb_open();
    ASSERT_NE(mrb, nullptr);
    const int ai = mrb_gc_arena_save(mrb);
    mrb_value root = mrb_ary_new(mrb);
    gc_keep(mrb, root);
    mrb_gc_arena_restore(mrb, ai);
    for (int i = 0; i < 200; i++) {
        const int node_ai = mrb_gc_arena_save(mrb);
        std::string text = "node " + std::to_string(i);
        mrb_value s = mrb_str_new(mrb, text.data(), text.size());
        mrb_ary_push(mrb, root, s);
        mrb_gc_arena_restore(mrb, node_ai);
        // Garbage between the nodes, so freed slots would be reused.
        for (int j = 0; j < 50; j++) {
            mrb_str_new_cstr(mrb, "garbage garbage garbage");
        }
        mrb_gc_arena_restore(mrb, node_ai);
        if (i % 20 == 0) {
            mrb_full_gc(mrb);
        }
    }
    mrb_full_gc(mrb);
    ASSERT_EQ(RARRAY_LEN(root), 200);
    for (int i = 0; i < 200; i++) {
        mrb_value s = mrb_ary_ref(mrb, root, i);
        ASSERT_TRUE(mrb_string_p(s));
        EXPECT_EQ(std::string(RSTRING_PTR(s), RSTRING_LEN(s)), "node " + std::to_string(i));
    }
    gc_release(mrb, root);
    // Immediates need no keeping and are ignored.
    gc_keep(mrb, mrb_fixnum_value(3));
    gc_release(mrb, mrb_nil_value());
    EXPECT_EQ(mrb->exc, nullptr);
    mrb_close(mrb);
}

} // namespace
