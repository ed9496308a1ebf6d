#include "render/draw_measure.h"

#include <math.h>
#include <mruby/array.h>
#include <mruby/string.h>

#include "render/draw_packers.h"
#include "render/font_atlas.h"
#include "render/image_file.h"
#include "render/texture_cache.h"
#include "render/render_context.h"

// The size an image that cannot be loaded is drawn at (the fallback texture).
#define FALLBACK_SPRITE_SIZE 256

// Both methods run on the simulation thread while the render thread uses
// the same caches: every look into the font and texture maps holds the
// render context's cache lock, which the cache functions take themselves.
// No C++ object with a destructor lives in these frames: mrb_get_args and
// the result allocation may raise.

// The label pixel height of a size step: (long)(size_enum * 2 + 22), in
// double precision, saturated to the int range.
static int label_pixel_size(mrb_float size_enum)
{
    const double p = (double)size_enum * 2.0 + 22.0;
    if (isnan(p)) {
        return 0;
    }
    if (p >= 2147483647.0) {
        return SDL_MAX_SINT32;
    }
    if (p <= -2147483648.0) {
        return SDL_MIN_SINT32;
    }
    return (int)(long)p;
}

static mrb_value misc_calcstringbox(mrb_state *mrb, mrb_value)
{
    mrb_value text, font;
    mrb_float size_enum;
    // A nil font measures in the default font, as labels draw.
    mrb_get_args(mrb, "SfS!", &text, &size_enum, &font);
    int w = 0, h = 0;
    render_context *ctx = g_render_context;
    if (ctx) {
        draw_text_copy t, f;
        const int has_font = mrb_string_p(font);
        int ok = draw_text_copy_begin(&t, RSTRING_PTR(text), (size_t)RSTRING_LEN(text));
        if (has_font) {
            ok = draw_text_copy_begin(&f, RSTRING_PTR(font), (size_t)RSTRING_LEN(font)) && ok;
        }
        if (ok) {
            // The font map is searched under the cache lock (lookup_font
            // takes it); a font's data never changes once loaded, so the
            // measuring itself needs no lock.
            fontatlas *atlas = lookup_font(ctx, has_font ? f.text : NULL);
            if (atlas) {
                fontatlas_calcstringrect_uncached(atlas, t.text, label_pixel_size(size_enum), &w, &h);
            }
        }
        draw_text_copy_end(&t);
        if (has_font) {
            draw_text_copy_end(&f);
        }
    }
    const mrb_value size[2] = {mrb_float_value(mrb, (mrb_float)w), mrb_float_value(mrb, (mrb_float)h)};
    return mrb_ary_new_from_values(mrb, 2, size);
}

static mrb_value misc_calcspritebox(mrb_state *mrb, mrb_value)
{
    mrb_value path;
    mrb_get_args(mrb, "S", &path);
    int w = FALLBACK_SPRITE_SIZE, h = FALLBACK_SPRITE_SIZE;
    draw_text_copy p;
    if (draw_text_copy_begin(&p, RSTRING_PTR(path), (size_t)RSTRING_LEN(path))) {
        render_context *ctx = g_render_context;
        // A texture the render thread already holds answers at once; its size
        // is read under the cache lock, so it cannot be replaced meanwhile.
        const int known = texture_cache_cached_size(ctx, p.text, &w, &h);
        // A file the render thread failed to load is not decoded again here
        // until it changes.
        if (!known && !texture_cache_failure_remembered(ctx, p.text)) {
            // Only the size is wanted: no texture and no map entry are made.
            int iw = 0, ih = 0;
            Uint8 *pixels = load_image(p.text, &iw, &ih);
            if (pixels) {
                w = iw;
                h = ih;
                free_image(pixels);
            }
        }
    }
    draw_text_copy_end(&p);
    const mrb_value size[2] = {mrb_fixnum_value(w), mrb_fixnum_value(h)};
    return mrb_ary_new_from_values(mrb, 2, size);
}

void ffi_init_misc_measure(mrb_state *mrb, struct RClass *misc_class)
{
    mrb_define_method(mrb, misc_class, "calcstringbox", misc_calcstringbox, MRB_ARGS_REQ(3));
    mrb_define_method(mrb, misc_class, "calcspritebox", misc_calcspritebox, MRB_ARGS_REQ(1));
}
