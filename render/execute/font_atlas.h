// TrueType fonts, their glyph caches packed into shared atlas pages, text
// measuring, and the render context's font map.
#pragma once
#include <SDL.h>

#include "render/execute/glyph_packer.h"

struct render_context;
struct glyph_cache;

typedef struct glyph {
    SDL_Texture *page;   // NULL when the glyph did not fit a page
    Sint32 x, y, w, h;   // rectangle on the page
    float advance;
    float left_side_bearing;
    float x0, y0, x1, y1;  // bitmap box relative to the pen on the baseline, y down
} glyph;

typedef struct fontatlas fontatlas;
typedef struct font_map font_map;

// Pixel sizes outside this range draw and measure nothing: below 1 there is
// nothing to see, above it the glyph arithmetic leaves the integer range.
#define FONTATLAS_MIN_PIXEL_SIZE 1
#define FONTATLAS_MAX_PIXEL_SIZE 65535

fontatlas *fontatlas_new(SDL_Renderer *renderer, const char *path);
// Destroys the font's page textures: call it before destroying the renderer.
void fontatlas_delete(fontatlas *font);
float fontatlas_get_scale(fontatlas *font, float pixel_size);
float fontatlas_get_ascent(fontatlas *font, float scale);
float fontatlas_get_kerningadvance(fontatlas *font, Uint32 a, Uint32 b, float scale);
// The kerning of every code point with the next one, in font units (times a
// scale it is fontatlas_get_kerningadvance): count - 1 values into out.
// Each code point's glyph is looked up once, for drawing whole labels.
void fontatlas_get_kerning_units(fontatlas *font, const Uint32 *codepoints, int count, float *out);
void fontatlas_cacheglyphs(fontatlas *font, int pixel_size, const Uint32 *codepoints, int count);
const glyph *fontatlas_getglyph(fontatlas *font, Uint32 codepoint, int pixel_size);
void fontatlas_calcstringrect(fontatlas *font, const char *text, int pixel_size, int *out_w, int *out_h);
// Reads only the font's immutable data: safe from any thread once the font
// is found.
void fontatlas_calcstringrect_uncached(fontatlas *font, const char *text, int pixel_size, int *out_w, int *out_h);

// What drawing a label needs of a font at one pixel size: the scale of
// fontatlas_get_scale, the ascent of fontatlas_get_ascent at that scale,
// and the line height fontatlas_calcstringrect gives, kept for the sizes
// drawn lately. 0 for no font or a size out of range. Render thread only,
// as the glyph lookups below.
typedef struct fontatlas_size {
    int pixel_size;
    float scale;
    float ascent;
    int line_height;
} fontatlas_size;
int fontatlas_size_of(fontatlas *font, int pixel_size, fontatlas_size *out);
// The cached glyphs of count code points at pixel_size into out (NULL for
// code point 0), touched in order as fontatlas_getglyph touches them: 1.
// 0 when one is not cached: nothing is touched and out is to be ignored;
// the caller caches them (fontatlas_cacheglyphs, under the cache lock,
// since that changes the glyph pages) and looks them up again. ASCII
// glyphs come from a small table per size rather than the cache's hash.
int fontatlas_find_glyphs(fontatlas *font, int pixel_size, const Uint32 *codepoints, int count, const glyph **out);

font_map *font_map_allocate(void);
void font_map_delete(font_map *map);
// The font for path, loaded on first use; the default font for no path or
// a font that cannot be loaded (a failed path is remembered, never re-read).
// Takes the context's cache lock itself (SDL mutexes are recursive, so a
// caller that already holds it is fine).
fontatlas *lookup_font(struct render_context *ctx, const char *path);
// The same for the render thread's drawing: the last name asked for and
// its font are remembered, so that labels naming one font in turn search
// the map (and take the lock) once. Fonts stay in the map until it is
// deleted, so the remembered one stays valid.
fontatlas *lookup_font_for_drawing(struct render_context *ctx, const char *path);

// ---- The glyph cache, exposed for inspection and tests ----

typedef struct glyph_page {
    SDL_Texture *texture;  // ARGB8888, static, alpha blending; NULL when it could not be made
    skyline_node *skyline;
    struct glyph_page *next;
    Uint64 last_use;       // the use clock when a glyph on it was last packed or drawn
    Uint32 last_frame;     // the frame of that use (fontatlas_set_frame)
} glyph_page;

typedef struct glyph_entry {
    Uint64 key;  // pixel size in the low 32 bits, code point in the high 32
    ::glyph glyph;
    struct glyph_entry *next;
    glyph_page *owner;     // NULL for a glyph larger than a page
    Uint32 last_frame;
} glyph_entry;

#define GLYPH_CACHE_BUCKETS 32

typedef struct glyph_cache {
    SDL_Renderer *renderer;
    Sint32 page_width, page_height;
    glyph_page *pages;  // newest first
    glyph_entry *buckets[GLYPH_CACHE_BUCKETS];
    Uint32 rasterised;  // glyph bitmaps made so far
    Uint32 page_count;
    Uint32 pageless;    // entries of glyphs larger than a page
    Uint32 generation;  // counts the times entries were dropped
    struct glyph_cache *next_cache;  // every cache, for eviction across fonts
} glyph_cache;

// Glyph pages are bounded over all fonts by renderer.glyph_cache_mb: before
// a new page would pass it, the least recently used pages not used in the
// current frame are dropped with their glyphs (drawn glyphs are cached
// again on demand). The render thread names each frame; pages used in it
// are never dropped, so one frame that needs more than the bound gets it.
void fontatlas_set_frame(Uint32 frame);
// Bytes of glyph pages held now, over all fonts.
Uint64 fontatlas_page_bytes(void);

// One glyph measured and waiting to be packed: its key, its bitmap size
// and the metrics its cached glyph will carry.
typedef struct glyph_record {
    Uint64 key;
    int glyph_index;
    Sint32 w, h;
    float advance, left_side_bearing;
    float x0, y0, x1, y1;
} glyph_record;

static inline Uint64 glyph_key(Uint32 codepoint, int pixel_size)
{
    return ((Uint64)codepoint << 32) | (Uint32)pixel_size;
}
Uint32 glyph_cache_bucket(Uint32 codepoint, int pixel_size);

// Pages of min(the renderer's maximum texture size, 1024) pixels; a
// reported maximum of 0 counts as 2048. A NULL renderer gives pages
// without textures.
glyph_cache *glyph_cache_new(SDL_Renderer *renderer);
void glyph_cache_delete(glyph_cache *cache);
glyph_cache *fontatlas_glyph_cache(fontatlas *font);
const glyph *glyph_cache_find(const glyph_cache *cache, Uint32 codepoint, int pixel_size);
// Tallest first, then widest first.
void glyph_records_sort(glyph_record *records, int count);
// Packs one measured glyph with its w x h pixels (ARGB, row pitch w x 4) and
// caches it; a glyph larger than a page is cached without a texture. 0 when
// out of memory (nothing cached).
int fontatlas_pack_glyph(glyph_cache *cache, const glyph_record *record, const Uint32 *pixels);
