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
// The test itself on read rectangles.
int geometry_rects_overlap(const geometry_rect *a, const geometry_rect *b, float tolerance);

// A search that tests one rectangle against many. A rectangle read from a
// Hash that held all four keys, with no Ruby code run since, reads the same
// again, so the search keeps it instead of reading it per test; anything
// read through methods or a Hash's default is read every time, as the
// single test does.
typedef struct geometry_search {
    mrb_state *mrb;
    float tolerance;
    unsigned ruby_runs;  // reads so far that may have run Ruby code
} geometry_search;

typedef struct geometry_source {
    mrb_value value;
    geometry_rect rect;
    unsigned invalid;
    unsigned read_at;  // ruby_runs when read
    int kept;          // the read may be reused while ruby_runs stays
} geometry_source;

void geometry_source_init(geometry_source *s, mrb_value value);
// geometry_intersect_rect over two sources, in that order.
int geometry_search_test(geometry_search *search, geometry_source *one, geometry_source *two);
// The first element of the Array (from index 0) that the test (rect,
// element) accepts, or nil. The length is taken once; each element is read
// at its turn against the live length, and the walk ends where an
// element's accessors shrank the Array.
mrb_value geometry_search_first(geometry_search *search, geometry_source *rect, mrb_value rects);
