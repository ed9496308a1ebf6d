#include "render/encode/draw_measure.h"

#include <math.h>
#include <mruby/array.h>
#include <mruby/string.h>

#include "render/encode/draw_packers.h"
#include "render/render_context.h"

// The size an image that cannot be loaded is drawn at (the fallback texture).
#define FALLBACK_SPRITE_SIZE 256

// Both methods run on the simulation thread while the render thread uses
// the same caches: the render context's measuring functions look into the
// font and texture maps under its cache lock.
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
            render_context_measure_text(ctx, has_font ? f.text : NULL, t.text, label_pixel_size(size_enum), &w, &h);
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
        render_context_image_size(g_render_context, p.text, &w, &h);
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
