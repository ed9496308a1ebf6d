#include "render/execute/texture_cache.h"

#include "host/log.h"
#include "render/execute/image_file.h"
#include "render/execute/quad_batch.h"
#include "render/render_context.h"
#include "render/sprite_origins.h"
#include "render/stream/draw_stream.h"

static void cache_lock(render_context *ctx)
{
    if (ctx->cache_lock) {
        SDL_LockMutex(ctx->cache_lock);
    }
}

static void cache_unlock(render_context *ctx)
{
    if (ctx->cache_lock) {
        SDL_UnlockMutex(ctx->cache_lock);
    }
}

Uint32 render_name_hash(const char *name)
{
    Uint32 h = 5381;
    for (const unsigned char *p = (const unsigned char *)name; p && *p; p++) {
        h = ((h * 33) ^ *p) & 0xFF;
    }
    return h & 0xFF;
}

// The texture and cursor maps are both buckets of singly linked entries
// keyed by name; these do the list work for either. Callers hold the cache
// lock.

// The map, made zeroed on first use; NULL when out of memory.
template <typename Map>
static Map *name_map_ensure(Map **map)
{
    if (!*map) {
        *map = (Map *)SDL_calloc(1, sizeof(Map));
        if (!*map) {
            SDL_OutOfMemory();
        }
    }
    return *map;
}

// The bucket's entry of that name, or NULL.
template <typename Entry>
static Entry *name_bucket_find(Entry *head, const char *name)
{
    for (Entry *e = head; e; e = e->next) {
        if (SDL_strcmp(e->name, name) == 0) {
            return e;
        }
    }
    return NULL;
}

// The bucket's entry of that name, made (zeroed, with a copy of the name,
// at the bucket's head) when missing; NULL when out of memory.
template <typename Entry>
static Entry *name_bucket_find_or_add(Entry **head, const char *name)
{
    if (Entry *found = name_bucket_find(*head, name)) {
        return found;
    }
    Entry *e = (Entry *)SDL_calloc(1, sizeof(Entry));
    char *copy = e ? SDL_strdup(name) : NULL;
    if (!copy) {
        SDL_free(e);
        SDL_OutOfMemory();
        return NULL;
    }
    e->name = copy;
    e->next = *head;
    *head = e;
    return e;
}

// Frees every entry (release frees what it holds first) and the map.
template <typename Map, typename Release>
static void name_map_delete(Map *map, Release release)
{
    if (!map) {
        return;
    }
    for (auto *head : map->buckets) {
        while (head) {
            auto *next = head->next;
            release(head);
            SDL_free(head->name);
            SDL_free(head);
            head = next;
        }
    }
    SDL_free(map);
}

// ---------------------------------------------------------------- textures

// The entry of name, made when missing if create is set. Callers hold the
// cache lock.
static texture_map_entry *texture_entry(render_context *ctx, const char *name, bool create)
{
    const Uint32 bucket = render_name_hash(name);
    if (!create) {
        return ctx->textures ? name_bucket_find(ctx->textures->buckets[bucket], name) : NULL;
    }
    return name_map_ensure(&ctx->textures) ? name_bucket_find_or_add(&ctx->textures->buckets[bucket], name)
                                           : NULL;
}

texture_map_entry *texture_map_find(render_context *ctx, const char *name)
{
    if (!ctx || !name) {
        return NULL;
    }
    cache_lock(ctx);
    texture_map_entry *found = texture_entry(ctx, name, false);
    cache_unlock(ctx);
    return found;
}

texture_map_entry *lookup_texture_no_fallback(render_context *ctx, const char *name)
{
    if (!ctx || !name) {
        return NULL;
    }
    cache_lock(ctx);
    texture_map_entry *e = texture_entry(ctx, name, true);
    cache_unlock(ctx);
    return e;
}

static Uint32 image_loads = 0;

Uint32 texture_cache_image_loads(void)
{
    return image_loads;
}

void texture_cache_touch(render_context *ctx, texture_map_entry *entry)
{
    if (ctx && entry) {
        entry->last_used_tick = ctx->tick_number;
    }
}

// Whether a remembered failure still stands: the file kept the stamp it had
// when it failed. Compared once a frame; callers hold the cache lock.
static int failure_stands(render_context *ctx, texture_map_entry *entry)
{
    if (!entry->load_failed) {
        return 0;
    }
    if (entry->failure_checked_frame == ctx->frame_number) {
        return 1;
    }
    entry->failure_checked_frame = ctx->frame_number;
    file_stamp now;
    file_stamp_of(entry->name, &now);
    return file_stamps_equal(&now, &entry->failed_stamp);
}

// The report of an image that cannot be drawn names the game's line that
// first gave its path (render/sprite_origins.h). A render target or pixel
// array of the name that was asked for but could not be made is what the
// sprite missed. Otherwise a path given as a Symbol names a render target:
// when no texture of that name is there, no target of that name was drawn
// this tick (nor kept since), whatever a file of the name would have
// given. Callers hold the cache lock.
static void log_failure(const texture_map_entry *entry, const char *reason)
{
    static int failure_counter = 0;
    const char *path = entry->name;
    char *site = NULL;
    int given_as_symbol = 0;
    sprite_origin_of(path, &site, &given_as_symbol);
    if (entry->unmade_kind != TEXTURE_MADE) {
        log_limited(&failure_counter, "Render", LOG_LEVEL_WARN,
                    "Couldn't draw the sprite%s%s: the %s %s%s%s was asked for but could not be made (%s), so the "
                    "fallback image is drawn in its place",
                    site ? " added at " : "", site ? site : "",
                    entry->unmade_kind == TEXTURE_UNMADE_PIXEL_ARRAY ? "pixel array" : "render target",
                    given_as_symbol ? ":" : "'", path, given_as_symbol ? "" : "'",
                    entry->unmade_reason ? entry->unmade_reason : "no reason was given");
    } else if (given_as_symbol) {
        log_limited(&failure_counter, "Render", LOG_LEVEL_WARN,
                    "Couldn't draw the sprite%s%s: no render target :%s was made this tick, so the fallback image "
                    "is drawn in its place",
                    site ? " added at " : "", site ? site : "", path);
    } else if (site) {
        log_limited(&failure_counter, "Render", LOG_LEVEL_WARN,
                    "%s (a sprite added at %s); the fallback image is drawn in its place until the file changes",
                    reason, site);
    } else {
        log_limited(&failure_counter, "Render", LOG_LEVEL_WARN,
                    "%s; the fallback image is drawn in its place until the file changes", reason);
    }
    SDL_free(site);
}

static void remember_failure(render_context *ctx, texture_map_entry *entry, const file_stamp *stamp)
{
    entry->load_failed = 1;
    entry->failed_stamp = *stamp;
    entry->failure_checked_frame = ctx->frame_number;
    if (!entry->failure_logged) {
        entry->failure_logged = 1;
        // Copied: looking up the path's origin may set SDL's error.
        char *reason = SDL_strdup(SDL_GetError());
        log_failure(entry, reason ? reason : "the image could not be loaded");
        SDL_free(reason);
    }
}

// A sprite without an image draws the path "pixel": the plain white
// rectangle the engine's render target of that name holds while it lives.
// Without that target (never drawn, or let go while unused) the same
// picture is made here instead of a file of that name being looked for:
// white, and the target's size, so source rectangles pick the same part.
#define PLAIN_SPRITE_SIDE 1280

static Uint8 *plain_sprite_pixels(int *out_w, int *out_h)
{
    const size_t bytes = (size_t)PLAIN_SPRITE_SIDE * PLAIN_SPRITE_SIDE * 4;
    Uint8 *pixels = (Uint8 *)SDL_malloc(bytes);
    if (!pixels) {
        SDL_OutOfMemory();
        return NULL;
    }
    SDL_memset(pixels, 0xFF, bytes);
    *out_w = *out_h = PLAIN_SPRITE_SIDE;
    return pixels;
}

SDL_Texture *lookup_texture(render_context *ctx, const char *path, int *out_is_render_target,
                            texture_map_entry **out_entry)
{
    if (out_is_render_target) {
        *out_is_render_target = 0;
    }
    if (out_entry) {
        *out_entry = NULL;
    }
    if (!ctx) {
        return NULL;
    }
    if (!path) {
        return ctx->fallback_texture;
    }
    // Every sprite of every frame comes here: one lock for the lookup and
    // the read of what the entry holds.
    cache_lock(ctx);
    texture_map_entry *entry = texture_entry(ctx, path, true);
    SDL_Texture *tex = entry ? entry->texture : NULL;
    const int is_target = entry ? entry->is_render_target : 0;
    const int failed = entry && !tex && failure_stands(ctx, entry);
    if (entry) {
        entry->last_used_tick = ctx->tick_number;
    }
    cache_unlock(ctx);
    if (!entry || failed) {
        return ctx->fallback_texture;
    }
    if (tex) {
        if (out_is_render_target) {
            *out_is_render_target = is_target;
        }
        if (out_entry) {
            *out_entry = entry;
        }
        return tex;
    }

    // Decoding runs without the lock so the simulation thread's measuring
    // is not held up by a large image. Only this (render) thread creates
    // textures, so nobody else fills the entry meanwhile. The stamp is taken
    // first: a file that changes while it is read is read again.
    file_stamp stamp;
    file_stamp_of(path, &stamp);
    int w = 0, h = 0;
    const int plain = SDL_strcmp(path, "pixel") == 0;
    if (!plain) {
        image_loads++;
    }
    Uint8 *pixels = plain ? plain_sprite_pixels(&w, &h) : load_image(path, &w, &h);
    cache_lock(ctx);
    entry->is_render_target = 0;
    entry->boundary_warned = 0;
    if (pixels) {
        tex = SDL_CreateTexture(ctx->renderer, SDL_PIXELFORMAT_ABGR8888, SDL_TEXTUREACCESS_STATIC, w, h);
        if (!tex) {
            SDL_SetError("Couldn't make a texture of %d x %d for the image '%s': %s", w, h, path, SDL_GetError());
        } else {
            SDL_SetTextureBlendMode(tex, SDL_BLENDMODE_BLEND);
            if (SDL_UpdateTexture(tex, NULL, pixels, w * 4) != 0) {
                SDL_SetError("Couldn't upload the image '%s': %s", path, SDL_GetError());
                SDL_DestroyTexture(tex);
                tex = NULL;
            }
        }
        entry->texture = tex;
    }
    if (tex) {
        entry->load_failed = 0;
        entry->failure_logged = 0;
    } else {
        remember_failure(ctx, entry, &stamp);
    }
    cache_unlock(ctx);
    if (plain) {
        SDL_free(pixels);
    } else {
        free_image(pixels);
    }
    if (!tex) {
        return ctx->fallback_texture;
    }
    if (out_entry) {
        *out_entry = entry;
    }
    return tex;
}

void texture_cache_destroy(render_context *ctx, SDL_Texture *tex)
{
    if (!tex) {
        return;
    }
    if (ctx) {
        quad_batch_flush(ctx->quads);
        ctx->texture_epoch++;
    }
    SDL_DestroyTexture(tex);
}

// What one path id of the current read resolved to.
typedef struct sprite_texture_slot {
    const char *path;       // the text its sprites carry (inside the stream)
    Uint32 read;            // ctx->stream_reads of the read it belongs to
    texture_map_entry *entry;
    SDL_Texture *texture;   // the entry's texture the size was read of
    Uint32 epoch;           // ctx->texture_epoch when it was read
    int w, h;
    int failed;             // the image did not load in this read
} sprite_texture_slot;

void texture_cache_begin_read(render_context *ctx)
{
    if (!ctx) {
        return;
    }
    if (++ctx->stream_reads == 0) {
        // Wrapped: no slot of an old read may count again.
        if (ctx->sprite_slots) {
            SDL_memset(ctx->sprite_slots, 0, DRAW_PATH_IDS_MAX * sizeof(sprite_texture_slot));
        }
        ctx->stream_reads = 1;
    }
}

static SDL_Texture *sized(SDL_Texture *tex, int *out_w, int *out_h)
{
    if (tex && SDL_QueryTexture(tex, NULL, NULL, out_w, out_h) != 0) {
        *out_w = *out_h = 0;
    }
    return tex;
}

SDL_Texture *texture_cache_sprite_texture(render_context *ctx, const char *path, int path_id,
                                          int *out_is_render_target, texture_map_entry **out_entry, int *out_w,
                                          int *out_h)
{
    *out_w = *out_h = 0;
    if (ctx && path && path_id >= 0 && path_id < DRAW_PATH_IDS_MAX && !ctx->sprite_slots) {
        ctx->sprite_slots = (sprite_texture_slot *)SDL_calloc(DRAW_PATH_IDS_MAX, sizeof(sprite_texture_slot));
    }
    if (!ctx || !path || path_id < 0 || path_id >= DRAW_PATH_IDS_MAX || !ctx->sprite_slots) {
        return sized(lookup_texture(ctx, path, out_is_render_target, out_entry), out_w, out_h);
    }
    *out_is_render_target = 0;
    *out_entry = NULL;
    sprite_texture_slot *slot = &ctx->sprite_slots[path_id];
    if (slot->read != ctx->stream_reads || slot->path != path) {
        slot->path = path;
        slot->read = ctx->stream_reads;
        slot->entry = lookup_texture_no_fallback(ctx, path);
        slot->texture = NULL;
        slot->failed = 0;
        // The whole read happens within one tick of the render thread.
        texture_cache_touch(ctx, slot->entry);
    }
    texture_map_entry *e = slot->entry;
    if (e && !e->texture && !slot->failed) {
        texture_map_entry *loaded = NULL;
        lookup_texture(ctx, path, NULL, &loaded);
        slot->failed = loaded == NULL;
    }
    if (!e || !e->texture) {
        return sized(ctx->fallback_texture, out_w, out_h);
    }
    if (e->texture != slot->texture || slot->epoch != ctx->texture_epoch) {
        slot->texture = e->texture;
        slot->epoch = ctx->texture_epoch;
        if (SDL_QueryTexture(e->texture, NULL, NULL, &slot->w, &slot->h) != 0) {
            slot->w = slot->h = 0;
        }
    }
    *out_is_render_target = e->is_render_target;
    *out_entry = e;
    *out_w = slot->w;
    *out_h = slot->h;
    return e->texture;
}

int texture_cache_cached_size(render_context *ctx, const char *path, int *out_w, int *out_h)
{
    if (!ctx || !path) {
        return 0;
    }
    int ok = 0;
    cache_lock(ctx);
    texture_map_entry *e = texture_entry(ctx, path, false);
    if (e && e->texture && SDL_QueryTexture(e->texture, NULL, NULL, out_w, out_h) == 0) {
        ok = 1;
    }
    cache_unlock(ctx);
    return ok;
}

int texture_cache_failure_remembered(render_context *ctx, const char *path)
{
    if (!ctx || !path) {
        return 0;
    }
    cache_lock(ctx);
    texture_map_entry *e = texture_entry(ctx, path, false);
    int stands = 0;
    if (e && !e->texture && e->load_failed) {
        // This thread compares the stamp itself; the render thread's frame
        // bookkeeping is left as it is.
        file_stamp now;
        file_stamp_of(path, &now);
        stands = file_stamps_equal(&now, &e->failed_stamp);
    }
    cache_unlock(ctx);
    return stands;
}

int texture_cache_free_idle_targets(render_context *ctx, Uint32 idle_ticks)
{
    if (!ctx) {
        return 0;
    }
    int freed = 0;
    cache_lock(ctx);
    if (ctx->textures) {
        for (texture_map_entry *&head : ctx->textures->buckets) {
            for (texture_map_entry **at = &head; *at;) {
                texture_map_entry *e = *at;
                // Unsigned difference: correct across the counter's wrap.
                if (e->is_render_target && ctx->tick_number - e->last_used_tick > idle_ticks) {
                    *at = e->next;
                    texture_cache_destroy(ctx, e->texture);
                    SDL_free(e->unmade_reason);
                    SDL_free(e->name);
                    SDL_free(e);
                    freed++;
                } else {
                    at = &e->next;
                }
            }
        }
    }
    cache_unlock(ctx);
    return freed;
}

int texture_cache_upload_pixels(render_context *ctx, const char *name, int width, int height, const Uint8 *rgba)
{
    if (!ctx || !name || !*name || !rgba || width < 1 || height < 1) {
        SDL_SetError("texture_cache_upload_pixels: nothing to upload");
        return 0;
    }
    texture_map_entry *entry = lookup_texture_no_fallback(ctx, name);
    if (!entry) {
        return 0;
    }
    cache_lock(ctx);
    SDL_Texture *tex = entry->texture;
    int tw = 0, th = 0;
    // Quads drawn earlier in the stream show what the texture held then.
    quad_batch_flush(ctx->quads);
    if (tex && (entry->is_render_target || SDL_QueryTexture(tex, NULL, NULL, &tw, &th) != 0 || tw != width ||
                th != height)) {
        texture_cache_destroy(ctx, tex);
        tex = NULL;
    }
    if (!tex) {
        // Updated every tick the game fills it: a streaming texture.
        tex = SDL_CreateTexture(ctx->renderer, SDL_PIXELFORMAT_ABGR8888, SDL_TEXTUREACCESS_STREAMING, width,
                                height);
        if (tex) {
            SDL_SetTextureBlendMode(tex, SDL_BLENDMODE_BLEND);
        }
    }
    int ok = tex != NULL;
    if (tex && SDL_UpdateTexture(tex, NULL, rgba, width * 4) != 0) {
        texture_cache_destroy(ctx, tex);
        tex = NULL;
        ok = 0;
    }
    entry->texture = tex;
    entry->is_render_target = 0;
    entry->boundary_warned = 0;
    if (ok) {
        texture_cache_forget_unmade(entry);
    }
    cache_unlock(ctx);
    return ok;
}

void texture_cache_note_unmade(render_context *ctx, const char *name, int kind, const char *reason)
{
    if (!ctx || !name || !*name) {
        return;
    }
    // Copied first: SDL's error may be the reason, and the lookup may set it.
    char *copy = SDL_strdup(reason ? reason : "");
    cache_lock(ctx);
    texture_map_entry *e = texture_entry(ctx, name, true);
    if (e) {
        SDL_free(e->unmade_reason);
        e->unmade_reason = copy;
        e->unmade_kind = kind;
        copy = NULL;
    }
    cache_unlock(ctx);
    SDL_free(copy);
}

void texture_cache_forget_unmade(texture_map_entry *entry)
{
    if (!entry) {
        return;
    }
    SDL_free(entry->unmade_reason);
    entry->unmade_reason = NULL;
    entry->unmade_kind = TEXTURE_MADE;
}

void texture_cache_unload(render_context *ctx, const char *path)
{
    if (!ctx || !path || !*path) {
        return;
    }
    cache_lock(ctx);
    texture_map_entry *e = texture_entry(ctx, path, false);
    if (e && e->texture) {
        texture_cache_destroy(ctx, e->texture);
        e->texture = NULL;
        e->is_render_target = 0;
    }
    if (e) {
        // Unloading asks for the file to be read at the next use.
        e->load_failed = 0;
    }
    cache_unlock(ctx);
}

void texture_map_delete(texture_map *map)
{
    name_map_delete(map, [](texture_map_entry *e) {
        if (e->texture) {
            SDL_DestroyTexture(e->texture);
        }
        SDL_free(e->unmade_reason);
    });
}

// ---------------------------------------------------------------- cursors

cursor_map_entry *lookup_cursor_no_fallback(render_context *ctx, const char *name)
{
    if (!ctx || !name) {
        return NULL;
    }
    cache_lock(ctx);
    cursor_map_entry *e = NULL;
    if (name_map_ensure(&ctx->cursors)) {
        const Uint32 bucket = render_name_hash(name) & (CURSOR_MAP_BUCKETS - 1);
        e = name_bucket_find_or_add(&ctx->cursors->buckets[bucket], name);
    }
    cache_unlock(ctx);
    return e;
}

SDL_Cursor *lookup_cursor(render_context *ctx, const char *path, int hot_x, int hot_y)
{
    cursor_map_entry *entry = lookup_cursor_no_fallback(ctx, path);
    if (!entry) {
        return SDL_GetDefaultCursor();
    }
    cache_lock(ctx);
    SDL_Cursor *cursor = entry->cursor;
    cache_unlock(ctx);
    if (cursor) {
        return cursor;
    }
    int w = 0, h = 0;
    Uint8 *pixels = load_image(path, &w, &h);
    if (pixels) {
        SDL_Surface *surface =
            SDL_CreateRGBSurfaceWithFormatFrom(pixels, w, h, 32, w * 4, SDL_PIXELFORMAT_ABGR8888);
        if (surface) {
            cursor = SDL_CreateColorCursor(surface, hot_x, hot_y);
            SDL_FreeSurface(surface);
        }
        free_image(pixels);
    }
    cache_lock(ctx);
    entry->cursor = cursor;
    cache_unlock(ctx);
    return cursor ? cursor : SDL_GetDefaultCursor();
}

SDL_Cursor *lookup_system_cursor(render_context *ctx, int id)
{
    char name[32];
    SDL_snprintf(name, sizeof(name), "$TWKEX$%d", id);
    cursor_map_entry *entry = lookup_cursor_no_fallback(ctx, name);
    if (!entry) {
        return SDL_GetDefaultCursor();
    }
    cache_lock(ctx);
    SDL_Cursor *cursor = entry->cursor;
    if (!cursor && id >= 0 && id < SDL_NUM_SYSTEM_CURSORS) {
        cursor = SDL_CreateSystemCursor((SDL_SystemCursor)id);
        entry->cursor = cursor;
    }
    cache_unlock(ctx);
    return cursor ? cursor : SDL_GetDefaultCursor();
}

void cursor_map_delete(cursor_map *map)
{
    name_map_delete(map, [](cursor_map_entry *e) {
        if (e->cursor) {
            SDL_FreeCursor(e->cursor);
        }
    });
}
