// Keeping Ruby values that native code builds or holds reachable by the GC.
// Every native builder of Ruby values goes through here.
//
// The GC sees only what Ruby can reach: the arena (values created during
// the current native call, until mrb_gc_arena_restore drops them), globals,
// instance variables and the registered roots. A value that native code
// keeps beyond that - in a native record or a static, across an arena
// restore, or from one tick to the next - must be kept here:
//
//   - gc_keep / gc_release: the value stays reachable until released, no
//     matter what the arena does (a callback Proc owned by a sound source
//     or a request, the root of a tree while its nodes are built).
//   - Building a tree: keep the root, then build each node between an arena
//     save and a restore made only after the node is attached to its
//     parent; release the root once it is handed back to Ruby (returning it
//     from the binding puts it in the caller's arena).
//
// Both calls allocate and can raise on lack of memory, like any mruby call:
// no C++ object with a destructor may be alive in the calling frame.
#pragma once
#include <mruby.h>

void gc_keep(mrb_state *mrb, mrb_value v);
// Releases one gc_keep of the value (a value kept twice needs two releases).
void gc_release(mrb_state *mrb, mrb_value v);
