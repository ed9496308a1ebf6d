// One global variable watched natively: the VM's reads and writes of it
// (every OP_GETGV and OP_SETGV, and every mrb_gv_get and mrb_gv_set) call
// back first, so a native counter can keep its value outside the VM
// between accesses. The build routes the VM's global access through here
// (--wrap in CMakeLists.txt).
#pragma once
#include <mruby.h>

typedef struct vm_global_watch {
    mrb_state *mrb;                                // NULL: nothing watched
    mrb_sym sym;
    void (*before_read)(mrb_state *mrb);           // may set the value
    void (*before_write)(mrb_state *mrb, mrb_value v);
} vm_global_watch;

// Watches one global of one VM (a later call replaces the watch; a watch
// with mrb NULL ends it).
void vm_globals_watch(const vm_global_watch *watch);
// The global's value and its assignment without the callbacks.
mrb_value vm_global_get_raw(mrb_state *mrb, mrb_sym sym);
void vm_global_set_raw(mrb_state *mrb, mrb_sym sym, mrb_value v);
