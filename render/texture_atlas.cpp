#include "render/texture_atlas.h"

// stand-in for building the HD sprite-variant map.
void texture_atlas_build(engine_state *state)
{
    (void)state;
}

// stand-in for the HD sprite-variant map lookup: no sprite has variants yet.
const texture_atlas_entry *texture_atlas_lookup(const char *path, size_t len)
{
    (void)path;
    (void)len;
    return NULL;
}

int texture_atlas_scale_index(Sint32 render_scale_class)
{
    static const Sint32 classes[TEXTURE_ATLAS_SCALE_CLASSES] = {100, 125, 150, 200, 250, 300, 400};
    for (int i = 0; i < TEXTURE_ATLAS_SCALE_CLASSES; i++) {
        if (classes[i] == render_scale_class) {
            return i;
        }
    }
    return -1;
}
