// The bodies of the key accessors a Hash's method_missing caches on that one
// Hash. Each is native and carries the key it reads or writes, so an alias or
// a copy of it is the same accessor; one body per name serves every Hash that
// caches that name, so defining an accessor makes no closure and no object.
// (mruby 3.1 counts the closures of one block in 16 bits, which put a limit
// of 65,535 on the Hashes holding such an accessor at one time.)
#pragma once
#include <mruby.h>

// Defines the private Hash methods __define_key_reader__(name) and
// __define_key_writer__(name), which add the accessor name to the
// receiver's singleton class. Needed before the engine's library loads.
void ffi_init_hash_accessor(mrb_state *mrb);
