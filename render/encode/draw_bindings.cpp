#include "render/encode/draw_bindings.h"

#include <mruby/array.h>
#include <mruby/class.h>
#include <mruby/error.h>
#include <mruby/hash.h>
#include <mruby/string.h>
#include <mruby/variable.h>
#include <string.h>

#include "bridge/interned_names.h"
#include "bridge/ruby_text.h"
#include "bridge/vm.h"
#include "bridge/vm_args.h"
#include "host/engine_flags.h"
#include "host/log.h"
#include "host/path_check.h"
#include "render/encode/draw_fast_paths.h"
#include "render/encode/draw_packers.h"
#include "render/encode/outputs_array.h"
#include "render/encode/sprite_path_sites.h"
#include "render/render_context.h"
#include "render/stream/draw_stream.h"

// Every binding method writes into the current draw stream; the writers drop
// what they are given when there is none or it has failed. No C++ object with
// a destructor lives in these frames: mrb_get_args raises.

static threadstream *out(void)
{
    return current_draw_stream;
}

static Sint32 int_arg(mrb_int v)
{
    return draw_int_low32(v); // Integer parameters travel as their low 32 bits
}

static float float_arg(mrb_float v)
{
    return draw_double_to_float((double)v);
}

// The arguments of a binding whose format is only 'o' and 'S' (at most
// BINDING_ARGS_MAX), into out: read in place for a plain call of the right
// count (each 'S' checked as mrb_get_args checks it), else parsed by
// mrb_get_args with the format, which raises what it always did. The
// runtime's drawing methods call these once per primitive.
#define BINDING_ARGS_MAX 12
static void binding_args(mrb_state *mrb, const char *format, mrb_value *out)
{
    const int n = (int)strlen(format);
    SDL_assert(n <= BINDING_ARGS_MAX);
    const mrb_value *argv = vm_args_exactly(mrb, n);
    if (!argv) {
        mrb_get_args(mrb, format, &out[0], &out[1], &out[2], &out[3], &out[4], &out[5], &out[6], &out[7],
                     &out[8], &out[9], &out[10], &out[11]);
        return;
    }
    for (int i = 0; i < n; i++) {
        if (format[i] == 'S') {
            mrb_ensure_string_type(mrb, argv[i]);
        }
        out[i] = argv[i];
    }
}

// ---------------------------------------------------------------- solids, borders, lines

static mrb_value draw_solid(mrb_state *mrb, mrb_value)
{
    mrb_value arg[BINDING_ARGS_MAX];
    binding_args(mrb, "oooooooo", arg);
    const mrb_value x = arg[0], y = arg[1], w = arg[2], h = arg[3], r = arg[4], g = arg[5], b = arg[6], a = arg[7];
    threadstream_pack_solid(out(), x, y, w, h, r, g, b, a, mrb_nil_value());
    return mrb_nil_value();
}

static mrb_value draw_solid_2(mrb_state *mrb, mrb_value)
{
    mrb_value arg[BINDING_ARGS_MAX];
    binding_args(mrb, "ooooooooo", arg);
    const mrb_value x = arg[0], y = arg[1], w = arg[2], h = arg[3], r = arg[4], g = arg[5], b = arg[6], a = arg[7],
                    blend = arg[8];
    threadstream_pack_solid(out(), x, y, w, h, r, g, b, a, blend);
    return mrb_nil_value();
}

static mrb_value draw_border(mrb_state *mrb, mrb_value)
{
    mrb_value arg[BINDING_ARGS_MAX];
    binding_args(mrb, "oooooooo", arg);
    const mrb_value x = arg[0], y = arg[1], w = arg[2], h = arg[3], r = arg[4], g = arg[5], b = arg[6], a = arg[7];
    threadstream_pack_border(out(), x, y, w, h, r, g, b, a, mrb_nil_value());
    return mrb_nil_value();
}

static mrb_value draw_border_2(mrb_state *mrb, mrb_value)
{
    mrb_value arg[BINDING_ARGS_MAX];
    binding_args(mrb, "ooooooooo", arg);
    const mrb_value x = arg[0], y = arg[1], w = arg[2], h = arg[3], r = arg[4], g = arg[5], b = arg[6], a = arg[7],
                    blend = arg[8];
    threadstream_pack_border(out(), x, y, w, h, r, g, b, a, blend);
    return mrb_nil_value();
}

static void line_binding(mrb_value x, mrb_value y, mrb_value x2, mrb_value y2, mrb_value r, mrb_value g,
                         mrb_value b, mrb_value a, mrb_value blend)
{
    if (draw_alpha_writes(a)) {
        const mrb_value nil = mrb_nil_value();
        threadstream_pack_line(out(), x, y, nil, nil, x2, y2, r, g, b, a, blend);
    }
}

static mrb_value draw_line(mrb_state *mrb, mrb_value)
{
    mrb_value arg[BINDING_ARGS_MAX];
    binding_args(mrb, "oooooooo", arg);
    const mrb_value x = arg[0], y = arg[1], x2 = arg[2], y2 = arg[3], r = arg[4], g = arg[5], b = arg[6], a = arg[7];
    line_binding(x, y, x2, y2, r, g, b, a, mrb_nil_value());
    return mrb_nil_value();
}

static mrb_value draw_line_2(mrb_state *mrb, mrb_value)
{
    mrb_value arg[BINDING_ARGS_MAX];
    binding_args(mrb, "ooooooooo", arg);
    const mrb_value x = arg[0], y = arg[1], x2 = arg[2], y2 = arg[3], r = arg[4], g = arg[5], b = arg[6], a = arg[7],
                    blend = arg[8];
    line_binding(x, y, x2, y2, r, g, b, a, blend);
    return mrb_nil_value();
}

// ---------------------------------------------------------------- labels

static void label_binding(mrb_value x, mrb_value y, mrb_value text, mrb_value size_enum, mrb_value alignment,
                          mrb_value r, mrb_value g, mrb_value b, mrb_value a, mrb_value font,
                          mrb_value vertical_alignment, mrb_value blend)
{
    threadstream_pack_label(out(), x, y, text, size_enum, alignment, r, g, b, a, font, vertical_alignment, blend);
}

static mrb_value draw_label(mrb_state *mrb, mrb_value)
{
    mrb_value arg[BINDING_ARGS_MAX];
    binding_args(mrb, "ooSooooooo", arg);
    const mrb_value x = arg[0], y = arg[1], text = arg[2], size = arg[3], align = arg[4], r = arg[5], g = arg[6],
                    b = arg[7], a = arg[8], font = arg[9];
    label_binding(x, y, text, size, align, r, g, b, a, font, mrb_nil_value(), mrb_nil_value());
    return mrb_nil_value();
}

static mrb_value draw_label_2(mrb_state *mrb, mrb_value)
{
    mrb_value arg[BINDING_ARGS_MAX];
    binding_args(mrb, "ooSoooooooo", arg);
    const mrb_value x = arg[0], y = arg[1], text = arg[2], size = arg[3], align = arg[4], r = arg[5], g = arg[6],
                    b = arg[7], a = arg[8], font = arg[9], valign = arg[10];
    label_binding(x, y, text, size, align, r, g, b, a, font, valign, mrb_nil_value());
    return mrb_nil_value();
}

static mrb_value draw_label_3(mrb_state *mrb, mrb_value)
{
    mrb_value arg[BINDING_ARGS_MAX];
    binding_args(mrb, "ooSooooooooo", arg);
    const mrb_value x = arg[0], y = arg[1], text = arg[2], size = arg[3], align = arg[4], r = arg[5], g = arg[6],
                    b = arg[7], a = arg[8], font = arg[9], valign = arg[10], blend = arg[11];
    label_binding(x, y, text, size, align, r, g, b, a, font, valign, blend);
    return mrb_nil_value();
}

// ---------------------------------------------------------------- sprites

static void sprite_binding(mrb_state *mrb, const draw_sprite_values *v)
{
    threadstream_pack_sprite(mrb, out(), draw_atlas_entry_for(v->path), draw_render_scale_class(), v);
}

static mrb_value draw_sprite(mrb_state *mrb, mrb_value)
{
    draw_sprite_values v;
    draw_sprite_values_init(&v);
    mrb_value arg[BINDING_ARGS_MAX];
    binding_args(mrb, "ooooS", arg);
    v.x = arg[0];
    v.y = arg[1];
    v.w = arg[2];
    v.h = arg[3];
    v.path = arg[4];
    sprite_binding(mrb, &v);
    return mrb_nil_value();
}

static mrb_value draw_sprite_2(mrb_state *mrb, mrb_value)
{
    draw_sprite_values v;
    draw_sprite_values_init(&v);
    mrb_value arg[BINDING_ARGS_MAX];
    binding_args(mrb, "ooooSoo", arg);
    v.x = arg[0];
    v.y = arg[1];
    v.w = arg[2];
    v.h = arg[3];
    v.path = arg[4];
    v.angle = arg[5];
    v.a = arg[6];
    sprite_binding(mrb, &v);
    return mrb_nil_value();
}

static mrb_value draw_sprite_3(mrb_state *mrb, mrb_value)
{
    draw_sprite_values v;
    draw_sprite_values_init(&v);
    mrb_get_args(mrb, "ooooSooooooooobboooooo", &v.x, &v.y, &v.w, &v.h, &v.path, &v.angle, &v.a, &v.r, &v.g,
                 &v.b, &v.tile_x, &v.tile_y, &v.tile_w, &v.tile_h, &v.flip_horizontally, &v.flip_vertically,
                 &v.angle_anchor_x, &v.angle_anchor_y, &v.source_x, &v.source_y, &v.source_w, &v.source_h);
    sprite_binding(mrb, &v);
    return mrb_nil_value();
}

static mrb_value draw_sprite_4(mrb_state *mrb, mrb_value)
{
    draw_sprite_values v;
    draw_sprite_values_init(&v);
    mrb_get_args(mrb, "ooooSooooooooobbooooooo", &v.x, &v.y, &v.w, &v.h, &v.path, &v.angle, &v.a, &v.r, &v.g,
                 &v.b, &v.tile_x, &v.tile_y, &v.tile_w, &v.tile_h, &v.flip_horizontally, &v.flip_vertically,
                 &v.angle_anchor_x, &v.angle_anchor_y, &v.source_x, &v.source_y, &v.source_w, &v.source_h,
                 &v.blendmode_enum);
    sprite_binding(mrb, &v);
    return mrb_nil_value();
}

static mrb_value draw_sprite_hash(mrb_state *mrb, mrb_value)
{
    mrb_value arg[BINDING_ARGS_MAX];
    binding_args(mrb, "o", arg);
    const mrb_value h = arg[0];
    pack_sprite_from_hash(mrb, out(), h);
    return mrb_nil_value();
}

static mrb_value draw_triangle(mrb_state *mrb, mrb_value)
{
    mrb_value v[18];
    mrb_get_args(mrb, "oooooooooooooooooo", &v[0], &v[1], &v[2], &v[3], &v[4], &v[5], &v[6], &v[7], &v[8],
                 &v[9], &v[10], &v[11], &v[12], &v[13], &v[14], &v[15], &v[16], &v[17]);
    threadstream_pack_triangle(out());
    return mrb_nil_value();
}

// ---------------------------------------------------------------- window and screenshot commands

// The writers take NUL-terminated texts; Ruby Strings need not be.
#define WITH_TEXT(copy, str, stmt)                                                         \
    do {                                                                                   \
        draw_text_copy copy;                                                               \
        if (draw_text_copy_begin(&copy, RSTRING_PTR(str), (size_t)RSTRING_LEN(str))) {     \
            stmt;                                                                          \
        } else if (out()) {                                                                \
            out()->failed = 1;                                                             \
        }                                                                                  \
        draw_text_copy_end(&copy);                                                         \
    } while (0)

static mrb_value draw_screenshot(mrb_state *mrb, mrb_value)
{
    mrb_value path, x, y, w, h, angle, a, r, g, b, unused[10];
    mrb_bool flip_h, flip_v;
    mrb_get_args(mrb, "Sooooooooooooobboooooo", &path, &x, &y, &w, &h, &angle, &a, &r, &g, &b, &unused[0],
                 &unused[1], &unused[2], &unused[3], &flip_h, &flip_v, &unused[4], &unused[5], &unused[6],
                 &unused[7], &unused[8], &unused[9]);
    threadstream *s = out();
    if (!s || s->failed) {
        return mrb_nil_value();
    }
    // The writers' path check, while the path is whole: the stream carries
    // it as C text, which a NUL in it would cut short before the writer
    // checks it again.
    if (!path_is_safe_relative(RSTRING_PTR(path), (size_t)RSTRING_LEN(path))) {
        static int refused_counter = 0;
        log_limited(&refused_counter, "Render", LOG_LEVEL_ERROR, "Refusing to write a screenshot: %s", SDL_GetError());
        return mrb_nil_value();
    }
    WITH_TEXT(p, path,
              draw_stream_write_screenshot(s, p.text, draw_value_float(x, 0.0f), draw_value_float(y, 0.0f),
                                           draw_value_float(w, 0.0f), draw_value_float(h, 0.0f),
                                           draw_value_int(angle, 0), draw_value_int(r, 0), draw_value_int(g, 0),
                                           draw_value_int(b, 0), draw_value_int(a, 0)));
    return mrb_nil_value();
}

static mrb_value draw_set_grid(mrb_state *mrb, mrb_value)
{
    mrb_float ox, oy;
    mrb_int dir;
    mrb_get_args(mrb, "ffi", &ox, &oy, &dir);
    draw_stream_write_set_grid(out(), float_arg(ox), float_arg(oy), int_arg(dir));
    return mrb_nil_value();
}

// The commands whose one argument is a text or a flag differ only in their
// writer.
static mrb_value draw_text_command(mrb_state *mrb, int (*write)(threadstream *, const char *))
{
    mrb_value text;
    mrb_get_args(mrb, "S", &text);
    WITH_TEXT(t, text, write(out(), t.text));
    return mrb_nil_value();
}

static mrb_value draw_flag_command(mrb_state *mrb, int (*write)(threadstream *, int))
{
    mrb_bool on;
    mrb_get_args(mrb, "b", &on);
    write(out(), on ? 1 : 0);
    return mrb_nil_value();
}

static mrb_value draw_unload_sprite(mrb_state *mrb, mrb_value)
{
    return draw_text_command(mrb, draw_stream_write_unload_sprite);
}

static mrb_value draw_set_cursor(mrb_state *mrb, mrb_value)
{
    mrb_value path;
    mrb_int hot_x, hot_y;
    mrb_get_args(mrb, "S!ii", &path, &hot_x, &hot_y);
    if (mrb_nil_p(path)) {
        draw_stream_write_set_cursor(out(), NULL, int_arg(hot_x), int_arg(hot_y));
    } else {
        WITH_TEXT(p, path, draw_stream_write_set_cursor(out(), p.text, int_arg(hot_x), int_arg(hot_y)));
    }
    return mrb_nil_value();
}

static mrb_value draw_set_system_cursor(mrb_state *mrb, mrb_value)
{
    return draw_text_command(mrb, draw_stream_write_set_system_cursor);
}

static mrb_value draw_toggle_cursor(mrb_state *mrb, mrb_value)
{
    return draw_flag_command(mrb, draw_stream_write_show_cursor);
}

static mrb_value draw_set_mouse_grab(mrb_state *mrb, mrb_value)
{
    mrb_int mode;
    mrb_get_args(mrb, "i", &mode);
    draw_stream_write_mouse_grab(out(), int_arg(mode));
    return mrb_nil_value();
}

static mrb_value draw_toggle_fullscreen(mrb_state *mrb, mrb_value)
{
    return draw_flag_command(mrb, draw_stream_write_fullscreen);
}

static mrb_value draw_openurl(mrb_state *mrb, mrb_value)
{
    return draw_text_command(mrb, draw_stream_write_openurl);
}

// A Float pixel: truncated and saturated to the 32-bit range, NaN 0.
static Uint32 pixel_from_float(double d)
{
    if (!(d == d) || d <= 0.0) {
        return 0;
    }
    return d >= 4294967295.0 ? 0xFFFFFFFFu : (Uint32)d;
}

// A pixel array becomes the texture of its name: width * height pixels,
// each an Integer 0xAARRGGBB (its low 32 bits; a Float is truncated), row by
// row from the top-left corner. Nothing is written for a size of 0 (a pixel
// array not filled yet).
static mrb_value draw_upload_pixel_array(mrb_state *mrb, mrb_value)
{
    mrb_value name, pixels;
    mrb_int w, h;
    mrb_get_args(mrb, "SiiA", &name, &w, &h, &pixels);
    if (w == 0 || h == 0) {
        // Nothing to upload; a sprite that shows it is told why.
        char reason[96];
        SDL_snprintf(reason, sizeof(reason), "it is %lld by %lld, which holds no pixels", (long long)w, (long long)h);
        WITH_TEXT(n, name, render_context_note_unmade_pixel_array(g_render_context, n.text, reason));
        return mrb_nil_value();
    }
    if (RSTRING_LEN(name) == 0) {
        mrb_raise(mrb, E_ARGUMENT_ERROR, "a pixel array needs a name to be drawn by");
    }
    if (w < 0 || h < 0 || w > DRAW_PIXELS_MAX_SIDE || h > DRAW_PIXELS_MAX_SIDE ||
        (Sint64)w * (Sint64)h > DRAW_PIXELS_MAX_COUNT) {
        mrb_raisef(mrb, E_ARGUMENT_ERROR,
                   "a pixel array of %d x %d pixels cannot be drawn: each side must be 1 to %d pixels, "
                   "with at most %d pixels in all",
                   (int)w, (int)h, (int)DRAW_PIXELS_MAX_SIDE, (int)DRAW_PIXELS_MAX_COUNT);
    }
    const mrb_int count = w * h;
    if (RARRAY_LEN(pixels) != count) {
        mrb_raisef(mrb, E_ARGUMENT_ERROR, "a pixel array of %d x %d needs %d pixels, not %d", (int)w, (int)h,
                   (int)count, (int)RARRAY_LEN(pixels));
    }
    // Every value is checked before the op is written: nothing may raise
    // while the stream holds a half-written op or a copied name.
    for (mrb_int i = 0; i < count; i++) {
        const mrb_value p = RARRAY_PTR(pixels)[i];
        if (!mrb_integer_p(p) && !mrb_float_p(p)) {
            mrb_raisef(mrb, E_TYPE_ERROR, "pixel %d of a pixel array is a %s, not an Integer 0xAARRGGBB", (int)i,
                       mrb_obj_classname(mrb, p));
        }
    }
    threadstream *s = out();
    if (!s || s->failed) {
        return mrb_nil_value();
    }
    draw_text_copy n;
    if (!draw_text_copy_begin(&n, RSTRING_PTR(name), (size_t)RSTRING_LEN(name))) {
        s->failed = 1;
    } else if (*n.text) {
        Uint8 *dst = draw_stream_write_upload_pixels(s, n.text, (int)w, (int)h);
        if (dst) {
            for (mrb_int i = 0; i < count; i++) {
                const mrb_value p = RARRAY_PTR(pixels)[i];
                const Uint32 v = mrb_integer_p(p) ? (Uint32)draw_int_low32(mrb_integer(p))
                                                  : pixel_from_float((double)mrb_float(p));
                dst[i * 4 + 0] = (Uint8)(v >> 16);
                dst[i * 4 + 1] = (Uint8)(v >> 8);
                dst[i * 4 + 2] = (Uint8)v;
                dst[i * 4 + 3] = (Uint8)(v >> 24);
            }
        }
    }
    draw_text_copy_end(&n);
    return mrb_nil_value();
}

// The runtime's drawing methods tell the walk this way of a value they
// drew otherwise than given (a path of no use drawn as "pixel"): the walk
// reports the primitive as for a value the converters refused.
static mrb_value draw_note_refused_value(mrb_state *mrb, mrb_value)
{
    mrb_get_args(mrb, "");
    draw_value_refused = 1;
    return mrb_nil_value();
}

// The runtime's drawing methods and its reports ask whether a sprite whose
// path reads nil gave that nil (told) or gave no path at all (a plain
// rectangle, told nothing): the packers' own rule.
static mrb_value draw_path_given(mrb_state *mrb, mrb_value)
{
    mrb_value primitive;
    mrb_get_args(mrb, "o", &primitive);
    return mrb_bool_value(draw_sprite_path_given(mrb, primitive));
}

// A pixel array of this tick the runtime did not upload (not filled to its
// size, or refused): a sprite that shows it is told why, on the main thread.
// Noted at once, not in the stream: the stream of this tick may be dropped
// unread when a newer one supersedes it, and the game may not ask again
// (a failure pauses it).
static mrb_value draw_unmade_pixel_array(mrb_state *mrb, mrb_value)
{
    mrb_value name, reason;
    mrb_get_args(mrb, "SS", &name, &reason);
    if (!g_render_context || RSTRING_LEN(name) == 0) {
        return mrb_nil_value();
    }
    draw_text_copy n, r;
    const int named = draw_text_copy_begin(&n, RSTRING_PTR(name), (size_t)RSTRING_LEN(name));
    const int reasoned = draw_text_copy_begin(&r, RSTRING_PTR(reason), (size_t)RSTRING_LEN(reason));
    if (named && reasoned) {
        render_context_note_unmade_pixel_array(g_render_context, n.text, r.text);
    }
    draw_text_copy_end(&r);
    draw_text_copy_end(&n);
    return mrb_nil_value();
}

// The element the walk draws: the runtime's report of a failure asks where
// the game added it (FFI::Draw#__added_at__). The collection stays reachable
// through its pass while the walk runs; nil outside the walk.
static struct {
    mrb_value coll;
    mrb_int index;
} walk_now = {mrb_nil_value(), 0};

// Where the game added a primitive the walk is drawing, for the runtime's
// report of its failure: "app/main.rb:12:in tick", or nil when << did not
// note it (or outside the walk).
static mrb_value draw_added_at(mrb_state *mrb, mrb_value)
{
    mrb_value primitive;
    mrb_get_args(mrb, "o", &primitive);
    return outputs_added_at(mrb, walk_now.coll, walk_now.index, primitive);
}

// The runtime waits for the line that added a failing primitive of a
// collection filled anew every tick: << notes where the game adds the
// instances of its class until the walk ends the watch.
static mrb_value draw_watch_pushes_of(mrb_state *mrb, mrb_value)
{
    mrb_value primitive;
    mrb_get_args(mrb, "o", &primitive);
    outputs_watch_failing(mrb, primitive);
    return mrb_nil_value();
}

static mrb_value draw_empty_text(mrb_state *mrb, mrb_value)
{
    // The binding object prints and serializes as nothing.
    return mrb_str_new(mrb, NULL, 0);
}

// ---------------------------------------------------------------- the pass walk

enum collection_kind {
    collection_solids,
    collection_sprites,
    collection_primitives,
    collection_labels,
    collection_lines,
    collection_borders,
    collection_debug,
    collection_reserved,
    collection_kind_count,
};

static const char *const collection_names[collection_kind_count] = {
    "solids", "sprites", "primitives", "labels", "lines", "borders", "debug", "reserved",
};

// Names of the walk, interned once by ffi_define_draw.
static struct {
    mrb_sym passes, take_screenshot, draw_screenshots;
    mrb_sym target, render_transient, render_width, render_height;
    mrb_sym background_color, clear_before_render;
    mrb_sym draw_solid, draw_label, draw_border, draw_primitive;
    mrb_sym collection[collection_kind_count], static_collection[collection_kind_count];
    mrb_value key_primitive_marker, key_text;
    mrb_sym label;
    // What the runtime's reports of what cannot be drawn are told.
    mrb_sym iv_walk_pass, iv_walk_collection, undrawable_primitive, undrawable_target, walk_done;
    // What the runtime is told of a primitive that failed to draw.
    mrb_sym walk_failure;
} walk;

static void intern_walk_names(mrb_state *mrb)
{
    walk.passes = mrb_intern_lit(mrb, "passes");
    walk.take_screenshot = mrb_intern_lit(mrb, "take_screenshot");
    walk.draw_screenshots = mrb_intern_lit(mrb, "draw_screenshots");
    walk.target = mrb_intern_lit(mrb, "target");
    walk.render_transient = mrb_intern_lit(mrb, "render_transient");
    walk.render_width = mrb_intern_lit(mrb, "render_width");
    walk.render_height = mrb_intern_lit(mrb, "render_height");
    walk.background_color = mrb_intern_lit(mrb, "background_color");
    walk.clear_before_render = mrb_intern_lit(mrb, "clear_before_render");
    walk.draw_solid = mrb_intern_lit(mrb, "draw_solid");
    walk.draw_label = mrb_intern_lit(mrb, "draw_label");
    walk.draw_border = mrb_intern_lit(mrb, "draw_border");
    walk.draw_primitive = mrb_intern_lit(mrb, "draw_primitive");
    for (int k = 0; k < collection_kind_count; k++) {
        char name[32];
        walk.collection[k] = mrb_intern_cstr(mrb, collection_names[k]);
        SDL_snprintf(name, sizeof(name), "static_%s", collection_names[k]);
        walk.static_collection[k] = mrb_intern_cstr(mrb, name);
    }
    walk.key_primitive_marker = mrb_symbol_value(mrb_intern_lit(mrb, "primitive_marker"));
    walk.key_text = mrb_symbol_value(mrb_intern_lit(mrb, "text"));
    walk.label = mrb_intern_lit(mrb, "label");
    walk.iv_walk_pass = mrb_intern_lit(mrb, "@__walk_pass__");
    walk.iv_walk_collection = mrb_intern_lit(mrb, "@__walk_collection__");
    walk.undrawable_primitive = mrb_intern_lit(mrb, "__undrawable_primitive__");
    walk.undrawable_target = mrb_intern_lit(mrb, "__undrawable_target__");
    walk.walk_done = mrb_intern_lit(mrb, "__walk_done__");
    walk.walk_failure = mrb_intern_lit(mrb, "__walk_failure__");
}

// A Ruby call of the walk: a raised exception is reported and reads as nil.
// The result stays alive in the GC arena until the caller restores it.
static mrb_value walk_call(mrb_state *mrb, mrb_value recv, mrb_sym name, mrb_int argc, const mrb_value *argv)
{
    const mrb_value result = mrb_funcall_argv(mrb, recv, name, argc, argv);
    if (mrb->exc) {
        vm_report_exception(mrb);
        return mrb_nil_value();
    }
    mrb_gc_protect(mrb, result);
    return result;
}

typedef struct walk_failure_call {
    mrb_value runtime;
    mrb_value argv[3];
} walk_failure_call;

static mrb_value walk_failure_body(mrb_state *mrb, void *data)
{
    const walk_failure_call *c = (const walk_failure_call *)data;
    return mrb_funcall_argv(mrb, c->runtime, walk.walk_failure, 3, c->argv);
}

// A primitive whose own code raised while it was drawn (the exception is
// pending): the runtime pauses the game and tells it once
// (__walk_failure__), with the kind it was read as when reading an
// attribute raised (0 when a call that draws did). Clears the exception.
// The report runs protected: what it raises itself goes to the system log,
// never into the walk; so does the exception when the runtime has no such
// method.
static void report_walk_failure(mrb_state *mrb, engine_state *state, mrb_value e, mrb_sym kind)
{
    if (!mrb->exc) {
        return;
    }
    if (!mrb_respond_to(mrb, state->runtime, walk.walk_failure)) {
        vm_report_exception(mrb);
        return;
    }
    const mrb_value exc = mrb_obj_value(mrb->exc);
    mrb->exc = NULL;
    // Reachable only from this frame from now on: kept in the arena, which
    // the caller restores after the element.
    mrb_gc_protect(mrb, exc);
    mrb_gc_protect(mrb, e);
    walk_failure_call call = {state->runtime, {exc, e, kind ? mrb_symbol_value(kind) : mrb_nil_value()}};
    mrb_bool failed = FALSE;
    const mrb_value result = mrb_protect_error(mrb, walk_failure_body, &call, &failed);
    if (failed && !mrb_immediate_p(result)) {
        mrb->exc = mrb_obj_ptr(result);
        vm_report_exception(mrb);
    }
    if (vm_gc_stress) {
        vm_gc_stress_collect(mrb, result);
    }
}

// One of the runtime's drawing methods for one primitive; a failure is
// reported as above.
static void walk_draw(mrb_state *mrb, engine_state *state, mrb_sym method, mrb_value e)
{
    mrb_funcall_argv(mrb, state->runtime, method, 1, &e);
    report_walk_failure(mrb, state, e, 0);
}

// The kind a Hash primitive names, by the Hash rule: its primitive_marker
// key when present, else guessed from the keys it holds. Only sprites,
// lines and labels matter here; 0 for anything else.
static mrb_sym hash_primitive_kind(mrb_state *mrb, mrb_value h)
{
    const mrb_value marker = mrb_hash_fetch(mrb, h, walk.key_primitive_marker, mrb_undef_value());
    if (!mrb_undef_p(marker)) {
        return mrb_symbol_p(marker) ? mrb_symbol(marker) : 0;
    }
    if (mrb_hash_key_p(mrb, h, walk.key_text)) {
        return walk.label;
    }
    if (mrb_hash_key_p(mrb, h, g_names.symval_path)) {
        return g_names.sprite;
    }
    if (mrb_hash_key_p(mrb, h, g_names.symval_x3)) {
        return 0; // a solid triangle
    }
    if (mrb_hash_key_p(mrb, h, g_names.symval_x2)) {
        return g_names.line;
    }
    return 0;
}

int draw_walk_timing = 0;
Uint64 draw_walk_ruby_counter = 0;

// A value where a number goes that is none: the runtime tells the game
// which key of which collection, once. It answers true while it waits for
// the line that added such a primitive: << then notes where the game adds
// primitives of that kind.
static void report_refused(mrb_state *mrb, engine_state *state, mrb_value e)
{
    if (draw_value_refused) {
        draw_value_refused = 0;
        if (mrb_test(walk_call(mrb, state->runtime, walk.undrawable_primitive, 1, &e))) {
            outputs_watch_pushes(1);
        }
    }
}

static void walk_element(mrb_state *mrb, engine_state *state, threadstream *s, enum collection_kind kind,
                         mrb_value e)
{
    // Where e goes: the sprite, line or label packer, or a drawing method of
    // the runtime.
    enum { to_sprite_packer, to_line_packer, to_label_packer, to_runtime } route = to_runtime;
    mrb_sym method = walk.draw_primitive;
    switch (kind) {
    case collection_solids:
        method = walk.draw_solid;
        break;
    case collection_sprites:
        route = to_sprite_packer;
        break;
    case collection_primitives: {
        const mrb_sym marker = mrb_hash_p(e) ? hash_primitive_kind(mrb, e) : 0;
        if (marker && marker == g_names.sprite) {
            route = to_sprite_packer;
        } else if (marker && marker == g_names.line) {
            route = to_line_packer;
        } else if (marker && marker == walk.label && draw_fast_label_hash(mrb, e, 1)) {
            route = to_label_packer;
        }
        break;
    }
    case collection_labels:
        method = walk.draw_label;
        if (draw_fast_label_hash(mrb, e, 0)) {
            route = to_label_packer;
        }
        break;
    case collection_lines:
        route = to_line_packer;
        break;
    case collection_borders:
        method = walk.draw_border;
        break;
    case collection_debug:
    case collection_reserved:
    case collection_kind_count:
        break;
    }

    // The tick timing counts what is handed to Ruby (the packers count
    // their own calls of it).
    const int timed = draw_walk_timing && route == to_runtime;
    const Uint64 begin = timed ? SDL_GetPerformanceCounter() : 0;
    draw_value_refused = 0;
    switch (route) {
    case to_sprite_packer:
        pack_sprite_from_object(mrb, s, e);
        report_walk_failure(mrb, state, e, draw_pack_failed_reading ? g_names.sprite : 0);
        break;
    case to_line_packer:
        pack_line_from_object(mrb, s, e);
        report_walk_failure(mrb, state, e, draw_pack_failed_reading ? g_names.line : 0);
        break;
    case to_label_packer:
        if (!pack_label_from_hash(mrb, s, e)) {
            // What only Ruby can read (a rect's position, say): the
            // runtime's method, timed as such.
            const Uint64 ruby_begin = draw_walk_timing ? SDL_GetPerformanceCounter() : 0;
            walk_draw(mrb, state, method, e);
            if (draw_walk_timing) {
                draw_walk_ruby_counter += SDL_GetPerformanceCounter() - ruby_begin;
            }
        }
        break;
    case to_runtime:
        walk_draw(mrb, state, method, e);
        break;
    }
    report_refused(mrb, state, e);
    if (timed) {
        draw_walk_ruby_counter += SDL_GetPerformanceCounter() - begin;
    }
}

static void walk_elements(mrb_state *mrb, engine_state *state, threadstream *s, mrb_value coll,
                          enum collection_kind kind)
{
    // The length is read again each step: Ruby called from here may
    // change the collection.
    walk_now.coll = coll;
    for (mrb_int i = 0; i < RARRAY_LEN(coll); i++) {
        const mrb_value e = RARRAY_PTR(coll)[i];
        if (mrb_nil_p(e)) {
            continue;
        }
        if (kind == collection_sprites && mrb_hash_p(e)) {
            // The common case, read natively: no Ruby runs, no object is
            // made, unless the sprite holds a value it cannot draw or
            // brings a path not seen before.
            draw_value_refused = 0;
            pack_sprite_from_hash(mrb, s, e);
            if (draw_value_refused | sprite_path_sites_waiting) {
                const int element_arena = mrb_gc_arena_save(mrb);
                walk_now.index = i;
                sprite_path_sites_place(mrb, coll, i, e);
                report_refused(mrb, state, e);
                mrb_gc_arena_restore(mrb, element_arena);
            }
            continue;
        }
        const int element_arena = mrb_gc_arena_save(mrb);
        walk_now.index = i;
        walk_element(mrb, state, s, kind, e);
        if (sprite_path_sites_waiting) {
            sprite_path_sites_place(mrb, coll, i, e);
        }
        mrb_gc_arena_restore(mrb, element_arena);
    }
}

// ---------------------------------------------------------------- static collections

// A static collection of sprites, lines or labels whose every element the
// packers read natively from plain values is encoded once and kept: while
// its elements are the same objects with the same fingerprints (what the
// packers read, pack_fingerprint) and the render scale class is the same,
// the kept bytes are copied into each tick's stream instead of walking and
// encoding the elements again. Kept per pass (counted from the last, the
// main pass) and collection; a collection not walked in a tick is let go.
#define STATIC_CACHE_SLOTS 16

typedef struct static_cache_slot {
    int used;               // walked in the current walk
    int pass_from_end;
    int kind;
    Sint32 scale_class;
    mrb_int count;
    Uint64 *keys;           // per element: its value's bits, then its fingerprint
    size_t keys_capacity;   // in Uint64s
    Uint8 *bytes;
    size_t length, capacity;
    int filled;
} static_cache_slot;

static static_cache_slot static_cache[STATIC_CACHE_SLOTS];
// Fingerprints of the collection being walked, compared with a slot's.
static Uint64 *walk_keys = NULL;
static size_t walk_keys_capacity = 0;

static int ensure_keys(Uint64 **keys, size_t *capacity, size_t n)
{
    if (n <= *capacity) {
        return 1;
    }
    Uint64 *grown = (Uint64 *)SDL_realloc(*keys, n * sizeof(Uint64));
    if (!grown) {
        return 0;
    }
    *keys = grown;
    *capacity = n;
    return 1;
}

static void static_slot_release(static_cache_slot *slot)
{
    SDL_free(slot->keys);
    SDL_free(slot->bytes);
    SDL_zerop(slot);
}

static static_cache_slot *static_slot_for(int pass_from_end, int kind)
{
    static_cache_slot *free_slot = NULL;
    for (static_cache_slot &slot : static_cache) {
        if (slot.filled && slot.pass_from_end == pass_from_end && slot.kind == kind) {
            return &slot;
        }
        if (!slot.filled && !free_slot) {
            free_slot = &slot;
        }
    }
    if (free_slot) {
        free_slot->pass_from_end = pass_from_end;
        free_slot->kind = kind;
    }
    return free_slot;
}

static pack_kind pack_kind_of(enum collection_kind kind)
{
    return kind == collection_sprites ? pack_kind_sprite : kind == collection_lines ? pack_kind_line
                                                                                    : pack_kind_label;
}

// The keys of every element into walk_keys; 0 when one of them is not for
// keeping (or there is no memory).
static int fingerprint_collection(mrb_state *mrb, mrb_value coll, enum collection_kind kind, mrb_int count)
{
    if (!ensure_keys(&walk_keys, &walk_keys_capacity, (size_t)count * 2)) {
        return 0;
    }
    const pack_kind pk = pack_kind_of(kind);
    for (mrb_int i = 0; i < count; i++) {
        const mrb_value e = RARRAY_PTR(coll)[i];
        Uint64 bits = 0;
        memcpy(&bits, &e, sizeof(e) < sizeof(bits) ? sizeof(e) : sizeof(bits));
        walk_keys[i * 2] = bits;
        if (!pack_fingerprint(mrb, e, pk, &walk_keys[i * 2 + 1])) {
            return 0;
        }
    }
    return 1;
}

static void keep_encoding(static_cache_slot *slot, threadstream *s, Uint64 start, mrb_int count)
{
    const size_t length = (size_t)(s->length - start);
    if (length > slot->capacity) {
        Uint8 *grown = (Uint8 *)SDL_realloc(slot->bytes, length);
        if (!grown) {
            static_slot_release(slot);
            return;
        }
        slot->bytes = grown;
        slot->capacity = length;
    }
    if (!ensure_keys(&slot->keys, &slot->keys_capacity, (size_t)count * 2)) {
        static_slot_release(slot);
        return;
    }
    SDL_memcpy(slot->bytes, s->data + start, length);
    SDL_memcpy(slot->keys, walk_keys, (size_t)count * 2 * sizeof(Uint64));
    slot->length = length;
    slot->count = count;
    slot->scale_class = draw_render_scale_class();
    slot->filled = 1;
}

// A static collection of a kind the packers may keep. 1 when it was walked
// here (from the kept bytes or encoded and kept), 0 to walk it as usual.
static int walk_static_collection(mrb_state *mrb, engine_state *state, threadstream *s, mrb_value coll,
                                  enum collection_kind kind, int pass_from_end)
{
    const mrb_int count = RARRAY_LEN(coll);
    static_cache_slot *slot = static_slot_for(pass_from_end, kind);
    if (!slot || count == 0 || !fingerprint_collection(mrb, coll, kind, count)) {
        if (slot && slot->filled) {
            static_slot_release(slot);
        }
        return 0;
    }
    slot->used = 1;
    draw_stream_forget_paths(s);
    if (slot->filled && slot->count == count && slot->scale_class == draw_render_scale_class() &&
        SDL_memcmp(slot->keys, walk_keys, (size_t)count * 2 * sizeof(Uint64)) == 0) {
        draw_stream_copy_ops(s, slot->bytes, slot->length, 0);
    } else {
        const Uint64 start = s->length;
        walk_elements(mrb, state, s, coll, kind);
        if (!s->failed) {
            keep_encoding(slot, s, start, count);
        }
    }
    // What follows defines its own paths again: the kept bytes stand alone.
    draw_stream_forget_paths(s);
    return 1;
}

// Lets go of the kept encodings of collections this walk did not reach.
static void static_cache_end_walk(void)
{
    for (static_cache_slot &slot : static_cache) {
        if (slot.filled && !slot.used) {
            static_slot_release(&slot);
        }
        slot.used = 0;
    }
}

static void walk_collection(mrb_state *mrb, engine_state *state, threadstream *s, mrb_value pass, mrb_sym name,
                            enum collection_kind kind, int static_twin, int pass_from_end)
{
    const int arena = mrb_gc_arena_save(mrb);
    const mrb_value coll = walk_call(mrb, pass, name, 0, NULL);
    if (mrb_array_p(coll) && RARRAY_LEN(coll) > 0) {
        // Which collection is drawn: the runtime's reports of a primitive
        // that fails name it.
        mrb_iv_set(mrb, state->runtime, walk.iv_walk_pass, pass);
        mrb_iv_set(mrb, state->runtime, walk.iv_walk_collection, mrb_symbol_value(name));
        const int keepable =
            static_twin && (kind == collection_sprites || kind == collection_lines || kind == collection_labels);
        if (!keepable || !walk_static_collection(mrb, state, s, coll, kind, pass_from_end)) {
            walk_elements(mrb, state, s, coll, kind);
        }
        walk_now.coll = mrb_nil_value();
    }
    outputs_trim_added_at(mrb, coll, static_twin);
    mrb_gc_arena_restore(mrb, arena);
}

// A render target the main thread cannot make (its output size, at the
// render scale, outside the texture rule): the runtime tells the game why,
// with the largest sides and area the scale allows, instead of the image
// that sprites showing it then fail to find.
static void report_target_size(mrb_state *mrb, engine_state *state, mrb_value pass, mrb_value width,
                               mrb_value height, Sint32 w, Sint32 h)
{
    const float scale = g_render_context && g_render_context->render_scale > 0.0f ? g_render_context->render_scale
                                                                                     : 1.0f;
    if (render_texture_size_allowed(SDL_trunc((double)((float)w * scale)), SDL_trunc((double)((float)h * scale)))) {
        return;
    }
    const mrb_value report[5] = {
        pass, width, height, mrb_fixnum_value((mrb_int)((double)RENDER_TEXTURE_MAX_SIDE / scale)),
        mrb_fixnum_value((mrb_int)((double)RENDER_TEXTURE_MAX_PIXELS / ((double)scale * scale)))};
    walk_call(mrb, state->runtime, walk.undrawable_target, 5, report);
}

static void walk_pass_header(mrb_state *mrb, engine_state *state, threadstream *s, mrb_value pass)
{
    const mrb_value target = walk_call(mrb, state->runtime, walk.target, 1, &pass);
    const mrb_value transient = walk_call(mrb, state->runtime, walk.render_transient, 1, &pass);
    const mrb_value width = walk_call(mrb, state->runtime, walk.render_width, 1, &pass);
    const mrb_value height = walk_call(mrb, state->runtime, walk.render_height, 1, &pass);
    mrb_value background = mrb_nil_value(), clear = mrb_nil_value();
    if (!mrb_nil_p(pass)) {
        background = walk_call(mrb, pass, walk.background_color, 0, NULL);
        clear = walk_call(mrb, pass, walk.clear_before_render, 0, NULL);
    }
    Sint32 rgba[4] = {0, 0, 0, 0};
    if (mrb_array_p(background)) {
        for (mrb_int k = 0; k < 4 && k < RARRAY_LEN(background); k++) {
            rgba[k] = draw_value_int(mrb_ary_entry(background, k), 0);
        }
    }
    const Sint32 w = draw_value_int(width, 0), h = draw_value_int(height, 0);
    const int is_transient = mrb_test(transient) ? 1 : 0, is_clear = mrb_test(clear) ? 1 : 0;
    if (mrb_string_p(target)) {
        report_target_size(mrb, state, pass, width, height, w, h);
        WITH_TEXT(t, target,
                  draw_stream_write_pass_header(s, rgba[0], rgba[1], rgba[2], rgba[3], t.text, w, h,
                                                is_transient, is_clear));
    } else {
        draw_stream_write_pass_header(s, rgba[0], rgba[1], rgba[2], rgba[3], NULL, w, h, is_transient, is_clear);
    }
}

void draw_encode_outputs(engine_state *state)
{
    mrb_state *mrb = state ? state->mrb : NULL;
    threadstream *s = current_draw_stream;
    if (!mrb || !s || s->failed) {
        // Nothing would be queued this tick; what was pushed is not drawn.
        if (mrb) {
            outputs_pushes_walk_end(mrb);
        }
        return;
    }
    const int arena = mrb_gc_arena_save(mrb);
    draw_fast_paths_begin_walk(mrb, state->runtime);
    draw_packers_begin_walk();
    outputs_pushes_walk_begin(mrb);
    const mrb_value passes = walk_call(mrb, state->runtime, walk.passes, 0, NULL);
    mrb_int count = mrb_array_p(passes) ? RARRAY_LEN(passes) : 0;
    if (count > SDL_MAX_SINT32) {
        count = SDL_MAX_SINT32;
    }
    const int screenshot = mrb_test(walk_call(mrb, state->runtime, walk.take_screenshot, 0, NULL)) ? 1 : 0;
    draw_stream_write_passes(s, (int)count, screenshot);

    const int own_content = mrb_respond_to(mrb, state->runtime, g_names.primitives);
    for (mrb_int i = 0; i < count; i++) {
        const int pass_arena = mrb_gc_arena_save(mrb);
        // Exactly count passes are written whatever Ruby does to the list.
        const mrb_value pass = mrb_array_p(passes) ? mrb_ary_entry(passes, i) : mrb_nil_value();
        walk_pass_header(mrb, state, s, pass);
        if (own_content) {
            walk_call(mrb, state->runtime, g_names.primitives, 1, &pass);
        } else if (!mrb_nil_p(pass)) {
            for (int k = 0; k < collection_kind_count; k++) {
                if (k == collection_debug && state->production) {
                    continue;
                }
                walk_collection(mrb, state, s, pass, walk.collection[k], (enum collection_kind)k, 0, 0);
                walk_collection(mrb, state, s, pass, walk.static_collection[k], (enum collection_kind)k, 1,
                                (int)(count - 1 - i));
            }
        }
        draw_stream_write_end_pass(s);
        mrb_gc_arena_restore(mrb, pass_arena);
    }
    draw_packers_end_walk();
    mrb_iv_set(mrb, state->runtime, walk.iv_walk_pass, mrb_nil_value());
    mrb_iv_set(mrb, state->runtime, walk.iv_walk_collection, mrb_nil_value());
    if (outputs_watching_pushes() && count > 0) {
        // What could not be placed by the line that added it is told now
        // if a walk went by since; watched for as long as something waits.
        outputs_watch_pushes(mrb_test(walk_call(mrb, state->runtime, walk.walk_done, 0, NULL)));
    }
    outputs_push_notes_reset();
    if (count > 0) {
        // A tick that sends no passes keeps what was kept.
        static_cache_end_walk();
    }
    if (screenshot) {
        walk_call(mrb, state->runtime, walk.draw_screenshots, 0, NULL);
    }
    sprite_path_sites_settle();
    outputs_pushes_walk_end(mrb);
    mrb_gc_arena_restore(mrb, arena);
}

// ---------------------------------------------------------------- definition

void ffi_define_draw(engine_state *state)
{
    mrb_state *mrb = state->mrb;
    intern_walk_names(mrb);
    sprite_path_sites_init();
    draw_packers_init(mrb);
    draw_fast_paths_init(mrb);

    struct RClass *ffi = mrb_define_module(mrb, "FFI");
    struct RClass *c = mrb_define_class_under(mrb, ffi, "Draw", mrb->object_class);
    state->ffi_draw_class = mrb_obj_value(c);

    mrb_define_method(mrb, c, "draw_solid", draw_solid, MRB_ARGS_REQ(8));
    mrb_define_method(mrb, c, "draw_solid_2", draw_solid_2, MRB_ARGS_REQ(9));
    mrb_define_method(mrb, c, "draw_border", draw_border, MRB_ARGS_REQ(8));
    mrb_define_method(mrb, c, "draw_border_2", draw_border_2, MRB_ARGS_REQ(9));
    mrb_define_method(mrb, c, "draw_line", draw_line, MRB_ARGS_REQ(8));
    mrb_define_method(mrb, c, "draw_line_2", draw_line_2, MRB_ARGS_REQ(9));
    mrb_define_method(mrb, c, "draw_label", draw_label, MRB_ARGS_REQ(10));
    mrb_define_method(mrb, c, "draw_label_2", draw_label_2, MRB_ARGS_REQ(11));
    mrb_define_method(mrb, c, "draw_label_3", draw_label_3, MRB_ARGS_REQ(12));
    mrb_define_method(mrb, c, "draw_sprite", draw_sprite, MRB_ARGS_REQ(5));
    mrb_define_method(mrb, c, "draw_sprite_2", draw_sprite_2, MRB_ARGS_REQ(7));
    mrb_define_method(mrb, c, "draw_sprite_3", draw_sprite_3, MRB_ARGS_REQ(22));
    mrb_define_method(mrb, c, "draw_sprite_4", draw_sprite_4, MRB_ARGS_REQ(23));
    mrb_define_method(mrb, c, "draw_sprite_hash", draw_sprite_hash, MRB_ARGS_REQ(1));
    mrb_define_method(mrb, c, "draw_triangle", draw_triangle, MRB_ARGS_REQ(18));
    mrb_define_method(mrb, c, "draw_screenshot", draw_screenshot, MRB_ARGS_REQ(22));
    mrb_define_method(mrb, c, "set_grid", draw_set_grid, MRB_ARGS_REQ(3));
    mrb_define_method(mrb, c, "unload_sprite", draw_unload_sprite, MRB_ARGS_REQ(1));
    mrb_define_method(mrb, c, "set_cursor", draw_set_cursor, MRB_ARGS_REQ(3));
    mrb_define_method(mrb, c, "set_system_cursor", draw_set_system_cursor, MRB_ARGS_REQ(1));
    mrb_define_method(mrb, c, "toggle_cursor", draw_toggle_cursor, MRB_ARGS_REQ(1));
    mrb_define_method(mrb, c, "set_mouse_grab", draw_set_mouse_grab, MRB_ARGS_REQ(1));
    mrb_define_method(mrb, c, "toggle_fullscreen", draw_toggle_fullscreen, MRB_ARGS_REQ(1));
    mrb_define_method(mrb, c, "openurl", draw_openurl, MRB_ARGS_REQ(1));
    mrb_define_method(mrb, c, "upload_pixel_array", draw_upload_pixel_array, MRB_ARGS_REQ(4));
    mrb_define_method(mrb, c, "__note_refused__", draw_note_refused_value, MRB_ARGS_NONE());
    mrb_define_method(mrb, c, "__path_given__", draw_path_given, MRB_ARGS_REQ(1));
    mrb_define_method(mrb, c, "__unmade_pixel_array__", draw_unmade_pixel_array, MRB_ARGS_REQ(2));
    mrb_define_method(mrb, c, "__added_at__", draw_added_at, MRB_ARGS_REQ(1));
    mrb_define_method(mrb, c, "__watch_pushes_of__", draw_watch_pushes_of, MRB_ARGS_REQ(1));
    mrb_define_method(mrb, c, "to_s", draw_empty_text, MRB_ARGS_NONE());
    mrb_define_method(mrb, c, "inspect", draw_empty_text, MRB_ARGS_NONE());
    mrb_define_method(mrb, c, "serialize", draw_empty_text, MRB_ARGS_NONE());
}

// FFI::Misc's window title: set from the simulation thread as the game asks.
static mrb_value misc_set_window_title(mrb_state *mrb, mrb_value)
{
    mrb_value title;
    mrb_get_args(mrb, "S", &title);
    char *copy = ruby_text_dup(title);
    if (copy && g_render_context && g_render_context->window) {
        SDL_SetWindowTitle(g_render_context->window, copy);
    }
    SDL_free(copy);
    return mrb_nil_value();
}

void ffi_init_misc_window(mrb_state *mrb, struct RClass *misc_class)
{
    mrb_define_method(mrb, misc_class, "set_window_title", misc_set_window_title, MRB_ARGS_REQ(1));
}
