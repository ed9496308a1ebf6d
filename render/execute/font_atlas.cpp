/*
 * Loads fonts, rasterises their glyphs into texture pages and measures text. lookup_font finds or
 * loads a font by name; fontatlas_cacheglyphs then measures the missing glyphs, packs them largest
 * first and uploads them, and fontatlas_getglyph or fontatlas_find_glyphs hands them out and marks
 * them used. The pages of all fonts share one byte budget, so making a page for one font can evict
 * another's, except pages used in the current frame. fontatlas_set_frame therefore has to follow
 * the frames. Each eviction that frees entries raises the cache's generation, which tells the
 * per-size tables to forget their pointers.
 */
#include "render/execute/font_atlas.h"

#include <math.h>
#include <physfs.h>
#include <stddef.h>
#include <stb_truetype.h>
#include <stdlib.h>

#include "host/file_utils.h"
#include "host/log.h"
#include "host/text_utils.h"
#include "render/execute/texture_cache.h"
#include "render/render_context.h"

// Kerning pairs of drawn labels, by their code points: the font's tables
// are searched once per pair, not once per pair per label per frame. Used
// by the render thread only (under the render context's cache lock).
#define KERNING_SLOTS 4096
typedef struct kerning_slot {
    Uint64 pair;  // a << 32 | b; 0 for an empty slot (code point 0 is never kerned)
    int units;
} kerning_slot;

// Pairs of ASCII code points have a table of their own, so that a label's
// pairs are found without hashing; this value marks a pair not looked up
// yet (font tables hold 16-bit units).
#define KERNING_ASCII 128
#define KERNING_UNKNOWN SDL_MIN_SINT32

// What labels need of a font at the pixel sizes drawn lately, and their
// ASCII glyphs: drawing takes them from here rather than from the glyph
// cache's hash. Render thread only, like the glyph cache it points into.
#define SIZE_SLOTS 8
#define SIZE_ASCII 128
// Holds borrowed pointers only. They may be read only while generation equals the cache's own,
// which size_slot_of checks before it hands a slot out.
typedef struct size_slot {
    fontatlas_size info;       // pixel_size 0: the slot is free
    Uint32 generation;         // of the glyph cache when ascii was last valid
    glyph_entry *ascii[SIZE_ASCII];  // NULL: not looked up yet
} size_slot;

// Owns everything it points to. The stb_truetype info refers into data, so the file's bytes must
// stay in memory as long as the font does.
struct fontatlas {
    unsigned char *data;
    size_t size;
    stbtt_fontinfo info;
    Sint16 ascent, descent, line_gap;
    glyph_cache *cache;
    kerning_slot *kerning;  // made on first use; NULL when there was no memory
    Sint32 *kerning_ascii;  // KERNING_ASCII squared, made on first use likewise
    size_slot *sizes;       // SIZE_SLOTS, made on first use likewise
    int last_size;          // the slot used last
    int next_victim;        // the slot a new size takes when none is free
};

// render_name_hash's result indexes the buckets without being reduced, so it has to stay below
// this number.
#define FONT_MAP_BUCKETS 256

typedef struct font_map_entry {
    char *name;
    fontatlas *font;  // NULL when the load failed: remembered, never retried
    struct font_map_entry *next;
} font_map_entry;

struct font_map {
    font_map_entry *buckets[FONT_MAP_BUCKETS];
    // lookup_font_for_drawing's last name and font: the render thread's
    // own, read and written without the lock.
    char *drawn_name;
    // Borrowed: it is a map entry's font or the context's default, so deleting the map does not
    // free it through this pointer.
    fontatlas *drawn_font;
};

#define GLYPH_PAGE_LIMIT 1024
#define LARGEST_CODEPOINT 0x10FFFFu
#define REPLACEMENT_CHARACTER 0xFFFDu

// ---- Font file checks ----

static Uint32 read_be16(const unsigned char *p) { return ((Uint32)p[0] << 8) | p[1]; }
static Uint32 read_be32(const unsigned char *p)
{
    // Each byte is widened before its shift; as a plain int, a first byte of 0x80 or more would be
    // shifted into the sign bit.
    return ((Uint32)p[0] << 24) | ((Uint32)p[1] << 16) | ((Uint32)p[2] << 8) | p[3];
}

// stb_truetype trusts the offsets inside a font file; a truncated or damaged
// file would make it read past the end of the data. Checks that every table
// lies inside the file and that the tables it reads at fixed positions (and
// the glyph locations) are long enough.
static int font_file_is_sound(const unsigned char *data, size_t size)
{
    // 12 bytes is the header before the table records. The upper bound is there because
    // stb_truetype keeps its offsets in int.
    if (size < 12 || size > (size_t)SDL_MAX_SINT32) {
        return 0;
    }
    const Uint32 tables = read_be16(data + 4);
    if (12 + (size_t)tables * 16 > size) {
        return 0;
    }
    Uint32 head = 0, head_len = 0, hhea_len = 0, maxp = 0, maxp_len = 0, hmtx_len = 0;
    Uint32 loca = 0, loca_len = 0, glyf_len = 0, hhea = 0;
    int have_glyf = 0;
    for (Uint32 i = 0; i < tables; i++) {
        const unsigned char *rec = data + 12 + (size_t)i * 16;
        const Uint32 offset = read_be32(rec + 8);
        const Uint32 length = read_be32(rec + 12);
        // The length is compared with what remains after offset instead of being added to it, so a
        // length near 4 GB cannot wrap around and pass.
        if (offset > size || length > size - offset) {
            return 0;
        }
        switch (read_be32(rec)) {
        case 0x68656164: head = offset, head_len = length; break;  // head
        case 0x68686561: hhea = offset, hhea_len = length; break;  // hhea
        case 0x6D617870: maxp = offset, maxp_len = length; break;  // maxp
        case 0x686D7478: hmtx_len = length; break;                 // hmtx
        case 0x6C6F6361: loca = offset, loca_len = length; break;  // loca
        case 0x676C7966: glyf_len = length, have_glyf = 1; break;  // glyf
        default: break;
        }
    }
    // A table that was not found has length 0 and fails here too. The minimums cover the fields
    // read below: two bytes at 4 in maxp, at 34 in hhea and at 50 in head.
    if (head_len < 54 || hhea_len < 36 || maxp_len < 6) {
        return 0;
    }
    const Uint32 glyphs = read_be16(data + maxp + 4);
    const Uint32 metrics = read_be16(data + hhea + 34);
    // The first metrics glyphs have 4 bytes each and the rest 2: 100 glyphs with 60 full metrics
    // need 240 + 80 = 320 bytes. Testing metrics > glyphs first keeps the subtraction from
    // wrapping.
    if (metrics == 0 || metrics > glyphs || hmtx_len < metrics * 4 + (glyphs - metrics) * 2) {
        return 0;
    }
    // Only fonts with a glyf table are located through loca; others skip this part.
    if (have_glyf) {
        const int long_offsets = read_be16(data + head + 50) != 0;
        // There is one location more than there are glyphs, because a glyph ends where the next
        // begins. 100 glyphs need 101 locations: 202 bytes in the short form, 404 in the long one.
        if (loca_len < (glyphs + 1) * (long_offsets ? 4u : 2u)) {
            return 0;
        }
        const unsigned char *p = data + loca;
        for (Uint32 g = 0; g <= glyphs; g++) {
            // The short form stores half the offset, hence the doubling. An offset equal to the
            // table's length is allowed, as it marks the end of the last glyph.
            const Uint32 at = long_offsets ? read_be32(p + g * 4) : read_be16(p + g * 2) * 2;
            if (at > glyf_len) {
                return 0;
            }
        }
    }
    return 1;
}

// ---- Glyph cache ----

Uint32 glyph_cache_bucket(Uint32 codepoint, int pixel_size)
{
    // Thomas Wang's 32-bit integer hash.
    Uint32 h = (codepoint << 16) + ((Uint32)pixel_size & 0xFFFF);
    h = (h ^ 61) ^ (h >> 16);
    h = h + (h << 3);
    h = h ^ (h >> 4);
    h = h * 0x27D4EB2Du;
    h = h ^ (h >> 15);
    // The mask keeps the low bits, which covers every bucket only while GLYPH_CACHE_BUCKETS is a
    // power of two.
    return h & (GLYPH_CACHE_BUCKETS - 1);
}

// ---- The bound on glyph pages over all fonts ----
//
// Only touched under the render context's cache lock (or before threads
// start), like the caches themselves.

// Entries larger than a page own no page; past this many in one cache, the
// ones not used in the current frame are dropped.
#define GLYPH_PAGELESS_LIMIT 1024

// Links every living cache, so that make_room_for can compare pages across fonts. use_clock orders
// the uses of pages and current_frame says which of them may not be dropped.
static glyph_cache *all_caches = NULL;
static Uint64 page_bytes_held = 0;
static Uint64 use_clock = 0;
static Uint32 current_frame = 0;

void fontatlas_set_frame(Uint32 frame)
{
    current_frame = frame;
}

Uint64 fontatlas_page_bytes(void)
{
    return page_bytes_held;
}

static Uint64 page_bytes(const glyph_cache *cache)
{
    // Four bytes per ARGB8888 pixel, so a page of 1024 by 1024 counts 4 MiB. The same sum is added
    // when a page is made and taken off when it goes, so a cache's page size must not change in
    // between.
    return (Uint64)cache->page_width * (Uint64)cache->page_height * 4;
}

static void page_touch(glyph_page *page)
{
    // The clock is raised before it is stored, so no two pages carry the same last_use and the
    // oldest one is unambiguous.
    page->last_use = ++use_clock;
    page->last_frame = current_frame;
}

static void entry_touch(glyph_entry *entry)
{
    // An entry without a page still needs its own frame mark, since that is what keeps it from
    // being dropped when pageless entries are thinned out.
    entry->last_frame = current_frame;
    if (entry->owner) {
        page_touch(entry->owner);
    }
}

// Frees the cache's entries for which drop holds.
template <typename Drop>
static void drop_entries(glyph_cache *cache, Drop drop)
{
    for (glyph_entry *&head : cache->buckets) {
        // at points to the link that leads to the current entry, so the head of a bucket is
        // unlinked like any other. It moves on only past an entry that is kept.
        for (glyph_entry **at = &head; *at;) {
            glyph_entry *e = *at;
            if (drop(e)) {
                *at = e->next;
                if (!e->owner) {
                    cache->pageless--;
                }
                SDL_free(e);
                // Tells size_slot_of that pointers copied out of this cache may now be stale. Any
                // code that frees entries of a living cache has to raise it.
                cache->generation++;
            } else {
                at = &e->next;
            }
        }
    }
}

static void page_destroy(glyph_cache *cache, glyph_page *page)
{
    // Neither unlinks the page nor looks for glyphs on it; the caller sees to both. The byte count
    // is taken off for pages without a texture as well, since they were counted when made.
    if (page->texture) {
        SDL_DestroyTexture(page->texture);
    }
    glyph_packer_skyline_free(page->skyline);
    SDL_free(page);
    cache->page_count--;
    page_bytes_held -= page_bytes(cache);
}

// Drops a page with every glyph on it.
static void page_evict(glyph_cache *cache, glyph_page *page)
{
    // The glyphs go before the page: each names the page as its owner and holds its texture, and
    // both would dangle afterwards.
    drop_entries(cache, [page](const glyph_entry *e) { return e->owner == page; });
    for (glyph_page **at = &cache->pages; *at; at = &(*at)->next) {
        if (*at == page) {
            *at = page->next;
            break;
        }
    }
    page_destroy(cache, page);
}

// Drops least recently used pages of any font, never one used in this
// frame, until `needed` more bytes stay within renderer.glyph_cache_mb.
static void make_room_for(Uint64 needed)
{
    // Megabytes to bytes. With a limit of 16, four pages of 4 MiB fill it exactly, and a fifth
    // makes the loop drop one first.
    const Uint64 limit = (Uint64)renderer_glyph_cache_mb << 20;
    while (page_bytes_held + needed > limit) {
        glyph_cache *owner = NULL;
        glyph_page *oldest = NULL;
        for (glyph_cache *c = all_caches; c; c = c->next_cache) {
            for (glyph_page *p = c->pages; p; p = p->next) {
                // Glyphs handed out earlier in this frame may still be waiting to be drawn, so
                // their page is passed over however old its last use is.
                if (p->last_frame != current_frame && (!oldest || p->last_use < oldest->last_use)) {
                    oldest = p;
                    owner = c;
                }
            }
        }
        // Everything left was used in this frame, so the caller goes over the limit. The limit
        // yields to a frame that needs more.
        if (!oldest) {
            return;
        }
        page_evict(owner, oldest);
    }
}

glyph_cache *glyph_cache_new(SDL_Renderer *renderer)
{
    glyph_cache *cache = (glyph_cache *)SDL_calloc(1, sizeof(glyph_cache));
    if (!cache) {
        SDL_OutOfMemory();
        return NULL;
    }
    int limit_w = 0, limit_h = 0;
    SDL_RendererInfo info;
    if (renderer && SDL_GetRendererInfo(renderer, &info) == 0) {
        limit_w = info.max_texture_width;
        limit_h = info.max_texture_height;
    }
    // Used when there is no renderer, when the query fails or when the renderer reports no limit.
    // The cap below then brings the page to 1024; a renderer that allows only 512 gets pages of
    // 512.
    if (limit_w <= 0) {
        limit_w = 2048;
    }
    if (limit_h <= 0) {
        limit_h = 2048;
    }
    cache->renderer = renderer;
    cache->page_width = SDL_min(limit_w, GLYPH_PAGE_LIMIT);
    cache->page_height = SDL_min(limit_h, GLYPH_PAGE_LIMIT);
    cache->next_cache = all_caches;
    all_caches = cache;
    return cache;
}

void glyph_cache_delete(glyph_cache *cache)
{
    if (!cache) {
        return;
    }
    // Taken off the list first, so that make_room_for can no longer reach a cache that is being
    // torn down.
    for (glyph_cache **at = &all_caches; *at; at = &(*at)->next_cache) {
        if (*at == cache) {
            *at = cache->next_cache;
            break;
        }
    }
    // The entries are freed one by one below without reading their owner, so the pages may go
    // first. page_destroy still reads the cache's page size and counts, so the cache itself goes
    // last.
    for (glyph_page *page = cache->pages; page;) {
        glyph_page *next = page->next;
        page_destroy(cache, page);
        page = next;
    }
    for (int i = 0; i < GLYPH_CACHE_BUCKETS; i++) {
        for (glyph_entry *e = cache->buckets[i]; e;) {
            glyph_entry *next = e->next;
            SDL_free(e);
            e = next;
        }
    }
    SDL_free(cache);
}

static glyph_entry *find_entry(const glyph_cache *cache, Uint32 codepoint, int pixel_size)
{
    if (!cache) {
        return NULL;
    }
    const Uint64 key = glyph_key(codepoint, pixel_size);
    for (glyph_entry *e = cache->buckets[glyph_cache_bucket(codepoint, pixel_size)]; e; e = e->next) {
        // Different keys share buckets, so the whole key is compared: code point and pixel size
        // together.
        if (e->key == key) {
            return e;
        }
    }
    return NULL;
}

const glyph *glyph_cache_find(const glyph_cache *cache, Uint32 codepoint, int pixel_size)
{
    // Looking up here does not mark the glyph as used, so measuring text does not protect its
    // pages from eviction.
    const glyph_entry *e = find_entry(cache, codepoint, pixel_size);
    return e ? &e->glyph : NULL;
}

static void glyph_cache_insert(glyph_cache *cache, glyph_entry *entry)
{
    // Takes the key apart again: the code point is in the upper 32 bits and the pixel size in the
    // lower. No search is made for an existing entry with the same key, so callers should insert
    // only what is missing.
    const Uint32 bucket = glyph_cache_bucket((Uint32)(entry->key >> 32), (int)(Uint32)entry->key);
    entry->next = cache->buckets[bucket];
    cache->buckets[bucket] = entry;
}

// A new page, fully transparent white so that filtering at a glyph's edge
// never pulls in a dark fringe. A page whose texture cannot be made is kept
// without one: glyphs placed on it draw nothing.
static glyph_page *glyph_page_new(glyph_cache *cache)
{
    // Room is made before the new page exists or is counted. The page is returned unlinked, and
    // the caller puts it into the cache's list.
    make_room_for(page_bytes(cache));
    glyph_page *page = (glyph_page *)SDL_calloc(1, sizeof(glyph_page));
    if (!page) {
        SDL_OutOfMemory();
        return NULL;
    }
    page->skyline = glyph_packer_skyline_new(cache->page_width);
    if (!page->skyline) {
        SDL_free(page);
        return NULL;
    }
    if (cache->renderer) {
        page->texture = SDL_CreateTexture(cache->renderer, SDL_PIXELFORMAT_ARGB8888, SDL_TEXTUREACCESS_STATIC,
                                          cache->page_width, cache->page_height);
    }
    if (page->texture) {
        SDL_SetTextureBlendMode(page->texture, SDL_BLENDMODE_BLEND);
        // The page is cleared 32 rows at a time, so a width of 1024 takes a buffer of 128 KiB
        // instead of 4 MiB. The last strip is cut to the rows that remain.
        const int strip = 32;
        Uint32 *clear = (Uint32 *)SDL_malloc((size_t)cache->page_width * strip * 4);
        if (clear) {
            for (int i = 0; i < cache->page_width * strip; i++) {
                clear[i] = 0x00FFFFFFu;
            }
            for (int y = 0; y < cache->page_height; y += strip) {
                const SDL_Rect rows = {0, y, cache->page_width, SDL_min(strip, cache->page_height - y)};
                SDL_UpdateTexture(page->texture, &rows, clear, cache->page_width * 4);
            }
            SDL_free(clear);
        }
    }
    cache->page_count++;
    page_bytes_held += page_bytes(cache);
    page_touch(page);
    return page;
}

// Stores a glyph under the record's key and answers 1, also when it has nothing to draw; 0 means
// memory ran out and nothing was stored. pixels may be NULL, in which case the place is reserved
// but nothing is uploaded.
int fontatlas_pack_glyph(glyph_cache *cache, const glyph_record *record, const Uint32 *pixels)
{
    if (!cache || !record) {
        return 0;
    }
    glyph_entry *entry = (glyph_entry *)SDL_calloc(1, sizeof(glyph_entry));
    if (!entry) {
        SDL_OutOfMemory();
        return 0;
    }
    entry->key = record->key;
    entry->last_frame = current_frame;
    glyph *g = &entry->glyph;
    g->advance = record->advance;
    g->left_side_bearing = record->left_side_bearing;
    g->x0 = record->x0;
    g->y0 = record->y0;
    g->x1 = record->x1;
    g->y1 = record->y1;

    // Worked out in 64 bits because a record may carry a huge size to say that it fits nowhere,
    // and adding 2 must not overflow.
    const Sint64 w = SDL_max(record->w, 0);
    const Sint64 h = SDL_max(record->h, 0);
    // Each glyph gets a border of one pixel on every side so that filtering does not pick up its
    // neighbour. On a page of 1024 a width of 1022 therefore still fits and 1023 does not.
    if (w + 2 > cache->page_width || h + 2 > cache->page_height) {
        // Drawn as nothing; its advance still counts.
        if (cache->pageless >= GLYPH_PAGELESS_LIMIT) {
            // Thins out glyphs that have no page, as page eviction never reaches them. Those used
            // in this frame stay, so the count can pass the limit.
            drop_entries(cache, [](const glyph_entry *e) { return !e->owner && e->last_frame != current_frame; });
        }
        cache->pageless++;
        glyph_cache_insert(cache, entry);
        return 1;
    }
    const Sint32 cell_w = (Sint32)w + 2, cell_h = (Sint32)h + 2;
    // The first round tries the existing pages and, when all are full, puts a new one at the head
    // of the list; the second round finds that one first. A second failure gives up instead of
    // adding pages without end.
    for (int fresh = 0; fresh < 2; fresh++) {
        for (glyph_page *page = cache->pages; page; page = page->next) {
            Sint32 x = 0, y = 0;
            const glyph_packer_result placed =
                glyph_packer_place(&page->skyline, cache->page_width, cache->page_height, cell_w, cell_h, &x, &y);
            if (placed == GLYPH_PACKER_OUT_OF_MEMORY) {
                SDL_free(entry);
                return 0;
            }
            if (placed == GLYPH_PACKER_FULL) {
                continue;
            }
            // The glyph sits inside its cell: one of 10 by 12 placed at 0, 0 takes a cell of 12 by
            // 14 and draws from 1, 1.
            const SDL_Rect rect = {x + 1, y + 1, (int)w, (int)h};
            if (page->texture && pixels && w > 0 && h > 0) {
                SDL_UpdateTexture(page->texture, &rect, pixels, (int)w * 4);
            }
            g->page = page->texture;
            g->x = rect.x;
            g->y = rect.y;
            g->w = rect.w;
            g->h = rect.h;
            // Ties the entry to the page, so that evicting the page finds it and using the glyph
            // keeps the page alive.
            entry->owner = page;
            page_touch(page);
            glyph_cache_insert(cache, entry);
            return 1;
        }
        if (fresh) {
            break;
        }
        glyph_page *page = glyph_page_new(cache);
        if (!page) {
            break;
        }
        page->next = cache->pages;
        cache->pages = page;
    }
    SDL_free(entry);
    return 0;
}

static int compare_records(const void *a, const void *b)
{
    const glyph_record *ra = (const glyph_record *)a;
    const glyph_record *rb = (const glyph_record *)b;
    // Tallest first, then widest, so that neighbours in a skyline have similar heights and little
    // space is lost between them.
    if (ra->h != rb->h) {
        return ra->h > rb->h ? -1 : 1;
    }
    if (ra->w != rb->w) {
        return ra->w > rb->w ? -1 : 1;
    }
    return 0;
}

void glyph_records_sort(glyph_record *records, int count)
{
    if (records && count > 1) {
        qsort(records, (size_t)count, sizeof(glyph_record), compare_records);
    }
}

static int compare_codepoints(const void *a, const void *b)
{
    const Uint32 ca = *(const Uint32 *)a, cb = *(const Uint32 *)b;
    // Compared instead of subtracted: the difference of two unsigned values would wrap and give
    // the wrong sign.
    return ca < cb ? -1 : (ca > cb ? 1 : 0);
}

// ---- Fonts ----

static int pixel_size_valid(int pixel_size)
{
    return pixel_size >= FONTATLAS_MIN_PIXEL_SIZE && pixel_size <= FONTATLAS_MAX_PIXEL_SIZE;
}

// Code points no font can hold (malformed UTF-8 included) show as the
// replacement character.
static int font_glyph_index(const fontatlas *font, Uint32 codepoint)
{
    // Done before the cast to int below, where a value above 0x7FFFFFFF would turn negative. A
    // code point the font lacks gives index 0, the font's glyph for missing characters.
    if (codepoint > LARGEST_CODEPOINT) {
        codepoint = REPLACEMENT_CHARACTER;
    }
    const int index = stbtt_FindGlyphIndex(&font->info, (int)codepoint);
    // A damaged character map may name glyphs the font does not have.
    return index >= 0 && index < font->info.numGlyphs ? index : 0;
}

static int font_advance_units(const fontatlas *font, Uint32 codepoint)
{
    int advance = 0, bearing = 0;
    // In the font's own units; the callers multiply by the scale for their pixel size.
    stbtt_GetGlyphHMetrics(&font->info, font_glyph_index(font, codepoint), &advance, &bearing);
    return advance;
}

static int font_has_kerning(const fontatlas *font) { return font->info.kern || font->info.gpos; }

static int font_kerning_units(const fontatlas *font, Uint32 a, Uint32 b)
{
    if (a == 0 || b == 0 || !font_has_kerning(font)) {
        return 0;
    }
    return stbtt_GetGlyphKernAdvance(&font->info, font_glyph_index(font, a), font_glyph_index(font, b));
}

fontatlas *fontatlas_new(SDL_Renderer *renderer, const char *path)
{
    if (!path) {
        SDL_SetError("Couldn't load '%s': %s", "(null)", PHYSFS_getErrorByCode(PHYSFS_ERR_INVALID_ARGUMENT));
        return NULL;
    }
    PHYSFS_getLastErrorCode();  // so that a stale code is never reported
    size_t size = 0;
    unsigned char *data = (unsigned char *)loadfile(path, &size);
    if (!data) {
        PHYSFS_ErrorCode code = PHYSFS_getLastErrorCode();
        // PhysFS reported no error, yet nothing was loaded. A directory is recognised by asking
        // for its type; anything else is reported as lack of memory.
        if (code == PHYSFS_ERR_OK) {
            PHYSFS_Stat st;
            code = PHYSFS_stat(path, &st) && st.filetype == PHYSFS_FILETYPE_DIRECTORY ? PHYSFS_ERR_NOT_A_FILE
                                                                                     : PHYSFS_ERR_OUT_OF_MEMORY;
        }
        SDL_SetError("Couldn't load '%s': %s", path, PHYSFS_getErrorByCode(code));
        return NULL;
    }
    fontatlas *font = (fontatlas *)SDL_calloc(1, sizeof(fontatlas));
    if (!font) {
        SDL_free(data);
        SDL_OutOfMemory();
        return NULL;
    }
    // From here the font owns the data, so the failures below need only fontatlas_delete. calloc
    // left the other pointers NULL, which that function accepts.
    font->data = data;
    font->size = size;
    int ascent = 0, descent = 0, line_gap = 0;
    // The check has to come first, because stbtt_InitFont already follows offsets inside the file.
    if (!font_file_is_sound(data, size) || !stbtt_InitFont(&font->info, data, 0)) {
        fontatlas_delete(font);
        SDL_SetError("Font '%s' is bogus or corrupt", path);
        return NULL;
    }
    stbtt_GetFontVMetrics(&font->info, &ascent, &descent, &line_gap);
    // The file stores these as 16-bit values, so the narrowing loses nothing.
    font->ascent = (Sint16)ascent;
    font->descent = (Sint16)descent;
    font->line_gap = (Sint16)line_gap;
    if (font->ascent - font->descent <= 0) {
        // Every size would divide by this.
        fontatlas_delete(font);
        SDL_SetError("Font '%s' is bogus or corrupt", path);
        return NULL;
    }
    font->cache = glyph_cache_new(renderer);
    if (!font->cache) {
        fontatlas_delete(font);
        return NULL;
    }
    return font;
}

void fontatlas_delete(fontatlas *font)
{
    if (!font) {
        return;
    }
    // Destroys textures, so it has to run while the renderer still exists. The size tables point
    // into this cache but are freed without being read.
    glyph_cache_delete(font->cache);
    SDL_free(font->sizes);
    SDL_free(font->kerning_ascii);
    SDL_free(font->kerning);
    SDL_free(font->data);
    SDL_free(font);
}

glyph_cache *fontatlas_glyph_cache(fontatlas *font) { return font ? font->cache : NULL; }

float fontatlas_get_scale(fontatlas *font, float pixel_size)
{
    if (!font) {
        return 0.0f;
    }
    // The pixel size spans the distance from ascent to descent, where descent is normally
    // negative: with 30 and -10, size 20 gives 20 / 40 = 0.5. The constructor refuses fonts where
    // this distance is not positive.
    return pixel_size / (float)(font->ascent - font->descent);
}

float fontatlas_get_ascent(fontatlas *font, float scale)
{
    return font ? (float)font->ascent * scale : 0.0f;
}

float fontatlas_get_kerningadvance(fontatlas *font, Uint32 a, Uint32 b, float scale)
{
    if (!font) {
        return 0.0f;
    }
    return (float)font_kerning_units(font, a, b) * scale;
}

// Fills out with count - 1 values, one for each neighbouring pair, in font units; the caller
// applies the scale. A pair goes to the ASCII table if both are below 128, otherwise to the hashed
// slots. Both tables only save time: without memory for them, the font is asked directly.
void fontatlas_get_kerning_units(fontatlas *font, const Uint32 *codepoints, int count, float *out)
{
    if (!codepoints || !out || count < 2) {
        return;
    }
    if (!font || !font_has_kerning(font)) {
        SDL_memset(out, 0, (size_t)(count - 1) * sizeof(float));
        return;
    }
    if (!font->kerning_ascii) {
        font->kerning_ascii = (Sint32 *)SDL_malloc(KERNING_ASCII * KERNING_ASCII * sizeof(Sint32));
        if (font->kerning_ascii) {
            for (int i = 0; i < KERNING_ASCII * KERNING_ASCII; i++) {
                font->kerning_ascii[i] = KERNING_UNKNOWN;
            }
        }
    }
    for (int i = 0; i + 1 < count; i++) {
        const Uint32 a = codepoints[i], b = codepoints[i + 1];
        if (a == 0 || b == 0) {
            out[i] = 0.0f;
            continue;
        }
        if (a < KERNING_ASCII && b < KERNING_ASCII && font->kerning_ascii) {
            // A row for the first code point, a column for the second: 65 followed by 86 is at 65
            // * 128 + 86 = 8406. The order matters, as kerning of a pair and of its reverse can
            // differ.
            Sint32 *units = &font->kerning_ascii[a * KERNING_ASCII + b];
            if (*units == KERNING_UNKNOWN) {
                *units = stbtt_GetGlyphKernAdvance(&font->info, font_glyph_index(font, a), font_glyph_index(font, b));
            }
            out[i] = (float)*units;
            continue;
        }
        if (!font->kerning) {
            font->kerning = (kerning_slot *)SDL_calloc(KERNING_SLOTS, sizeof(kerning_slot));
        }
        const Uint64 pair = (Uint64)a << 32 | b;
        // Each pair has exactly one possible slot, and a new pair simply takes it over. Since the
        // whole pair is compared, a collision costs another search of the font but never gives
        // another pair's kerning.
        kerning_slot *slot = font->kerning ? &font->kerning[(a * 2654435761u ^ b * 40503u) & (KERNING_SLOTS - 1)]
                                           : NULL;
        if (slot && slot->pair == pair) {
            out[i] = (float)slot->units;
            continue;
        }
        const int units = stbtt_GetGlyphKernAdvance(&font->info, font_glyph_index(font, a), font_glyph_index(font, b));
        if (slot) {
            slot->pair = pair;
            slot->units = units;
        }
        out[i] = (float)units;
    }
}

// The glyph's bitmap box at scale k, in the same float arithmetic the
// rasteriser uses so that bitmap and box agree to the pixel. 0 when the
// box is out of any sane range (the glyph is then too large for a page).
static int glyph_bitmap_box(const fontatlas *font, int glyph_index, float k, float box[4])
{
    int bx0 = 0, by0 = 0, bx1 = 0, by1 = 0;
    // A glyph without an outline, such as a space, gets an empty box and still counts as sane.
    if (!stbtt_GetGlyphBox(&font->info, glyph_index, &bx0, &by0, &bx1, &by1)) {
        box[0] = box[1] = box[2] = box[3] = 0.0f;
        return 1;
    }
    box[0] = floorf((float)bx0 * k);
    // Font coordinates grow upwards and bitmap rows downwards, so the top comes from the largest
    // y, negated. With y from -5 to 27 and k 0.5, the top is floor(-13.5) = -14 and the bottom
    // ceil(2.5) = 3, which makes 17 rows. Rounding outwards keeps partly covered pixels.
    box[1] = floorf((float)-by1 * k);
    box[2] = ceilf((float)bx1 * k);
    box[3] = ceilf((float)-by0 * k);
    const float limit = 1 << 24;
    for (int i = 0; i < 4; i++) {
        // Below 2 to the 24th a float holds every whole number exactly, and the widths derived
        // from the box fit an Sint32. The negated test also refuses NaN.
        if (!(fabsf(box[i]) < limit)) {
            return 0;
        }
    }
    return 1;
}

// Makes sure the given code points are cached at this size, in one batch: collect the missing
// ones, measure them, sort them by size, then rasterise and pack each. It reports nothing; a
// caller finds out what is there by looking the glyphs up again.
void fontatlas_cacheglyphs(fontatlas *font, int pixel_size, const Uint32 *codepoints, int count)
{
    if (!font || !codepoints || count <= 0 || !pixel_size_valid(pixel_size)) {
        return;
    }
    glyph_cache *cache = font->cache;
    const float k = fontatlas_get_scale(font, (float)pixel_size);

    // Every label calls this every frame, nearly always with its glyphs
    // cached already: nothing is allocated until one is missing.
    int first = 0;
    // Code point 0 never gets an entry, so it has to count as present or a list holding one would
    // take the slow path each time.
    while (first < count && (codepoints[first] == 0 || glyph_cache_find(cache, codepoints[first], pixel_size))) {
        first++;
    }
    if (first == count) {
        return;
    }

    // The code points still missing, each once.
    Uint32 *todo = (Uint32 *)SDL_malloc((size_t)(count - first) * sizeof(Uint32));
    if (!todo) {
        SDL_OutOfMemory();
        return;
    }
    int missing = 0;
    for (int i = first; i < count; i++) {
        const Uint32 c = codepoints[i];
        if (c != 0 && !glyph_cache_find(cache, c, pixel_size)) {
            todo[missing++] = c;
        }
    }
    if (missing > 1) {
        // Sorting brings equal code points together so that one pass removes repeats: 98, 97, 98
        // becomes 97, 98. Packing does not look for duplicates, so a repeat would take up page
        // space twice.
        qsort(todo, (size_t)missing, sizeof(Uint32), compare_codepoints);
        int unique = 1;
        for (int i = 1; i < missing; i++) {
            if (todo[i] != todo[unique - 1]) {
                todo[unique++] = todo[i];
            }
        }
        missing = unique;
    }
    if (missing == 0) {
        SDL_free(todo);
        return;
    }

    // Measure everything first: sizes decide the packing order, and a glyph
    // too large for a page is never rasterised.
    glyph_record *records = (glyph_record *)SDL_malloc((size_t)missing * sizeof(glyph_record));
    if (!records) {
        SDL_free(todo);
        SDL_OutOfMemory();
        return;
    }
    for (int i = 0; i < missing; i++) {
        glyph_record *r = &records[i];
        const int index = font_glyph_index(font, todo[i]);
        int advance = 0, bearing = 0;
        stbtt_GetGlyphHMetrics(&font->info, index, &advance, &bearing);
        float box[4];
        const int sane = glyph_bitmap_box(font, index, k, box);
        r->key = glyph_key(todo[i], pixel_size);
        r->glyph_index = index;
        r->advance = (float)advance * k;
        r->left_side_bearing = (float)bearing * k;
        r->x0 = box[0];
        r->y0 = box[1];
        r->x1 = box[2];
        r->y1 = box[3];
        if (sane) {
            r->w = (Sint32)(box[2] - box[0]);
            r->h = (Sint32)(box[3] - box[1]);
        } else {
            // Larger than any page, so packing stores the glyph without one and keeps its advance.
            // Half the maximum leaves room for the border to be added.
            r->w = r->h = SDL_MAX_SINT32 / 2;
        }
    }
    SDL_free(todo);
    // The order of the code points is lost here, which does no harm because each record carries
    // its own key.
    glyph_records_sort(records, missing);

    unsigned char *coverage = NULL;
    Uint32 *pixels = NULL;
    size_t capacity = 0;
    for (int i = 0; i < missing; i++) {
        const glyph_record *r = &records[i];
        // Has to agree with the test in fontatlas_pack_glyph. A glyph that does not fit is still
        // passed on, without pixels, so that its advance is remembered.
        const int fits = (Sint64)r->w + 2 <= cache->page_width && (Sint64)r->h + 2 <= cache->page_height;
        const Uint32 *upload = NULL;
        if (fits && r->w > 0 && r->h > 0) {
            const size_t area = (size_t)r->w * (size_t)r->h;
            // Records are sorted by height, not by area, so a later glyph can need a larger
            // buffer. The old contents are not wanted, hence free and allocate instead of a resize
            // that would copy.
            if (area > capacity) {
                SDL_free(coverage);
                SDL_free(pixels);
                coverage = (unsigned char *)SDL_malloc(area);
                pixels = (Uint32 *)SDL_malloc(area * 4);
                // If only one of the two was allocated, the capacity is 0 and the loop ends; the
                // other is freed after the loop.
                capacity = coverage && pixels ? area : 0;
                if (!capacity) {
                    SDL_OutOfMemory();
                    break;
                }
            }
            // The row stride equals the width, so the rows lie without gaps and the loop below can
            // treat them as one run of area bytes.
            stbtt_MakeGlyphBitmap(&font->info, coverage, r->w, r->h, r->w, k, k, r->glyph_index);
            cache->rasterised++;
            for (size_t p = 0; p < area; p++) {
                // White with the coverage as alpha: 0x80 becomes 0x80FFFFFF. A coverage of 0 gives
                // 0x00FFFFFF, the same value the page was cleared with.
                pixels[p] = 0x00FFFFFFu | ((Uint32)coverage[p] << 24);
            }
            upload = pixels;
        }
        if (!fontatlas_pack_glyph(cache, r, upload)) {
            break;  // out of memory: the rest of the batch stays uncached
        }
    }
    SDL_free(coverage);
    SDL_free(pixels);
    SDL_free(records);
}

// Finds a glyph, rasterising it if it is missing, and marks it as used. The pointer is into the
// cache: the mark protects it from eviction for the current frame, but it should not be kept
// beyond that.
const glyph *fontatlas_getglyph(fontatlas *font, Uint32 codepoint, int pixel_size)
{
    if (!font || codepoint == 0 || !pixel_size_valid(pixel_size)) {
        return NULL;
    }
    glyph_entry *e = find_entry(font->cache, codepoint, pixel_size);
    if (!e) {
        fontatlas_cacheglyphs(font, pixel_size, &codepoint, 1);
        e = find_entry(font->cache, codepoint, pixel_size);
    }
    // Still missing after the attempt, which happens when memory ran out.
    if (!e) {
        return NULL;
    }
    entry_touch(e);
    return &e->glyph;
}

static int saturate_int(double v)
{
    // Only NaN differs from itself. It is caught first because it would fall through both range
    // tests and reach a cast whose result is undefined.
    if (!(v == v)) {
        return 0;
    }
    if (v >= (double)SDL_MAX_SINT32) {
        return SDL_MAX_SINT32;
    }
    if (v <= (double)SDL_MIN_SINT32) {
        return SDL_MIN_SINT32;
    }
    return (int)v;
}

static int line_height(const fontatlas *font, float k)
{
    // The fraction is dropped: ascent 30, descent -10 and line gap 5 at scale 0.5 give 22.5, so
    // 22.
    return saturate_int((double)((float)(font->ascent - font->descent + font->line_gap) * k));
}

// ---- What labels need of one pixel size ----

static void size_slot_fill(const fontatlas *font, size_slot *slot, int pixel_size)
{
    fontatlas_size *info = &slot->info;
    info->pixel_size = pixel_size;
    info->scale = (float)pixel_size / (float)(font->ascent - font->descent);
    info->ascent = (float)font->ascent * info->scale;
    info->line_height = line_height(font, info->scale);
    // An empty table is valid for any generation, so it starts out with the current one.
    slot->generation = font->cache->generation;
    SDL_memset(slot->ascii, 0, sizeof(slot->ascii));
}

// Returns the slot for a pixel size, setting one up if needed, with its glyph table fit to read.
// The slot used last is tried before the search, as labels often share a size. NULL means a
// missing font, a size out of range or no memory for the slots.
static size_slot *size_slot_of(fontatlas *font, int pixel_size)
{
    if (!font || !pixel_size_valid(pixel_size)) {
        return NULL;
    }
    if (!font->sizes) {
        font->sizes = (size_slot *)SDL_calloc(SIZE_SLOTS, sizeof(size_slot));
        if (!font->sizes) {
            SDL_OutOfMemory();
            return NULL;
        }
    }
    size_slot *slot = &font->sizes[font->last_size];
    if (slot->info.pixel_size != pixel_size) {
        int found = -1, free_slot = -1;
        for (int i = 0; i < SIZE_SLOTS && found < 0; i++) {
            // Size 0 marks a free slot, so 0 must stay outside the range pixel_size_valid accepts.
            if (font->sizes[i].info.pixel_size == pixel_size) {
                found = i;
            } else if (free_slot < 0 && font->sizes[i].info.pixel_size == 0) {
                free_slot = i;
            }
        }
        if (found < 0) {
            // Free slots go first, then the slots are replaced in turn: with sizes in slots 0 to
            // 7, a ninth takes slot 0 and a tenth slot 1. A slot taken over loses its glyph table,
            // but the glyphs themselves stay in the cache.
            found = free_slot >= 0 ? free_slot : font->next_victim;
            font->next_victim = (found + 1) % SIZE_SLOTS;
            size_slot_fill(font, &font->sizes[found], pixel_size);
        }
        font->last_size = found;
        slot = &font->sizes[found];
    }
    if (slot->generation != font->cache->generation) {
        // Glyphs were dropped since: the table may name freed entries.
        SDL_memset(slot->ascii, 0, sizeof(slot->ascii));
        slot->generation = font->cache->generation;
    }
    return slot;
}

int fontatlas_size_of(fontatlas *font, int pixel_size, fontatlas_size *out)
{
    const size_slot *slot = size_slot_of(font, pixel_size);
    if (slot) {
        *out = slot->info;
        return 1;
    }
    // The slot is also NULL when the arguments are bad, so they are tested again to tell that
    // apart from a lack of memory.
    if (!font || !pixel_size_valid(pixel_size)) {
        return 0;
    }
    size_slot spare;  // no memory for the slots: worked out afresh
    size_slot_fill(font, &spare, pixel_size);
    *out = spare.info;
    return 1;
}

// Looks up a whole run of glyphs, all or nothing. It never rasterises: 0 tells the caller that at
// least one is missing, in which case out may be partly filled and should not be used. Code point
// 0 is no failure and gives NULL.
int fontatlas_find_glyphs(fontatlas *font, int pixel_size, const Uint32 *codepoints, int count, const glyph **out)
{
    size_slot *slot = size_slot_of(font, pixel_size);
    if (!slot || !codepoints || !out || count < 0) {
        return 0;
    }
    for (int i = 0; i < count; i++) {
        const Uint32 c = codepoints[i];
        glyph_entry *e;
        if (c < SIZE_ASCII) {
            e = slot->ascii[c];
            // NULL also stands for a glyph that was looked for and not found, so it is searched
            // for again each time. A glyph cached later is picked up that way, without inserts
            // having to raise the generation.
            if (!e && c != 0) {
                e = find_entry(font->cache, c, pixel_size);
                slot->ascii[c] = e;
            }
        } else {
            e = find_entry(font->cache, c, pixel_size);
        }
        if (!e && c != 0) {
            return 0;
        }
        out[i] = e ? &e->glyph : NULL;
    }
    // All there: touched in order, as fontatlas_getglyph touches them.
    for (int i = 0; i < count; i++) {
        if (out[i]) {
            // Steps back from the glyph to the entry around it. This holds because every pointer
            // put in out above is the address of an entry's glyph member.
            entry_touch((glyph_entry *)((const char *)out[i] - offsetof(glyph_entry, glyph)));
        }
    }
    return 1;
}

// Measures text as it is laid out glyph by glyph: each advance is cut to whole pixels, while
// kerning keeps its fraction. Three advances of 7.5 give 21. Either output may be NULL, and a
// missing font or a size out of range gives 0 for both.
void fontatlas_calcstringrect(fontatlas *font, const char *text, int pixel_size, int *out_w, int *out_h)
{
    int width = 0, height = 0;
    if (font && pixel_size_valid(pixel_size)) {
        const float k = fontatlas_get_scale(font, (float)pixel_size);
        height = line_height(font, k);
        double sum = 0.0;
        // Labels ask only for the height, every frame: the text is walked
        // only when its width is wanted.
        const char *cursor = text && out_w ? text : "";
        Uint32 c = utf8codepoint(&cursor);
        while (c != 0) {
            const Uint32 n = utf8codepoint(&cursor);
            const glyph *g = glyph_cache_find(font->cache, c, pixel_size);
            // A glyph not yet cached is measured from the font, with the same product and the same
            // cut, so the width does not depend on what is cached.
            const int adv = g ? (int)g->advance : (int)((float)font_advance_units(font, c) * k);
            // Kerning belongs to a pair, so the last glyph adds its advance alone.
            if (n != 0) {
                sum += (double)((float)font_kerning_units(font, c, n) * k) + adv;
            } else {
                sum += adv;
            }
            c = n;
        }
        width = saturate_int(sum);
    }
    if (out_w) {
        *out_w = width;
    }
    if (out_h) {
        *out_h = height;
    }
}

// Measures from the font's tables alone, never reading the glyph cache. Its width can differ from
// fontatlas_calcstringrect's because advances are cut to hundredths of a pixel: three of 7.5 add
// up to 2250 hundredths and give 22, where the other gives 21.
void fontatlas_calcstringrect_uncached(fontatlas *font, const char *text, int pixel_size, int *out_w, int *out_h)
{
    int width = 0, height = 0;
    if (font && pixel_size_valid(pixel_size)) {
        const float k = fontatlas_get_scale(font, (float)pixel_size);
        height = line_height(font, k);
        // Hundredths of a pixel, so that long texts do not lose a pixel per glyph.
        double hundredths = 0.0;
        const char *cursor = text ? text : "";
        Uint32 c = utf8codepoint(&cursor);
        while (c != 0) {
            const Uint32 n = utf8codepoint(&cursor);
            hundredths += (int)(k * 100.0f * (float)font_advance_units(font, c));
            if (n != 0) {
                hundredths += (double)(k * 100.0f * (float)font_kerning_units(font, c, n));
            }
            c = n;
        }
        width = saturate_int(hundredths / 100.0);
    }
    if (out_w) {
        *out_w = width;
    }
    if (out_h) {
        *out_h = height;
    }
}

// ---- Font map ----

font_map *font_map_allocate(void)
{
    font_map *map = (font_map *)SDL_calloc(1, sizeof(font_map));
    if (!map) {
        SDL_OutOfMemory();
    }
    return map;
}

void font_map_delete(font_map *map)
{
    if (!map) {
        return;
    }
    for (int i = 0; i < FONT_MAP_BUCKETS; i++) {
        for (font_map_entry *e = map->buckets[i]; e;) {
            font_map_entry *next = e->next;
            // NULL for a font that failed to load, which fontatlas_delete accepts.
            fontatlas_delete(e->font);
            SDL_free(e->name);
            SDL_free(e);
            e = next;
        }
    }
    SDL_free(map->drawn_name);
    SDL_free(map);
}

// Finds or loads a font and always falls back to the context's default. It changes the map, so
// lookup_font calls it with the cache lock held when there is one.
static fontatlas *font_map_lookup(render_context *ctx, const char *path)
{
    font_map *map = ctx->fonts;
    if (!map) {
        return ctx->default_font;
    }
    const Uint32 bucket = render_name_hash(path);
    for (font_map_entry *e = map->buckets[bucket]; e; e = e->next) {
        if (SDL_strcmp(e->name, path) == 0) {
            // The fallback is chosen at each call and not stored in the entry, so a failed name
            // follows whatever default the context has at that time.
            return e->font ? e->font : ctx->default_font;
        }
    }
    font_map_entry *entry = (font_map_entry *)SDL_calloc(1, sizeof(font_map_entry));
    char *name = SDL_strdup(path);
    // Without memory for the entry nothing is remembered, so the next call for this name tries
    // again, unlike a load that failed.
    if (!entry || !name) {
        SDL_free(entry);
        SDL_free(name);
        SDL_OutOfMemory();
        return ctx->default_font;
    }
    entry->name = name;
    entry->font = fontatlas_new(ctx->renderer, path);
    // The entry is linked in even so, which means a missing file is read and warned about once,
    // not on every frame.
    if (!entry->font) {
        log_warn("Render", "%s", SDL_GetError());
    }
    entry->next = map->buckets[bucket];
    map->buckets[bucket] = entry;
    return entry->font ? entry->font : ctx->default_font;
}

fontatlas *lookup_font(render_context *ctx, const char *path)
{
    if (!ctx) {
        return NULL;
    }
    if (!path) {
        return ctx->default_font;
    }
    // The lock is held through the loading as well, so two threads asking for the same new name
    // cannot both load and insert it.
    if (ctx->cache_lock) {
        SDL_LockMutex(ctx->cache_lock);
    }
    fontatlas *font = font_map_lookup(ctx, path);
    if (ctx->cache_lock) {
        SDL_UnlockMutex(ctx->cache_lock);
    }
    return font;
}

fontatlas *lookup_font_for_drawing(render_context *ctx, const char *path)
{
    if (!ctx) {
        return NULL;
    }
    font_map *map = ctx->fonts;
    if (!path || !map) {
        return lookup_font(ctx, path);
    }
    // A run of labels in one font costs a string comparison each, with no lock and no hashing.
    // This is only sound while a single thread calls it.
    if (map->drawn_name && SDL_strcmp(map->drawn_name, path) == 0) {
        return map->drawn_font;
    }
    fontatlas *font = lookup_font(ctx, path);
    char *name = SDL_strdup(path);
    // Name and font are replaced together. If the copy fails the old pair stays as it was, still
    // matching, and this call's font is returned all the same.
    if (name) {
        SDL_free(map->drawn_name);
        map->drawn_name = name;
        map->drawn_font = font;
    }
    return font;
}
