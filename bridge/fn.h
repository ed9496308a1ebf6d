// Native iteration helpers: the top-level class Fn (each_send,
// each_with_index_send, each, each_with_index, map) and the Array methods
// a_map, a_each and value. Games walk large Arrays every tick; these loops
// cost one direct call per element instead of a VM block dispatch.
#pragma once
#include <mruby.h>

// Defines Fn and the Array methods; keeps Fn in g_engine.fn_helper_class.
void ffi_init_fn(mrb_state *mrb);
