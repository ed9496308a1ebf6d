// The rectangle overlap test with a tolerance, which every intersection
// test of the engine ends in, and the reading of a rectangle's x, y, w, h.
#pragma once
#include <mruby.h>

typedef struct geometry_rect {
    float x, y, w, h;
} geometry_rect;

// The names and Symbols the geometry functions use, interned once.
typedef struct geometry_names {
    mrb_sym x, y, w, h, new_;
    mrb_sym bounding_box, rects, top_left, top_right, bottom_left, bottom_right;
} geometry_names;

extern geometry_names g_geometry_names;

void geometry_names_intern(mrb_state *mrb);

// Reads x, y, w, h of a rectangle: a Hash from its Symbol keys (its
// default applies to a missing key), anything else through its methods
// x, y, w, h, always with use_methods. Values that are not numeric are
// flagged in the returned bit mask (bit 0 x ... bit 3 h) and read as 0.
// Methods that raise let their exception through.
unsigned geometry_rect_read(mrb_state *mrb, mrb_value rect, int use_methods, geometry_rect *out);

// The tolerance of the test: a numeric value, else 0.1.
float geometry_tolerance(mrb_value tolerance);

// Whether the two rectangles overlap once each is shrunk by the tolerance
// on every side (touching shrunk rectangles overlap). Both are read before
// either is judged; a non-numeric field raises ArgumentError naming both.
int geometry_intersect_rect(mrb_state *mrb, mrb_value rect_one, mrb_value rect_two, mrb_value tolerance);
// The same with the tolerance already converted.
int geometry_intersect_rect_t(mrb_state *mrb, mrb_value rect_one, mrb_value rect_two, float tolerance);
// The test itself on read rectangles.
int geometry_rects_overlap(const geometry_rect *a, const geometry_rect *b, float tolerance);
