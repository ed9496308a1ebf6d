// Ruby values to draw-stream items: the value converters, the sprite, line
// and border encoders, and the packers that read sprite and line Hashes,
// entities and objects without going back to Ruby where they can.
//
// Converters never trust a number from Ruby: NaN reads as 0, infinities and
// out-of-range values saturate, so no conversion is undefined.
#pragma once
#include <float.h>
#include <string.h>
#include <mruby.h>

#include "render/encode/texture_atlas.h"
#include "render/stream/threadstream.h"

// Interns the names the packers call (once, at start-up; ffi_define_draw
// does it).
void draw_packers_init(mrb_state *mrb);

// ---------------------------------------------------------------- values

// An Integer's low 32 bits, two's complement.
static inline Sint32 draw_int_low32(mrb_int i)
{
    // Two's complement wrap, without relying on the narrowing conversion.
    const Uint32 u = (Uint32)((Uint64)i & 0xFFFFFFFFu);
    Sint32 out;
    memcpy(&out, &u, sizeof(out));
    return out;
}

// Set (to 1) by the converters below when a value that is neither a number
// nor nil, true or false comes where a number goes, or a number that is NaN:
// it cannot be drawn as meant. The pass walk clears it before each
// primitive and reports the primitive when it is set afterwards.
extern int draw_value_refused;

// Truncated toward zero, saturated to the 32-bit range; NaN 0 (and noted).
static inline Sint32 draw_truncate_saturated(double d)
{
    if (d != d) {
        draw_value_refused = 1;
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

// Saturated to the finite float range; NaN 0 (and noted).
static inline float draw_double_to_float(double d)
{
    if (d != d) {
        draw_value_refused = 1;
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

// Notes v as refused unless it stands for "not given" (nil, true, false).
static inline void draw_note_refused(mrb_value v)
{
    if (!mrb_nil_p(v) && !mrb_false_p(v) && !mrb_true_p(v)) {
        draw_value_refused = 1;
    }
}

// nil, false and true give def; an Integer its low 32 bits; a Float its
// truncation (saturated, NaN 0); anything else 0.
static inline Sint32 draw_value_int(mrb_value v, Sint32 def)
{
    if (mrb_nil_p(v) || mrb_false_p(v) || mrb_true_p(v)) {
        return def;
    }
    if (mrb_integer_p(v)) {
        return draw_int_low32(mrb_integer(v));
    }
    if (mrb_float_p(v)) {
        return draw_truncate_saturated((double)mrb_float(v));
    }
    draw_value_refused = 1;
    return 0;
}
// nil, false, true and non-numbers give def; Integer and Float their value
// as a float (saturated to the finite float range, NaN 0). Inline: every
// field of every primitive passes here.
static inline float draw_value_float(mrb_value v, float def)
{
    if (mrb_integer_p(v)) {
        return (float)mrb_integer(v);
    }
    if (mrb_float_p(v)) {
        return draw_double_to_float((double)mrb_float(v));
    }
    draw_note_refused(v);
    return def;
}
// The alpha rule: a command is written only for an alpha that is nil, an
// Integer whose low 32 bits are not 0 or a Float whose truncation is not 0.
int draw_alpha_writes(mrb_value a);
// The render context's scale class (100 without a context).
Sint32 draw_render_scale_class(void);
// The HD-variant entry of a String path (its text up to the first NUL), or
// NULL for other values and paths without variants.
const texture_atlas_entry *draw_atlas_entry_for(mrb_value path);

// 1 (and a limited log line naming what) when v is a String holding a NUL:
// such a path or text is refused whole, never drawn cut at the NUL.
int draw_string_holds_nul(mrb_value v, const char *what);

// A NUL-terminated view of bytes (cut at their first NUL) for the stream
// writers, on the stack when short. Plain record: end it before any call
// that may raise.
typedef struct draw_text_copy {
    const char *text;
    char *heap;
    char stack[256];
} draw_text_copy;
// 0 when a long text cannot be copied (text is then "").
int draw_text_copy_begin(draw_text_copy *c, const char *bytes, size_t len);
void draw_text_copy_end(draw_text_copy *c);

// ---------------------------------------------------------------- converters
// Each appends one item; nothing on a missing or failed stream (0).

int threadstream_pack_ruby_int(threadstream *s, mrb_value v);
int threadstream_pack_ruby_int_or_default(threadstream *s, mrb_value v, Sint32 def);
int threadstream_pack_ruby_float(threadstream *s, mrb_value v);
// A String's bytes as a buffer; any other value the absent string.
int threadstream_pack_ruby_string(threadstream *s, mrb_value v);

// ---------------------------------------------------------------- encoders

// The Ruby values of one sprite; flips already as truthiness.
typedef struct draw_sprite_values {
    mrb_value x, y, w, h;
    mrb_value path;
    mrb_value angle;
    mrb_value a, r, g, b;
    mrb_value tile_x, tile_y, tile_w, tile_h;
    mrb_bool flip_horizontally, flip_vertically;
    mrb_value angle_anchor_x, angle_anchor_y;
    mrb_value source_x, source_y, source_w, source_h;
    mrb_value blendmode_enum;
    // The primitive gave nil as its path (a key or variable that is there,
    // holding nil; see draw_sprite_path_given): drawn as no path at all, and
    // told as a path of no use.
    mrb_bool nil_path_given;
} draw_sprite_values;

// Every value nil, flips false, no path given.
void draw_sprite_values_init(draw_sprite_values *v);

// draw_op_sprite after the alpha rule. entry is the path's HD-variant entry
// (or NULL): with a render scale class of 100-400 its variant for the class
// is drawn. A Symbol path draws its name, any non-String "pixel" (noted as
// refused unless the path was not given at all).
int threadstream_pack_sprite(mrb_state *mrb, threadstream *s, const texture_atlas_entry *entry,
                             Sint32 render_scale_class, const draw_sprite_values *v);
// draw_op_line, ending at (x2, y2), or at (x + w, y + h) when y2 is nil. No
// alpha rule: the caller applies it where it holds.
int threadstream_pack_line(threadstream *s, mrb_value x, mrb_value y, mrb_value w, mrb_value h,
                           mrb_value x2, mrb_value y2, mrb_value r, mrb_value g, mrb_value b,
                           mrb_value a, mrb_value blendmode_enum);
// draw_op_border / draw_op_solid after the alpha rule: colours nil 0, alpha
// nil 255, blend nil 1.
int threadstream_pack_border(threadstream *s, mrb_value x, mrb_value y, mrb_value w, mrb_value h,
                             mrb_value r, mrb_value g, mrb_value b, mrb_value a, mrb_value blendmode_enum);
int threadstream_pack_solid(threadstream *s, mrb_value x, mrb_value y, mrb_value w, mrb_value h,
                            mrb_value r, mrb_value g, mrb_value b, mrb_value a, mrb_value blendmode_enum);
// draw_op_label after the alpha rule: text a String (nil writes the empty
// text), font a String or anything else for the default font, sizes and
// colours by the converters (alpha nil 255, vertical alignment nil 2,
// blend nil 1). A text or font holding a NUL is refused whole.
int threadstream_pack_label(threadstream *s, mrb_value x, mrb_value y, mrb_value text, mrb_value size_enum,
                            mrb_value alignment, mrb_value r, mrb_value g, mrb_value b, mrb_value a,
                            mrb_value font, mrb_value vertical_alignment, mrb_value blendmode_enum);
// Textured triangles are not drawn: writes nothing.
int threadstream_pack_triangle(threadstream *s);

// ---------------------------------------------------------------- packers

// A sprite Hash (Symbol keys); one holding source_x3 is a textured triangle
// and writes nothing. Reads only: never calls Ruby.
void pack_sprite_from_hash(mrb_state *mrb, threadstream *s, mrb_value h);
// A line Hash; its alpha is written as converted (no alpha rule).
void pack_line_from_hash(mrb_state *mrb, threadstream *s, mrb_value h);
// A label Hash read as the runtime's draw_label reads it (x, else x1; the
// colour keys, else a plain rgb or rgba Array; text nil as the empty text),
// for a Hash that draw_fast_label_hash admitted. 0, writing nothing, when
// the Hash needs Ruby after all: its position comes from a rect or point
// value, a colour from something other than a plain Array, or its text is
// neither a String nor nil.
int pack_label_from_hash(mrb_state *mrb, threadstream *s, mrb_value h);
// Any sprite primitive: Hash, OpenEntity (its @hash), StrictEntity (its
// instance variables) natively; Arrays through the runtime's draw_sprite,
// objects answering draw_override through it, others through their
// accessors. When a Ruby call raises, the primitive is skipped and, from
// native code outside Ruby, the exception is left pending in mrb->exc for
// the caller to report (draw_pack_failed_reading tells how it came);
// inside a binding it propagates. Results of the Ruby calls stay in the GC
// arena: callers save and restore it around each primitive.
void pack_sprite_from_object(mrb_state *mrb, threadstream *s, mrb_value v);
// Any line primitive, by the same dispatch (Arrays: the runtime's draw_line).
void pack_line_from_object(mrb_state *mrb, threadstream *s, mrb_value v);
// Set with the exception the object packers leave pending: 1 when reading an
// attribute raised (the primitive cannot be converted for drawing), 0 when a
// call that draws it did (its draw_override, the runtime's drawing method),
// whose exception stands as it is.
extern int draw_pack_failed_reading;
// 1 when the attributes of v hold a value the packers will refuse (a wrong
// type, NaN, a path or font of no use): a Hash's Symbol keys, an open
// entity's, another object's instance variables; 0 for anything else
// (Arrays, objects that answer through methods). Reads only: never calls
// Ruby.
int draw_holds_refused_value(mrb_state *mrb, mrb_value v);
// Whether a sprite primitive whose path reads nil gave that nil: a Hash (or
// an open entity's attributes) holding the key :path, an Array with a
// value at the path's place, an object whose @path is set or whose path
// method is its own (not a plain reader of an unset @path). A path not
// given at all draws a plain rectangle without a word. Never calls Ruby.
int draw_sprite_path_given(mrb_state *mrb, mrb_value v);
// What a packer would read from v, as one number: a fingerprint of the
// attribute keys (or instance variables) it reads and their values, the
// text of String values included. 1 with *out set when v is a primitive the
// packer of that kind reads natively from values that cannot change unseen
// (nil, true, false, numbers, Symbols, Strings); 0 otherwise (an Array,
// an object read through its methods, a value such as an Array or a Hash
// that could change inside). For labels, v must also pass
// draw_fast_label_hash and hold no rect, point, rgb or rgba key.
typedef enum pack_kind { pack_kind_sprite, pack_kind_line, pack_kind_label } pack_kind;
int pack_fingerprint(mrb_state *mrb, mrb_value v, pack_kind kind, Uint64 *out);
// Around a pass walk: the object packers may remember per class, until the
// walk ends, what they ask of its objects (no Ruby runs meanwhile that the
// walk does not call itself).
void draw_packers_begin_walk(void);
void draw_packers_end_walk(void);
