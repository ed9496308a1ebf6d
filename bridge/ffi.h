// Definition of the binding classes under the module FFI and of the native
// methods on engine classes. ffi_init calls each component's definer; every
// definer takes the VM and the FFI module and defines its class there.
#pragma once
#include <mruby.h>

#include "bridge/engine_state.h"

struct render_context;

void ffi_init(engine_state *state, struct render_context *ctx);

void ffi_init_file(mrb_state *mrb, struct RClass *ffi_module);      // FFI::File
void ffi_init_misc(mrb_state *mrb, struct RClass *ffi_module);      // FFI::Misc
void ffi_init_file_rotate(mrb_state *mrb, struct RClass *ffi_module); // FFI::File#size_root, #rotate_root
void ffi_init_mrb(mrb_state *mrb, struct RClass *ffi_module);       // FFI::MRB
void ffi_init_compiler(mrb_state *mrb, struct RClass *ffi_module);  // FFI::Compiler
void ffi_init_cptr(mrb_state *mrb, struct RClass *ffi_module);      // FFI::CPtr
void ffi_init_fn(mrb_state *mrb);                                   // Fn, Array#a_map...
void ffi_init_random(mrb_state *mrb);                               // Random, rand, srand, shuffle
