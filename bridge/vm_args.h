// The arguments of the running C method, read in place for the hot
// methods, where mrb_get_args' format walk costs more than the method's own
// work.
#pragma once
#include <mruby.h>
#include <mruby/array.h>

// The n positional arguments of a plain call of exactly n arguments, or
// NULL for any other call (another count, keyword arguments): the caller
// then reads them with mrb_get_args as before, which raises what it always
// raised. The pointer is into the VM stack: copy the values out before
// calling anything that may run Ruby (the stack can move).
static inline const mrb_value *vm_args_exactly(mrb_state *mrb, int n)
{
    const mrb_callinfo *ci = mrb->c->ci;
    if (ci->nk != 0) {
        return NULL;
    }
    if (ci->n == 15) {
        // More than 14 arguments travel packed in one Array.
        const mrb_value packed = ci->stack[1];
        return RARRAY_LEN(packed) == n ? RARRAY_PTR(packed) : NULL;
    }
    return ci->n == n ? ci->stack + 1 : NULL;
}
