// The map from sprite paths to their HD variants.
#pragma once
#include "bridge/engine_state.h"

void texture_atlas_build(engine_state *state);
