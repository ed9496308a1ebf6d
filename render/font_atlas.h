// TrueType fonts, their glyph caches packed into shared atlas pages, text
// measuring, and the render context's font map.
#pragma once
#include <SDL.h>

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

fontatlas *fontatlas_new(SDL_Renderer *renderer, const char *path);
void fontatlas_delete(fontatlas *font);
float fontatlas_get_scale(fontatlas *font, float pixel_size);
float fontatlas_get_ascent(fontatlas *font, float scale);
float fontatlas_get_kerningadvance(fontatlas *font, Uint32 a, Uint32 b, float scale);
void fontatlas_cacheglyphs(fontatlas *font, int pixel_size, const Uint32 *codepoints, int count);
const glyph *fontatlas_getglyph(fontatlas *font, Uint32 codepoint, int pixel_size);
void fontatlas_calcstringrect(fontatlas *font, const char *text, int pixel_size, int *out_w, int *out_h);
void fontatlas_calcstringrect_uncached(fontatlas *font, const char *text, int pixel_size, int *out_w, int *out_h);

font_map *font_map_allocate(void);
void font_map_delete(font_map *map);
// The font for path, loaded on first use; the default font for no path or
// a font that cannot be loaded.
fontatlas *lookup_font(struct render_context *ctx, const char *path);
