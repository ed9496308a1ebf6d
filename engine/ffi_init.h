// Composes the engine's bindings: every component's definer, in one order,
// into a VM whose engine library is loaded.
#pragma once
#include "bridge/engine_state.h"

struct render_context;

// Defines the FFI module and every class and method under it that the
// bridge and the components above it provide.
void ffi_init(engine_state *state, struct render_context *ctx);
