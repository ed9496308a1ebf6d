// Saved data as Ruby literal text (KEX::Literal): the writer gives the text
// the core types' inspect gives (Hash, Array, Symbol, String, Integer,
// Float, nil, true, false; entities as their attribute tables), the parser
// reads it back and evaluates nothing, and the rebuilder turns entity
// Hashes of parsed data back into entities. All three walk with explicit
// stacks, so nesting is bounded by LITERAL_MAX_DEPTH, not by the VM's
// call depth.
#pragma once
#include <mruby.h>
#include <stddef.h>

// Deeper nesting than this is refused by the parser, the strict writer and
// the rebuilder alike (it also bounds what a hostile file can make the
// parser allocate).
#define LITERAL_MAX_DEPTH 100000

// Defines the native methods of KEX::Literal and its error classes
// (ParseError, WriteError), creating the module when the engine library has
// not.
void ffi_init_literal(mrb_state *mrb);

// The text a Float is saved as: the shortest that the parser reads back as
// the very value the VM holds (word boxing keeps fewer mantissa bits than a
// double, so "0.1" reads back as the VM's 0.1). NaN and the infinities are
// "NaN", "Infinity" and "-Infinity". out needs 48 bytes; returns the length.
size_t literal_float_text(mrb_state *mrb, double value, char *out);
