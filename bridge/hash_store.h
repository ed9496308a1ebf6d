// Hash#[]= and Hash#store as native methods that read their two arguments
// in place. Games store into sprite Hashes many thousands of times a tick;
// the core's method spends most of its time parsing its arguments. What
// the store does is the core's own mrb_hash_set: a frozen Hash raises, an
// unfrozen String key is stored as a frozen copy, the value is returned.
#pragma once
#include <mruby.h>

void hash_store_init(mrb_state *mrb);
