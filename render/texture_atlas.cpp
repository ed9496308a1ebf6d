#include "render/texture_atlas.h"

// stand-in for building the HD sprite-variant map.
void texture_atlas_build(engine_state *state)
{
    (void)state;
}
