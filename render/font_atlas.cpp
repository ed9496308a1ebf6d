/*
 * Holds a font as the raw bytes of its file, owned by the fontatlas from fontatlas_new until
 * fontatlas_delete. The measuring calls answer zero and the glyph lookup NULL, so callers must
 * cope with empty sizes and no glyph. lookup_font ignores the path and hands out the context's
 * default font, which stays the context's to delete.
 */
#include "render/font_atlas.h"

#include "host/file_utils.h"
#include "render/render_context.h"

// stand-in for the glyph atlas: a font is only its file's bytes; nothing is
// rasterised or measured yet.
struct fontatlas {
    void *data;
    size_t size;
};

struct font_map {
    int unused;
};

fontatlas *fontatlas_new(SDL_Renderer *renderer, const char *path)
{
    (void)renderer;
    size_t size = 0;
    // The buffer is released with SDL_free, here on failure and later in fontatlas_delete.
    void *data = loadfile(path, &size);
    if (!data) {
        SDL_SetError("Couldn't load '%s': %s", path, "not found");
        return NULL;
    }
    fontatlas *font = (fontatlas *)SDL_calloc(1, sizeof(fontatlas));
    if (!font) {
        // No fontatlas owns the bytes yet, so they would leak without this.
        SDL_free(data);
        SDL_OutOfMemory();
        return NULL;
    }
    font->data = data;
    font->size = size;
    return font;
}

void fontatlas_delete(fontatlas *font)
{
    // NULL is accepted and does nothing.
    if (font) {
        SDL_free(font->data);
        SDL_free(font);
    }
}

float fontatlas_get_scale(fontatlas *, float) { return 0.0f; }
float fontatlas_get_ascent(fontatlas *, float) { return 0.0f; }
float fontatlas_get_kerningadvance(fontatlas *, Uint32, Uint32, float) { return 0.0f; }
void fontatlas_cacheglyphs(fontatlas *, int, const Uint32 *, int) {}
const glyph *fontatlas_getglyph(fontatlas *, Uint32, int) { return NULL; }

void fontatlas_calcstringrect(fontatlas *, const char *, int, int *out_w, int *out_h)
{
    // Either output may be NULL when the caller wants only one dimension.
    if (out_w) *out_w = 0;
    if (out_h) *out_h = 0;
}

void fontatlas_calcstringrect_uncached(fontatlas *, const char *, int, int *out_w, int *out_h)
{
    if (out_w) *out_w = 0;
    if (out_h) *out_h = 0;
}

font_map *font_map_allocate(void)
{
    return (font_map *)SDL_calloc(1, sizeof(font_map));
}

void font_map_delete(font_map *map)
{
    SDL_free(map);
}

fontatlas *lookup_font(render_context *ctx, const char *path)
{
    (void)path;
    return ctx ? ctx->default_font : NULL;
}
