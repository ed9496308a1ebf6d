// Rebuilding parsed data: entity Hashes (a true entity_id) become entities,
// Arrays are rebuilt element by element, anything else (a plain Hash and
// what it holds too) stays as it is. The walk is bottom-up with an explicit
// stack: an entity is made once its values are rebuilt. An open entity is
// made with KEX::OpenEntity.new and filled here (the fill is also what its
// load_entity_data! does); a strict one by the engine library's
// KEX::Entity.__entity_from_data__(data, rebuilt_values).
#include <SDL.h>
#include <mruby.h>
#include <mruby/array.h>
#include <mruby/class.h>
#include <mruby/error.h>
#include <mruby/hash.h>

#include "bridge/literal/literal_internal.h"
#include "bridge/vm.h"

namespace {

enum { REBUILD_ARRAY, REBUILD_OPEN_ENTITY, REBUILD_STRICT_ENTITY };

struct rebuild_frame {
    unsigned char kind;
    mrb_int n;
    mrb_int index;
    // Where this frame's values start in keep: the source, then for an
    // Array the new Array, for an entity its keys, values and the Hash of
    // rebuilt values (for an open entity already laid out as its attribute
    // table will be).
    mrb_int keep_at;
};

struct literal_rebuilder {
    mrb_value root;
    rebuild_frame *frames;
    size_t depth;
    size_t cap;
    mrb_value keep;
    int kept;
    unsigned long steps;
    literal_entity_names names;
    mrb_value entity_class;  // KEX::Entity, nil without the engine library
    mrb_value open_entity_class;
    mrb_sym entity_id;
    mrb_sym entity_strict;
    mrb_sym hook;
    int nomem;
    int too_deep;
};

} // namespace

static int rebuild_needed(mrb_state *mrb, literal_rebuilder *r, mrb_value v)
{
    if (mrb_array_p(v)) {
        return 1;
    }
    return mrb_hash_p(v) && !mrb_nil_p(r->entity_class) && mrb_test(mrb_hash_get(mrb, v, mrb_symbol_value(r->entity_id)));
}

static mrb_value rebuild_keep(literal_rebuilder *r, mrb_int offset)
{
    return mrb_ary_entry(r->keep, r->frames[r->depth - 1].keep_at + offset);
}

static int rebuild_push(mrb_state *mrb, literal_rebuilder *r, mrb_value v)
{
    if (r->depth >= LITERAL_MAX_DEPTH) {
        r->too_deep = 1;
        return 0;
    }
    if (!literal_stack_reserve((void **)&r->frames, &r->cap, r->depth, sizeof(rebuild_frame))) {
        r->nomem = 1;
        return 0;
    }
    rebuild_frame *f = &r->frames[r->depth++];
    f->index = 0;
    f->keep_at = RARRAY_LEN(r->keep);
    mrb_ary_push(mrb, r->keep, v);
    if (mrb_array_p(v)) {
        f->kind = REBUILD_ARRAY;
        f->n = RARRAY_LEN(v);
        mrb_ary_push(mrb, r->keep, mrb_ary_new_capa(mrb, f->n));
    } else {
        const int strict = mrb_test(mrb_hash_get(mrb, v, mrb_symbol_value(r->entity_strict)));
        f->kind = strict ? REBUILD_STRICT_ENTITY : REBUILD_OPEN_ENTITY;
        mrb_value keys = mrb_hash_keys(mrb, v);
        f->n = RARRAY_LEN(keys);
        mrb_ary_push(mrb, r->keep, keys);
        mrb_ary_push(mrb, r->keep, mrb_hash_values(mrb, v));
        mrb_value rebuilt = mrb_hash_new_capa(mrb, f->n + 2);
        mrb_ary_push(mrb, r->keep, rebuilt);
        if (!strict) {
            literal_open_entity_layout(mrb, &r->names, rebuilt);
        }
    }
    return 1;
}

// Gives the innermost frame's container the rebuilt value of its current
// position.
static void rebuild_add(mrb_state *mrb, literal_rebuilder *r, mrb_value v)
{
    const rebuild_frame *f = &r->frames[r->depth - 1];
    if (f->kind == REBUILD_ARRAY) {
        mrb_ary_push(mrb, rebuild_keep(r, 1), v);
    } else {
        mrb_hash_set(mrb, rebuild_keep(r, 3), mrb_ary_ref(mrb, rebuild_keep(r, 1), f->index - 1), v);
    }
}

static mrb_value rebuild_body(mrb_state *mrb, void *userdata)
{
    literal_rebuilder *r = (literal_rebuilder *)userdata;
    literal_keep_begin(mrb, &r->keep, &r->kept);
    const int ai = mrb_gc_arena_save(mrb);
    if (!rebuild_push(mrb, r, r->root)) {
        return mrb_nil_value();
    }
    for (;;) {
        rebuild_frame *f = &r->frames[r->depth - 1];
        if (f->index < f->n) {
            const mrb_value source = f->kind == REBUILD_ARRAY ? rebuild_keep(r, 0) : rebuild_keep(r, 2);
            const mrb_value child = mrb_ary_ref(mrb, source, f->index);
            f->index++;
            if (rebuild_needed(mrb, r, child)) {
                if (!rebuild_push(mrb, r, child)) {
                    return mrb_nil_value();
                }
            } else {
                rebuild_add(mrb, r, child);
            }
        } else {
            mrb_value result;
            if (f->kind == REBUILD_ARRAY) {
                result = rebuild_keep(r, 1);
            } else {
                const mrb_value data = rebuild_keep(r, 0);
                const mrb_value rebuilt = rebuild_keep(r, 3);
                if (f->kind == REBUILD_STRICT_ENTITY) {
                    mrb_value args[2] = {data, rebuilt};
                    result = mrb_funcall_argv(mrb, r->entity_class, r->hook, 2, args);
                } else {
                    result = mrb_obj_new(mrb, mrb_class_ptr(r->open_entity_class), 0, NULL);
                    mrb_gc_protect(mrb, result);
                    literal_adopt_open_entity(mrb, &r->names, result, data, rebuilt,
                                              mrb_hash_key_p(mrb, data, mrb_symbol_value(r->names.keys_by_ref)));
                }
                mrb_gc_protect(mrb, result);
                literal_stress_point(mrb, &r->steps);
            }
            const mrb_int keep_at = f->keep_at;
            r->depth--;
            if (r->depth == 0) {
                mrb_gc_arena_restore(mrb, ai);
                mrb_gc_protect(mrb, result);
                return result;
            }
            // Placed before this frame's values leave keep, so the result
            // is reachable throughout.
            rebuild_add(mrb, r, result);
            mrb_ary_resize(mrb, r->keep, keep_at);
        }
        mrb_gc_arena_restore(mrb, ai);
        literal_stress_point(mrb, &r->steps);
    }
}

mrb_value literal_rebuild_value(mrb_state *mrb, mrb_value value)
{
    literal_rebuilder r;
    SDL_zero(r);
    r.root = value;
    literal_entity_names_init(mrb, &r.names);
    r.entity_class = r.names.entity_class;
    r.open_entity_class = vm_lookup_path(mrb, "KEX::OpenEntity");
    if (mrb_nil_p(r.open_entity_class)) {
        r.entity_class = mrb_nil_value();
    }
    r.entity_id = r.names.entity_id;
    r.entity_strict = mrb_intern_lit(mrb, "entity_strict");
    r.hook = mrb_intern_lit(mrb, "__entity_from_data__");
    if (!rebuild_needed(mrb, &r, value)) {
        return value;
    }
    mrb_bool raised = FALSE;
    mrb_value result = mrb_protect_error(mrb, rebuild_body, &r, &raised);
    literal_keep_end(mrb, r.keep, r.kept);
    SDL_free(r.frames);
    if (raised) {
        mrb_exc_raise(mrb, result);
    }
    if (r.nomem) {
        mrb_exc_raise(mrb, mrb_obj_value(mrb->nomem_err));
    }
    if (r.too_deep) {
        mrb_raisef(mrb, E_RUNTIME_ERROR, "the data is nested deeper than %d levels", LITERAL_MAX_DEPTH);
    }
    return result;
}

// KEX::Literal.rebuild(value) -> value with its entities rebuilt
mrb_value literal_rebuild_method(mrb_state *mrb, mrb_value)
{
    mrb_value value;
    mrb_get_args(mrb, "o", &value);
    return literal_rebuild_value(mrb, value);
}
