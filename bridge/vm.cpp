#include "bridge/vm.h"

#include <mruby/array.h>
#include <mruby/class.h>
#include <mruby/compile.h>
#include <mruby/data.h>
#include <mruby/error.h>
#include <mruby/hash.h>
#include <mruby/irep.h>
#include <mruby/proc.h>
#include <mruby/string.h>
#include <mruby/variable.h>
#include <malloc.h>
#include <stdio.h>
#include <stdlib.h>

#include "bridge/bytecode_image.h"
#include "bridge/hash_accessor.h"
#include "bridge/ruby_text.h"
#include "host/cvar.h"
#include "host/log.h"
#include "host/metadata.h"

int vm_gc_stress = 0;

// Bytes the VM's allocations hold (as the C library counts them). The
// collector paces itself by objects; a few big Strings are few objects and
// would wait for it however many bytes they hold, so the tick's collection
// looks at this figure too.
static long long vm_heap_held = 0;

static void *vm_heap_allocf(mrb_state *, void *p, size_t size, void *ud)
{
    long long *held = (long long *)ud;
    const size_t before = p ? malloc_usable_size(p) : 0;
    if (size == 0) {
        free(p);
        *held -= (long long)before;
        return NULL;
    }
    void *q = realloc(p, size);
    if (!q) {
        return NULL; // p is untouched
    }
    *held += (long long)malloc_usable_size(q) - (long long)before;
    return q;
}

size_t vm_heap_bytes(mrb_state *mrb)
{
    if (!mrb || mrb->allocf != vm_heap_allocf) {
        return 0;
    }
    const long long held = *(const long long *)mrb->allocf_ud;
    return held > 0 ? (size_t)held : 0;
}

int vm_create(engine_state *state)
{
    // Test builds run fixture games with TARNWICK_GC_STRESS=1: a full
    // collection after every call from native code into Ruby makes a value
    // that native code holds without keeping it reachable fail on every
    // run instead of once in a while.
    const char *stress = SDL_getenv("TARNWICK_GC_STRESS");
    vm_gc_stress = stress && *stress && SDL_strcmp(stress, "0") != 0;
    // mrb_open initialises the core and then the standard gems, each under
    // protection; it returns NULL when either fails.
    state->mrb = mrb_open_allocf(vm_heap_allocf, &vm_heap_held);
    if (!state->mrb) {
        SDL_SetError("Couldn't create the Ruby VM (out of memory?)");
        return 0;
    }
    return 1;
}

void vm_run_library(engine_state *state)
{
    // An exception raised here stays pending: the runtime's creation then
    // reports it and stops the process.
    vm_release_base_env(state->mrb);
    // The library's Hash#method_missing builds its accessors with these.
    ffi_init_hash_accessor(state->mrb);
    mrb_load_irep_buf(state->mrb, tarn_image, tarn_image_size);
    vm_release_base_env(state->mrb);
}

void game_pre_init(engine_state *state, int argc, char **argv)
{
    mrb_state *mrb = state->mrb;
    state->sym_sdl_tick = mrb_intern_lit(mrb, "__sdl_tick__");
    for (int p = 0; p < ENGINE_PLAYERS; p++) {
        for (int k = 0; k < ENGINE_CONTROLLER_KEYS; k++) {
            state->controller_key_states[p].keys[k] = 0;
        }
    }
    char joined[255];
    SDL_memset(joined, 0, sizeof(joined));
    size_t total = 0;
    for (int i = 0; i < argc; i++) {
        const char *arg = argv[i] ? argv[i] : "";
        const size_t n = SDL_strlen(arg);
        if (total + n > 253) {
            SDL_Log("WARNING: ARGV is too long. The following argument will not be sent over: %s.", arg);
        } else {
            SDL_strlcat(joined, arg, sizeof(joined));
            SDL_strlcat(joined, " ", sizeof(joined));
        }
        total += n + 1;
    }
    state->argv = mrb_str_new_cstr(mrb, joined);
    state->binary_path = mrb_str_new_cstr(mrb, (argc > 0 && argv[0]) ? argv[0] : "");
    // Both stay reachable for the whole run.
    mrb_gc_register(mrb, state->argv);
    mrb_gc_register(mrb, state->binary_path);
}

mrb_value vm_lookup_path(mrb_state *mrb, const char *path)
{
    mrb_value cur = mrb_obj_value(mrb->object_class);
    const char *p = path;
    while (*p) {
        const char *end = SDL_strstr(p, "::");
        const size_t len = end ? (size_t)(end - p) : SDL_strlen(p);
        const mrb_sym sym = mrb_intern(mrb, p, len);
        if (!(mrb_type(cur) == MRB_TT_CLASS || mrb_type(cur) == MRB_TT_MODULE) || !mrb_const_defined(mrb, cur, sym)) {
            return mrb_nil_value();
        }
        cur = mrb_const_get(mrb, cur, sym);
        p = end ? end + 2 : p + len;
    }
    return cur;
}

static void exit_on_startup_exception(mrb_state *mrb)
{
    if (!mrb->exc) {
        return;
    }
    char *text = vm_inspect_alloc(mrb, mrb_obj_value(mrb->exc));
    printf("%s\n", text ? text : "(exception)");
    fflush(stdout);
    SDL_free(text);
    log_emergency_quit();
    exit(-1);
}

void game_init(engine_state *state, int argc, char **argv, int logical_width, int logical_height, int landscape)
{
    (void)argc;
    (void)argv;
    mrb_state *mrb = state->mrb;
    mrb_value runtime_class = vm_lookup_path(mrb, "KEXRuntime");
    state->hash_class = mrb_obj_value(mrb->hash_class);
    state->array_class = mrb_obj_value(mrb->array_class);
    state->open_entity_class = vm_lookup_path(mrb, "KEX::OpenEntity");
    state->strict_entity_class = vm_lookup_path(mrb, "KEX::StrictEntity");
    state->vec2_class = vm_lookup_path(mrb, "Vec2");
    state->mat2_class = vm_lookup_path(mrb, "Mat2");
    state->vec3_class = vm_lookup_path(mrb, "Vec3");
    state->mat3_class = vm_lookup_path(mrb, "Mat3");
    state->vec4_class = vm_lookup_path(mrb, "Vec4");
    state->mat4_class = vm_lookup_path(mrb, "Mat4");
    state->value_type_module = vm_lookup_path(mrb, "ValueType");
    state->struct_class = vm_lookup_path(mrb, "Struct");
    state->enumerable_module = vm_lookup_path(mrb, "Enumerable");
    state->production = g_game_metadata.deployment ? 1 : 0;

    const char *platform = SDL_GetPlatform();
    mrb_value args[10] = {
        mrb_str_new_cstr(mrb, platform ? platform : ""),
        mrb_bool_value(state->production != 0),
        mrb_fixnum_value(g_game_metadata.vrmode),
        mrb_fixnum_value(logical_width),
        mrb_fixnum_value(logical_height),
        state->argv,
        state->binary_path,
        mrb_float_value(mrb, -43.0),
        mrb_symbol_value(mrb_intern_cstr(mrb, landscape ? "landscape" : "portrait")),
        mrb_bool_value(g_game_metadata.remote_hotload != 0),
    };
    exit_on_startup_exception(mrb);
    if (mrb_nil_p(runtime_class)) {
        printf("#<NameError: uninitialized constant KEXRuntime>\n");
        fflush(stdout);
        log_emergency_quit();
        exit(-1);
    }
    state->runtime = vm_call(mrb, runtime_class, "new", 10, args);
    exit_on_startup_exception(mrb);
    mrb_gc_register(mrb, state->runtime);
    state->ffi_draw = vm_call(mrb, state->runtime, "ffi_draw", 0, NULL);
    exit_on_startup_exception(mrb);
    mrb_gc_register(mrb, state->ffi_draw);
    cvar_set_register_callback(export_cvar_to_ruby, state);
}

void game_tick(engine_state *state, Uint32 ms)
{
    mrb_value value = mrb_fixnum_value(ms);
    vm_call_sym(state->mrb, state->runtime, state->sym_sdl_tick, 1, &value);
}

struct cvar_export {
    const char *name;
    const char *description;
    const char *type_name;
};

static mrb_value export_cvar_body(mrb_state *mrb, void *userdata)
{
    const cvar_export *e = (const cvar_export *)userdata;
    mrb_value cvars = mrb_gv_get(mrb, mrb_intern_lit(mrb, "$cvars"));
    if (!mrb_hash_p(cvars)) {
        return mrb_nil_value();
    }
    mrb_value klass = vm_lookup_path(mrb, "KEXCvar");
    if (mrb_nil_p(klass)) {
        return mrb_nil_value();
    }
    mrb_value name = mrb_str_new_cstr(mrb, e->name);
    mrb_value args[3] = {name, mrb_str_new_cstr(mrb, e->description ? e->description : ""),
                         mrb_str_new_cstr(mrb, e->type_name)};
    mrb_value obj = mrb_funcall_argv(mrb, klass, mrb_intern_lit(mrb, "new"), 3, args);
    mrb_hash_set(mrb, cvars, name, obj);
    return obj;
}

void export_cvar_to_ruby(void *user, const char *name, const char *description, Uint32 type)
{
    engine_state *state = (engine_state *)user;
    if (!state || !state->mrb || !name) {
        return;
    }
    static const char *const type_names[] = {NULL, "string", "int", "uint", "float", "bool"};
    if (type < 1 || type > 5) {
        return;
    }
    cvar_export e = {name, description, type_names[type]};
    mrb_state *mrb = state->mrb;
    const int arena = mrb_gc_arena_save(mrb);
    // The registry may call this from inside a Ruby binding; no exception
    // may unwind through the registry's frames. A caught one is dropped.
    mrb_protect_error(mrb, export_cvar_body, &e, NULL);
    mrb_gc_arena_restore(mrb, arena);
}

static const struct mrb_data_type cptr_type = {"CPtr", NULL};
static struct RClass *cptr_class = NULL;

static mrb_value cptr_initialize(mrb_state *, mrb_value self)
{
    DATA_PTR(self) = NULL;
    DATA_TYPE(self) = &cptr_type;
    return self;
}

void ffi_init_cptr(mrb_state *mrb, struct RClass *ffi_module)
{
    cptr_class = mrb_define_class_under(mrb, ffi_module, "CPtr", mrb->object_class);
    MRB_SET_INSTANCE_TT(cptr_class, MRB_TT_DATA);
    mrb_define_method(mrb, cptr_class, "initialize", cptr_initialize, MRB_ARGS_NONE());
}

mrb_value ffi_cptr_new(mrb_state *mrb, void *ptr)
{
    mrb_value obj = mrb_obj_new(mrb, cptr_class, 0, NULL);
    if (mrb_type(obj) == MRB_TT_DATA) {
        DATA_PTR(obj) = ptr;
        DATA_TYPE(obj) = &cptr_type;
    }
    return obj;
}

void *ffi_cptr_get(mrb_state *mrb, mrb_value obj)
{
    return mrb_data_check_get_ptr(mrb, obj, &cptr_type);
}

mrb_value vm_call_sym(mrb_state *mrb, mrb_value recv, mrb_sym name, mrb_int argc, const mrb_value *argv)
{
    if (argc > 16) {
        argc = 16;
    }
    // Outside any Ruby frame mrb_funcall_argv catches a raised exception
    // and returns it (leaving it in mrb->exc).
    mrb_value result = mrb_funcall_argv(mrb, recv, name, argc, argv);
    if (vm_gc_stress) {
        vm_gc_stress_collect(mrb, result);
    }
    return result;
}

void vm_gc_stress_collect(mrb_state *mrb, mrb_value keep)
{
    const int ai = mrb_gc_arena_save(mrb);
    mrb_gc_protect(mrb, keep);
    mrb_full_gc(mrb);
    mrb_gc_arena_restore(mrb, ai);
}

mrb_value vm_call(mrb_state *mrb, mrb_value recv, const char *name, mrb_int argc, const mrb_value *argv)
{
    return vm_call_sym(mrb, recv, mrb_intern_cstr(mrb, name), argc, argv);
}

char *vm_inspect_alloc(mrb_state *mrb, mrb_value v)
{
    struct RObject *saved = mrb->exc;
    mrb->exc = NULL;
    mrb_value s = mrb_funcall_argv(mrb, v, mrb_intern_lit(mrb, "inspect"), 0, NULL);
    char *result = NULL;
    if (!mrb->exc) {
        result = ruby_text_dup(s);
    }
    mrb->exc = saved;
    return result;
}

void vm_report_exception(mrb_state *mrb)
{
    if (!mrb->exc) {
        return;
    }
    mrb_value exc = mrb_obj_value(mrb->exc);
    mrb->exc = NULL;
    char *text = vm_inspect_alloc(mrb, exc);
    SDL_Log("%s", text ? text : "(exception without inspect text)");
    SDL_free(text);
}

mrb_value vm_call_sym_report(mrb_state *mrb, mrb_value recv, mrb_sym name, mrb_int argc, const mrb_value *argv)
{
    mrb_value result = vm_call_sym(mrb, recv, name, argc, argv);
    if (mrb->exc) {
        vm_report_exception(mrb);
        return mrb_nil_value();
    }
    return result;
}

mrb_value vm_call_report(mrb_state *mrb, mrb_value recv, const char *name, mrb_int argc, const mrb_value *argv)
{
    return vm_call_sym_report(mrb, recv, mrb_intern_cstr(mrb, name), argc, argv);
}

void vm_eval_toplevel(mrb_state *mrb, const char *code, const char *filename)
{
    mrbc_context *cxt = mrbc_context_new(mrb);
    mrbc_filename(mrb, cxt, filename);
    vm_release_base_env(mrb);
    mrb_load_string_cxt(mrb, code, cxt);
    vm_release_base_env(mrb);
    mrbc_context_free(mrb, cxt);
}

// mruby 3.1.0's mrb_top_run drops the base frame's environment without
// unsharing it: the environment still claims to live on the VM stack, so
// the blocks and lambdas a top-level run created keep reading stack slots
// that later runs overwrite, and freed memory once the stack is
// reallocated (fixed upstream only in 3.2). Copying the environment off
// the stack first gives each top level its own locals. The detach must
// come first: unsharing refuses the base frame's own environment.
// The finished run also stays the base frame's code, so every later
// backtrace would end in a frame of the last file loaded (at its last
// statement) that called nothing: without code the frame is left out of
// backtraces, and the next run sets its own.
void vm_release_base_env(mrb_state *mrb)
{
    mrb_callinfo *ci = mrb->c->ci;
    if (!mrb->c->cibase || ci != mrb->c->cibase) {
        return;
    }
    mrb_vm_ci_proc_set(ci, NULL);
    struct REnv *e = mrb_vm_ci_env(ci);
    if (!e) {
        return;
    }
    mrb_vm_ci_env_set(ci, NULL);
    mrb_env_unshare(mrb, e);
}
