#include "bridge/ffi.h"

// stand-in for the engine's seeded generator: the VM's own Random stays.
void ffi_init_random(mrb_state *mrb)
{
    (void)mrb;
}
