// FFI::Draw and the encoding of the render passes into the tick's draw stream.
#pragma once
#include "bridge/engine_state.h"

void ffi_define_draw(engine_state *state);
// Encodes every render pass of the runtime into the current draw stream.
void draw_encode_outputs(engine_state *state);
