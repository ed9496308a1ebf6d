// The shared-reference table of an entity (entity_keys_by_ref): which keys
// hold the very same object as an earlier key, so that loading can make
// them one object again.
#include <SDL.h>
#include <mruby.h>
#include <mruby/array.h>
#include <mruby/hash.h>

#include "bridge/literal/literal_internal.h"

namespace {

// Object identity -> the position of the first key holding it.
struct identity_map {
    uintptr_t *keys;  // 0: empty
    mrb_int *first;
    size_t cap;
};

} // namespace

static int identity_find_or_add(identity_map *m, uintptr_t id, mrb_int position, mrb_int *found)
{
    size_t i = (size_t)(((id >> 2) * 0x9E3779B97F4A7C15ull) >> 32) & (m->cap - 1);
    for (;; i = (i + 1) & (m->cap - 1)) {
        if (m->keys[i] == id) {
            *found = m->first[i];
            return 1;
        }
        if (m->keys[i] == 0) {
            m->keys[i] = id;
            m->first[i] = position;
            return 0;
        }
    }
}

// Values that take part: everything but Symbols, Integers, Floats and
// Strings (so nil, true and false do).
static int refs_shared_kind(mrb_value v)
{
    switch (mrb_type(v)) {
    case MRB_TT_SYMBOL:
    case MRB_TT_INTEGER:
    case MRB_TT_FLOAT:
    case MRB_TT_STRING:
        return 0;
    default:
        return 1;
    }
}

// For each position, the position of the first key holding the same
// shared value, or -1; target has n slots. 0 for lack of memory. Never
// calls into the VM.
static int refs_targets(mrb_value values, mrb_int n, mrb_int *target, int *found)
{
    // Tables of a few dozen keys (most entities) need no allocation.
    uintptr_t small_keys[64];
    mrb_int small_first[64];
    identity_map m = {small_keys, small_first, 64};
    while (m.cap < (size_t)n * 2) {
        m.cap *= 2;
    }
    if (m.cap > 64) {
        m.keys = (uintptr_t *)SDL_malloc(m.cap * sizeof(uintptr_t));
        m.first = (mrb_int *)SDL_malloc(m.cap * sizeof(mrb_int));
        if (!m.keys || !m.first) {
            SDL_free(m.keys);
            SDL_free(m.first);
            return 0;
        }
    }
    SDL_memset(m.keys, 0, m.cap * sizeof(uintptr_t));
    *found = 0;
    for (mrb_int i = 0; i < n; i++) {
        const mrb_value v = mrb_ary_entry(values, i);
        target[i] = -1;
        if (!refs_shared_kind(v)) {
            continue;
        }
        // nil is the all-zero word; no other shared value is 1.
        const uintptr_t id = v.w ? (uintptr_t)v.w : 1;
        mrb_int first = -1;
        if (identity_find_or_add(&m, id, i, &first)) {
            target[i] = first;
            *found = 1;
        }
    }
    if (m.keys != small_keys) {
        SDL_free(m.keys);
        SDL_free(m.first);
    }
    return 1;
}

mrb_value literal_keys_by_ref(mrb_state *mrb, mrb_value keys, mrb_value values)
{
    const mrb_int n = RARRAY_LEN(keys) < RARRAY_LEN(values) ? RARRAY_LEN(keys) : RARRAY_LEN(values);
    mrb_value refs = mrb_hash_new(mrb);
    // Sized before any native memory is taken: filling it within its
    // capacity allocates nothing, so nothing can raise while that memory
    // is held.
    mrb_value pairs = mrb_ary_new_capa(mrb, 2 * n);
    mrb_int small_target[32];
    mrb_int *target = n <= 32 ? small_target : (mrb_int *)SDL_malloc(sizeof(mrb_int) * (size_t)n);
    int found = 0;
    const int ok = target && refs_targets(values, n, target, &found);
    for (mrb_int i = 0; ok && found && i < n; i++) {
        if (target[i] >= 0) {
            mrb_ary_push(mrb, pairs, mrb_fixnum_value(i));
            mrb_ary_push(mrb, pairs, mrb_fixnum_value(target[i]));
        }
    }
    if (target != small_target) {
        SDL_free(target);
    }
    if (!ok) {
        mrb_exc_raise(mrb, mrb_obj_value(mrb->nomem_err));
    }
    const int ai = mrb_gc_arena_save(mrb);
    for (mrb_int i = 0; i + 1 < RARRAY_LEN(pairs); i += 2) {
        mrb_hash_set(mrb, refs, mrb_ary_entry(keys, mrb_fixnum(mrb_ary_entry(pairs, i))),
                     mrb_ary_entry(keys, mrb_fixnum(mrb_ary_entry(pairs, i + 1))));
        mrb_gc_arena_restore(mrb, ai);
    }
    return refs;
}

void literal_refresh_keys_by_ref(mrb_state *mrb, mrb_value table, mrb_sym name)
{
    const mrb_value key = mrb_symbol_value(name);
    // Emptied first, as the walk below sees it too.
    mrb_hash_set(mrb, table, key, mrb_hash_new(mrb));
    mrb_value keys = mrb_hash_keys(mrb, table);
    mrb_value values = mrb_hash_values(mrb, table);
    mrb_hash_set(mrb, table, key, literal_keys_by_ref(mrb, keys, values));
}

// KEX::Literal.keys_by_ref(pairs) -> {later key => first key} for a Hash or
// an Array of [key, value] pairs
mrb_value literal_keys_by_ref_method(mrb_state *mrb, mrb_value)
{
    mrb_value pairs;
    mrb_get_args(mrb, "o", &pairs);
    if (mrb_hash_p(pairs)) {
        return literal_keys_by_ref(mrb, mrb_hash_keys(mrb, pairs), mrb_hash_values(mrb, pairs));
    }
    if (!mrb_array_p(pairs)) {
        mrb_raisef(mrb, E_TYPE_ERROR, "expected a Hash or an Array of pairs, got %T", pairs);
    }
    mrb_value keys = mrb_ary_new(mrb);
    mrb_value values = mrb_ary_new(mrb);
    for (mrb_int i = 0; i < RARRAY_LEN(pairs); i++) {
        const mrb_value pair = mrb_ary_entry(pairs, i);
        if (!mrb_array_p(pair)) {
            mrb_raisef(mrb, E_TYPE_ERROR, "expected a [key, value] pair, got %T", pair);
        }
        mrb_ary_push(mrb, keys, mrb_ary_entry(pair, 0));
        mrb_ary_push(mrb, values, mrb_ary_entry(pair, 1));
    }
    return literal_keys_by_ref(mrb, keys, values);
}
