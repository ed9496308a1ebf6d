#include "geometry/rect_intersect.h"

#include <mruby/array.h>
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

// Integers that fit a word, the common case, first.
static inline int to_float(mrb_value v, float *out)
{
    if (mrb_fixnum_p(v)) {
        *out = (float)mrb_fixnum(v);
        return 1;
    }
    return geometry_number(v, out);
}

static inline unsigned store_fields(const mrb_value values[4], unsigned which, geometry_rect *out)
{
    float *fields[4] = {&out->x, &out->y, &out->w, &out->h};
    unsigned invalid = 0;
    for (int i = 0; i < 4; i++) {
        if ((which & (1u << i)) && !to_float(values[i], fields[i])) {
            *fields[i] = 0.0f;
            invalid |= 1u << i;
        }
    }
    return invalid;
}

// The values of the four keys met in one walk of a Hash.
typedef struct field_scan {
    mrb_value values[4];
    unsigned found;
} field_scan;

static int scan_entry(mrb_state *, mrb_value key, mrb_value value, void *data)
{
    if (!mrb_symbol_p(key)) {
        return 0;
    }
    field_scan *scan = (field_scan *)data;
    const mrb_sym s = mrb_symbol(key);
    const geometry_names *n = &g_geometry_names;
    const int i = s == n->x ? 0 : s == n->y ? 1 : s == n->w ? 2 : s == n->h ? 3 : -1;
    if (i >= 0) {
        scan->values[i] = value;
        scan->found |= 1u << i;
    }
    return scan->found == 15;
}

// Reads the four fields; *ran_ruby is set when reading may have run Ruby
// code (a method, a Hash's default). Values are converted before any call
// that could run Ruby, so nothing read is held across one.
static unsigned read_rect(mrb_state *mrb, mrb_value rect, int use_methods, geometry_rect *out, int *ran_ruby)
{
    const geometry_names *n = &g_geometry_names;
    const mrb_sym names[4] = {n->x, n->y, n->w, n->h};
    field_scan scan;
    scan.found = 0;
    if (use_methods || !mrb_hash_p(rect)) {
        *ran_ruby = 1;
        unsigned invalid = 0;
        for (int i = 0; i < 4; i++) {
            scan.values[i] = mrb_funcall_argv(mrb, rect, names[i], 0, NULL);
            invalid |= store_fields(scan.values, 1u << i, out);
        }
        return invalid;
    }
    if (RHASH(rect)->flags & MRB_HASH_HT) {
        // A large table: four hashed lookups beat a walk of every entry.
        for (int i = 0; i < 4; i++) {
            scan.values[i] = mrb_hash_fetch(mrb, rect, mrb_symbol_value(names[i]), mrb_undef_value());
            if (!mrb_undef_p(scan.values[i])) {
                scan.found |= 1u << i;
            }
        }
    } else {
        // A small table is a list: one walk finds all four.
        mrb_hash_foreach(mrb, RHASH(rect), scan_entry, &scan);
    }
    unsigned invalid = store_fields(scan.values, scan.found, out);
    for (int i = 0; i < 4; i++) {
        if (!(scan.found & (1u << i))) {
            *ran_ruby = 1;
            scan.values[i] = mrb_hash_get(mrb, rect, mrb_symbol_value(names[i]));
            invalid |= store_fields(scan.values, 1u << i, out);
        }
    }
    return invalid;
}

unsigned geometry_rect_read(mrb_state *mrb, mrb_value rect, int use_methods, geometry_rect *out)
{
    int ran_ruby = 0;
    return read_rect(mrb, rect, use_methods, out, &ran_ruby);
}

float geometry_tolerance(mrb_value tolerance)
{
    float t;
    return geometry_number(tolerance, &t) ? t : 0.1f;
}

int geometry_rects_overlap(const geometry_rect *a, const geometry_rect *b, float t)
{
    // Tested in this order; NaN makes a condition false, so a NaN field
    // tends to overlap.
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

void geometry_source_init(geometry_source *s, mrb_value value)
{
    s->value = value;
    s->invalid = 0;
    s->read_at = 0;
    s->kept = 0;
}

static void source_read(geometry_search *search, geometry_source *s)
{
    if (s->kept && s->read_at == search->ruby_runs) {
        return;
    }
    int ran_ruby = 0;
    s->invalid = read_rect(search->mrb, s->value, 0, &s->rect, &ran_ruby);
    if (ran_ruby) {
        search->ruby_runs++;
    }
    s->kept = !ran_ruby;
    s->read_at = search->ruby_runs;
}

int geometry_search_test(geometry_search *search, geometry_source *one, geometry_source *two)
{
    source_read(search, one);
    source_read(search, two);
    if (one->invalid | two->invalid) {
        raise_invalid_rects(search->mrb, one->value, two->value);
    }
    return geometry_rects_overlap(&one->rect, &two->rect, search->tolerance);
}

int geometry_intersect_rect(mrb_state *mrb, mrb_value rect_one, mrb_value rect_two, mrb_value tolerance)
{
    geometry_search search = {mrb, geometry_tolerance(tolerance), 0};
    geometry_source one, two;
    geometry_source_init(&one, rect_one);
    geometry_source_init(&two, rect_two);
    return geometry_search_test(&search, &one, &two);
}

// A plain Hash holding the four keys with numbers is read without running
// Ruby code, so it needs no GC protection; 1 when v is one (out filled).
static inline int read_plain_hash(mrb_state *mrb, mrb_value v, geometry_rect *out)
{
    if (!mrb_hash_p(v) || (RHASH(v)->flags & MRB_HASH_HT)) {
        return 0;
    }
    field_scan scan;
    scan.found = 0;
    mrb_hash_foreach(mrb, RHASH(v), scan_entry, &scan);
    return scan.found == 15 && to_float(scan.values[0], &out->x) && to_float(scan.values[1], &out->y) &&
           to_float(scan.values[2], &out->w) && to_float(scan.values[3], &out->h);
}

// Rectangles scattered over the heap make a search wait on memory: the
// objects of a short list, then their entry lists, are fetched before the
// walk, so the waits overlap.
static void prefetch_list(mrb_value rects, mrb_int count)
{
    const mrb_int n = count < 64 ? count : 64;
    for (mrb_int i = 0; i < n; i++) {
        const mrb_value v = mrb_ary_entry(rects, i);
        if (!mrb_immediate_p(v)) {
            __builtin_prefetch(mrb_ptr(v));
        }
    }
    for (mrb_int i = 0; i < n; i++) {
        const mrb_value v = mrb_ary_entry(rects, i);
        if (mrb_hash_p(v) && !(RHASH(v)->flags & MRB_HASH_HT)) {
            __builtin_prefetch(RHASH(v)->hsh.ea);
        }
    }
}

mrb_value geometry_search_first(geometry_search *search, geometry_source *rect, mrb_value rects)
{
    mrb_state *mrb = search->mrb;
    const mrb_int count = RARRAY_LEN(rects);
    prefetch_list(rects, count);
    const int ai = mrb_gc_arena_save(mrb);
    for (mrb_int i = 0; i < count && i < RARRAY_LEN(rects); i++) {
        const mrb_value value = mrb_ary_ref(mrb, rects, i);
        // The common case: rect already read and still valid, the element
        // a plain Hash of numbers. Anything else takes the general test,
        // which reads again in the order the single test does.
        geometry_rect fast;
        if (rect->kept && rect->read_at == search->ruby_runs && !rect->invalid && read_plain_hash(mrb, value, &fast)) {
            if (geometry_rects_overlap(&rect->rect, &fast, search->tolerance)) {
                mrb_gc_protect(mrb, value);
                return value;
            }
            continue;
        }
        geometry_source element;
        geometry_source_init(&element, value);
        mrb_gc_protect(mrb, element.value);
        if (geometry_search_test(search, rect, &element)) {
            mrb_gc_arena_restore(mrb, ai);
            mrb_gc_protect(mrb, element.value);
            return element.value;
        }
        mrb_gc_arena_restore(mrb, ai);
    }
    return mrb_nil_value();
}
