// FFI::Draw and the encoding of the render passes into the tick's draw stream.
#pragma once
#include "bridge/engine_state.h"
#include "render/draw_measure.h"

// Defines FFI::Draw (under FFI, created when missing) and sets
// state->ffi_draw_class. Interns every name the bindings and the pass walk
// use, so call it after intern_names.
void ffi_define_draw(engine_state *state);

// Encodes every render pass of the runtime into the current draw stream:
// draw_op_passes with the runtime's passes, each pass's header and content,
// then the runtime's pending screenshots. Runs outside any Ruby method (the
// tick's top level): exceptions raised by the Ruby it calls are reported and
// the walk goes on.
void draw_encode_outputs(engine_state *state);

// While draw_walk_timing is non-zero, the walk adds to draw_walk_ruby_counter
// the performance-counter time of the primitives it hands to Ruby (the
// runtime's drawing methods, the accessors of sprite and line objects); the
// tick timing reads and resets it.
extern int draw_walk_timing;
extern Uint64 draw_walk_ruby_counter;
