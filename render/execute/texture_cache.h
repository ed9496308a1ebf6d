// The render context's texture map (sprites and render targets by path or
// name) and cursor map (image and system cursors), created on first use.
//
// Locking: every function here that touches a map takes the context's
// cache lock itself (a recursive mutex, so callers may already hold it).
// Textures are created, replaced and destroyed only under that lock; the
// simulation thread's measuring bindings take it too.
#pragma once
#include <SDL.h>

#include "host/file_utils.h"

struct render_context;

typedef struct texture_map_entry {
    char *name;
    SDL_Texture *texture;       // NULL: not loaded yet, failed or unloaded
    Sint32 is_render_target;
    Sint32 boundary_warned;
    struct texture_map_entry *next;
    // A file that could not be made into a texture is not read again until
    // it changes: the stamp it had then, and the frame it was last compared.
    Sint32 load_failed;
    Sint32 failure_logged;      // once per path, until it loads again
    file_stamp failed_stamp;
    Uint32 failure_checked_frame;
    // The render thread's tick (ctx->tick_number) the entry was last drawn
    // into or drawn from.
    Uint32 last_used_tick;
    // A render target or pixel array of this name that was asked for but
    // could not be made, the last time it was asked for: its kind and why
    // (owned, freed with the entry; cleared once a texture of the name is
    // made).
    Sint32 unmade_kind;
    char *unmade_reason;
} texture_map_entry;

// What was asked for under a name and could not be made.
enum {
    TEXTURE_MADE = 0,
    TEXTURE_UNMADE_TARGET = 1,
    TEXTURE_UNMADE_PIXEL_ARRAY = 2,
};

#define TEXTURE_MAP_BUCKETS 256
typedef struct texture_map {
    texture_map_entry *buckets[TEXTURE_MAP_BUCKETS];
} texture_map;

typedef struct cursor_map_entry {
    char *name;
    SDL_Cursor *cursor;
    struct cursor_map_entry *next;
} cursor_map_entry;

#define CURSOR_MAP_BUCKETS 16
typedef struct cursor_map {
    cursor_map_entry *buckets[CURSOR_MAP_BUCKETS];
} cursor_map;

// The name hash shared by the texture, cursor and font maps: 0-255.
Uint32 render_name_hash(const char *name);

// The entry of that name, created without a texture when missing; NULL for
// no name or out of memory.
texture_map_entry *lookup_texture_no_fallback(struct render_context *ctx, const char *name);
// The entry of that name if it exists; never creates one.
texture_map_entry *texture_map_find(struct render_context *ctx, const char *name);
// The texture for path: the cached one, or the image loaded now. When the
// path is missing or the image cannot be loaded or uploaded, the fallback
// texture with *out_entry NULL; the failure is logged once for the path
// (limited) and remembered: the file is tried again only once its stamp
// changed, compared at most once a frame (ctx->frame_number).
// out_is_render_target and out_entry may be NULL.
SDL_Texture *lookup_texture(struct render_context *ctx, const char *path, int *out_is_render_target,
                            texture_map_entry **out_entry);
// Destroys a texture of the texture map or the canvas: the quads pending
// in the context's batch are drawn first, and sizes read before are
// forgotten. Callers hold the cache lock where the map needs it.
void texture_cache_destroy(struct render_context *ctx, SDL_Texture *tex);
// A new stream read begins: the path ids of the last one mean nothing now.
void texture_cache_begin_read(struct render_context *ctx);
// The texture of a sprite and its size, as lookup_texture finds it. A
// path_id of 0 or more (a compact sprite's, draw_sprite_op.path_id) finds
// its texture-map entry once per read: later sprites of the id go straight
// to the entry's texture, without the lock or a name compared (only this
// thread changes what an entry holds). Render targets made or remade
// between those sprites are seen; an image that failed to load is tried
// once per read. NULL when there is no texture at all (no context).
SDL_Texture *texture_cache_sprite_texture(struct render_context *ctx, const char *path, int path_id,
                                          int *out_is_render_target, texture_map_entry **out_entry, int *out_w,
                                          int *out_h);
// For the simulation thread's sprite measuring: 1 with the size when the
// path's entry holds a texture, else 0 (no entry is made, no file read).
int texture_cache_cached_size(struct render_context *ctx, const char *path, int *out_w, int *out_h);
// 1 when the path's last load failed and the file still has the stamp it
// had then (no entry is made).
int texture_cache_failure_remembered(struct render_context *ctx, const char *path);
// Marks the entry used in the current tick.
void texture_cache_touch(struct render_context *ctx, texture_map_entry *entry);
// Frees the render targets (texture and entry) not used for more than
// idle_ticks ticks; the number freed.
int texture_cache_free_idle_targets(struct render_context *ctx, Uint32 idle_ticks);
// How many times an image file was decoded for a texture so far.
Uint32 texture_cache_image_loads(void);
// Makes the texture of name hold width * height RGBA pixels (4 bytes each,
// rows from the top): the entry's texture is updated in place when it has
// that size and is no render target, else replaced. 1 on success; 0 with
// the reason in SDL's error (the entry is then left without a texture).
int texture_cache_upload_pixels(struct render_context *ctx, const char *name, int width, int height,
                                const Uint8 *rgba);
// Notes that the render target or pixel array of name (kind one of
// TEXTURE_UNMADE_*) was asked for but could not be made, and why: a sprite
// that shows the name and finds no texture is told so, rather than that
// nothing of the name was made. Either thread may call it (under the cache
// lock): the simulation notes the pixel arrays it could not upload before
// the stream that would have uploaded them is queued.
void texture_cache_note_unmade(struct render_context *ctx, const char *name, int kind, const char *reason);
// A texture of the entry's name was made: what was noted above no longer
// holds. Callers hold the cache lock.
void texture_cache_forget_unmade(texture_map_entry *entry);
// Destroys the entry's texture, keeping the entry (the next use reloads).
void texture_cache_unload(struct render_context *ctx, const char *path);
void texture_map_delete(texture_map *map);

cursor_map_entry *lookup_cursor_no_fallback(struct render_context *ctx, const char *name);
// The colour cursor made from the image at path with that hot spot, cached
// by path (a later hot spot for the same path is ignored); the default
// cursor when it cannot be made.
SDL_Cursor *lookup_cursor(struct render_context *ctx, const char *path, int hot_x, int hot_y);
// The cached system cursor of that id, made on first use; the default
// cursor when it cannot be made.
SDL_Cursor *lookup_system_cursor(struct render_context *ctx, int id);
void cursor_map_delete(cursor_map *map);
