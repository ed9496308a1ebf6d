/*
 * Packs glyph cells into an atlas page by keeping only its upper outline, a list of segments
 * sorted left to right that together span the page width. Placing a cell tries its left edge at
 * the start of each segment, rests it on the tallest segment beneath, and then raises the outline
 * there. Space left under a cell is not recorded, so it is never reused. The caller owns the list
 * and must pass the same page width it was created with.
 */
#include "render/execute/glyph_packer.h"

skyline_node *glyph_packer_skyline_new(Sint32 page_width)
{
    skyline_node *node = (skyline_node *)SDL_calloc(1, sizeof(skyline_node));
    if (!node) {
        SDL_OutOfMemory();
        return NULL;
    }
    node->width = page_width;
    return node;
}

void glyph_packer_skyline_free(skyline_node *sky)
{
    while (sky) {
        skyline_node *next = sky->next;
        SDL_free(sky);
        sky = next;
    }
}

// The height a cell of width w would rest at with its left edge on node,
// or -1 when it would run past the skyline's end.
static Sint64 resting_height(const skyline_node *node, Sint64 w)
{
    // Widened to 64 bits so that the sum cannot overflow.
    const Sint64 right = (Sint64)node->x + w;
    Sint64 y = 0;
    for (const skyline_node *n = node; n && n->x < right; n = n->next) {
        if (n->y > y) {
            y = n->y;
        }
        if (!n->next && (Sint64)n->x + n->width < right) {
            return -1;
        }
    }
    return y;
}

glyph_packer_result glyph_packer_place(skyline_node **sky, Sint32 page_width, Sint32 page_height, Sint32 w,
                                       Sint32 h, Sint32 *out_x, Sint32 *out_y)
{
    if (!sky || !*sky || w <= 0 || h <= 0 || w > page_width || h > page_height) {
        return GLYPH_PACKER_FULL;
    }
    skyline_node *best = NULL;
    skyline_node *best_prev = NULL;
    Sint64 best_bottom = 0;
    Sint64 best_y = 0;
    for (skyline_node *prev = NULL, *node = *sky; node; prev = node, node = node->next) {
        if ((Sint64)node->x + w > page_width) {
            continue;
        }
        const Sint64 y = resting_height(node, w);
        if (y < 0 || y + h > page_height) {
            continue;
        }
        const Sint64 bottom = y + h;
        if (!best || bottom < best_bottom || (bottom == best_bottom && node->width < best->width)) {
            best = node;
            best_prev = prev;
            best_bottom = bottom;
            best_y = y;
        }
    }
    if (!best) {
        return GLYPH_PACKER_FULL;
    }
    // Allocated before any link changes, so a failure leaves the list as it was.
    skyline_node *cell = (skyline_node *)SDL_malloc(sizeof(skyline_node));
    if (!cell) {
        SDL_OutOfMemory();
        return GLYPH_PACKER_OUT_OF_MEMORY;
    }
    const Sint32 x = best->x;
    const Sint32 right = x + w;
    cell->x = x;
    cell->y = (Sint32)best_bottom;
    cell->width = w;
    cell->next = best;
    if (best_prev) {
        best_prev->next = cell;
    } else {
        *sky = cell;
    }
    // Segments under the new cell disappear; one that sticks out to the
    // right keeps only its uncovered part.
    while (cell->next && cell->next->x < right) {
        skyline_node *n = cell->next;
        if (n->x + n->width <= right) {
            cell->next = n->next;
            SDL_free(n);
        } else {
            // The width shrinks first, because it needs the old x. With a cell ending at 80, a
            // segment at x 30 of width 70 becomes x 80, width 20.
            n->width -= right - n->x;
            n->x = right;
            break;
        }
    }
    // Joins neighbours of equal height. The walk stays on the same segment after a join, so a run
    // of three collapses into one.
    for (skyline_node *n = *sky; n && n->next;) {
        if (n->y == n->next->y) {
            skyline_node *gone = n->next;
            n->width += gone->width;
            n->next = gone->next;
            SDL_free(gone);
        } else {
            n = n->next;
        }
    }
    *out_x = x;
    *out_y = (Sint32)best_y;
    return GLYPH_PACKER_PLACED;
}
