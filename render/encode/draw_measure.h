// FFI::Misc's measuring methods: the size of a text in a font and of an
// image, answered on the simulation thread under the render context's cache
// lock.
#pragma once
#include <mruby.h>

// Defines calcstringbox and calcspritebox on the FFI::Misc class.
void ffi_init_misc_measure(mrb_state *mrb, struct RClass *misc_class);
