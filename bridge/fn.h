// Native iteration helpers: the top-level class Fn (each_send,
// each_with_index_send, and the walks under Fn.each, Fn.each_with_index and
// Fn.map) and the Array methods value and the walks under a_map and a_each.
// Games walk large Arrays every tick; these loops cost one direct call per
// element instead of a VM block dispatch. The block walks are entered from
// the engine's library (tarn/fn.rb, tarn/array.rb), which walks a block
// holding a `return` itself: from native code the VM would make it `next`.
#pragma once
#include <mruby.h>

// Defines Fn and the Array methods; keeps Fn in g_engine.fn_helper_class.
void ffi_init_fn(mrb_state *mrb);
