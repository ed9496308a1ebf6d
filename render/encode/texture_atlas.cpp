/*
 * Keeps a string map from plain sprite paths to the file and scale drawn at each render scale
 * class, and answers lookups from it. texture_atlas_build gets a Hash from the runtime and hands
 * it to texture_atlas_build_from, which reads it entry by entry and stores C copies, so lookups
 * never touch Ruby. Calls that may raise run inside mrb_protect_error, and a failure empties the
 * map. The map is one static pointer without a lock, and each build starts by emptying it, so
 * entry pointers from earlier lookups end there.
 */
#include "render/encode/texture_atlas.h"

#include <math.h>
#include <mruby/array.h>
#include <mruby/error.h>
#include <mruby/hash.h>
#include <mruby/string.h>
#include <stb/stb_ds.h>
#include <string.h>

#include "bridge/vm.h"
#include "host/log.h"
#include "host/metadata.h"

// The order here is the order of an entry's variants, and the numbers also form the Ruby key names
// read in atlas_build_body, so a change here changes both.
static const Sint32 atlas_classes[TEXTURE_ATLAS_SCALE_CLASSES] = {100, 125, 150, 200, 250, 300, 400};

// Scales the executor can draw with: texture pixels per 100 logical units.
#define ATLAS_SCALE_MIN 1
#define ATLAS_SCALE_MAX 10000

typedef struct texture_atlas_slot {
    char *key;
    texture_atlas_entry value;
} texture_atlas_slot;

// stb_ds string map; the keys are its own copies.
static texture_atlas_slot *atlas_map = NULL;

int texture_atlas_scale_index(Sint32 render_scale_class)
{
    // Only exact classes match: 125 gives 1 and 400 gives 6, while 175 gives -1 rather than its
    // nearest neighbour.
    for (int i = 0; i < TEXTURE_ATLAS_SCALE_CLASSES; i++) {
        if (atlas_classes[i] == render_scale_class) {
            return i;
        }
    }
    return -1;
}

static void atlas_entry_free(texture_atlas_entry *e)
{
    // Frees the variant paths only, since the key text belongs to the map. A half-filled entry may
    // be passed too, provided its unset paths are NULL.
    for (int i = 0; i < TEXTURE_ATLAS_SCALE_CLASSES; i++) {
        SDL_free(e->variants[i].path);
        e->variants[i].path = NULL;
    }
}

void texture_atlas_quit(void)
{
    // shfree knows nothing of the texts inside the values, so the variant paths have to go first.
    // A NULL map has length 0 and passes through unharmed.
    for (ptrdiff_t i = 0; i < shlen(atlas_map); i++) {
        atlas_entry_free(&atlas_map[i].value);
    }
    shfree(atlas_map);
    atlas_map = NULL;
}

// The slot of the key text, or -1. Writes nothing into the map (the plain
// lookup macro stores its result in the map's header).
static ptrdiff_t atlas_find_slot(texture_atlas_slot *map, const char *text)
{
    // Given a NULL map, the stb_ds call below would allocate one, so the check keeps the lookup
    // free of writes.
    if (!map) {
        return -1;
    }
    ptrdiff_t slot = -1;
    stbds_hmget_key_ts_wrapper(map, sizeof *map, (void *)text, sizeof map->key, &slot, STBDS_HM_STRING);
    return slot;
}

int texture_atlas_has_entries(void)
{
    return atlas_map != NULL && shlen(atlas_map) > 0;
}

const texture_atlas_entry *texture_atlas_lookup(const char *path, size_t len)
{
    if (!atlas_map || !path) {
        return NULL;
    }
    char small[256];
    // The path comes with a length and the map compares C strings, so a terminated copy is needed.
    // Paths up to 255 bytes use the stack and longer ones the heap; when that allocation fails the
    // path counts as having no variants.
    char *key = len < sizeof(small) ? small : (char *)SDL_malloc(len + 1);
    if (!key) {
        return NULL;
    }
    SDL_memcpy(key, path, len);
    key[len] = '\0';
    const ptrdiff_t slot = atlas_find_slot(atlas_map, key);
    if (key != small) {
        SDL_free(key);
    }
    // Points into the map's own array, which a later insert may move and texture_atlas_quit frees.
    return slot >= 0 ? &atlas_map[slot].value : NULL;
}

// A String usable as a sprite path: not empty and without NUL.
static int atlas_text_ok(mrb_value v)
{
    // The type is tested first because the length and pointer macros may only be used on a String.
    // A NUL inside would cut the text short once it is handled as a C string.
    return mrb_string_p(v) && RSTRING_LEN(v) > 0 && !memchr(RSTRING_PTR(v), '\0', (size_t)RSTRING_LEN(v));
}

// A scale from Ruby, or 0 when it is not a number the executor can use.
static Sint32 atlas_scale(mrb_value v)
{
    double d;
    if (mrb_integer_p(v)) {
        d = (double)mrb_integer(v);
    } else if (mrb_float_p(v)) {
        d = mrb_float(v);
    } else {
        return 0;
    }
    // Written as a negated range test so that NaN, for which both comparisons are false, is
    // refused as well.
    if (!(d >= ATLAS_SCALE_MIN && d <= ATLAS_SCALE_MAX)) {
        return 0;
    }
    // Drops the fraction: 150.9 becomes 150. The lower bound was tested before this, so 0.5 has
    // already been refused and the result is at least 1.
    return (Sint32)d;
}

static char *atlas_text_dup(mrb_value s)
{
    char *copy = (char *)SDL_malloc((size_t)RSTRING_LEN(s) + 1);
    if (copy) {
        SDL_memcpy(copy, RSTRING_PTR(s), (size_t)RSTRING_LEN(s));
        copy[RSTRING_LEN(s)] = '\0';
    }
    return copy;
}

// Inserts one entry from values already read out of Ruby, so nothing here
// can raise between its allocations. 1 when inserted.
static int atlas_insert(mrb_value key, const mrb_value *paths, const mrb_value *scales)
{
    texture_atlas_entry e;
    // Unfilled variants must be NULL, because atlas_entry_free runs over all of them when an
    // allocation fails halfway.
    SDL_zero(e);
    for (int i = 0; i < TEXTURE_ATLAS_SCALE_CLASSES; i++) {
        const Sint32 scale = atlas_scale(scales[i]);
        // Path and scale stand or fall together: a good path with scale 0 is replaced by the key
        // at 100, so a file is never paired with a scale that was not given for it.
        const int usable = atlas_text_ok(paths[i]) && scale > 0;
        e.variants[i].path = atlas_text_dup(usable ? paths[i] : key);
        e.variants[i].scale_enum = usable ? scale : 100;
        if (!e.variants[i].path) {
            atlas_entry_free(&e);
            return 0;
        }
    }
    char *text = atlas_text_dup(key);
    if (!text) {
        atlas_entry_free(&e);
        return 0;
    }
    if (!atlas_map) {
        // Has to come before the first shput: it sets the mode in which the map copies its keys,
        // and without it the map would keep the pointer to text that is freed below.
        sh_new_strdup(atlas_map);
    }
    // For a key already present, shput overwrites the value in place, so the old variant paths are
    // freed first or they would leak.
    const ptrdiff_t old = atlas_find_slot(atlas_map, text);
    if (old >= 0) {
        atlas_entry_free(&atlas_map[old].value);
    }
    shput(atlas_map, text, e);
    const ptrdiff_t slot = atlas_find_slot(atlas_map, text);
    // The entry's key borrows the map's copy of the text, so it is set only after the insert. That
    // copy is allocated apart from the array and stays put when the array grows.
    atlas_map[slot].value.key = atlas_map[slot].key;
    SDL_free(text);
    return 1;
}

// Carries the arguments through mrb_protect_error's single pointer. The counts live with the
// caller and so are still readable when the body returns.
typedef struct atlas_build_job {
    mrb_value atlas;
    int count;
    int refused;
} atlas_build_job;

static mrb_value atlas_build_body(mrb_state *mrb, void *userdata)
{
    atlas_build_job *job = (atlas_build_job *)userdata;
    const mrb_value keys = mrb_hash_keys(mrb, job->atlas);
    for (mrb_int k = 0; k < RARRAY_LEN(keys); k++) {
        // Each turn puts its Ruby objects back, the skipped ones included, so the arena does not
        // grow with the number of sprites.
        const int ai = mrb_gc_arena_save(mrb);
        const mrb_value key = mrb_ary_ref(mrb, keys, k);
        const mrb_value value = mrb_hash_get(mrb, job->atlas, key);
        if (!atlas_text_ok(key) || !mrb_hash_p(value)) {
            job->refused++;
            mrb_gc_arena_restore(mrb, ai);
            continue;
        }
        mrb_value paths[TEXTURE_ATLAS_SCALE_CLASSES], scales[TEXTURE_ATLAS_SCALE_CLASSES];
        // All Ruby reads for the entry happen here, before atlas_insert allocates anything: a
        // raise jumps out of this function and would leak C memory held across it.
        for (int i = 0; i < TEXTURE_ATLAS_SCALE_CLASSES; i++) {
            char name[40];
            // For class 125 the two Symbols are texture_125 and texture_125_scale_enum. A key
            // missing from a plain Hash reads as nil, which atlas_insert turns into the fallback
            // variant.
            SDL_snprintf(name, sizeof(name), "texture_%d", (int)atlas_classes[i]);
            paths[i] = mrb_hash_get(mrb, value, mrb_symbol_value(mrb_intern_cstr(mrb, name)));
            SDL_snprintf(name, sizeof(name), "texture_%d_scale_enum", (int)atlas_classes[i]);
            scales[i] = mrb_hash_get(mrb, value, mrb_symbol_value(mrb_intern_cstr(mrb, name)));
        }
        // An insert that ran out of memory adds 0 and is not counted as refused either.
        job->count += atlas_insert(key, paths, scales);
        mrb_gc_arena_restore(mrb, ai);
    }
    return mrb_nil_value();
}

static void atlas_log_exception(mrb_state *mrb, mrb_value exc)
{
    // The text may be NULL, so both messages carry a substitute.
    char *text = vm_inspect_alloc(mrb, exc);
    SDL_Log("%s", text ? text : "(exception without inspect text)");
    log_error("Render", "HD sprite variants are off: reading the texture atlas failed: %s", text ? text : "(exception)");
    SDL_free(text);
}

int texture_atlas_build_from(mrb_state *mrb, mrb_value atlas)
{
    texture_atlas_quit();
    if (!mrb_hash_p(atlas)) {
        return 0;
    }
    atlas_build_job job = {atlas, 0, 0};
    mrb_bool failed = FALSE;
    const mrb_value exc = mrb_protect_error(mrb, atlas_build_body, &job, &failed);
    if (failed) {
        atlas_log_exception(mrb, exc);
        // Entries inserted before the raise are dropped, so a failed build never leaves part of an
        // atlas behind.
        texture_atlas_quit();
        return 0;
    }
    if (job.refused) {
        log_warn("Render", "Skipped %d texture atlas entries whose sprite path is not a text without NUL or whose "
                           "variants are not a Hash.", job.refused);
    }
    return job.count;
}

typedef struct atlas_scan_job {
    mrb_value runtime;
    const char *directory;
} atlas_scan_job;

static mrb_value atlas_scan_body(mrb_state *mrb, void *userdata)
{
    const atlas_scan_job *job = (const atlas_scan_job *)userdata;
    // Making the String can raise, so it is done in here under the protection rather than by the
    // caller.
    const mrb_value dir = mrb_str_new_cstr(mrb, job->directory);
    return mrb_funcall_argv(mrb, job->runtime, mrb_intern_lit(mrb, "get_texture_atlas"), 1, &dir);
}

void texture_atlas_build(engine_state *state)
{
    texture_atlas_quit();
    if (!g_game_metadata.hd || !state || !state->mrb) {
        return;
    }
    mrb_state *mrb = state->mrb;
    // The arena is restored only at the end, after the last read of the atlas Hash.
    const int ai = mrb_gc_arena_save(mrb);
    atlas_scan_job job = {state->runtime, g_game_metadata.sprites_directory ? g_game_metadata.sprites_directory : "sprites"};
    mrb_bool failed = FALSE;
    const mrb_value atlas = mrb_protect_error(mrb, atlas_scan_body, &job, &failed);
    if (failed) {
        atlas_log_exception(mrb, atlas);
    } else if (!mrb_hash_p(atlas)) {
        log_error("Render", "HD sprite variants are off: get_texture_atlas did not answer a Hash.");
    } else {
        const int count = texture_atlas_build_from(mrb, atlas);
        log_debug("Render", "%d sprites have HD variants.", count);
    }
    mrb_gc_arena_restore(mrb, ai);
}
