/*
 * Lets one global variable of one VM be watched. The __wrap_ functions, put in place by the
 * linker's wrap option, run the matching hook before the real access.
 */
#include "bridge/vm_globals.h"

extern "C" mrb_value __real_mrb_gv_get(mrb_state *mrb, mrb_sym sym);
extern "C" void __real_mrb_gv_set(mrb_state *mrb, mrb_sym sym, mrb_value v);

static vm_global_watch watched = {NULL, 0, NULL, NULL};

void vm_globals_watch(const vm_global_watch *watch)
{
    watched = *watch;
}

mrb_value vm_global_get_raw(mrb_state *mrb, mrb_sym sym)
{
    // Skips the hooks; a hook reading its own global through mrb_gv_get would call itself again.
    return __real_mrb_gv_get(mrb, sym);
}

void vm_global_set_raw(mrb_state *mrb, mrb_sym sym, mrb_value v)
{
    __real_mrb_gv_set(mrb, sym, v);
}

extern "C" mrb_value __wrap_mrb_gv_get(mrb_state *mrb, mrb_sym sym)
{
    if (sym == watched.sym && mrb == watched.mrb && watched.before_read) {
        watched.before_read(mrb);
    }
    return __real_mrb_gv_get(mrb, sym);
}

extern "C" void __wrap_mrb_gv_set(mrb_state *mrb, mrb_sym sym, mrb_value v)
{
    if (sym == watched.sym && mrb == watched.mrb && watched.before_write) {
        watched.before_write(mrb, v);
    }
    __real_mrb_gv_set(mrb, sym, v);
}
