// Names the draw packers read, interned once at start-up so that no tick
// interns a name.
#pragma once
#include <mruby.h>

#define INTERNED_ATTRIBUTES(X) \
    X(path) X(x) X(y) X(z) X(z2) X(z3) X(w) X(h) X(angle_x) X(angle_y) X(angle) \
    X(r) X(g) X(b) X(a) X(tile_x) X(tile_y) X(tile_w) X(tile_h) \
    X(source_x) X(source_y) X(source_w) X(source_h) X(flip_horizontally) X(flip_vertically) \
    X(angle_anchor_x) X(angle_anchor_y) X(blendmode_enum) X(draw_override) \
    X(x2) X(y2) X(x3) X(y3) X(source_x2) X(source_y2) X(source_x3) X(source_y3)

typedef struct interned_names {
    mrb_sym sprite, line, primitives, primitives_vr, primitive_marker, iv_hash;
#define DECLARE_ATTR(n) mrb_sym attr_##n; mrb_sym iv_##n; mrb_value symval_##n;
    INTERNED_ATTRIBUTES(DECLARE_ATTR)
#undef DECLARE_ATTR
} interned_names;

extern interned_names g_names;

void intern_names(mrb_state *mrb);
