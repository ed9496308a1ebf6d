// The one VM of a fuzz run, made on first use and kept to the end (its
// objects stay reachable, so the leak check sees only what native code
// lost).
#pragma once
#include <mruby.h>
#include <stdlib.h>

static inline mrb_state *fuzz_vm(void)
{
    static mrb_state *mrb = NULL;
    if (!mrb) {
        mrb = mrb_open();
        if (!mrb) {
            abort();
        }
    }
    return mrb;
}

// A full collection now and then keeps the heap from growing without
// costing every input a mark of the whole VM.
static inline void fuzz_vm_collect(mrb_state *mrb)
{
    static unsigned runs = 0;
    if (++runs % 64 == 0) {
        mrb_full_gc(mrb);
    }
}
