// The native half of KEX::OutputsArray, the collections of a render pass:
// add_dwim (what << does with a value) and resolved? (whether a value is
// already a drawable primitive). Every game calls << thousands of times a
// tick, so the type dispatch and the test stay out of Ruby.
#pragma once
#include <mruby.h>

// Defines add_dwim and resolved? on KEX::OutputsArray (made, under KEX,
// when the engine library has not defined it) and interns the names they
// call. Call after the engine library has run.
void ffi_init_outputs(mrb_state *mrb);
