#include "bridge/hash_entries.h"

#include <mruby/string.h>

int hash_entries_in_place = 0;

typedef struct seen_entries {
    mrb_value key[40], val[40];
    int n;
} seen_entries;

static int seen_entry(mrb_state *, mrb_value key, mrb_value val, void *data)
{
    seen_entries *s = (seen_entries *)data;
    if (s->n < 40) {
        s->key[s->n] = key;
        s->val[s->n] = val;
    }
    s->n++;
    return 0;
}


// Whether reading h in place gives what mrb_hash_foreach gives.
static int reads_alike(mrb_state *mrb, mrb_value h)
{
    seen_entries s;
    s.n = 0;
    mrb_hash_foreach(mrb, mrb_hash_ptr(h), seen_entry, &s);
    uint32_t live = 0;
    const hash_entry_pair *e = hash_entries_of(mrb_hash_ptr(h), &live);
    if ((int)live != s.n || s.n > 40) {
        return 0;
    }
    int i = 0;
    for (; live; e++) {
        if (mrb_undef_p(e->key)) {
            continue;
        }
        live--;
        if (!mrb_obj_eq(mrb, e->key, s.key[i]) || !mrb_obj_eq(mrb, e->val, s.val[i])) {
            return 0;
        }
        i++;
    }
    return 1;
}

void hash_entries_init(mrb_state *mrb)
{
    hash_entries_in_place = 0;
    const int arena = mrb_gc_arena_save(mrb);
    int ok = 1;
    // A small Hash and an indexed one, each with deleted entries inside.
    const int sizes[2] = {6, 30};
    for (int t = 0; t < 2 && ok; t++) {
        const mrb_value h = mrb_hash_new(mrb);
        for (int i = 0; i < sizes[t]; i++) {
            mrb_hash_set(mrb, h, mrb_int_value(mrb, i * 7 + 1), mrb_int_value(mrb, i));
        }
        mrb_hash_set(mrb, h, mrb_str_new_lit(mrb, "key"), mrb_nil_value());
        mrb_hash_delete_key(mrb, h, mrb_int_value(mrb, 1));
        mrb_hash_delete_key(mrb, h, mrb_int_value(mrb, 15));
        ok = reads_alike(mrb, h);
    }
    mrb_gc_arena_restore(mrb, arena);
    hash_entries_in_place = ok;
}

// The VM's Hash reads (h[key] compiles to a direct mrb_hash_get) go through
// here (--wrap in CMakeLists.txt). A Symbol key of a small Hash is found by
// comparing Symbols in place, as the VM's own scan compares them, without a
// call per entry; a missing key, any other key and indexed Hashes take the
// VM's way, which also answers the Hash's default.
extern "C" mrb_value __real_mrb_hash_get(mrb_state *mrb, mrb_value hash, mrb_value key);

extern "C" mrb_value __wrap_mrb_hash_get(mrb_state *mrb, mrb_value hash, mrb_value key)
{
    if (hash_entries_in_place && mrb_symbol_p(key) && !(mrb_hash_ptr(hash)->flags & MRB_HASH_HT)) {
        const mrb_sym sym = mrb_symbol(key);
        uint32_t live = 0;
        for (const hash_entry_pair *e = hash_entries_of(mrb_hash_ptr(hash), &live); live; e++) {
            if (mrb_undef_p(e->key)) {
                continue;
            }
            live--;
            if (mrb_symbol_p(e->key) && mrb_symbol(e->key) == sym) {
                return e->val;
            }
        }
    }
    return __real_mrb_hash_get(mrb, hash, key);
}
