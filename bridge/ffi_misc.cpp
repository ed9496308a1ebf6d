/*
 * Exposes native services to Ruby as instance methods of one class, which ffi_init_misc builds and
 * keeps in g_engine. Methods that take text copy it into C strings with ruby_text_dup, pass the
 * copies to the host call and free them before building the Ruby result. Arguments are parsed
 * before any copy is made, because mrb_get_args can raise with longjmp and would skip the frees. A
 * cvar call that cannot do its work answers false or nil.
 */
#include "bridge/ffi_misc.h"

#include <mruby/array.h>
#include <mruby/class.h>
#include <mruby/string.h>

#include "bridge/ruby_text.h"
#include "bridge/vm.h"
#include "host/cvar.h"
#include "host/log.h"

static mrb_value misc_getclipboard(mrb_state *mrb, mrb_value)
{
    char *text = SDL_GetClipboardText();
    // Ruby gets its own copy of the text, so SDL's buffer can be freed right after; a NULL from
    // SDL becomes an empty String.
    mrb_value result = mrb_str_new_cstr(mrb, text ? text : "");
    SDL_free(text);
    return result;
}

static mrb_value misc_device_size(mrb_state *mrb, mrb_value)
{
    return mrb_ary_new(mrb);
}

// Clamps a Ruby integer into the 32-bit range instead of letting the cast wrap: -5 gives 0, and
// 4294967296 gives 0xFFFFFFFF where a plain cast would give 0. Negatives must go first, since the
// Uint64 cast would turn them into huge values.
static Uint32 saturate_level(mrb_int level)
{
    if (level < 0) {
        return 0;
    }
    if ((Uint64)level > 0xFFFFFFFFull) {
        return 0xFFFFFFFFu;
    }
    return (Uint32)level;
}

static mrb_value misc_log(mrb_state *mrb, mrb_value)
{
    mrb_value subsystem, text;
    mrb_int level;
    // The "!" lets nil through for either text; without a subsystem copy the entry is logged under
    // "Game".
    mrb_get_args(mrb, "S!iS!", &subsystem, &level, &text);
    char *sub = ruby_text_dup(subsystem);
    char *msg = ruby_text_dup(text);
    twk_log_write(sub ? sub : "Game", saturate_level(level), msg);
    SDL_free(sub);
    SDL_free(msg);
    return mrb_nil_value();
}

// Maps a type name to its position plus one, so "float" at index 3 gives 4 and 0 is left to mean
// unknown. The match is case-sensitive, and reordering the list changes the number cvar_register
// receives.
static Uint32 cvar_type_from_name(const char *name)
{
    static const char *const names[] = {"string", "int", "uint", "float", "bool"};
    for (Uint32 i = 0; i < 5; i++) {
        if (SDL_strcmp(name, names[i]) == 0) {
            return i + 1;
        }
    }
    return 0;
}

static mrb_value misc_cvar_register(mrb_state *mrb, mrb_value)
{
    mrb_value name, description, type_name, value;
    mrb_get_args(mrb, "SSSS", &name, &description, &type_name, &value);
    char *n = ruby_text_dup(name);
    char *d = ruby_text_dup(description);
    char *t = ruby_text_dup(type_name);
    char *v = ruby_text_dup(value);
    int ok = 0;
    if (n && d && t && v) {
        const Uint32 type = cvar_type_from_name(t);
        if (!type) {
            log_error("Engine", "Can't register cvar '%s' with unknown type '%s' (try 'string', 'int', 'uint', 'float', or 'bool').",
                      n, t);
        } else {
            // The registration callback mirrors the new cvar into $cvars
            // under its own protection, so nothing can unwind through here.
            ok = cvar_register(n, type, d, NULL, v);
        }
    }
    // Reached on every path, also when only some copies succeeded: SDL_free ignores NULL.
    SDL_free(n);
    SDL_free(d);
    SDL_free(t);
    SDL_free(v);
    return mrb_bool_value(ok != 0);
}

static mrb_value misc_cvar_get(mrb_state *mrb, mrb_value)
{
    mrb_value name;
    mrb_get_args(mrb, "S", &name);
    char *n = ruby_text_dup(name);
    Uint32 type = 0;
    const void *storage = n ? cvar_get(n, &type, NULL) : NULL;
    // Only the lookup needs the name, so it is freed here, ahead of the several returns below.
    SDL_free(n);
    if (!storage) {
        return mrb_nil_value();
    }
    switch (type) {
    case CVAR_TYPE_STRING: {
        // For a string, storage points at the char pointer, not at the characters, hence the extra
        // dereference. A NULL string reads as "", which keeps it distinct from the nil of a failed
        // lookup.
        const char *s = *(char *const *)storage;
        return mrb_str_new_cstr(mrb, s ? s : "");
    }
    case CVAR_TYPE_INT:
        return mrb_fixnum_value(*(const Sint32 *)storage);
    case CVAR_TYPE_UINT:
        return mrb_fixnum_value((mrb_int) * (const Uint32 *)storage);
    case CVAR_TYPE_FLOAT:
        return mrb_float_value(mrb, *(const float *)storage);
    case CVAR_TYPE_BOOL:
        // A bool is read as a full Sint32, with any nonzero value counting as true.
        return mrb_bool_value(*(const Sint32 *)storage != 0);
    default:
        return mrb_nil_value();
    }
}

static mrb_value misc_cvar_set(mrb_state *mrb, mrb_value)
{
    mrb_value name, value;
    mrb_get_args(mrb, "SS", &name, &value);
    char *n = ruby_text_dup(name);
    char *v = ruby_text_dup(value);
    // The value travels as text whatever the cvar's type, with "Ruby" named as the source of the
    // change.
    const int ok = (n && v) ? cvar_set_from_source(n, v, "Ruby") : 0;
    SDL_free(n);
    SDL_free(v);
    return mrb_bool_value(ok != 0);
}

static mrb_value misc_cvar_islocked(mrb_state *mrb, mrb_value)
{
    mrb_value name;
    mrb_get_args(mrb, "S", &name);
    char *n = ruby_text_dup(name);
    const int locked = n ? cvar_islocked(n) : 0;
    SDL_free(n);
    return mrb_bool_value(locked != 0);
}

// What the VM's allocations hold, live and not yet collected: for the
// memory soak and the tests that show garbage does not pile up.
static mrb_value misc_vm_heap_bytes(mrb_state *mrb, mrb_value)
{
    return mrb_int_value(mrb, (mrb_int)vm_heap_bytes(mrb));
}

void ffi_init_misc(mrb_state *mrb, struct RClass *ffi_module)
{
    struct RClass *misc = mrb_define_class_under(mrb, ffi_module, "Misc", mrb->object_class);
    g_engine.ffi_misc_class = mrb_obj_value(misc);
    mrb_define_method(mrb, misc, "getclipboard", misc_getclipboard, MRB_ARGS_NONE());
    mrb_define_method(mrb, misc, "device_size", misc_device_size, MRB_ARGS_NONE());
    mrb_define_method(mrb, misc, "log", misc_log, MRB_ARGS_REQ(3));
    mrb_define_method(mrb, misc, "cvar_register", misc_cvar_register, MRB_ARGS_REQ(4));
    mrb_define_method(mrb, misc, "cvar_get", misc_cvar_get, MRB_ARGS_REQ(1));
    mrb_define_method(mrb, misc, "cvar_set", misc_cvar_set, MRB_ARGS_REQ(2));
    mrb_define_method(mrb, misc, "cvar_islocked", misc_cvar_islocked, MRB_ARGS_REQ(1));
    mrb_define_method(mrb, misc, "vm_heap_bytes", misc_vm_heap_bytes, MRB_ARGS_NONE());
}
