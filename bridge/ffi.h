// The bridge's own binding classes under the module FFI and its native
// methods on engine classes. ffi_init (engine/ffi_init.h) calls these and
// every other component's definer; each takes the VM and the FFI module and
// defines its class there.
#pragma once
#include <mruby.h>

#include "bridge/engine_state.h"

void ffi_init_file(mrb_state *mrb, struct RClass *ffi_module);      // FFI::File
void ffi_init_misc(mrb_state *mrb, struct RClass *ffi_module);      // FFI::Misc
void ffi_init_file_rotate(mrb_state *mrb, struct RClass *ffi_module); // FFI::File#size_root, #rotate_root
void ffi_init_mrb(mrb_state *mrb, struct RClass *ffi_module);       // FFI::MRB
void ffi_init_compiler(mrb_state *mrb, struct RClass *ffi_module);  // FFI::Compiler
void ffi_init_cptr(mrb_state *mrb, struct RClass *ffi_module);      // FFI::CPtr
void ffi_init_fn(mrb_state *mrb);                                   // Fn, Array#a_map...
void ffi_init_random(mrb_state *mrb);                               // Random, rand, srand, shuffle
