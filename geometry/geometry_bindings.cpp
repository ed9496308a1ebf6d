#include "geometry/geometry_bindings.h"

#include <SDL.h>
#include <mruby/array.h>
#include <mruby/class.h>
#include <mruby/error.h>
#include <mruby/hash.h>

#include "bridge/gc_keep.h"
#include "geometry/collision_tree.h"
#include "geometry/rect_intersect.h"

// Every walk here takes the Array's length once and reads each element
// at its turn against the live length: an element's accessors may shrink
// the Array, and the walk then ends early. Each element read is kept in
// the GC arena while Ruby code may run (nothing else may reach it once it
// left the Array), and the arena is restored after it.
//
// No C++ object with a destructor lives in these frames: they call Ruby,
// which raises with longjmp.

static mrb_value rect_symbol(mrb_sym s)
{
    return mrb_symbol_value(s);
}

// intersect_rect?(rect_one, rect_two, tolerance = nil) on the module.
static mrb_value geometry_s_intersect_rect(mrb_state *mrb, mrb_value)
{
    mrb_value one, two, tolerance = mrb_nil_value();
    mrb_get_args(mrb, "oo|o", &one, &two, &tolerance);
    return mrb_bool_value(geometry_intersect_rect(mrb, one, two, tolerance));
}

// intersect_rect?(other_rect, tolerance = nil) on every includer: self is
// the first rectangle.
static mrb_value geometry_intersect_rect_m(mrb_state *mrb, mrb_value self)
{
    mrb_value other, tolerance = mrb_nil_value();
    mrb_get_args(mrb, "o|o", &other, &tolerance);
    return mrb_bool_value(geometry_intersect_rect(mrb, self, other, tolerance));
}

static void check_array(mrb_state *mrb, mrb_value v, const char *what)
{
    if (!mrb_array_p(v)) {
        mrb_raisef(mrb, E_TYPE_ERROR, "%s must be an Array of rectangles or nil, got %T", what, v);
    }
}

// find_intersect_rect(rect, rects, tolerance = nil)
static mrb_value geometry_find_intersect_rect(mrb_state *mrb, mrb_value)
{
    mrb_value rect, rects, tolerance = mrb_nil_value();
    mrb_get_args(mrb, "oo|o", &rect, &rects, &tolerance);
    if (mrb_nil_p(rect) || mrb_nil_p(rects)) {
        return mrb_nil_value();
    }
    check_array(mrb, rects, "find_intersect_rect: rects");
    geometry_search search = {mrb, geometry_tolerance(tolerance), 0};
    geometry_source source;
    geometry_source_init(&source, rect);
    return geometry_search_first(&search, &source, rects);
}

// The fields of a quad tree node, in the order they are read.
enum { NODE_BOX, NODE_RECTS, NODE_CHILD, NODE_FIELDS = NODE_CHILD + 4 };

// One walk of a small node Hash finds the fields it holds; a field it
// lacks, and every field once Ruby code has run since the walk (it may
// have changed the node), is read with the Hash's own lookup, default
// included.
typedef struct node_fields {
    mrb_value values[NODE_FIELDS];
    unsigned found;
    unsigned read_at;
} node_fields;

static int scan_node_entry(mrb_state *, mrb_value key, mrb_value value, void *data)
{
    if (!mrb_symbol_p(key)) {
        return 0;
    }
    node_fields *f = (node_fields *)data;
    const geometry_names *n = &g_geometry_names;
    const mrb_sym s = mrb_symbol(key);
    const int i = s == n->bounding_box ? NODE_BOX
                  : s == n->rects      ? NODE_RECTS
                  : s == n->top_left   ? NODE_CHILD
                  : s == n->top_right  ? NODE_CHILD + 1
                  : s == n->bottom_left ? NODE_CHILD + 2
                  : s == n->bottom_right ? NODE_CHILD + 3
                                         : -1;
    if (i >= 0) {
        f->values[i] = value;
        f->found |= 1u << i;
    }
    return f->found == (1u << NODE_FIELDS) - 1;
}

static void node_scan(geometry_search *search, mrb_value node, node_fields *f)
{
    f->found = 0;
    f->read_at = search->ruby_runs;
    if (!(RHASH(node)->flags & MRB_HASH_HT)) {
        mrb_hash_foreach(search->mrb, RHASH(node), scan_node_entry, f);
    }
}

static mrb_value node_field(geometry_search *search, mrb_value node, const node_fields *f, int i)
{
    if ((f->found & (1u << i)) && f->read_at == search->ruby_runs) {
        return f->values[i];
    }
    const geometry_names *n = &g_geometry_names;
    const mrb_sym names[NODE_FIELDS] = {n->bounding_box, n->rects, n->top_left, n->top_right, n->bottom_left,
                                        n->bottom_right};
    return mrb_hash_get(search->mrb, node, rect_symbol(names[i]));
}

// Depth first through a Ruby quad tree: the node's box prunes, then its own
// rectangles, then its children in quadrant order. A hit returns at once
// through every level (its arena entry stays).
static mrb_value geometry_quad_tree_search(geometry_search *search, geometry_source *rect, mrb_value node, int depth)
{
    mrb_state *mrb = search->mrb;
    if (mrb_nil_p(node)) {
        return mrb_nil_value();
    }
    if (!mrb_hash_p(node)) {
        mrb_raisef(mrb, E_TYPE_ERROR, "find_intersect_rect_quad_tree: a quad tree node must be a Hash or nil, got %T",
                   node);
    }
    if (depth >= QUAD_TREE_SEARCH_MAX_DEPTH) {
        mrb_raisef(mrb, E_ARGUMENT_ERROR,
                   "* ERROR: ~Geometry::find_intersect_rect_quad_tree~\n"
                   "The quad tree is more than %d levels deep: one of its nodes contains itself.",
                   (int)QUAD_TREE_SEARCH_MAX_DEPTH);
    }
    const int ai = mrb_gc_arena_save(mrb);
    mrb_gc_protect(mrb, node);
    node_fields fields;
    node_scan(search, node, &fields);
    geometry_source box;
    geometry_source_init(&box, node_field(search, node, &fields, NODE_BOX));
    mrb_gc_protect(mrb, box.value);
    if (!geometry_search_test(search, &box, rect)) {
        mrb_gc_arena_restore(mrb, ai);
        return mrb_nil_value();
    }
    mrb_value rects = node_field(search, node, &fields, NODE_RECTS);
    if (!mrb_nil_p(rects)) {
        check_array(mrb, rects, "find_intersect_rect_quad_tree: a node's rects");
        mrb_gc_protect(mrb, rects);
        mrb_value hit = geometry_search_first(search, rect, rects);
        if (!mrb_nil_p(hit)) {
            return hit;
        }
    }
    for (int c = 0; c < 4; c++) {
        mrb_value child = node_field(search, node, &fields, NODE_CHILD + c);
        mrb_value hit = geometry_quad_tree_search(search, rect, child, depth + 1);
        if (!mrb_nil_p(hit)) {
            return hit;
        }
    }
    mrb_gc_arena_restore(mrb, ai);
    return mrb_nil_value();
}

// find_intersect_rect_quad_tree(rect, quad_tree, tolerance = nil)
static mrb_value geometry_find_intersect_rect_quad_tree(mrb_state *mrb, mrb_value)
{
    mrb_value rect, tree, tolerance = mrb_nil_value();
    mrb_get_args(mrb, "oo|o", &rect, &tree, &tolerance);
    if (mrb_nil_p(rect)) {
        return mrb_nil_value();
    }
    geometry_search search = {mrb, geometry_tolerance(tolerance), 0};
    geometry_source source;
    geometry_source_init(&source, rect);
    return geometry_quad_tree_search(&search, &source, tree, 0);
}

// One find_collisions call. Its native memory is released by the binding
// whether the body returns or raises.
typedef struct collision_search {
    mrb_value rects;      // the argument
    mrb_value kept;       // the elements read, in order: keeps them reachable
    mrb_value result;     // the Hash handed back
    geometry_rect *boxes; // one per element read
    int *answers;         // per element: the index of its partner, or -1
    collision_tree tree;
} collision_search;

typedef struct collision_identity {
    mrb_state *mrb;
    const mrb_value *values;
} collision_identity;

// An element listed twice never collides with itself.
static int accept_other_value(void *ctx, int stored, int queried)
{
    const collision_identity *id = (const collision_identity *)ctx;
    return !mrb_obj_eq(id->mrb, id->values[stored], id->values[queried]);
}

static mrb_value find_collisions_body(mrb_state *mrb, void *userdata)
{
    collision_search *s = (collision_search *)userdata;
    const mrb_int count = RARRAY_LEN(s->rects);
    const int ai = mrb_gc_arena_save(mrb);
    for (mrb_int i = 0; i < count && i < RARRAY_LEN(s->rects); i++) {
        mrb_value element = mrb_ary_ref(mrb, s->rects, i);
        mrb_ary_push(mrb, s->kept, element);
        // Fields that are not numeric count as 0 here.
        geometry_rect_read(mrb, element, 1, &s->boxes[i]);
        mrb_gc_arena_restore(mrb, ai);
    }
    const int n = (int)RARRAY_LEN(s->kept);
    if (!collision_tree_build(&s->tree, s->boxes, n)) {
        mrb_raisef(mrb, E_RUNTIME_ERROR, "find_collisions: %s", SDL_GetError());
    }
    collision_identity identity = {mrb, RARRAY_PTR(s->kept)};
    for (int i = 0; i < n; i++) {
        s->answers[i] = quad_tree_find_overlap(&s->tree, i, accept_other_value, &identity);
    }
    // Storing may call the keys' hash methods; the elements stay reachable
    // through kept.
    for (int i = 0; i < n; i++) {
        if (s->answers[i] >= 0) {
            mrb_hash_set(mrb, s->result, mrb_ary_ref(mrb, s->kept, i), mrb_ary_ref(mrb, s->kept, s->answers[i]));
            mrb_gc_arena_restore(mrb, ai);
        }
    }
    return mrb_nil_value();
}

static mrb_value new_result_hash(mrb_state *mrb)
{
    mrb_value hash_class = g_engine.hash_class;
    if (mrb_type(hash_class) != MRB_TT_CLASS) {
        hash_class = mrb_obj_value(mrb->hash_class);
    }
    mrb_value result = mrb_funcall_argv(mrb, hash_class, g_geometry_names.new_, 0, NULL);
    if (!mrb_hash_p(result)) {
        mrb_raisef(mrb, E_TYPE_ERROR, "find_collisions: Hash.new gave %T, not a Hash", result);
    }
    mrb_gc_protect(mrb, result);
    return result;
}

// find_collisions(rects)
static mrb_value geometry_find_collisions(mrb_state *mrb, mrb_value)
{
    mrb_value rects;
    mrb_get_args(mrb, "o", &rects);
    mrb_value result = new_result_hash(mrb);
    if (mrb_nil_p(rects)) {
        return result;
    }
    check_array(mrb, rects, "find_collisions: rects");
    const mrb_int count = RARRAY_LEN(rects);
    if (count == 0) {
        return result;
    }
    if (count > 0x7fffffff / (mrb_int)sizeof(geometry_rect)) {
        mrb_raise(mrb, E_ARGUMENT_ERROR, "find_collisions: too many rectangles");
    }
    collision_search s;
    SDL_zero(s);
    s.rects = rects;
    s.result = result;
    s.kept = mrb_ary_new_capa(mrb, count);
    gc_keep(mrb, s.result);
    gc_keep(mrb, s.kept);
    s.boxes = (geometry_rect *)SDL_malloc((size_t)count * sizeof(geometry_rect));
    s.answers = (int *)SDL_malloc((size_t)count * sizeof(int));
    mrb_bool failed = FALSE;
    mrb_value exc = mrb_nil_value();
    if (s.boxes && s.answers) {
        exc = mrb_protect_error(mrb, find_collisions_body, &s, &failed);
    }
    const int out_of_memory = !s.boxes || !s.answers;
    collision_tree_free(&s.tree);
    SDL_free(s.boxes);
    SDL_free(s.answers);
    gc_release(mrb, s.kept);
    gc_release(mrb, s.result);
    if (out_of_memory) {
        mrb_raise(mrb, E_RUNTIME_ERROR, "find_collisions: out of memory");
    }
    if (failed) {
        mrb_exc_raise(mrb, exc);
    }
    return result;
}

void ffi_init_geometry(engine_state *state)
{
    mrb_state *mrb = state->mrb;
    geometry_names_intern(mrb);
    // The engine library makes the module; defining it here too only
    // matters where the library is absent (native tests).
    struct RClass *kex = mrb_define_module(mrb, "KEX");
    struct RClass *geometry = mrb_define_module_under(mrb, kex, "Geometry");
    state->geometry_module = mrb_obj_value(geometry);
    mrb_define_class_method(mrb, geometry, "intersect_rect?", geometry_s_intersect_rect, MRB_ARGS_ARG(2, 1));
    mrb_define_method(mrb, geometry, "intersect_rect?", geometry_intersect_rect_m, MRB_ARGS_ARG(1, 1));
    mrb_define_module_function(mrb, geometry, "find_intersect_rect", geometry_find_intersect_rect, MRB_ARGS_ARG(2, 1));
    mrb_define_module_function(mrb, geometry, "find_collisions", geometry_find_collisions, MRB_ARGS_REQ(1));
    mrb_define_module_function(mrb, geometry, "find_intersect_rect_quad_tree", geometry_find_intersect_rect_quad_tree,
                               MRB_ARGS_ARG(2, 1));
}
