// Native arithmetic over the Hash-based vectors and matrices Vec2..Mat4:
// the module functions of MatrixFunctions.
#pragma once
#include <mruby.h>

#include "bridge/engine_state.h"

// Fills MatrixFunctions (made by the engine's Ruby library). The six
// classes are read from the engine state; any still unset there is looked
// up by name here.
void ffi_init_matrix(engine_state *state);
