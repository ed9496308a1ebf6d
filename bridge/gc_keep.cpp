/*
 * Adds and removes GC roots, skipping immediates, which have no heap object to protect.
 */
#include "bridge/gc_keep.h"

#include <mruby/gc.h>

void gc_keep(mrb_state *mrb, mrb_value v)
{
    if (mrb_immediate_p(v)) {
        return;
    }
    mrb_gc_register(mrb, v);
}

void gc_release(mrb_state *mrb, mrb_value v)
{
    if (mrb_immediate_p(v)) {
        return;
    }
    mrb_gc_unregister(mrb, v);
}
