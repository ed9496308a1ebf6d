#include "render/sprite_origins.h"

#include <string.h>

#include "host/text_utils.h"

// Paths kept at most: more than the distinct images of any game; a game
// naming new paths without end (a render target per tick) has the rest
// told without a line.
#define SPRITE_ORIGINS_MAX 4096
#define SPRITE_ORIGIN_SLOTS (SPRITE_ORIGINS_MAX * 2)

typedef struct sprite_origin {
    Uint32 hash;
    char *path; // NULL: an empty slot
    size_t len;
    char *site; // NULL: given where no line is known
    int given_as_symbol;
} sprite_origin;

// Noted only on a path's first sight, read only when an image fails: a
// spin lock is held for a look-up at most.
static SDL_SpinLock origins_lock;
static sprite_origin *origins; // SPRITE_ORIGIN_SLOTS, made on the first note
static int origins_count;

// The slot of the path, or the empty slot where it would go; NULL before
// the first note. Callers hold the lock.
static sprite_origin *slot_of(const char *path, size_t len, Uint32 h)
{
    if (!origins) {
        return NULL;
    }
    for (Uint32 i = h & (SPRITE_ORIGIN_SLOTS - 1);; i = (i + 1) & (SPRITE_ORIGIN_SLOTS - 1)) {
        sprite_origin *o = &origins[i];
        if (!o->path || (o->hash == h && o->len == len && memcmp(o->path, path, len) == 0)) {
            return o;
        }
    }
}

int sprite_origin_wanted(const char *path, size_t len)
{
    if (!path) {
        return 0;
    }
    const Uint32 h = text_hash(path, len);
    SDL_AtomicLock(&origins_lock);
    const sprite_origin *o = slot_of(path, len, h);
    const int wanted = origins_count < SPRITE_ORIGINS_MAX && !(o && o->path);
    SDL_AtomicUnlock(&origins_lock);
    return wanted;
}

void sprite_origin_note(const char *path, size_t len, const char *site, int given_as_symbol)
{
    if (!path) {
        return;
    }
    // Made outside the lock; dropped when the path was noted meanwhile.
    char *path_copy = (char *)SDL_malloc(len + 1);
    char *site_copy = site ? SDL_strdup(site) : NULL;
    if (!path_copy || (site && !site_copy)) {
        SDL_free(path_copy);
        SDL_free(site_copy);
        return;
    }
    memcpy(path_copy, path, len);
    path_copy[len] = '\0';
    const Uint32 h = text_hash(path, len);
    SDL_AtomicLock(&origins_lock);
    if (!origins) {
        origins = (sprite_origin *)SDL_calloc(SPRITE_ORIGIN_SLOTS, sizeof(sprite_origin));
    }
    sprite_origin *o = origins_count < SPRITE_ORIGINS_MAX ? slot_of(path, len, h) : NULL;
    if (o && !o->path) {
        o->hash = h;
        o->path = path_copy;
        o->len = len;
        o->site = site_copy;
        o->given_as_symbol = given_as_symbol ? 1 : 0;
        origins_count++;
        path_copy = site_copy = NULL;
    }
    SDL_AtomicUnlock(&origins_lock);
    SDL_free(path_copy);
    SDL_free(site_copy);
}

int sprite_origin_of(const char *path, char **site, int *given_as_symbol)
{
    *site = NULL;
    *given_as_symbol = 0;
    if (!path) {
        return 0;
    }
    const size_t len = strlen(path);
    const Uint32 h = text_hash(path, len);
    SDL_AtomicLock(&origins_lock);
    const sprite_origin *o = slot_of(path, len, h);
    const int known = o && o->path;
    if (known) {
        *site = o->site ? SDL_strdup(o->site) : NULL;
        *given_as_symbol = o->given_as_symbol;
    }
    SDL_AtomicUnlock(&origins_lock);
    return known;
}

void sprite_origins_quit(void)
{
    SDL_AtomicLock(&origins_lock);
    sprite_origin *gone = origins;
    origins = NULL;
    origins_count = 0;
    SDL_AtomicUnlock(&origins_lock);
    if (!gone) {
        return;
    }
    for (int i = 0; i < SPRITE_ORIGIN_SLOTS; i++) {
        SDL_free(gone[i].path);
        SDL_free(gone[i].site);
    }
    SDL_free(gone);
}
