// Loading saved data into an open entity: the rebuilt pairs of the data
// become the entity's attributes (its saved id included, while the id
// counter still advances), and keys the data lists under
// entity_keys_by_ref hold one object again. A failure is reported with the
// data it came from.
#include <SDL.h>
#include <mruby.h>
#include <mruby/array.h>
#include <mruby/error.h>
#include <mruby/hash.h>
#include <mruby/string.h>
#include <mruby/variable.h>

#include "bridge/literal/literal_internal.h"
#include "bridge/vm.h"

namespace {

struct entity_load {
    const literal_entity_names *names;
    mrb_value entity;
    mrb_value data;
    mrb_value rebuilt;  // nil: rebuilt from data here
    int adopt;          // rebuilt is the fresh entity's whole table
    int has_keys_by_ref;  // adopting: the data gave entity_keys_by_ref
};

} // namespace

void literal_entity_names_init(mrb_state *mrb, literal_entity_names *names)
{
    names->entity_class = vm_lookup_path(mrb, "KEX::Entity");
    names->entity_id = mrb_intern_lit(mrb, "entity_id");
    names->keys_by_ref = mrb_intern_lit(mrb, "entity_keys_by_ref");
    names->iv_hash = mrb_intern_lit(mrb, "@hash");
    names->id_bang = mrb_intern_lit(mrb, "id!");
    names->id_loaded = mrb_intern_lit(mrb, "__id_loaded__!");
    names->load_failure = mrb_intern_lit(mrb, "__load_failure__");
}

// Where a fresh open entity's table has its first two keys: the data's
// pairs then keep their order after them, as a merge into that table would.
void literal_open_entity_layout(mrb_state *mrb, const literal_entity_names *names, mrb_value table)
{
    mrb_hash_set(mrb, table, mrb_symbol_value(names->entity_id), mrb_nil_value());
    mrb_hash_set(mrb, table, mrb_symbol_value(names->keys_by_ref), mrb_nil_value());
}

static mrb_value entity_load_body(mrb_state *mrb, void *userdata)
{
    entity_load *l = (entity_load *)userdata;
    const literal_entity_names *n = l->names;
    const mrb_value entity_id = mrb_symbol_value(n->entity_id);
    const mrb_value keys_by_ref = mrb_symbol_value(n->keys_by_ref);
    mrb_value table = mrb_iv_get(mrb, l->entity, n->iv_hash);
    if (!mrb_hash_p(table)) {
        mrb_raisef(mrb, E_TYPE_ERROR, "the entity's attribute table is a %T, not a Hash", table);
    }
    if (!mrb_hash_p(l->data)) {
        mrb_raisef(mrb, E_TYPE_ERROR, "entity data must be a Hash, not a %T", l->data);
    }
    // A fresh id first (the data's own replaces it, the counter still
    // advances), then the pairs.
    const mrb_value fresh_id = mrb_funcall_argv(mrb, n->entity_class, n->id_bang, 0, NULL);
    if (l->adopt) {
        if (!mrb_test(mrb_hash_get(mrb, l->rebuilt, entity_id))) {
            mrb_hash_set(mrb, l->rebuilt, entity_id, fresh_id);
        }
        if (!l->has_keys_by_ref) {
            mrb_hash_set(mrb, l->rebuilt, keys_by_ref, mrb_hash_get(mrb, table, keys_by_ref));
        }
        mrb_iv_set(mrb, l->entity, n->iv_hash, l->rebuilt);
        table = l->rebuilt;
    } else {
        mrb_value rebuilt = l->rebuilt;
        if (mrb_nil_p(rebuilt)) {
            mrb_value keys = mrb_hash_keys(mrb, l->data);
            mrb_value values = mrb_hash_values(mrb, l->data);
            rebuilt = mrb_hash_new_capa(mrb, RARRAY_LEN(keys));
            for (mrb_int i = 0; i < RARRAY_LEN(keys); i++) {
                mrb_hash_set(mrb, rebuilt, mrb_ary_entry(keys, i), literal_rebuild_value(mrb, mrb_ary_entry(values, i)));
            }
        }
        mrb_hash_set(mrb, table, entity_id, fresh_id);
        mrb_hash_merge(mrb, table, rebuilt);
    }
    mrb_value saved_id = mrb_hash_get(mrb, table, entity_id);
    mrb_funcall_argv(mrb, n->entity_class, n->id_loaded, 1, &saved_id);
    mrb_value refs = mrb_hash_get(mrb, l->data, keys_by_ref);
    if (mrb_test(refs)) {
        if (!mrb_hash_p(refs)) {
            mrb_raisef(mrb, E_TYPE_ERROR, "entity_keys_by_ref holds a %T, not a Hash", refs);
        }
        mrb_value keys = mrb_hash_keys(mrb, refs);
        for (mrb_int i = 0; i < RARRAY_LEN(keys); i++) {
            const mrb_value key = mrb_ary_entry(keys, i);
            mrb_hash_set(mrb, table, key, mrb_hash_get(mrb, table, mrb_hash_get(mrb, refs, key)));
        }
    }
    return l->entity;
}

static void entity_load_run(mrb_state *mrb, entity_load *l)
{
    if (mrb_nil_p(l->names->entity_class)) {
        mrb_raise(mrb, E_RUNTIME_ERROR, "entities need the engine library (KEX::Entity)");
    }
    mrb_bool raised = FALSE;
    mrb_value result = mrb_protect_error(mrb, entity_load_body, l, &raised);
    if (!raised) {
        return;
    }
    if (!mrb_obj_is_kind_of(mrb, result, mrb->eStandardError_class)) {
        mrb_exc_raise(mrb, result);
    }
    mrb_value args[2] = {l->data, result};
    mrb_value message = mrb_funcall_argv(mrb, l->names->entity_class, l->names->load_failure, 2, args);
    mrb_exc_raise(mrb, mrb_exc_new_str(mrb, E_RUNTIME_ERROR, mrb_obj_as_string(mrb, message)));
}

void literal_fill_open_entity(mrb_state *mrb, const literal_entity_names *names, mrb_value entity, mrb_value data,
                              mrb_value rebuilt)
{
    entity_load l = {names, entity, data, rebuilt, 0, 0};
    entity_load_run(mrb, &l);
}

void literal_adopt_open_entity(mrb_state *mrb, const literal_entity_names *names, mrb_value entity, mrb_value data,
                               mrb_value table, int has_keys_by_ref)
{
    entity_load l = {names, entity, data, table, 1, has_keys_by_ref};
    entity_load_run(mrb, &l);
}

// KEX::Literal.load_entity(open_entity, data) -> the entity, holding data's
// pairs with their values rebuilt
mrb_value literal_load_entity_method(mrb_state *mrb, mrb_value)
{
    mrb_value entity, data;
    mrb_get_args(mrb, "oo", &entity, &data);
    literal_entity_names names;
    literal_entity_names_init(mrb, &names);
    literal_fill_open_entity(mrb, &names, entity, data, mrb_nil_value());
    return entity;
}
