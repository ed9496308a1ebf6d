/*
 * Fills the global symbol table; it must run before g_names is read, and its ids are valid only
 * for the mrb_state that interned them.
 */
#include "bridge/interned_names.h"

interned_names g_names;

void intern_names(mrb_state *mrb)
{
    g_names.sprite = mrb_intern_lit(mrb, "sprite");
    g_names.line = mrb_intern_lit(mrb, "line");
    g_names.primitives = mrb_intern_lit(mrb, "primitives");
    g_names.primitives_vr = mrb_intern_lit(mrb, "primitives_vr");
    g_names.primitive_marker = mrb_intern_lit(mrb, "primitive_marker");
    g_names.iv_hash = mrb_intern_lit(mrb, "@hash");
// For x: attr_x is x, iv_x is @x, and symval_x boxes attr_x, so attr_x is set first.
#define INTERN_ATTR(n)                                          \
    g_names.attr_##n = mrb_intern_lit(mrb, #n);                 \
    g_names.iv_##n = mrb_intern_lit(mrb, "@" #n);               \
    g_names.symval_##n = mrb_symbol_value(g_names.attr_##n);
    INTERNED_ATTRIBUTES(INTERN_ATTR)
#undef INTERN_ATTR
}
