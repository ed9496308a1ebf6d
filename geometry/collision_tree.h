// The quad tree that answers which rectangles of a set overlap which. It
// lives for one search and holds only boxes: the caller keeps what each
// entry stands for and decides, per candidate, whether it may be the
// answer (an element never collides with itself).
#pragma once
#include "geometry/rect_intersect.h"

// Descent bounds. An entry whose extent vanishes (no width and no height,
// in single precision) fits into a child at every level; it stops at
// COLLISION_TREE_POINT_DEPTH. Every other entry stops where its size
// does, and never below COLLISION_TREE_MAX_DEPTH. Descent also stops where
// halving no longer shrinks a box (zero, infinite or NaN sizes).
#define COLLISION_TREE_MAX_DEPTH 64
#define COLLISION_TREE_POINT_DEPTH 8
// Beyond this many nodes an entry stays where it is: the tree stays
// correct, only slower, instead of taking absurd memory.
#define COLLISION_TREE_MAX_NODES (1 << 24)

typedef struct collision_node {
    geometry_rect box;
    int child[4];      // quadrants 0..3, -1 until made
    int first, last;   // the entries stored here, in insertion order
} collision_node;

typedef struct collision_tree {
    const geometry_rect *entries;
    int entry_count;
    int *next;         // per entry: the next entry of its node, -1 at the end
    collision_node *nodes;
    int node_count, node_capacity;
} collision_tree;

// Builds the tree of the n entry boxes (kept by the caller for the tree's
// life): the root box from the entries, then each entry inserted in
// order. 1 on success; 0 when memory ran out (SDL_GetError), with the
// tree released.
int collision_tree_build(collision_tree *tree, const geometry_rect *entries, int n);
void collision_tree_free(collision_tree *tree);

// Whether the caller accepts stored entry `stored` as the answer for the
// queried entry `queried`.
typedef int (*collision_accept_fn)(void *ctx, int stored, int queried);

// The first stored entry whose box overlaps the queried entry's box,
// touching included, and that accept allows: each node's own entries in
// insertion order, then quadrants 0 to 3 depth first, nodes whose box the
// entry does not touch skipped. -1 when there is none.
int quad_tree_find_overlap(const collision_tree *tree, int queried, collision_accept_fn accept, void *ctx);
