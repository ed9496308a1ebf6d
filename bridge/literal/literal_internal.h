// What the literal parser, writer and rebuilder share: the output buffer,
// the scalar text forms, the bare Symbol names and the GC stress points.
// Nothing here calls into mruby except where a function takes mrb.
#pragma once
#include <mruby.h>
#include <stddef.h>

#include "bridge/literal/literal.h"

// A growable byte buffer owned by a binding's native state (never by a
// frame that an mruby exception could unwind).
typedef struct literal_buf {
    char *data;
    size_t len;
    size_t cap;
} literal_buf;

// 0 for lack of memory (the buffer is unchanged).
int literal_buf_append(literal_buf *b, const char *s, size_t n);
int literal_buf_byte(literal_buf *b, char c);
void literal_buf_free(literal_buf *b);

// Appends s as a double-quoted String literal with the escapes the parser
// reads (and the VM's inspect writes).
int literal_buf_string(literal_buf *b, const char *s, size_t n);

// The value of a Float token the parser accepted (-?d+(.d+)?([eE][+-]?d+)?).
// Past the largest Float it gives the largest Float of that sign (older
// saves wrote Float::MAX rounded up), below the smallest it gives zero;
// *saturated tells which texts did that.
double literal_float_value(const char *s, size_t n, int *saturated);

// The end of the longest bare Symbol name (after ":") that starts at
// start: identifiers (with ?, ! or = after a lower-case start), instance,
// class and global variable names, operator names. -1 when none starts
// there.
long literal_symbol_end(const char *s, size_t n, size_t start);
// Whether the whole of s is such a name.
int literal_symbol_name_p(const char *s, size_t n);

// Room for one more frame on a walk's stack (frames of frame_size bytes,
// depth in use): 0 for lack of memory, the stack unchanged.
int literal_stack_reserve(void **frames, size_t *cap, size_t depth, size_t frame_size);

// The Array a walk keeps what it is building in, kept reachable (gc_keep)
// from begin until end; kept tells end whether begin got that far.
void literal_keep_begin(mrb_state *mrb, mrb_value *keep, int *kept);
void literal_keep_end(mrb_state *mrb, mrb_value keep, int kept);

// Under TARNWICK_GC_STRESS: a full collection at the first steps of a walk
// and at every 1024th after, so a value the walk forgets to keep reachable
// is collected while it is still in use.
void literal_stress_point(mrb_state *mrb, unsigned long *steps);

// A bounded view of where a parse failed: the line around pos (at most 32
// bytes on either side, never cutting a UTF-8 sequence, control bytes as
// spaces) with a caret under pos, as two lines indented by two spaces.
int literal_buf_excerpt(literal_buf *b, const char *text, size_t len, size_t pos);

// The shared-reference table of the pairs keys[i] => values[i]: each later
// key holding the same object as an earlier one (nil, true and false
// included; Symbols, numbers and Strings are plain values) maps to the
// first key holding it.
mrb_value literal_keys_by_ref(mrb_state *mrb, mrb_value keys, mrb_value values);
// Stores a fresh table under entity_keys_by_ref (name) of an open entity's
// table.
void literal_refresh_keys_by_ref(mrb_state *mrb, mrb_value table, mrb_sym name);

// The value with its entities rebuilt (KEX::Literal.rebuild).
mrb_value literal_rebuild_value(mrb_state *mrb, mrb_value value);
// The names an entity load uses, looked up once per walk: the VM's lookup
// of a name is slow once the engine library's thousands are in its table.
typedef struct literal_entity_names {
    mrb_value entity_class;  // KEX::Entity, nil without the engine library
    mrb_sym entity_id;
    mrb_sym keys_by_ref;
    mrb_sym iv_hash;
    mrb_sym id_bang;
    mrb_sym id_loaded;
    mrb_sym load_failure;
} literal_entity_names;

void literal_entity_names_init(mrb_state *mrb, literal_entity_names *names);
// Fills an open entity (as made by KEX::OpenEntity.new) from entity data:
// rebuilt holds data's pairs with their values rebuilt, or is nil to have
// them rebuilt here. A StandardError becomes the RuntimeError of
// KEX::Entity.__load_failure__.
void literal_fill_open_entity(mrb_state *mrb, const literal_entity_names *names, mrb_value entity, mrb_value data,
                              mrb_value rebuilt);
// The same for an entity fresh from KEX::OpenEntity.new, without copying:
// table, first laid out by literal_open_entity_layout and then given data's
// pairs in order with their values rebuilt, becomes the entity's attribute
// table (data may be table itself). has_keys_by_ref: data gave
// entity_keys_by_ref (else the fresh entity's own stays).
void literal_open_entity_layout(mrb_state *mrb, const literal_entity_names *names, mrb_value table);
void literal_adopt_open_entity(mrb_state *mrb, const literal_entity_names *names, mrb_value entity, mrb_value data,
                               mrb_value table, int has_keys_by_ref);
