#include "bridge/hash_store.h"

#include <mruby/hash.h>

#include "bridge/hash_entries.h"

#include "bridge/vm_args.h"

// A new value for a Symbol key a small Hash already has, stored as the VM
// stores it (the entry's value replaced, the write barrier told); 0 for
// everything else (a frozen Hash, another key, a new key, an indexed Hash),
// which mrb_hash_set handles.
static int hash_store_in_place(mrb_state *mrb, mrb_value hash, mrb_value key, mrb_value value)
{
    struct RHash *h = mrb_hash_ptr(hash);
    if (!hash_entries_in_place || !mrb_symbol_p(key) || MRB_FROZEN_P(h) || (h->flags & MRB_HASH_HT)) {
        return 0;
    }
    const mrb_sym sym = mrb_symbol(key);
    uint32_t live = 0;
    for (hash_entry_pair *e = (hash_entry_pair *)hash_entries_of(h, &live); live; e++) {
        if (mrb_undef_p(e->key)) {
            continue;
        }
        live--;
        if (mrb_symbol_p(e->key) && mrb_symbol(e->key) == sym) {
            e->val = value;
            mrb_field_write_barrier_value(mrb, (struct RBasic *)h, value);
            return 1;
        }
    }
    return 0;
}

static mrb_value hash_store(mrb_state *mrb, mrb_value self)
{
    mrb_value key, value;
    const mrb_value *argv = vm_args_exactly(mrb, 2);
    if (argv) {
        key = argv[0];
        value = argv[1];
    } else {
        mrb_get_args(mrb, "oo", &key, &value); // other calls fail as in the core
    }
    if (!hash_store_in_place(mrb, self, key, value)) {
        mrb_hash_set(mrb, self, key, value);
    }
    return value;
}

void hash_store_init(mrb_state *mrb)
{
    mrb_define_method(mrb, mrb->hash_class, "[]=", hash_store, MRB_ARGS_REQ(2));
    mrb_define_method(mrb, mrb->hash_class, "store", hash_store, MRB_ARGS_REQ(2));
}
