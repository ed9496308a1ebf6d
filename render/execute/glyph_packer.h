// Skyline packing of glyph cells into one atlas page: the page's used area
// is a list of horizontal segments, each at the height below which the page
// is taken.
#pragma once
#include <SDL.h>

typedef struct skyline_node {
    Sint32 x, y, width;
    struct skyline_node *next;
} skyline_node;

typedef enum glyph_packer_result {
    GLYPH_PACKER_PLACED = 1,
    GLYPH_PACKER_FULL = 0,           // no room on this page
    GLYPH_PACKER_OUT_OF_MEMORY = -1, // the skyline is unchanged
} glyph_packer_result;

// A fresh page's skyline: one segment at height 0 across the whole width.
// NULL when out of memory.
skyline_node *glyph_packer_skyline_new(Sint32 page_width);
void glyph_packer_skyline_free(skyline_node *sky);

// Places a cell of w x h (padding included) where its bottom edge is lowest,
// preferring the narrower segment and then the leftmost position among equal
// ones; *out_x and *out_y get its top-left corner.
glyph_packer_result glyph_packer_place(skyline_node **sky, Sint32 page_width, Sint32 page_height, Sint32 w,
                                       Sint32 h, Sint32 *out_x, Sint32 *out_y);
