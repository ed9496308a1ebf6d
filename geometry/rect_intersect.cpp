#include "geometry/rect_intersect.h"

#include <mruby/error.h>
#include <mruby/hash.h>
#include <mruby/string.h>

#include "geometry/geometry_number.h"

// No C++ object with a destructor lives in these frames: reading a
// rectangle calls Ruby, which raises with longjmp.

geometry_names g_geometry_names;

void geometry_names_intern(mrb_state *mrb)
{
    geometry_names *n = &g_geometry_names;
    n->x = mrb_intern_lit(mrb, "x");
    n->y = mrb_intern_lit(mrb, "y");
    n->w = mrb_intern_lit(mrb, "w");
    n->h = mrb_intern_lit(mrb, "h");
    n->new_ = mrb_intern_lit(mrb, "new");
    n->bounding_box = mrb_intern_lit(mrb, "bounding_box");
    n->rects = mrb_intern_lit(mrb, "rects");
    n->top_left = mrb_intern_lit(mrb, "top_left");
    n->top_right = mrb_intern_lit(mrb, "top_right");
    n->bottom_left = mrb_intern_lit(mrb, "bottom_left");
    n->bottom_right = mrb_intern_lit(mrb, "bottom_right");
}

unsigned geometry_rect_read(mrb_state *mrb, mrb_value rect, int use_methods, geometry_rect *out)
{
    const mrb_sym names[4] = {g_geometry_names.x, g_geometry_names.y, g_geometry_names.w, g_geometry_names.h};
    float *fields[4] = {&out->x, &out->y, &out->w, &out->h};
    const int from_keys = !use_methods && mrb_hash_p(rect);
    unsigned invalid = 0;
    for (int i = 0; i < 4; i++) {
        // Each value is converted at once, so nothing read is held across
        // the next call.
        const mrb_value v = from_keys ? mrb_hash_get(mrb, rect, mrb_symbol_value(names[i]))
                                      : mrb_funcall_argv(mrb, rect, names[i], 0, NULL);
        if (!geometry_number(v, fields[i])) {
            *fields[i] = 0.0f;
            invalid |= 1u << i;
        }
    }
    return invalid;
}

float geometry_tolerance(mrb_value tolerance)
{
    float t;
    return geometry_number(tolerance, &t) ? t : 0.1f;
}

int geometry_rects_overlap(const geometry_rect *a, const geometry_rect *b, float t)
{
    // Tested in this order; NaN makes every condition false, so a NaN
    // field overlaps.
    if (b->x + t > a->x + a->w - t) {
        return 0;
    }
    if (a->x + t > b->x + b->w - t) {
        return 0;
    }
    if (b->y + t > a->y + a->h - t) {
        return 0;
    }
    if (a->y + t > b->y + b->h - t) {
        return 0;
    }
    return 1;
}

static mrb_noreturn void raise_invalid_rects(mrb_state *mrb, mrb_value rect_one, mrb_value rect_two)
{
    // Built as a growing Ruby String: the two texts may be of any length.
    mrb_value text = mrb_str_new_lit(mrb, "* ERROR: ~Geometry::intersect_rect~\n"
                                          "I was given arguments that look invalid.\n"
                                          "** rect_one:\n");
    mrb_str_cat_str(mrb, text, mrb_obj_as_string(mrb, rect_one));
    mrb_str_cat_lit(mrb, text, "\n** rect_two:\n");
    mrb_str_cat_str(mrb, text, mrb_obj_as_string(mrb, rect_two));
    mrb_str_cat_lit(mrb, text, "\n** NOTE:\n"
                               "~intersect_rect?~ must be given two objects that ~respond_to?~ ~:x~, ~:y~, ~:w~, "
                               "and ~:h~ all of which must return ~Numeric~ values.");
    mrb_exc_raise(mrb, mrb_exc_new_str(mrb, E_ARGUMENT_ERROR, text));
}

int geometry_intersect_rect_t(mrb_state *mrb, mrb_value rect_one, mrb_value rect_two, float tolerance)
{
    geometry_rect a, b;
    const unsigned bad_one = geometry_rect_read(mrb, rect_one, 0, &a);
    const unsigned bad_two = geometry_rect_read(mrb, rect_two, 0, &b);
    if (bad_one | bad_two) {
        raise_invalid_rects(mrb, rect_one, rect_two);
    }
    return geometry_rects_overlap(&a, &b, tolerance);
}

int geometry_intersect_rect(mrb_state *mrb, mrb_value rect_one, mrb_value rect_two, mrb_value tolerance)
{
    return geometry_intersect_rect_t(mrb, rect_one, rect_two, geometry_tolerance(tolerance));
}
