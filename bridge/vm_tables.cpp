#include "bridge/vm_tables.h"

#include <mruby/array.h>
#include <mruby/class.h>
#include <mruby/error.h>
#include <mruby/variable.h>

#include <stdio.h>

// A table of live entries has at least the next power of two of them as
// slots (it doubles when it is full); more than half taken: spread.
static mrb_int spread_count(mrb_int live)
{
    mrb_int slots = 8;
    while (slots < live) {
        slots *= 2;
    }
    // Filling the table up and one more entry makes it double, with every
    // live entry placed afresh.
    return live * 2 > slots ? slots - live + 1 : 0;
}

static int count_iv(mrb_state *, mrb_sym, mrb_value, void *data)
{
    (*(mrb_int *)data)++;
    return 0;
}

static mrb_sym filler_name(mrb_state *mrb, const char *prefix, mrb_int i)
{
    char name[48];
    snprintf(name, sizeof(name), "%s%lld", prefix, (long long)i);
    return mrb_intern_cstr(mrb, name);
}

// A class's constants (and instance variables) share one table.
static void spread_constants(mrb_state *mrb, struct RClass *c)
{
    if (MRB_FROZEN_P(c)) {
        return; // a game froze it: its table stays as it is
    }
    const mrb_value owner = mrb_obj_value(c);
    mrb_int live = 0;
    mrb_iv_foreach(mrb, owner, count_iv, &live);
    const mrb_int n = spread_count(live);
    for (mrb_int i = 0; i < n; i++) {
        mrb_iv_set(mrb, owner, filler_name(mrb, "__tarnwick_spread_", i), mrb_nil_value());
    }
    for (mrb_int i = 0; i < n; i++) {
        mrb_iv_remove(mrb, owner, filler_name(mrb, "__tarnwick_spread_", i));
    }
}

// Object's, and the engine's own namespace's: the engine's code looks up
// the constants it uses from outside KEX through KEX's table first.
static void spread_object_constants(mrb_state *mrb)
{
    spread_constants(mrb, mrb->object_class);
    const mrb_sym kex = mrb_intern_lit(mrb, "KEX");
    if (mrb_const_defined(mrb, mrb_obj_value(mrb->object_class), kex)) {
        const mrb_value engine = mrb_const_get(mrb, mrb_obj_value(mrb->object_class), kex);
        if (mrb_type(engine) == MRB_TT_MODULE || mrb_type(engine) == MRB_TT_CLASS) {
            spread_constants(mrb, mrb_class_ptr(engine));
        }
    }
}

static void spread_globals(mrb_state *mrb)
{
    const int arena = mrb_gc_arena_save(mrb);
    const mrb_int live = RARRAY_LEN(mrb_f_global_variables(mrb, mrb_nil_value()));
    mrb_gc_arena_restore(mrb, arena);
    const mrb_int n = spread_count(live);
    for (mrb_int i = 0; i < n; i++) {
        mrb_gv_set(mrb, filler_name(mrb, "$__tarnwick_spread_", i), mrb_nil_value());
    }
    for (mrb_int i = 0; i < n; i++) {
        mrb_gv_remove(mrb, filler_name(mrb, "$__tarnwick_spread_", i));
    }
}

static mrb_value spread_tables(mrb_state *mrb, void *)
{
    spread_object_constants(mrb);
    spread_globals(mrb);
    return mrb_nil_value();
}

void vm_spread_tables(mrb_state *mrb)
{
    // Runs outside any Ruby call: nothing it does may raise past here (an
    // allocation failure, say), and an exception already pending stays.
    struct RObject *pending = mrb->exc;
    mrb->exc = NULL;
    mrb_bool failed = FALSE;
    mrb_protect_error(mrb, spread_tables, NULL, &failed);
    mrb->exc = pending;
}
