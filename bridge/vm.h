// Creating the Ruby VM, running the engine library, creating the runtime
// object, and the convention for calling Ruby from native code.
#pragma once
#include <mruby.h>

#include "bridge/engine_state.h"

int vm_create(engine_state *state);
// Bytes held by the allocations of a VM made by vm_create (0 for another).
size_t vm_heap_bytes(mrb_state *mrb);
// Set from TARNWICK_GC_STRESS at VM creation: collect fully after every
// native call into Ruby (vm_gc_stress_collect keeps the call's result).
extern int vm_gc_stress;
void vm_gc_stress_collect(mrb_state *mrb, mrb_value keep);
void vm_run_library(engine_state *state);
void game_pre_init(engine_state *state, int argc, char **argv);
void game_init(engine_state *state, int argc, char **argv, int logical_width, int logical_height, int landscape);
// Runs the runtime's __sdl_tick__ with ms, the tick's time on SDL's clock.
void game_tick(engine_state *state, Uint32 ms);
void export_cvar_to_ruby(void *user, const char *name, const char *description, Uint32 type);
mrb_value ffi_cptr_new(mrb_state *mrb, void *ptr);
void *ffi_cptr_get(mrb_state *mrb, mrb_value obj);

// Calls a method by name with up to 16 arguments from native code that is
// not inside a Ruby method; a raised exception comes back as the result.
mrb_value vm_call(mrb_state *mrb, mrb_value recv, const char *name, mrb_int argc, const mrb_value *argv);
mrb_value vm_call_sym(mrb_state *mrb, mrb_value recv, mrb_sym name, mrb_int argc, const mrb_value *argv);
// Writes a pending exception to the system log as its inspect text, then
// clears it so that it never poisons later calls.
void vm_report_exception(mrb_state *mrb);
// vm_call followed by vm_report_exception; nil when the call raised.
mrb_value vm_call_report(mrb_state *mrb, mrb_value recv, const char *name, mrb_int argc, const mrb_value *argv);
mrb_value vm_call_sym_report(mrb_state *mrb, mrb_value recv, mrb_sym name, mrb_int argc, const mrb_value *argv);
// The inspect text of a value as a new heap string (SDL_free), never raising.
char *vm_inspect_alloc(mrb_state *mrb, mrb_value v);
// The constant named by "A::B::C", walked without raising (a missing
// constant would abort the process): nil when any part is missing.
mrb_value vm_lookup_path(mrb_state *mrb, const char *path);
// Evaluates Ruby text at top level; an exception stays pending.
void vm_eval_toplevel(mrb_state *mrb, const char *code, const char *filename);
// Call before and after native code runs code at top level (a bytecode
// image, evaluated text, a loaded game file).
void vm_release_base_env(mrb_state *mrb);
