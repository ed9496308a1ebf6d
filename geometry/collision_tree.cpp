/*
 * Finds a rectangle that touches a queried one, using a quadtree built over the caller's array.
 * Building sizes a root box, then sinks each entry into the smallest quadrant that wholly holds
 * it; a query walks down from the root and skips boxes it doesn't touch. Nodes sit in one growable
 * pool and link by index, entries of a node are chained through the next array, and -1 ends both.
 * The tree keeps the caller's pointer, so that array must stay alive and unchanged until the last
 * query.
 */
#include "geometry/collision_tree.h"

#include <SDL.h>
#include <math.h>

// Plain records from SDL's allocator; nothing here calls into Ruby.

static int contains(const geometry_rect *box, const geometry_rect *e)
{
    return box->x <= e->x && e->x + e->w <= box->x + box->w && box->y <= e->y && e->y + e->h <= box->y + box->h;
}

// Shared edges count: a box from 0 to 10 touches one that starts at 10.
static int boxes_touch(const geometry_rect *a, const geometry_rect *b)
{
    return !(b->x > a->x + a->w || a->x > b->x + b->w || b->y > a->y + a->h || a->y > b->y + b->h);
}

// Returns an index because growing the pool may move it, which invalidates pointers into the
// nodes. If growing fails, the old pool stays usable.
static int new_node(collision_tree *tree, float x, float y, float w, float h)
{
    if (tree->node_count == tree->node_capacity) {
        if (tree->node_capacity >= COLLISION_TREE_MAX_NODES) {
            return -1;
        }
        const int capacity = tree->node_capacity ? tree->node_capacity * 2 : 64;
        collision_node *grown = (collision_node *)SDL_realloc(tree->nodes, (size_t)capacity * sizeof(collision_node));
        if (!grown) {
            return -1;
        }
        tree->nodes = grown;
        tree->node_capacity = capacity;
    }
    collision_node *n = &tree->nodes[tree->node_count];
    n->box.x = x;
    n->box.y = y;
    n->box.w = w;
    n->box.h = h;
    n->child[0] = n->child[1] = n->child[2] = n->child[3] = -1;
    n->first = n->last = -1;
    return tree->node_count++;
}

// Makes the node's missing children, quadrants 0 to 3. 0 when the pool is
// full (the entry then stays at this node).
static int make_children(collision_tree *tree, int node)
{
    for (int q = 0; q < 4; q++) {
        if (tree->nodes[node].child[q] >= 0) {
            continue;
        }
        // A copy, since new_node may move the pool.
        const geometry_rect b = tree->nodes[node].box;
        const float hw = b.w * 0.5f;
        const float hh = b.h * 0.5f;
        // Bit 0 of q picks the right half and bit 1 the half with larger y: for a box at 0,0 sized
        // 8 by 8, quadrant 2 starts at 0,4.
        const int c = new_node(tree, (q & 1) ? b.x + hw : b.x, (q & 2) ? b.y + hh : b.y, hw, hh);
        if (c < 0) {
            return 0;
        }
        tree->nodes[node].child[q] = c;
    }
    return 1;
}

// Appending at the tail keeps a node's entries in index order, which is the order queries try them
// in.
static void append_entry(collision_tree *tree, int node, int entry)
{
    collision_node *n = &tree->nodes[node];
    tree->next[entry] = -1;
    if (n->last < 0) {
        n->first = entry;
    } else {
        tree->next[n->last] = entry;
    }
    n->last = entry;
}

static void insert_entry(collision_tree *tree, int entry)
{
    const geometry_rect *e = &tree->entries[entry];
    // True when the size is lost in float addition as well as when it is zero or negative: at x =
    // 16777216 a width of 1 changes nothing. Such an entry rarely straddles a split, so it has its
    // own depth limit.
    const int vanishes = e->x + e->w <= e->x && e->y + e->h <= e->y;
    const int max_depth = vanishes ? COLLISION_TREE_POINT_DEPTH : COLLISION_TREE_MAX_DEPTH;
    int node = 0;
    for (int depth = 0; depth < max_depth; depth++) {
        const geometry_rect b = tree->nodes[node].box;
        // Stops once neither side gets smaller by halving, as with a root of zero size.
        if (!(b.w * 0.5f < b.w) && !(b.h * 0.5f < b.h)) {
            break;
        }
        if (!make_children(tree, node)) {
            break;
        }
        int into = -1;
        // Edges are inclusive, so a point at the exact centre fits all four quadrants; the lowest
        // number wins.
        for (int q = 0; q < 4 && into < 0; q++) {
            const int c = tree->nodes[node].child[q];
            if (contains(&tree->nodes[c].box, e)) {
                into = c;
            }
        }
        // An entry that crosses a dividing line stays at this node.
        if (into < 0) {
            break;
        }
        node = into;
    }
    append_entry(tree, node, entry);
}

int collision_tree_build(collision_tree *tree, const geometry_rect *entries, int n)
{
    // Clears without freeing, so a tree that was built before must go through collision_tree_free
    // first.
    SDL_zerop(tree);
    tree->entries = entries;
    tree->entry_count = n;
    if (n <= 0) {
        return 1;
    }
    tree->next = (int *)SDL_malloc((size_t)n * sizeof(int));
    if (!tree->next) {
        SDL_OutOfMemory();
        return 0;
    }
    // The first entry seeds the bounds; only strictly smaller or larger
    // values replace them.
    float min_x = entries[0].x, min_y = entries[0].y;
    float max_r = entries[0].x + entries[0].w, max_b = entries[0].y + entries[0].h;
    for (int i = 1; i < n; i++) {
        const geometry_rect *e = &entries[i];
        if (e->x < min_x) {
            min_x = e->x;
        }
        if (e->y < min_y) {
            min_y = e->y;
        }
        if (e->x + e->w > max_r) {
            max_r = e->x + e->w;
        }
        if (e->y + e->h > max_b) {
            max_b = e->y + e->h;
        }
    }
    // Measured from the origin, not from the smallest corner: the root is
    // larger than the tight bounds whenever they lie off the origin, and
    // the tree's shape follows from it.
    const float root_w = (float)(fabs((double)min_x) + fabs((double)max_r));
    // Bounds from 10 to 30 give a size of 40, so the root reaches 50; bounds from -10 to 30 also
    // give 40, which is tight.
    const float root_h = (float)(fabs((double)min_y) + fabs((double)max_b));
    if (new_node(tree, min_x, min_y, root_w, root_h) < 0) {
        collision_tree_free(tree);
        SDL_OutOfMemory();
        return 0;
    }
    for (int i = 0; i < n; i++) {
        insert_entry(tree, i);
    }
    return 1;
}

void collision_tree_free(collision_tree *tree)
{
    SDL_free(tree->next);
    SDL_free(tree->nodes);
    SDL_zerop(tree);
}

// Tries the node's own entries before its children, so the first accepted match need not have the
// lowest index. The queried entry meets itself too, and accept has to refuse it if that isn't
// wanted.
static int find_in_node(const collision_tree *tree, int node, int queried, collision_accept_fn accept, void *ctx)
{
    const collision_node *n = &tree->nodes[node];
    const geometry_rect *q = &tree->entries[queried];
    if (!boxes_touch(&n->box, q)) {
        return -1;
    }
    for (int e = n->first; e >= 0; e = tree->next[e]) {
        if (boxes_touch(&tree->entries[e], q) && accept(ctx, e, queried)) {
            return e;
        }
    }
    // Depth is bounded by the insertion rules, so recursion is too.
    for (int c = 0; c < 4; c++) {
        if (n->child[c] >= 0) {
            const int found = find_in_node(tree, n->child[c], queried, accept, ctx);
            if (found >= 0) {
                return found;
            }
        }
    }
    return -1;
}

int quad_tree_find_overlap(const collision_tree *tree, int queried, collision_accept_fn accept, void *ctx)
{
    // A tree built from no entries has no root to visit.
    if (tree->node_count == 0) {
        return -1;
    }
    return find_in_node(tree, 0, queried, accept, ctx);
}
