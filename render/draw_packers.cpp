/*
 * Turns Ruby values that describe sprites, lines and rectangles into records of a threadstream.
 * Hashes and entities are read in one pass into an array indexed by attr_key, other objects
 * through accessor calls, and both ways meet in threadstream_pack_sprite or
 * threadstream_pack_line, which apply the defaults and number conversions. Arrays and objects with
 * a draw override are handed back to Ruby instead. The symbol tables and method names are static
 * and filled by draw_packers_init, which has to run before any Hash, entity or object is packed.
 * Once a stream's failed flag is set, nothing more is packed into it.
 */
#include "render/draw_packers.h"

#include <float.h>
#include <math.h>
#include <mruby/array.h>
#include <mruby/class.h>
#include <mruby/hash.h>
#include <mruby/string.h>
#include <mruby/variable.h>
#include <string.h>

#include "bridge/engine_state.h"
#include "bridge/interned_names.h"
#include "bridge/vm.h"
#include "host/log.h"
#include "render/draw_stream.h"
#include "render/render_context.h"

static void key_table_init(void);

// Runtime and entity methods the packers call, interned once.
static struct {
    mrb_sym draw_sprite, draw_line, as_hash;
} names;

// Needs g_names filled beforehand, because key_table_init copies its symbols into the lookup
// tables. Calling it again is harmless to the tables, which are cleared and rebuilt.
void draw_packers_init(mrb_state *mrb)
{
    names.draw_sprite = mrb_intern_lit(mrb, "draw_sprite");
    names.draw_line = mrb_intern_lit(mrb, "draw_line");
    names.as_hash = mrb_intern_lit(mrb, "as_hash");
    key_table_init();
}

// Accepts a NULL stream as not writable, so the packers can be called without a current stream.
// The failed flag is only ever set in this code, not cleared.
static int writable(const threadstream *s)
{
    return s && !s->failed;
}

// ---------------------------------------------------------------- values

Sint32 draw_int_low32(mrb_int i)
{
    // Two's complement wrap, without relying on the narrowing conversion.
    const Uint32 u = (Uint32)((Uint64)i & 0xFFFFFFFFu);
    // Copying the bits gives the signed value directly: 4294967295 becomes -1, and 4294967297
    // becomes 1.
    Sint32 out;
    memcpy(&out, &u, sizeof(out));
    return out;
}

// Drops the fraction toward zero, so 2.9 gives 2 and -2.9 gives -2. The range tests must come
// before the cast, since converting a NaN or an out-of-range double to an integer is undefined in
// C++.
static Sint32 truncate_saturated(double d)
{
    if (isnan(d)) {
        return 0;
    }
    if (d >= 2147483647.0) {
        return SDL_MAX_SINT32;
    }
    if (d <= -2147483648.0) {
        return SDL_MIN_SINT32;
    }
    return (Sint32)d;
}

// Keeps the result finite: NaN becomes 0, and infinities or values beyond the float range are
// clamped to FLT_MAX with their sign, so 1e39 is written as FLT_MAX.
float draw_double_to_float(double d)
{
    if (isnan(d)) {
        return 0.0f;
    }
    if (d > FLT_MAX) {
        return FLT_MAX;
    }
    if (d < -FLT_MAX) {
        return -FLT_MAX;
    }
    return (float)d;
}

// The value of a number as a double; 0 for anything else.
static double number_or_zero(mrb_value v)
{
    if (mrb_integer_p(v)) {
        return (double)mrb_integer(v);
    }
    if (mrb_float_p(v)) {
        return (double)mrb_float(v);
    }
    return 0.0;
}

// The default stands in for nil, true and false only. Another non-number, such as a String, reads
// as 0, so a caller that wants its default there has to test the type itself, as sprite_colour
// does. Integers wrap to 32 bits while floats saturate.
Sint32 draw_value_int(mrb_value v, Sint32 def)
{
    if (mrb_nil_p(v) || mrb_false_p(v) || mrb_true_p(v)) {
        return def;
    }
    if (mrb_integer_p(v)) {
        return draw_int_low32(mrb_integer(v));
    }
    if (mrb_float_p(v)) {
        return truncate_saturated((double)mrb_float(v));
    }
    return 0;
}

// Unlike draw_value_int, the default covers whatever is not a number, a String included.
float draw_value_float(mrb_value v, float def)
{
    if (mrb_integer_p(v)) {
        return (float)mrb_integer(v);
    }
    if (mrb_float_p(v)) {
        return draw_double_to_float((double)mrb_float(v));
    }
    return def;
}

// Decides on the alpha as the integer it will be written as: 0.9 truncates to 0 and suppresses the
// primitive, while -1 lets it through. nil counts as opaque; false, true and other objects
// suppress it.
int draw_alpha_writes(mrb_value a)
{
    if (mrb_nil_p(a)) {
        return 1;
    }
    if (mrb_integer_p(a)) {
        return draw_int_low32(mrb_integer(a)) != 0;
    }
    if (mrb_float_p(a)) {
        return truncate_saturated((double)mrb_float(a)) != 0;
    }
    return 0;
}

// Sprite colours: anything that is not a number reads as opaque white.
static Sint32 sprite_colour(mrb_value v)
{
    if (mrb_integer_p(v) || mrb_float_p(v)) {
        return draw_value_int(v, 255);
    }
    return 255;
}

Sint32 draw_render_scale_class(void)
{
    return g_render_context ? g_render_context->render_scale_class : 100;
}

// The length up to the first NUL, or len when there is none: the three bytes a, NUL, b give 1. The
// search is bounded by len, so bytes need not be terminated.
static size_t text_length(const char *bytes, size_t len)
{
    const void *nul = memchr(bytes, '\0', len);
    return nul ? (size_t)((const char *)nul - bytes) : len;
}

// Looks up the path only as far as its first NUL, the same cut threadstream_pack_sprite applies to
// the name it writes. NULL for a path that is not a String.
const texture_atlas_entry *draw_atlas_entry_for(mrb_value path)
{
    if (!mrb_string_p(path)) {
        return NULL;
    }
    const char *bytes = RSTRING_PTR(path);
    return texture_atlas_lookup(bytes, text_length(bytes, (size_t)RSTRING_LEN(path)));
}

int draw_string_holds_nul(mrb_value v, const char *what)
{
    // One counter for the whole program, shared by all callers whatever they pass as what, so
    // their messages count against the same limit.
    static int refused_counter = 0;
    if (!mrb_string_p(v) || !memchr(RSTRING_PTR(v), '\0', (size_t)RSTRING_LEN(v))) {
        return 0;
    }
    log_limited(&refused_counter, "Render", LOG_LEVEL_ERROR, "Refusing to draw the %s '%s...': it holds a NUL byte",
                what, RSTRING_PTR(v));
    return 1;
}

// Makes a terminated copy, cut at the first NUL, in the struct's own buffer or on the heap when
// text and terminator do not fit there. text may point into the struct itself, so a draw_text_copy
// must not be copied or moved while in use. When the allocation fails it returns 0, but text is
// still a valid empty string and draw_text_copy_end may be called.
int draw_text_copy_begin(draw_text_copy *c, const char *bytes, size_t len)
{
    c->heap = NULL;
    len = bytes ? text_length(bytes, len) : 0;
    char *dst = c->stack;
    // The comparison is >= because the terminator needs a byte too: a length equal to the buffer
    // size already goes to the heap.
    if (len >= sizeof(c->stack)) {
        c->heap = (char *)SDL_malloc(len + 1);
        if (!c->heap) {
            c->stack[0] = '\0';
            c->text = c->stack;
            return 0;
        }
        dst = c->heap;
    }
    if (len) {
        memcpy(dst, bytes, len);
    }
    dst[len] = '\0';
    c->text = dst;
    return 1;
}

// Works after a failed begin as well, since heap is NULL then and SDL_free ignores NULL. Clearing
// heap makes a second call harmless; text points back at the stack buffer so it does not dangle.
void draw_text_copy_end(draw_text_copy *c)
{
    SDL_free(c->heap);
    c->heap = NULL;
    c->text = c->stack;
}

// ---------------------------------------------------------------- converters

int threadstream_pack_ruby_int(threadstream *s, mrb_value v)
{
    return writable(s) && threadstream_pack_int(s, draw_value_int(v, 0));
}

int threadstream_pack_ruby_int_or_default(threadstream *s, mrb_value v, Sint32 def)
{
    return writable(s) && threadstream_pack_int(s, draw_value_int(v, def));
}

int threadstream_pack_ruby_float(threadstream *s, mrb_value v)
{
    return writable(s) && threadstream_pack_float(s, draw_value_float(v, 0.0f));
}

// A value that is not a String is written as a buffer of length -1, which keeps it distinct from
// an empty String of length 0. The bytes go in whole, including any NUL.
int threadstream_pack_ruby_string(threadstream *s, mrb_value v)
{
    if (!writable(s)) {
        return 0;
    }
    if (!mrb_string_p(v)) {
        return threadstream_pack_buffer(s, NULL, -1);
    }
    if (RSTRING_LEN(v) > SDL_MAX_SINT32) {
        // Larger than any stream may grow: the stream is dropped as a whole.
        s->failed = 1;
        return 0;
    }
    return threadstream_pack_buffer(s, RSTRING_PTR(v), (Sint32)RSTRING_LEN(v));
}

// ---------------------------------------------------------------- encoders

void draw_sprite_values_init(draw_sprite_values *v)
{
    // nil means not given: the encoder replaces it with the default of each field, such as 255 for
    // a colour or 0.5 for an anchor, so no defaults are chosen here.
    const mrb_value nil = mrb_nil_value();
    v->x = v->y = v->w = v->h = nil;
    v->path = nil;
    v->angle = nil;
    v->a = v->r = v->g = v->b = nil;
    v->tile_x = v->tile_y = v->tile_w = v->tile_h = nil;
    v->flip_horizontally = v->flip_vertically = FALSE;
    v->angle_anchor_x = v->angle_anchor_y = nil;
    v->source_x = v->source_y = v->source_w = v->source_h = nil;
    v->blendmode_enum = nil;
}

// Returns 0 with nothing written when the alpha is zero or the path holds a NUL. The name is the
// String path, the atlas variant for the render scale if entry has one, or a Symbol's name; any
// other path, nil included, falls back to "pixel". Only a variant changes scale_enum from 100.
int threadstream_pack_sprite(mrb_state *mrb, threadstream *s, const texture_atlas_entry *entry,
                             Sint32 render_scale_class, const draw_sprite_values *v)
{
    if (!writable(s) || !draw_alpha_writes(v->a) || draw_string_holds_nul(v->path, "sprite path")) {
        return 0;
    }
    const char *bytes = "pixel";
    size_t len = 5;
    Sint32 scale_enum = 100;
    if (mrb_string_p(v->path)) {
        bytes = RSTRING_PTR(v->path);
        len = (size_t)RSTRING_LEN(v->path);
        // Without an entry the index is -1, and an entry may lack a variant for this scale; in
        // both cases the path and scale of 100 set above stay.
        const int idx = entry ? texture_atlas_scale_index(render_scale_class) : -1;
        if (idx >= 0 && entry->variants[idx].path) {
            bytes = entry->variants[idx].path;
            len = strlen(bytes);
            scale_enum = entry->variants[idx].scale_enum;
        }
    } else if (mrb_symbol_p(v->path)) {
        mrb_int n = 0;
        bytes = mrb_sym_name_len(mrb, mrb_symbol(v->path), &n);
        len = bytes ? (size_t)n : 0;
    }

    draw_sprite_op op;
    op.x = draw_value_float(v->x, 0.0f);
    op.y = draw_value_float(v->y, 0.0f);
    op.w = draw_value_float(v->w, 0.0f);
    op.h = draw_value_float(v->h, 0.0f);
    op.angle = draw_value_float(v->angle, 0.0f);
    op.r = sprite_colour(v->r);
    op.g = sprite_colour(v->g);
    op.b = sprite_colour(v->b);
    op.a = sprite_colour(v->a);
    op.tile_x = draw_value_float(v->tile_x, 0.0f);
    op.tile_y = draw_value_float(v->tile_y, 0.0f);
    // Missing tile and source sizes become -1 while missing positions become 0, so an absent size
    // stays distinct from an explicit 0.
    op.tile_w = draw_value_float(v->tile_w, -1.0f);
    op.tile_h = draw_value_float(v->tile_h, -1.0f);
    op.source_x = draw_value_float(v->source_x, 0.0f);
    op.source_y = draw_value_float(v->source_y, 0.0f);
    op.source_w = draw_value_float(v->source_w, -1.0f);
    op.source_h = draw_value_float(v->source_h, -1.0f);
    op.flip_horizontally = v->flip_horizontally ? 1 : 0;
    op.flip_vertically = v->flip_vertically ? 1 : 0;
    op.angle_anchor_x = draw_value_float(v->angle_anchor_x, 0.5f);
    op.angle_anchor_y = draw_value_float(v->angle_anchor_y, 0.5f);
    op.blend = draw_value_int(v->blendmode_enum, DRAW_BLEND_ALPHA);
    op.scale_enum = scale_enum;

    // The length is passed beside the pointer, so the name is not measured again. The limit below
    // protects the narrowing to Sint32.
    len = bytes ? text_length(bytes, len) : 0;
    if (len > (size_t)SDL_MAX_SINT32) {
        // Larger than any stream may grow: the stream is dropped as a whole.
        s->failed = 1;
        return 0;
    }
    op.path = bytes ? bytes : "";
    return draw_stream_write_sprite_len(s, &op, (Sint32)len);
}

int threadstream_pack_line(threadstream *s, mrb_value x, mrb_value y, mrb_value w, mrb_value h,
                           mrb_value x2, mrb_value y2, mrb_value r, mrb_value g, mrb_value b,
                           mrb_value a, mrb_value blendmode_enum)
{
    if (!writable(s)) {
        return 0;
    }
    float end_x, end_y;
    // y2 alone selects the form. When it is nil the end point comes from the size and any x2 is
    // ignored: x 10 with w 5 ends at 15. The sum is made in double and narrowed once, so large
    // integers are not rounded before they are added.
    if (mrb_nil_p(y2)) {
        end_x = draw_double_to_float(number_or_zero(x) + number_or_zero(w));
        end_y = draw_double_to_float(number_or_zero(y) + number_or_zero(h));
    } else {
        end_x = draw_value_float(x2, 0.0f);
        end_y = draw_value_float(y2, 0.0f);
    }
    return draw_stream_write_line(s, draw_value_float(x, 0.0f), draw_value_float(y, 0.0f), end_x, end_y,
                                  draw_value_int(r, 0), draw_value_int(g, 0), draw_value_int(b, 0),
                                  draw_value_int(a, 255), draw_value_int(blendmode_enum, DRAW_BLEND_ALPHA));
}

// Shared by borders and solids: any op other than draw_op_border is written as a solid. A zero
// alpha writes nothing, and missing colours read as 0 here, unlike a sprite's 255.
static int pack_rect(threadstream *s, draw_op op, mrb_value x, mrb_value y, mrb_value w, mrb_value h,
                     mrb_value r, mrb_value g, mrb_value b, mrb_value a, mrb_value blendmode_enum)
{
    if (!writable(s) || !draw_alpha_writes(a)) {
        return 0;
    }
    const float fx = draw_value_float(x, 0.0f), fy = draw_value_float(y, 0.0f);
    const float fw = draw_value_float(w, 0.0f), fh = draw_value_float(h, 0.0f);
    const Sint32 ir = draw_value_int(r, 0), ig = draw_value_int(g, 0), ib = draw_value_int(b, 0);
    const Sint32 ia = draw_value_int(a, 255);
    const Sint32 blend = draw_value_int(blendmode_enum, DRAW_BLEND_ALPHA);
    if (op == draw_op_border) {
        return draw_stream_write_border(s, fx, fy, fw, fh, ir, ig, ib, ia, blend);
    }
    return draw_stream_write_solid(s, fx, fy, fw, fh, ir, ig, ib, ia, blend);
}

int threadstream_pack_border(threadstream *s, mrb_value x, mrb_value y, mrb_value w, mrb_value h,
                             mrb_value r, mrb_value g, mrb_value b, mrb_value a, mrb_value blendmode_enum)
{
    return pack_rect(s, draw_op_border, x, y, w, h, r, g, b, a, blendmode_enum);
}

int threadstream_pack_solid(threadstream *s, mrb_value x, mrb_value y, mrb_value w, mrb_value h,
                            mrb_value r, mrb_value g, mrb_value b, mrb_value a, mrb_value blendmode_enum)
{
    return pack_rect(s, draw_op_solid, x, y, w, h, r, g, b, a, blendmode_enum);
}

int threadstream_pack_triangle(threadstream *s)
{
    (void)s;
    return 0;
}

// ---------------------------------------------------------------- packers

// The attributes a sprite or line is read by (Hash keys or instance variables).
enum attr_key {
    // These values index the f arrays and are stored in the tables as Sint8, so key_count has to
    // stay below 128. A new key also needs its ADD_KEY line, or its entry in f stays nil.
    key_x, key_y, key_w, key_h, key_path, key_angle, key_a, key_r, key_g, key_b,
    key_tile_x, key_tile_y, key_tile_w, key_tile_h, key_flip_horizontally, key_flip_vertically,
    key_angle_anchor_x, key_angle_anchor_y, key_source_x, key_source_y, key_source_w, key_source_h,
    key_blendmode_enum, key_source_x3, key_x2, key_y2,
    key_count,
};

// Symbol -> attr_key, open addressing over the interned symbols: one pass
// over a Hash's entries (or an object's instance variables) costs far less
// than a lookup per attribute.
#define KEY_SLOTS 64
// Symbol 0 marks an empty slot. Searches stop only at a match or an empty slot, so the table must
// never fill up; the 26 keys leave 38 of the 64 slots free.
typedef struct key_table {
    mrb_sym sym[KEY_SLOTS];
    Sint8 key[KEY_SLOTS];
} key_table;

static key_table hash_keys; // :x, :path...
static key_table iv_keys;   // @x, @path...

// Multiplicative hashing: the top 6 bits of the 32-bit product choose one of 64 slots, so
// neighbouring symbols spread out. Symbol 1 lands in slot 39 and symbol 2 in slot 15. The shift of
// 26 belongs to KEY_SLOTS being 64, and the two have to change together.
static unsigned key_slot(mrb_sym sym)
{
    return (unsigned)(((Uint32)sym * 2654435761u) >> 26) & (KEY_SLOTS - 1);
}

// Steps to the next slot, wrapping at the end, until it meets the same symbol or an empty slot.
// Adding a symbol twice replaces its key.
static void key_table_add(key_table *t, mrb_sym sym, enum attr_key key)
{
    unsigned i = key_slot(sym);
    while (t->sym[i] && t->sym[i] != sym) {
        i = (i + 1) & (KEY_SLOTS - 1);
    }
    t->sym[i] = sym;
    t->key[i] = (Sint8)key;
}

// An empty slot ends the search with -1. That is sound because entries are never removed, so no
// gap can open between a symbol's first slot and the one it was placed in.
static int key_table_find(const key_table *t, mrb_sym sym)
{
    for (unsigned i = key_slot(sym); t->sym[i]; i = (i + 1) & (KEY_SLOTS - 1)) {
        if (t->sym[i] == sym) {
            return t->key[i];
        }
    }
    return -1;
}

static void key_table_init(void)
{
    memset(&hash_keys, 0, sizeof(hash_keys));
    memset(&iv_keys, 0, sizeof(iv_keys));
// Each attribute gets the same index in both tables, which lets sprite_from_keys work on values
// gathered from a Hash or from instance variables alike.
#define ADD_KEY(n)                                          \
    key_table_add(&hash_keys, g_names.attr_##n, key_##n);   \
    key_table_add(&iv_keys, g_names.iv_##n, key_##n);
    ADD_KEY(x) ADD_KEY(y) ADD_KEY(w) ADD_KEY(h) ADD_KEY(path) ADD_KEY(angle) ADD_KEY(a) ADD_KEY(r)
    ADD_KEY(g) ADD_KEY(b) ADD_KEY(tile_x) ADD_KEY(tile_y) ADD_KEY(tile_w) ADD_KEY(tile_h)
    ADD_KEY(flip_horizontally) ADD_KEY(flip_vertically) ADD_KEY(angle_anchor_x) ADD_KEY(angle_anchor_y)
    ADD_KEY(source_x) ADD_KEY(source_y) ADD_KEY(source_w) ADD_KEY(source_h) ADD_KEY(blendmode_enum)
    ADD_KEY(source_x3) ADD_KEY(x2) ADD_KEY(y2)
#undef ADD_KEY
}

static void clear_keys(mrb_value f[key_count])
{
    for (int i = 0; i < key_count; i++) {
        f[i] = mrb_nil_value();
    }
}

// Runs for each entry of the Hash. Keys that are not symbols are skipped, so "x" as a String does
// not set :x. Returning 0 lets the iteration go on.
static int collect_hash_key(mrb_state *, mrb_value key, mrb_value val, void *data)
{
    if (mrb_symbol_p(key)) {
        const int k = key_table_find(&hash_keys, mrb_symbol(key));
        if (k >= 0) {
            ((mrb_value *)data)[k] = val;
        }
    }
    return 0;
}

static int collect_iv(mrb_state *, mrb_sym name, mrb_value val, void *data)
{
    const int k = key_table_find(&iv_keys, name);
    if (k >= 0) {
        ((mrb_value *)data)[k] = val;
    }
    return 0;
}

// Every attribute of the Hash by key; missing keys read nil (never the
// Hash's default).
static void read_hash_keys(mrb_state *mrb, mrb_value h, mrb_value f[key_count])
{
    clear_keys(f);
    mrb_hash_foreach(mrb, mrb_hash_ptr(h), collect_hash_key, f);
}

// Every attribute instance variable; unset ones read nil.
static void read_ivs(mrb_state *mrb, mrb_value obj, mrb_value f[key_count])
{
    clear_keys(f);
    mrb_iv_foreach(mrb, obj, collect_iv, f);
}

// A set source_x3 marks a textured triangle, for which nothing is written. v is not initialised
// first, so each of its fields has to be assigned below.
static void sprite_from_keys(mrb_state *mrb, threadstream *s, const mrb_value f[key_count])
{
    if (!mrb_nil_p(f[key_source_x3])) {
        return; // a textured triangle
    }
    draw_sprite_values v;
#define KEY_FIELD(n) v.n = f[key_##n];
    KEY_FIELD(x) KEY_FIELD(y) KEY_FIELD(w) KEY_FIELD(h) KEY_FIELD(path) KEY_FIELD(angle)
    KEY_FIELD(a) KEY_FIELD(r) KEY_FIELD(g) KEY_FIELD(b)
    KEY_FIELD(tile_x) KEY_FIELD(tile_y) KEY_FIELD(tile_w) KEY_FIELD(tile_h)
    KEY_FIELD(angle_anchor_x) KEY_FIELD(angle_anchor_y)
    KEY_FIELD(source_x) KEY_FIELD(source_y) KEY_FIELD(source_w) KEY_FIELD(source_h)
    KEY_FIELD(blendmode_enum)
#undef KEY_FIELD
    v.flip_horizontally = mrb_test(f[key_flip_horizontally]);
    // mrb_test follows Ruby truth: only nil and false leave the flip off, so a 0 turns it on.
    v.flip_vertically = mrb_test(f[key_flip_vertically]);
    threadstream_pack_sprite(mrb, s, draw_atlas_entry_for(v.path), draw_render_scale_class(), &v);
}

void pack_sprite_from_hash(mrb_state *mrb, threadstream *s, mrb_value h)
{
    if (!writable(s) || !mrb_hash_p(h)) {
        return;
    }
    mrb_value f[key_count];
    read_hash_keys(mrb, h, f);
    sprite_from_keys(mrb, s, f);
}

void pack_line_from_hash(mrb_state *mrb, threadstream *s, mrb_value h)
{
    if (!writable(s) || !mrb_hash_p(h)) {
        return;
    }
    mrb_value f[key_count];
    read_hash_keys(mrb, h, f);
    threadstream_pack_line(s, f[key_x], f[key_y], f[key_w], f[key_h], f[key_x2], f[key_y2], f[key_r], f[key_g],
                           f[key_b], f[key_a], f[key_blendmode_enum]);
}

// Reads the instance variables directly, so accessor methods the entity overrides are not
// consulted.
static void pack_sprite_from_strict_entity(mrb_state *mrb, threadstream *s, mrb_value e)
{
    if (!writable(s)) {
        return;
    }
    mrb_value f[key_count];
    read_ivs(mrb, e, f);
    sprite_from_keys(mrb, s, f);
}

// A handle that holds no class gives NULL, which makes is_kind_of answer 0 instead of
// dereferencing it.
static struct RClass *class_of_handle(mrb_value handle)
{
    return mrb_type(handle) == MRB_TT_CLASS ? mrb_class_ptr(handle) : NULL;
}

static int is_kind_of(mrb_state *mrb, mrb_value v, mrb_value class_handle)
{
    struct RClass *c = class_of_handle(class_handle);
    return c && mrb_obj_is_kind_of(mrb, v, c);
}

// Calls a method; 1 with the result kept alive in the GC arena, or 0 when it
// raised (reported and cleared here; inside a binding the exception
// propagates before this returns).
static int call_method(mrb_state *mrb, mrb_value recv, mrb_sym name, mrb_int argc, const mrb_value *argv,
                       mrb_value *out)
{
    const mrb_value result = mrb_funcall_argv(mrb, recv, name, argc, argv);
    if (mrb->exc) {
        vm_report_exception(mrb);
        return 0;
    }
    mrb_gc_protect(mrb, result);
    // On failure out has been left untouched, so callers must return before they read it.
    if (out) {
        *out = result;
    }
    return 1;
}

static void call_draw_override(mrb_state *mrb, mrb_value v)
{
    call_method(mrb, v, g_names.attr_draw_override, 1, &g_engine.ffi_draw, NULL);
}

// The order of the tests decides the outcome: an entity is read from its data even if it also
// answers draw_override, and only values no earlier test claims reach the accessor calls. Arrays
// go to the runtime's draw_sprite, which gets the array as its one argument.
void pack_sprite_from_object(mrb_state *mrb, threadstream *s, mrb_value v)
{
    if (mrb_nil_p(v)) {
        return;
    }
    if (mrb_hash_p(v)) {
        pack_sprite_from_hash(mrb, s, v);
        return;
    }
    if (is_kind_of(mrb, v, g_engine.open_entity_class)) {
        pack_sprite_from_hash(mrb, s, mrb_iv_get(mrb, v, g_names.iv_hash));
        return;
    }
    if (is_kind_of(mrb, v, g_engine.strict_entity_class)) {
        pack_sprite_from_strict_entity(mrb, s, v);
        return;
    }
    if (mrb_array_p(v)) {
        call_method(mrb, g_engine.runtime, names.draw_sprite, 1, &v, NULL);
        return;
    }
    if (mrb_respond_to(mrb, v, g_names.attr_draw_override)) {
        call_draw_override(mrb, v);
        return;
    }

    // Any other object answers the sprite accessors.
    draw_sprite_values sv;
    draw_sprite_values_init(&sv);
// The macro returns from the whole function when an accessor raises. The sprite is packed only
// after the last accessor, so such an object leaves no partial record in the stream.
#define ACCESSOR(field, name)                                                  \
    if (!call_method(mrb, v, g_names.attr_##name, 0, NULL, &sv.field)) {       \
        return;                                                                \
    }
    ACCESSOR(w, w) ACCESSOR(h, h) ACCESSOR(path, path) ACCESSOR(x, x) ACCESSOR(y, y)
    if (mrb_nil_p(sv.w) && mrb_nil_p(sv.h)) {
        // A textured triangle: its corners are read, nothing is drawn.
        const mrb_sym corners[] = {g_names.attr_x2, g_names.attr_y2, g_names.attr_x3, g_names.attr_y3,
                                   g_names.attr_source_x, g_names.attr_source_y, g_names.attr_source_x2,
                                   g_names.attr_source_y2, g_names.attr_source_x3, g_names.attr_source_y3};
        for (size_t i = 0; i < sizeof(corners) / sizeof(corners[0]); i++) {
            if (!call_method(mrb, v, corners[i], 0, NULL, NULL)) {
                return;
            }
        }
        return;
    }
    // The flips need a detour through Ruby values because the fields of sv hold plain truth
    // values, which ACCESSOR cannot fill.
    mrb_value flip_h, flip_v;
    ACCESSOR(angle, angle) ACCESSOR(a, a) ACCESSOR(r, r) ACCESSOR(g, g) ACCESSOR(b, b)
    ACCESSOR(tile_x, tile_x) ACCESSOR(tile_y, tile_y) ACCESSOR(tile_w, tile_w) ACCESSOR(tile_h, tile_h)
    if (!call_method(mrb, v, g_names.attr_flip_horizontally, 0, NULL, &flip_h) ||
        !call_method(mrb, v, g_names.attr_flip_vertically, 0, NULL, &flip_v)) {
        return;
    }
    sv.flip_horizontally = mrb_test(flip_h);
    sv.flip_vertically = mrb_test(flip_v);
    ACCESSOR(angle_anchor_x, angle_anchor_x) ACCESSOR(angle_anchor_y, angle_anchor_y)
    ACCESSOR(source_x, source_x) ACCESSOR(source_y, source_y) ACCESSOR(source_w, source_w)
    ACCESSOR(source_h, source_h) ACCESSOR(blendmode_enum, blendmode_enum)
#undef ACCESSOR
    threadstream_pack_sprite(mrb, s, draw_atlas_entry_for(sv.path), draw_render_scale_class(), &sv);
}

// There is no branch for strict entities here: they are drawn through draw_override or the
// accessors like any other object.
void pack_line_from_object(mrb_state *mrb, threadstream *s, mrb_value v)
{
    if (mrb_nil_p(v)) {
        return;
    }
    if (mrb_hash_p(v)) {
        pack_line_from_hash(mrb, s, v);
        return;
    }
    if (is_kind_of(mrb, v, g_engine.open_entity_class)) {
        // The attribute table as_hash would answer, read without a call.
        mrb_value h = mrb_iv_get(mrb, v, g_names.iv_hash);
        // as_hash is called only when the instance variable holds no Hash. pack_line_from_hash
        // checks the type again, so an answer that is not a Hash draws nothing.
        if (!mrb_hash_p(h) && !call_method(mrb, v, names.as_hash, 0, NULL, &h)) {
            return;
        }
        pack_line_from_hash(mrb, s, h);
        return;
    }
    if (mrb_array_p(v)) {
        call_method(mrb, g_engine.runtime, names.draw_line, 1, &v, NULL);
        return;
    }
    if (mrb_respond_to(mrb, v, g_names.attr_draw_override)) {
        call_draw_override(mrb, v);
        return;
    }
    // The order has to match the parameters of threadstream_pack_line, since the results are
    // passed on by position: f[5] is y2, which selects how the end point is found.
    const mrb_sym accessors[11] = {g_names.attr_x, g_names.attr_y, g_names.attr_w, g_names.attr_h,
                                   g_names.attr_x2, g_names.attr_y2, g_names.attr_r, g_names.attr_g,
                                   g_names.attr_b, g_names.attr_a, g_names.attr_blendmode_enum};
    mrb_value f[11];
    for (int i = 0; i < 11; i++) {
        if (!call_method(mrb, v, accessors[i], 0, NULL, &f[i])) {
            return;
        }
    }
    threadstream_pack_line(s, f[0], f[1], f[2], f[3], f[4], f[5], f[6], f[7], f[8], f[9], f[10]);
}

// Names the kinds pack_sprite_from_object handles without calling a Ruby method; the two have to
// be kept in step.
int pack_sprite_is_native(mrb_state *mrb, mrb_value v)
{
    return mrb_nil_p(v) || mrb_hash_p(v) || is_kind_of(mrb, v, g_engine.open_entity_class) ||
           is_kind_of(mrb, v, g_engine.strict_entity_class);
}

int pack_line_is_native(mrb_state *mrb, mrb_value v)
{
    // Strict entities are left out, unlike for sprites, because pack_line_from_object reads them
    // through method calls.
    return mrb_nil_p(v) || mrb_hash_p(v) || is_kind_of(mrb, v, g_engine.open_entity_class);
}
