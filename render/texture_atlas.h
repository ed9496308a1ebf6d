// The map from sprite paths to their HD variants.
#pragma once
#include <stddef.h>

#include "bridge/engine_state.h"

// The render scale classes in the order an entry lists its variants.
#define TEXTURE_ATLAS_SCALE_CLASSES 7

typedef struct texture_atlas_variant {
    char *path;          // the file drawn at this class
    Sint32 scale_enum;   // its texture pixels per logical unit, in percent
} texture_atlas_variant;

// One sprite with variants; the map owns the texts.
typedef struct texture_atlas_entry {
    char *key;           // the plain sprite path the game names
    texture_atlas_variant variants[TEXTURE_ATLAS_SCALE_CLASSES]; // 100, 125, 150, 200, 250, 300, 400
} texture_atlas_entry;

void texture_atlas_build(engine_state *state);
// The entry of the sprite path (len bytes, exact comparison), or NULL when
// the path has no variants.
const texture_atlas_entry *texture_atlas_lookup(const char *path, size_t len);
// The position of a render scale class in an entry's variants, or -1 for a
// value that is not one of the seven classes.
int texture_atlas_scale_index(Sint32 render_scale_class);
