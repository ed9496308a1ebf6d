// render/encode/ runs on the simulation thread, inside the tick: it turns the
// game's Ruby values into draw commands in the tick's draw stream. It reads
// the render context's sizes and measures through render_context.h, and
// never touches the main thread's caches or renderer itself.
//
// FFI::Draw and the encoding of the render passes into the tick's draw stream.
#pragma once
#include "bridge/engine_state.h"
#include "render/encode/draw_measure.h"

// Defines FFI::Draw (under FFI, created when missing) and sets
// state->ffi_draw_class. Interns every name the bindings and the pass walk
// use, so call it after intern_names.
void ffi_define_draw(engine_state *state);
// Defines set_window_title on the FFI::Misc class.
void ffi_init_misc_window(mrb_state *mrb, struct RClass *misc_class);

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
