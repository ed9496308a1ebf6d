// A Hash's entries read in place, for the draw packers that read every
// sprite Hash of every tick: a loop over the entry array instead of a
// callback per entry (mrb_hash_foreach). The layout is the VM's own
// (struct RHash of mruby/hash.h and its entry array); hash_entries_init
// checks it against mrb_hash_foreach once, and without a match every
// reader uses mrb_hash_foreach. The VM's own Hash reads with Symbol keys
// (h[:x] in a game) use the same reader (hash_entries.cpp).
#pragma once
#include <mruby.h>
#include <mruby/hash.h>

typedef struct hash_entry_pair {
    mrb_value key; // undef: a deleted entry, skipped
    mrb_value val;
} hash_entry_pair;

// 1 when the layout matched at hash_entries_init.
extern int hash_entries_in_place;

// Checks the layout on Hashes of both of the VM's forms (small and
// indexed); sets hash_entries_in_place.
void hash_entries_init(mrb_state *mrb);

// The entry array of h and, in *live, how many entries are not deleted:
// walk it from the start, skipping deleted entries, until *live were seen.
// Only while hash_entries_in_place, and while no Ruby runs.
static inline const hash_entry_pair *hash_entries_of(const struct RHash *h, uint32_t *live)
{
    *live = h->size;
    if (h->flags & MRB_HASH_HT) {
        // An indexed Hash: the table's first member is its entry array.
        return *(const hash_entry_pair *const *)h->hsh.ht;
    }
    return (const hash_entry_pair *)h->hsh.ea;
}
