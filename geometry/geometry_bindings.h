// The native functions of KEX::Geometry: the rectangle test and the
// collision searches over Arrays and quad trees.
#pragma once
#include <mruby.h>

#include "bridge/engine_state.h"

// The search of a Ruby quad tree ends with an error below this depth: only
// a tree that contains itself gets there.
#define QUAD_TREE_SEARCH_MAX_DEPTH 512

// Defines the functions on KEX::Geometry (made by the engine's Ruby
// library) and keeps the module in geometry_module.
void ffi_init_geometry(engine_state *state);
