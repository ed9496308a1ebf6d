#include "render/encode/draw_packers.h"

#include <float.h>
#include <math.h>
#include <mruby/array.h>
#include <mruby/class.h>
#include <mruby/hash.h>
#include <mruby/string.h>
#include <mruby/variable.h>
#include <string.h>

#include "bridge/engine_state.h"
#include "bridge/hash_entries.h"
#include "bridge/interned_names.h"
#include "bridge/vm.h"
#include "host/log.h"
#include "render/encode/draw_bindings.h"
#include "render/encode/draw_fast_paths.h"
#include "render/encode/sprite_path_sites.h"
#include "render/render_context.h"
#include "render/stream/draw_stream.h"

static void key_table_init(void);
static void label_key_table_init(mrb_state *mrb);
static void refusal_key_table_init(mrb_state *mrb);

// Runtime and entity methods the packers call, interned once.
static struct {
    mrb_sym draw_sprite, draw_line, as_hash;
} names;

void draw_packers_init(mrb_state *mrb)
{
    names.draw_sprite = mrb_intern_lit(mrb, "draw_sprite");
    names.draw_line = mrb_intern_lit(mrb, "draw_line");
    names.as_hash = mrb_intern_lit(mrb, "as_hash");
    key_table_init();
    label_key_table_init(mrb);
    refusal_key_table_init(mrb);
    hash_entries_init(mrb);
}

static int writable(const threadstream *s)
{
    return s && !s->failed;
}

// ---------------------------------------------------------------- values

int draw_value_refused = 0;

// The value of a number as a double; 0 for anything else.
static double number_or_zero(mrb_value v)
{
    if (mrb_integer_p(v)) {
        return (double)mrb_integer(v);
    }
    if (mrb_float_p(v)) {
        return (double)mrb_float(v);
    }
    draw_note_refused(v);
    return 0.0;
}

int draw_alpha_writes(mrb_value a)
{
    if (mrb_nil_p(a)) {
        return 1;
    }
    if (mrb_integer_p(a)) {
        return draw_int_low32(mrb_integer(a)) != 0;
    }
    if (mrb_float_p(a)) {
        return draw_truncate_saturated((double)mrb_float(a)) != 0;
    }
    draw_note_refused(a);
    return 0;
}

// Sprite colours: anything that is not a number reads as opaque white.
static Sint32 sprite_colour(mrb_value v)
{
    if (mrb_integer_p(v) || mrb_float_p(v)) {
        return draw_value_int(v, 255);
    }
    draw_note_refused(v);
    return 255;
}

Sint32 draw_render_scale_class(void)
{
    return g_render_context ? g_render_context->render_scale_class : 100;
}

static size_t text_length(const char *bytes, size_t len)
{
    const void *nul = memchr(bytes, '\0', len);
    return nul ? (size_t)((const char *)nul - bytes) : len;
}

const texture_atlas_entry *draw_atlas_entry_for(mrb_value path)
{
    if (!mrb_string_p(path) || !texture_atlas_has_entries()) {
        return NULL;
    }
    const char *bytes = RSTRING_PTR(path);
    return texture_atlas_lookup(bytes, text_length(bytes, (size_t)RSTRING_LEN(path)));
}

int draw_string_holds_nul(mrb_value v, const char *what)
{
    static int refused_counter = 0;
    if (!mrb_string_p(v) || !memchr(RSTRING_PTR(v), '\0', (size_t)RSTRING_LEN(v))) {
        return 0;
    }
    log_limited(&refused_counter, "Render", LOG_LEVEL_ERROR, "Refusing to draw the %s '%s...': it holds a NUL byte",
                what, RSTRING_PTR(v));
    return 1;
}

int draw_text_copy_begin(draw_text_copy *c, const char *bytes, size_t len)
{
    c->heap = NULL;
    len = bytes ? text_length(bytes, len) : 0;
    char *dst = c->stack;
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
    v->nil_path_given = FALSE;
}

int threadstream_pack_sprite(mrb_state *mrb, threadstream *s, const texture_atlas_entry *entry,
                             Sint32 render_scale_class, const draw_sprite_values *v)
{
    if (!writable(s) || !draw_alpha_writes(v->a) || draw_string_holds_nul(v->path, "sprite path")) {
        return 0;
    }
    const char *bytes = "pixel";
    size_t len = 5;
    Sint32 scale_enum = 100;
    int checked = 1; // bytes known to hold no NUL: "pixel", a String refused otherwise, a variant
    if (mrb_string_p(v->path)) {
        bytes = RSTRING_PTR(v->path);
        len = (size_t)RSTRING_LEN(v->path);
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
        checked = 0; // a Symbol's name is drawn up to its first NUL
    } else if (!mrb_nil_p(v->path) || v->nil_path_given) {
        draw_value_refused = 1; // "pixel" in place of a path of no use
    }

    draw_sprite_op op;
    op.path = NULL; // written apart, as a number for the stream's path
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

    if (!checked) {
        len = bytes ? text_length(bytes, len) : 0;
    }
    if (len > (size_t)SDL_MAX_SINT32) {
        // Larger than any stream may grow: the stream is dropped as a whole.
        s->failed = 1;
        return 0;
    }
    if (checked) {
        return draw_stream_write_sprite_compact(s, &op, bytes ? bytes : "", (Sint32)len);
    }
    // A Symbol names a render target: a report of its missing image says so.
    sprite_path_given_as_symbol = 1;
    const int written = draw_stream_write_sprite_compact(s, &op, bytes ? bytes : "", (Sint32)len);
    sprite_path_given_as_symbol = 0;
    return written;
}

int threadstream_pack_line(threadstream *s, mrb_value x, mrb_value y, mrb_value w, mrb_value h,
                           mrb_value x2, mrb_value y2, mrb_value r, mrb_value g, mrb_value b,
                           mrb_value a, mrb_value blendmode_enum)
{
    if (!writable(s)) {
        return 0;
    }
    float end_x, end_y;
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

int threadstream_pack_label(threadstream *s, mrb_value x, mrb_value y, mrb_value text, mrb_value size_enum,
                            mrb_value alignment, mrb_value r, mrb_value g, mrb_value b, mrb_value a,
                            mrb_value font, mrb_value vertical_alignment, mrb_value blendmode_enum)
{
    if (!writable(s) || !draw_alpha_writes(a)) {
        return 0;
    }
    const int has_text = mrb_string_p(text), has_font = mrb_string_p(font);
    if (!has_font && !mrb_nil_p(font) && !mrb_false_p(font)) {
        draw_value_refused = 1; // the default font in place of a font of no use
    }
    if ((has_text && memchr(RSTRING_PTR(text), '\0', (size_t)RSTRING_LEN(text)) &&
         draw_string_holds_nul(text, "label text")) ||
        (has_font && memchr(RSTRING_PTR(font), '\0', (size_t)RSTRING_LEN(font)) &&
         draw_string_holds_nul(font, "label font"))) {
        return 0;
    }
    // Neither text holds a NUL (refused above): their bytes are written as
    // they are.
    if ((has_text && RSTRING_LEN(text) > SDL_MAX_SINT32) || (has_font && RSTRING_LEN(font) > SDL_MAX_SINT32)) {
        s->failed = 1; // larger than any stream may grow: dropped as a whole
        return 0;
    }
    return draw_stream_write_label_len(
        s, draw_value_float(x, 0.0f), draw_value_float(y, 0.0f), has_text ? RSTRING_PTR(text) : "",
        has_text ? (Sint32)RSTRING_LEN(text) : 0, has_font ? RSTRING_PTR(font) : NULL,
        has_font ? (Sint32)RSTRING_LEN(font) : -1, draw_value_float(size_enum, 0.0f), draw_value_int(alignment, 0),
        draw_value_int(r, 0), draw_value_int(g, 0), draw_value_int(b, 0), draw_value_int(a, 255),
        draw_value_int(vertical_alignment, 2), draw_value_int(blendmode_enum, DRAW_BLEND_ALPHA));
}

int threadstream_pack_triangle(threadstream *s)
{
    (void)s;
    return 0;
}

// ---------------------------------------------------------------- packers

// The attributes a sprite or line is read by (Hash keys or instance variables).
enum attr_key {
    key_x, key_y, key_w, key_h, key_path, key_angle, key_a, key_r, key_g, key_b,
    key_tile_x, key_tile_y, key_tile_w, key_tile_h, key_flip_horizontally, key_flip_vertically,
    key_angle_anchor_x, key_angle_anchor_y, key_source_x, key_source_y, key_source_w, key_source_h,
    key_blendmode_enum, key_source_x3, key_x2, key_y2,
    key_count,
};

// Symbol -> attr_key. Symbols below KEY_DIRECT (the names the engine and
// the game intern early, the attribute names among them) index a byte
// table; others go through open addressing over the interned symbols. One
// pass over a Hash's entries (or an object's instance variables) costs far
// less than a lookup per attribute.
#define KEY_SLOTS 64
#define KEY_DIRECT 16384
typedef struct key_table {
    Sint8 direct[KEY_DIRECT]; // -1: no attribute
    mrb_sym sym[KEY_SLOTS];
    Sint8 key[KEY_SLOTS];
} key_table;

static key_table hash_keys; // :x, :path...
static key_table iv_keys;   // @x, @path...

static unsigned key_slot(mrb_sym sym)
{
    return (unsigned)(((Uint32)sym * 2654435761u) >> 26) & (KEY_SLOTS - 1);
}

static void key_table_clear(key_table *t)
{
    memset(t->direct, -1, sizeof(t->direct));
    memset(t->sym, 0, sizeof(t->sym));
    memset(t->key, 0, sizeof(t->key));
}

static void key_table_add(key_table *t, mrb_sym sym, enum attr_key key)
{
    if (sym < KEY_DIRECT) {
        t->direct[sym] = (Sint8)key;
        return;
    }
    unsigned i = key_slot(sym);
    while (t->sym[i] && t->sym[i] != sym) {
        i = (i + 1) & (KEY_SLOTS - 1);
    }
    t->sym[i] = sym;
    t->key[i] = (Sint8)key;
}

static inline int key_table_find(const key_table *t, mrb_sym sym)
{
    if (sym < KEY_DIRECT) {
        return t->direct[sym];
    }
    for (unsigned i = key_slot(sym); t->sym[i]; i = (i + 1) & (KEY_SLOTS - 1)) {
        if (t->sym[i] == sym) {
            return t->key[i];
        }
    }
    return -1;
}

static void key_table_init(void)
{
    key_table_clear(&hash_keys);
    key_table_clear(&iv_keys);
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

// Every entry of a Hash, in order, to fn (whose result is ignored): in
// place when the VM's layout allows, else through mrb_hash_foreach. No Ruby
// runs meanwhile.
typedef int (*hash_entry_fn)(mrb_state *mrb, mrb_value key, mrb_value val, void *data);
template <hash_entry_fn fn> static inline void each_hash_entry(mrb_state *mrb, mrb_value h, void *data)
{
    if (!hash_entries_in_place) {
        mrb_hash_foreach(mrb, mrb_hash_ptr(h), fn, data);
        return;
    }
    uint32_t live = 0;
    for (const hash_entry_pair *e = hash_entries_of(mrb_hash_ptr(h), &live); live; e++) {
        if (!mrb_undef_p(e->key)) {
            live--;
            fn(mrb, e->key, e->val, data);
        }
    }
}

static void clear_keys(mrb_value f[key_count])
{
    for (int i = 0; i < key_count; i++) {
        f[i] = mrb_nil_value();
    }
}

__attribute__((always_inline)) static inline int collect_hash_key(mrb_state *, mrb_value key, mrb_value val, void *data)
{
    if (mrb_symbol_p(key)) {
        const int k = key_table_find(&hash_keys, mrb_symbol(key));
        if (k >= 0) {
            ((mrb_value *)data)[k] = val;
        }
    }
    return 0;
}

// Every attribute of the Hash by key; missing keys read nil (never the
// Hash's default).
static void read_hash_keys(mrb_state *mrb, mrb_value h, mrb_value f[key_count])
{
    clear_keys(f);
    each_hash_entry<collect_hash_key>(mrb, h, f);
}

static void sprite_from_keys(mrb_state *mrb, threadstream *s, const mrb_value f[key_count], int nil_path)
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
    v.flip_vertically = mrb_test(f[key_flip_vertically]);
    v.nil_path_given = nil_path ? TRUE : FALSE;
    threadstream_pack_sprite(mrb, s, draw_atlas_entry_for(v.path), draw_render_scale_class(), &v);
}

// The attributes of a sprite Hash, and which of them are set (not nil).
typedef struct sprite_keys {
    mrb_value f[key_count];
    Uint32 set;   // bit k: f[k] holds a value other than nil
    int nil_path; // the path is there, holding nil
} sprite_keys;

__attribute__((always_inline)) static inline int collect_sprite_key(mrb_state *, mrb_value key, mrb_value val, void *data)
{
    sprite_keys *d = (sprite_keys *)data;
    if (mrb_symbol_p(key) && !mrb_nil_p(val)) {
        const int k = key_table_find(&hash_keys, mrb_symbol(key));
        if (k >= 0) {
            d->f[k] = val;
            d->set |= 1u << k;
        }
    } else if (mrb_nil_p(val) && mrb_symbol_p(key) && mrb_symbol(key) == g_names.attr_path) {
        d->nil_path = 1;
    }
    return 0;
}

#define KEY_BIT(n) (1u << key_##n)

// The common sprite: nothing set but x, y, w, h and a String path without
// HD variants. Every other field is its default, so the compact op carries
// the rectangle only, without converting each default. 0 when the sprite is
// not of this kind (nothing written).
static int pack_sprite_rect(threadstream *s, const sprite_keys *k)
{
    const Uint32 rect = KEY_BIT(x) | KEY_BIT(y) | KEY_BIT(w) | KEY_BIT(h);
    if (k->set & ~(rect | KEY_BIT(path))) {
        return 0;
    }
    const char *bytes = "pixel";
    size_t len = 5;
    if (k->set & KEY_BIT(path)) {
        const mrb_value path = k->f[key_path];
        if (!mrb_string_p(path)) {
            return 0;
        }
        bytes = RSTRING_PTR(path);
        len = (size_t)RSTRING_LEN(path);
        if (texture_atlas_has_entries() && texture_atlas_lookup(bytes, text_length(bytes, len))) {
            return 0;
        }
        if (memchr(bytes, '\0', len) && draw_string_holds_nul(path, "sprite path")) {
            return 1; // refused whole, as by the full encoder
        }
        if (len > (size_t)SDL_MAX_SINT32) {
            s->failed = 1; // larger than any stream may grow: dropped as a whole
            return 1;
        }
    }
    if (k->nil_path) {
        draw_value_refused = 1; // "pixel" in place of a path given as nil
    }
    const mrb_value nil = mrb_nil_value();
#define RECT_FIELD(n) draw_value_float((k->set & KEY_BIT(n)) ? k->f[key_##n] : nil, 0.0f)
    draw_stream_write_sprite_rect(s, bytes, (Sint32)len, RECT_FIELD(x), RECT_FIELD(y), RECT_FIELD(w),
                                  RECT_FIELD(h));
#undef RECT_FIELD
    return 1;
}

void pack_sprite_from_hash(mrb_state *mrb, threadstream *s, mrb_value h)
{
    if (!writable(s) || !mrb_hash_p(h)) {
        return;
    }
    sprite_keys k;
    k.set = 0;
    k.nil_path = 0;
    each_hash_entry<collect_sprite_key>(mrb, h, &k);
    if (pack_sprite_rect(s, &k)) {
        return;
    }
    for (int i = 0; i < key_count; i++) {
        if (!(k.set & (1u << i))) {
            k.f[i] = mrb_nil_value();
        }
    }
    sprite_from_keys(mrb, s, k.f, k.nil_path);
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

// ---------------------------------------------------------------- labels

enum label_key {
    lkey_x, lkey_y, lkey_x1, lkey_y1, lkey_rect, lkey_point, lkey_text, lkey_size_enum, lkey_alignment_enum,
    lkey_r, lkey_g, lkey_b, lkey_a, lkey_rgb, lkey_rgba, lkey_font, lkey_vertical_alignment_enum,
    lkey_blendmode_enum,
    lkey_count,
};

static key_table label_keys;

static void label_key_table_init(mrb_state *mrb)
{
    static const char *const names[lkey_count] = {
        "x", "y", "x1", "y1", "rect", "point", "text", "size_enum", "alignment_enum",
        "r", "g", "b", "a", "rgb", "rgba", "font", "vertical_alignment_enum", "blendmode_enum",
    };
    key_table_clear(&label_keys);
    for (int k = 0; k < lkey_count; k++) {
        key_table_add(&label_keys, mrb_intern_cstr(mrb, names[k]), (enum attr_key)k);
    }
}

typedef struct label_fields {
    mrb_value v[lkey_count];
    Uint32 present; // bit k: the Hash has key k (whatever its value)
} label_fields;

__attribute__((always_inline)) static inline int collect_label_key(mrb_state *, mrb_value key, mrb_value val, void *data)
{
    if (mrb_symbol_p(key)) {
        const int k = key_table_find(&label_keys, mrb_symbol(key));
        if (k >= 0) {
            label_fields *f = (label_fields *)data;
            f->v[k] = val;
            f->present |= 1u << k;
        }
    }
    return 0;
}

static int label_has(const label_fields *f, int k)
{
    return (f->present >> k) & 1u;
}

// The value of key k, nil when the Hash has no such key.
static mrb_value label_value(const label_fields *f, int k)
{
    return label_has(f, k) ? f->v[k] : mrb_nil_value();
}

// Hash#x and #y: the key, else x1 / y1, else a rect's or point's reader
// (Ruby: 0 is returned).
static int label_position(const label_fields *f, int key, int alt, mrb_value *out)
{
    if (label_has(f, key)) {
        *out = f->v[key];
    } else if (label_has(f, alt)) {
        *out = f->v[alt];
    } else if (mrb_test(label_value(f, lkey_rect)) || mrb_test(label_value(f, lkey_point))) {
        return 0;
    } else {
        *out = mrb_nil_value();
    }
    return 1;
}

// Hash#r and friends: the key, else element index of a plain rgb (or rgba)
// Array; any other colour source needs its own reader (0).
static int label_channel(mrb_state *mrb, const label_fields *f, int key, mrb_int index, mrb_value *out)
{
    if (label_has(f, key)) {
        *out = f->v[key];
        return 1;
    }
    const int source = label_has(f, lkey_rgb) ? lkey_rgb : label_has(f, lkey_rgba) ? lkey_rgba : -1;
    if (source < 0) {
        *out = mrb_nil_value();
        return 1;
    }
    const mrb_value src = f->v[source];
    if (!mrb_array_p(src) || mrb_obj_ptr(src)->c != mrb->array_class) {
        return 0;
    }
    *out = mrb_ary_entry(src, index);
    return 1;
}

// Only the keys present are filled in: read them with label_value.
static void read_label_fields(mrb_state *mrb, mrb_value h, label_fields *f)
{
    f->present = 0;
    each_hash_entry<collect_label_key>(mrb, h, f);
}

int pack_label_from_hash(mrb_state *mrb, threadstream *s, mrb_value h)
{
    if (!mrb_hash_p(h)) {
        return 0;
    }
    label_fields f;
    read_label_fields(mrb, h, &f);
    mrb_value x, y, r, g, b, a;
    const Uint32 indirect = (1u << lkey_x1) | (1u << lkey_y1) | (1u << lkey_rect) | (1u << lkey_point) |
                            (1u << lkey_rgb) | (1u << lkey_rgba);
    if (!(f.present & indirect)) {
        // The common label: its position and colour are its own keys.
        x = label_value(&f, lkey_x), y = label_value(&f, lkey_y);
        r = label_value(&f, lkey_r), g = label_value(&f, lkey_g), b = label_value(&f, lkey_b);
        a = label_value(&f, lkey_a);
    } else if (!label_position(&f, lkey_x, lkey_x1, &x) || !label_position(&f, lkey_y, lkey_y1, &y) ||
               !label_channel(mrb, &f, lkey_r, 0, &r) || !label_channel(mrb, &f, lkey_g, 1, &g) ||
               !label_channel(mrb, &f, lkey_b, 2, &b) || !label_channel(mrb, &f, lkey_a, 3, &a)) {
        return 0;
    }
    // (text || "").to_s
    const mrb_value text = label_value(&f, lkey_text);
    if (mrb_test(text) && !mrb_string_p(text)) {
        return 0;
    }
    threadstream_pack_label(s, x, y, text, label_value(&f, lkey_size_enum), label_value(&f, lkey_alignment_enum),
                            r, g, b, a, label_value(&f, lkey_font), label_value(&f, lkey_vertical_alignment_enum),
                            label_value(&f, lkey_blendmode_enum));
    return 1;
}

__attribute__((always_inline)) static inline int collect_sprite_iv(mrb_state *, mrb_sym name, mrb_value val, void *data)
{
    sprite_keys *d = (sprite_keys *)data;
    if (!mrb_nil_p(val)) {
        const int k = key_table_find(&iv_keys, name);
        if (k >= 0) {
            d->f[k] = val;
            d->set |= 1u << k;
        }
    } else if (name == g_names.iv_path) {
        d->nil_path = 1;
    }
    return 0;
}

// An object's sprite instance variables, the common sprite written at once
// (pack_sprite_rect); 1 when it was, else 0 with every field filled in.
static int read_sprite_ivs(mrb_state *mrb, threadstream *s, mrb_value obj, sprite_keys *k, int triangle_by_corners)
{
    k->set = 0;
    k->nil_path = 0;
    mrb_iv_foreach(mrb, obj, collect_sprite_iv, k);
    if (!triangle_by_corners && !(k->set & (KEY_BIT(w) | KEY_BIT(h)))) {
        return 0; // drawn as nothing by the caller
    }
    if (pack_sprite_rect(s, k)) {
        return 1;
    }
    for (int i = 0; i < key_count; i++) {
        if (!(k->set & (1u << i))) {
            k->f[i] = mrb_nil_value();
        }
    }
    return 0;
}

static void pack_sprite_from_strict_entity(mrb_state *mrb, threadstream *s, mrb_value e)
{
    if (!writable(s)) {
        return;
    }
    sprite_keys k;
    if (!read_sprite_ivs(mrb, s, e, &k, 1)) {
        sprite_from_keys(mrb, s, k.f, k.nil_path);
    }
}

// An object whose sprite readers are attr_sprite's plain readers, read by
// its instance variables in their place: with w and h both unset it is a
// textured triangle and draws nothing, as through the readers.
static void pack_sprite_from_attr_sprite(mrb_state *mrb, threadstream *s, mrb_value obj)
{
    if (!writable(s)) {
        return;
    }
    sprite_keys k;
    if (read_sprite_ivs(mrb, s, obj, &k, 0)) {
        return;
    }
    if (!(k.set & (KEY_BIT(w) | KEY_BIT(h)))) {
        return;
    }
    k.f[key_source_x3] = mrb_nil_value(); // only the readers decide what a triangle is here
    sprite_from_keys(mrb, s, k.f, k.nil_path);
}

static struct RClass *class_of_handle(mrb_value handle)
{
    return mrb_type(handle) == MRB_TT_CLASS ? mrb_class_ptr(handle) : NULL;
}

static int is_kind_of(mrb_state *mrb, mrb_value v, mrb_value class_handle)
{
    struct RClass *c = class_of_handle(class_handle);
    return c && mrb_obj_is_kind_of(mrb, v, c);
}

// What the object packers ask of a primitive that is not a Hash, nil or an
// Array: whether it is an open or a strict entity, and whether it draws
// itself. During a walk the answers are remembered per named class (a
// class lives as long as its constant; singleton classes are asked each
// time), as most collections hold many objects of few classes.
enum object_kind { object_plain, object_open_entity, object_strict_entity };
typedef struct object_traits {
    enum object_kind kind;
    int draws_itself;
} object_traits;

#define TRAIT_SLOTS 8
static struct {
    int walking;
    Uint32 walk;
    struct {
        struct RClass *c;
        Uint32 walk;
        object_traits traits;
    } slot[TRAIT_SLOTS];
} traits_memo;

void draw_packers_begin_walk(void)
{
    traits_memo.walking = 1;
    traits_memo.walk++;
}

void draw_packers_end_walk(void)
{
    traits_memo.walking = 0;
}

static object_traits traits_of(mrb_state *mrb, mrb_value v)
{
    struct RClass *c = mrb_immediate_p(v) ? NULL : mrb_obj_ptr(v)->c;
    const int remember = traits_memo.walking && c && c->tt == MRB_TT_CLASS;
    const unsigned i = (unsigned)(((uintptr_t)c >> 4) % TRAIT_SLOTS);
    if (remember && traits_memo.slot[i].c == c && traits_memo.slot[i].walk == traits_memo.walk) {
        return traits_memo.slot[i].traits;
    }
    object_traits t;
    t.kind = is_kind_of(mrb, v, g_engine.open_entity_class)     ? object_open_entity
             : is_kind_of(mrb, v, g_engine.strict_entity_class) ? object_strict_entity
                                                                : object_plain;
    t.draws_itself = mrb_respond_to(mrb, v, g_names.attr_draw_override) ? 1 : 0;
    if (remember) {
        traits_memo.slot[i].c = c;
        traits_memo.slot[i].walk = traits_memo.walk;
        traits_memo.slot[i].traits = t;
    }
    return t;
}

int draw_pack_failed_reading = 0;

// Calls a method; 1 with the result kept alive in the GC arena, or 0 when it
// raised: the exception is left pending for the walk to report (inside a
// binding it propagates before this returns), and reading tells whether it
// came from an attribute read or from a call that draws.
static int call_method(mrb_state *mrb, mrb_value recv, mrb_sym name, mrb_int argc, const mrb_value *argv,
                       mrb_value *out, int reading)
{
    // The tick timing counts the time spent in Ruby.
    const Uint64 begin = draw_walk_timing ? SDL_GetPerformanceCounter() : 0;
    const mrb_value result = mrb_funcall_argv(mrb, recv, name, argc, argv);
    if (draw_walk_timing) {
        draw_walk_ruby_counter += SDL_GetPerformanceCounter() - begin;
    }
    if (mrb->exc) {
        draw_pack_failed_reading = reading;
        return 0;
    }
    mrb_gc_protect(mrb, result);
    if (out) {
        *out = result;
    }
    return 1;
}

static int read_attribute(mrb_state *mrb, mrb_value v, mrb_sym name, mrb_value *out)
{
    return call_method(mrb, v, name, 0, NULL, out, 1);
}

static void call_draw_override(mrb_state *mrb, mrb_value v)
{
    call_method(mrb, v, g_names.attr_draw_override, 1, &g_engine.ffi_draw, NULL, 0);
}

void pack_sprite_from_object(mrb_state *mrb, threadstream *s, mrb_value v)
{
    if (mrb_nil_p(v)) {
        return;
    }
    if (mrb_hash_p(v)) {
        pack_sprite_from_hash(mrb, s, v);
        return;
    }
    if (mrb_array_p(v)) {
        // (No Array is an entity.)
        call_method(mrb, g_engine.runtime, names.draw_sprite, 1, &v, NULL, 0);
        return;
    }
    const object_traits traits = traits_of(mrb, v);
    if (traits.kind == object_open_entity) {
        pack_sprite_from_hash(mrb, s, mrb_iv_get(mrb, v, g_names.iv_hash));
        return;
    }
    if (traits.kind == object_strict_entity) {
        pack_sprite_from_strict_entity(mrb, s, v);
        return;
    }
    if (traits.draws_itself) {
        call_draw_override(mrb, v);
        return;
    }

    if (draw_fast_attr_sprite(mrb, v)) {
        pack_sprite_from_attr_sprite(mrb, s, v);
        return;
    }

    // Any other object answers the sprite accessors.
    draw_sprite_values sv;
    draw_sprite_values_init(&sv);
#define ACCESSOR(field, name)                                                  \
    if (!read_attribute(mrb, v, g_names.attr_##name, &sv.field)) {             \
        return;                                                                \
    }
    ACCESSOR(w, w) ACCESSOR(h, h) ACCESSOR(path, path) ACCESSOR(x, x) ACCESSOR(y, y)
    if (mrb_nil_p(sv.w) && mrb_nil_p(sv.h)) {
        // A textured triangle: its corners are read, nothing is drawn.
        const mrb_sym corners[] = {g_names.attr_x2, g_names.attr_y2, g_names.attr_x3, g_names.attr_y3,
                                   g_names.attr_source_x, g_names.attr_source_y, g_names.attr_source_x2,
                                   g_names.attr_source_y2, g_names.attr_source_x3, g_names.attr_source_y3};
        for (size_t i = 0; i < sizeof(corners) / sizeof(corners[0]); i++) {
            if (!read_attribute(mrb, v, corners[i], NULL)) {
                return;
            }
        }
        return;
    }
    mrb_value flip_h, flip_v;
    ACCESSOR(angle, angle) ACCESSOR(a, a) ACCESSOR(r, r) ACCESSOR(g, g) ACCESSOR(b, b)
    ACCESSOR(tile_x, tile_x) ACCESSOR(tile_y, tile_y) ACCESSOR(tile_w, tile_w) ACCESSOR(tile_h, tile_h)
    if (!read_attribute(mrb, v, g_names.attr_flip_horizontally, &flip_h) ||
        !read_attribute(mrb, v, g_names.attr_flip_vertically, &flip_v)) {
        return;
    }
    sv.flip_horizontally = mrb_test(flip_h);
    sv.flip_vertically = mrb_test(flip_v);
    ACCESSOR(angle_anchor_x, angle_anchor_x) ACCESSOR(angle_anchor_y, angle_anchor_y)
    ACCESSOR(source_x, source_x) ACCESSOR(source_y, source_y) ACCESSOR(source_w, source_w)
    ACCESSOR(source_h, source_h) ACCESSOR(blendmode_enum, blendmode_enum)
#undef ACCESSOR
    sv.nil_path_given = mrb_nil_p(sv.path) && draw_sprite_path_given(mrb, v);
    threadstream_pack_sprite(mrb, s, draw_atlas_entry_for(sv.path), draw_render_scale_class(), &sv);
}

void pack_line_from_object(mrb_state *mrb, threadstream *s, mrb_value v)
{
    if (mrb_nil_p(v)) {
        return;
    }
    if (mrb_hash_p(v)) {
        pack_line_from_hash(mrb, s, v);
        return;
    }
    if (mrb_array_p(v)) {
        // (No Array is an entity.)
        call_method(mrb, g_engine.runtime, names.draw_line, 1, &v, NULL, 0);
        return;
    }
    const object_traits traits = traits_of(mrb, v);
    if (traits.kind == object_open_entity) {
        // The attribute table as_hash would answer, read without a call.
        mrb_value h = mrb_iv_get(mrb, v, g_names.iv_hash);
        if (!mrb_hash_p(h) && !read_attribute(mrb, v, names.as_hash, &h)) {
            return;
        }
        pack_line_from_hash(mrb, s, h);
        return;
    }
    if (traits.draws_itself) {
        call_draw_override(mrb, v);
        return;
    }
    const mrb_sym accessors[11] = {g_names.attr_x, g_names.attr_y, g_names.attr_w, g_names.attr_h,
                                   g_names.attr_x2, g_names.attr_y2, g_names.attr_r, g_names.attr_g,
                                   g_names.attr_b, g_names.attr_a, g_names.attr_blendmode_enum};
    mrb_value f[11];
    for (int i = 0; i < 11; i++) {
        if (!read_attribute(mrb, v, accessors[i], &f[i])) {
            return;
        }
    }
    threadstream_pack_line(s, f[0], f[1], f[2], f[3], f[4], f[5], f[6], f[7], f[8], f[9], f[10]);
}

// ---------------------------------------------------------------- refused values

// What an attribute takes, for telling ahead of the packers what they will
// refuse: a number, a path (String or Symbol) or a font (String).
enum refusal_class { takes_number = 1, takes_path, takes_font };

static key_table refusal_keys;    // :x, :path, :font...
static key_table refusal_ivars;   // @x, @path, @font...

static void refusal_key_table_init(mrb_state *mrb)
{
    static const char *const numbers[] = {
        "x", "y", "w", "h", "x2", "y2", "x3", "y3", "r", "g", "b", "a", "angle",
        "tile_x", "tile_y", "tile_w", "tile_h", "source_x", "source_y", "source_w", "source_h",
        "source_x2", "source_y2", "source_x3", "source_y3", "angle_anchor_x", "angle_anchor_y",
        "blendmode_enum", "size_enum", "alignment_enum", "vertical_alignment_enum",
    };
    key_table_clear(&refusal_keys);
    key_table_clear(&refusal_ivars);
    const auto add = [mrb](const char *name, enum refusal_class c) {
        char ivar[64];
        SDL_snprintf(ivar, sizeof(ivar), "@%s", name);
        key_table_add(&refusal_keys, mrb_intern_cstr(mrb, name), (enum attr_key)c);
        key_table_add(&refusal_ivars, mrb_intern_cstr(mrb, ivar), (enum attr_key)c);
    };
    for (const char *name : numbers) {
        add(name, takes_number);
    }
    add("path", takes_path);
    add("font", takes_font);
}

// Whether the packers refuse v for an attribute of that class: nil and
// false stand for "not given" everywhere but in a path that is there, true
// where a number goes.
static int refused_for(int c, mrb_value v)
{
    if (c == takes_path) {
        return !mrb_string_p(v) && !mrb_symbol_p(v);
    }
    if (mrb_nil_p(v) || mrb_false_p(v)) {
        return 0;
    }
    switch (c) {
    case takes_number:
        if (mrb_integer_p(v) || mrb_true_p(v)) {
            return 0;
        }
        if (mrb_float_p(v)) {
            const double d = (double)mrb_float(v);
            return d != d;
        }
        return 1;
    case takes_font:
        return !mrb_string_p(v);
    default:
        return 0;
    }
}

static int refused_hash_entry(mrb_state *, mrb_value key, mrb_value val, void *data)
{
    if (mrb_symbol_p(key)) {
        const int c = key_table_find(&refusal_keys, mrb_symbol(key));
        if (c > 0 && refused_for(c, val)) {
            *(int *)data = 1;
            return 1;
        }
    }
    return 0;
}

static int refused_ivar(mrb_state *, mrb_sym name, mrb_value val, void *data)
{
    const int c = key_table_find(&refusal_ivars, name);
    if (c > 0 && refused_for(c, val)) {
        *(int *)data = 1;
        return 1;
    }
    return 0;
}

int draw_holds_refused_value(mrb_state *mrb, mrb_value v)
{
    int found = 0;
    if (mrb_hash_p(v)) {
        mrb_hash_foreach(mrb, mrb_hash_ptr(v), refused_hash_entry, &found);
        return found;
    }
    if (mrb_immediate_p(v) || mrb_array_p(v) || mrb_type(v) != MRB_TT_OBJECT) {
        return 0;
    }
    if (is_kind_of(mrb, v, g_engine.open_entity_class)) {
        const mrb_value h = mrb_iv_get(mrb, v, g_names.iv_hash);
        return mrb_hash_p(h) ? draw_holds_refused_value(mrb, h) : 0;
    }
    mrb_iv_foreach(mrb, v, refused_ivar, &found);
    return found;
}

int draw_sprite_path_given(mrb_state *mrb, mrb_value v)
{
    if (mrb_hash_p(v)) {
        return mrb_hash_key_p(mrb, v, g_names.symval_path);
    }
    if (mrb_array_p(v)) {
        return RARRAY_LEN(v) > 4; // a sprite Array's path is its fifth value
    }
    if (mrb_immediate_p(v) || mrb_string_p(v)) {
        return 0; // a plain value, no primitive
    }
    if (is_kind_of(mrb, v, g_engine.open_entity_class)) {
        const mrb_value h = mrb_iv_get(mrb, v, g_names.iv_hash);
        return mrb_hash_p(h) && mrb_hash_key_p(mrb, h, g_names.symval_path);
    }
    return mrb_iv_defined(mrb, v, g_names.iv_path) || !draw_path_read_plainly(mrb, v);
}

// ---------------------------------------------------------------- fingerprints

typedef struct fingerprint {
    Uint64 h;
    int ok;
    const key_table *keys;
} fingerprint;

static Uint64 fingerprint_mix(Uint64 h, Uint64 v)
{
    h ^= v + 0x9E3779B97F4A7C15ull + (h << 6) + (h >> 2);
    return h * 0xFF51AFD7ED558CCDull;
}

static void fingerprint_value(fingerprint *f, mrb_sym key, mrb_value val)
{
    Uint64 bits = 0;
    memcpy(&bits, &val, sizeof(val) < sizeof(bits) ? sizeof(val) : sizeof(bits));
    f->h = fingerprint_mix(f->h, (Uint64)key);
    f->h = fingerprint_mix(f->h, bits);
    if (mrb_immediate_p(val) || mrb_float_p(val)) {
        return; // the value itself, or an object that never changes
    }
    if (mrb_string_p(val)) {
        // The String may change in place: its bytes count, eight at a time.
        const char *p = RSTRING_PTR(val);
        const size_t n = (size_t)RSTRING_LEN(val);
        Uint64 t = fingerprint_mix(0xC0FFEEull, (Uint64)n);
        size_t i = 0;
        for (; i + 8 <= n; i += 8) {
            Uint64 word;
            memcpy(&word, p + i, 8);
            t = fingerprint_mix(t, word);
        }
        if (i < n) {
            Uint64 word = 0;
            memcpy(&word, p + i, n - i);
            t = fingerprint_mix(t, word);
        }
        f->h = fingerprint_mix(f->h, t);
        return;
    }
    f->ok = 0;
}

static int fingerprint_hash_entry(mrb_state *, mrb_value key, mrb_value val, void *data)
{
    fingerprint *f = (fingerprint *)data;
    if (mrb_symbol_p(key) && key_table_find(f->keys, mrb_symbol(key)) >= 0) {
        fingerprint_value(f, mrb_symbol(key), val);
    }
    return f->ok ? 0 : 1;
}

static int fingerprint_iv(mrb_state *, mrb_sym name, mrb_value val, void *data)
{
    fingerprint *f = (fingerprint *)data;
    if (key_table_find(f->keys, name) >= 0) {
        fingerprint_value(f, name, val);
    }
    return f->ok ? 0 : 1;
}

static int fingerprint_of_hash(mrb_state *mrb, mrb_value h, const key_table *keys, Uint64 salt, Uint64 *out)
{
    if (!mrb_hash_p(h)) {
        return 0;
    }
    fingerprint f = {fingerprint_mix(0x51A7ull, salt), 1, keys};
    mrb_hash_foreach(mrb, mrb_hash_ptr(h), fingerprint_hash_entry, &f);
    *out = f.h;
    return f.ok;
}

static int fingerprint_of_ivs(mrb_state *mrb, mrb_value obj, Uint64 salt, Uint64 *out)
{
    fingerprint f = {fingerprint_mix(0x1FA5ull, salt), 1, &iv_keys};
    mrb_iv_foreach(mrb, obj, fingerprint_iv, &f);
    *out = f.h;
    return f.ok;
}

int pack_fingerprint(mrb_state *mrb, mrb_value v, pack_kind kind, Uint64 *out)
{
    *out = 0;
    if (mrb_nil_p(v)) {
        return 1;
    }
    if (mrb_array_p(v) || (kind != pack_kind_label && mrb_immediate_p(v))) {
        return 0;
    }
    switch (kind) {
    case pack_kind_sprite: {
        if (mrb_hash_p(v)) {
            return fingerprint_of_hash(mrb, v, &hash_keys, 1, out);
        }
        const object_traits t = traits_of(mrb, v);
        if (t.kind == object_open_entity) {
            return fingerprint_of_hash(mrb, mrb_iv_get(mrb, v, g_names.iv_hash), &hash_keys, 2, out);
        }
        if (t.kind == object_strict_entity) {
            return fingerprint_of_ivs(mrb, v, 3, out);
        }
        if (!t.draws_itself && draw_fast_attr_sprite(mrb, v)) {
            return fingerprint_of_ivs(mrb, v, 4, out);
        }
        return 0;
    }
    case pack_kind_line:
        if (mrb_hash_p(v)) {
            return fingerprint_of_hash(mrb, v, &hash_keys, 5, out);
        }
        if (traits_of(mrb, v).kind == object_open_entity) {
            return fingerprint_of_hash(mrb, mrb_iv_get(mrb, v, g_names.iv_hash), &hash_keys, 6, out);
        }
        return 0;
    case pack_kind_label: {
        if (!draw_fast_label_hash(mrb, v, 0)) {
            return 0;
        }
        label_fields f;
        read_label_fields(mrb, v, &f);
        const Uint32 nested = (1u << lkey_rect) | (1u << lkey_point) | (1u << lkey_rgb) | (1u << lkey_rgba);
        if (f.present & nested) {
            return 0;
        }
        return fingerprint_of_hash(mrb, v, &label_keys, 7, out);
    }
    }
    return 0;
}
