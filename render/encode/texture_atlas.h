// The map from sprite paths to their HD variants, built once at start-up
// from the runtime's scan of the sprites directory and read afterwards
// only by the simulation thread's sprite writers.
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

// With game_metadata.hd on, asks the runtime's get_texture_atlas for the
// variants under game_metadata.sprites_directory and fills the map; with
// HD off the map stays empty. Never raises: a raise or a result that is
// not a Hash leaves the map empty (the exception goes to the system log).
void texture_atlas_build(engine_state *state);
// Fills the map from an atlas result Hash (sprite path => the Hash of
// texture_100 ... texture_400 and texture_100_scale_enum ...). Keys that
// are not Strings free of NUL, and values that are not Hashes, are
// skipped; a variant whose path or scale is unusable is the key itself at
// scale 100. The number of entries; 0 and an empty map when the argument
// is not a Hash or reading it raised. Never raises.
int texture_atlas_build_from(mrb_state *mrb, mrb_value atlas);
// Empties the map and frees its texts.
void texture_atlas_quit(void);

// Whether any sprite has variants (never with HD off).
int texture_atlas_has_entries(void);
// The entry of the sprite path (len bytes, exact comparison), or NULL when
// the path has no variants.
const texture_atlas_entry *texture_atlas_lookup(const char *path, size_t len);
// The position of a render scale class in an entry's variants, or -1 for a
// value that is not one of the seven classes.
int texture_atlas_scale_index(Sint32 render_scale_class);
