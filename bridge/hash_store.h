// Hash#[]= and Hash#store as native methods that read their two arguments
// in place. Games store into sprite Hashes many thousands of times a tick;
// the core's method spends most of its time parsing its arguments and
// comparing keys through a call each. What the store does is the core's
// own: a frozen Hash raises, an unfrozen String key is stored as a frozen
// copy, the value is returned; a new value for a Symbol key a small Hash
// has is stored in place (bridge/hash_entries.h), every other store by
// mrb_hash_set.
#pragma once
#include <mruby.h>

void hash_store_init(mrb_state *mrb);
