#include "bridge/hash_accessor.h"

#include <mruby/class.h>
#include <mruby/hash.h>
#include <mruby/proc.h>
#include <mruby/string.h>
#include <string.h>

// No C++ object with a destructor lives in these frames: the calls into
// Ruby may raise, and mruby raises with longjmp.

// The key an accessor of that name reads or writes: a writer's name without
// its "=" signs, a reader's without a trailing "_", else the name itself.
static mrb_value hash_accessor_key(mrb_state *mrb, mrb_sym name, int writer)
{
    mrb_int len = 0;
    const char *text = mrb_sym_name_len(mrb, name, &len);
    // A short name may be unpacked into a buffer of the VM that the next
    // name lookup overwrites: work on a copy.
    char copy[64];
    if (len < (mrb_int)sizeof(copy)) {
        memcpy(copy, text, (size_t)len);
        text = copy;
    }
    if (!writer) {
        if (len > 0 && text[len - 1] == '_') {
            return mrb_symbol_value(mrb_intern(mrb, text, (size_t)(len - 1)));
        }
        return mrb_symbol_value(name);
    }
    if (len > 0 && text[len - 1] == '=' && !memchr(text, '=', (size_t)(len - 1))) {
        return mrb_symbol_value(mrb_intern(mrb, text, (size_t)(len - 1)));
    }
    // "=" inside the name too (only send can call such a name).
    mrb_value key = mrb_str_new(mrb, NULL, 0);
    for (mrb_int i = 0; i < len; i++) {
        if (text[i] != '=') {
            mrb_str_cat(mrb, key, text + i, 1);
        }
    }
    return mrb_symbol_value(mrb_intern_str(mrb, key));
}

// The reader: the value of its key, or the Hash's default. The key is the
// accessor's own (kept with its body), never the name it was called by: an
// alias or a copy of it reads the same key. The VM's index operator reads a
// Hash the same way (past any [] a subclass defines), which is what a Ruby
// body did here.
static mrb_value hash_accessor_read(mrb_state *mrb, mrb_value self)
{
    mrb_get_args(mrb, "");
    return mrb_hash_get(mrb, self, mrb_proc_cfunc_env_get(mrb, 0));
}

// The writer: self[key] = value; returns value.
static mrb_value hash_accessor_write(mrb_state *mrb, mrb_value self)
{
    mrb_value argv[2];
    mrb_get_args(mrb, "o", &argv[1]);
    argv[0] = mrb_proc_cfunc_env_get(mrb, 0);
    mrb_funcall_argv(mrb, self, mrb_intern_lit(mrb, "[]="), 2, argv);
    return argv[1];
}

// The accessor bodies already made, one per name and kind: a body carries
// its key, and every Hash that caches the same name shares it, so caching an
// accessor on a Hash makes no object. Each definer carries its table of
// bodies the same way (found without a name lookup, and kept alive by the
// definer's own method).
static mrb_value hash_accessor_body(mrb_state *mrb, mrb_value table, mrb_sym name, int writer)
{
    const mrb_value found = mrb_hash_fetch(mrb, table, mrb_symbol_value(name), mrb_undef_value());
    if (!mrb_undef_p(found)) {
        return found;
    }
    const mrb_value key = hash_accessor_key(mrb, name, writer);
    struct RProc *body = mrb_proc_new_cfunc_with_env(mrb, writer ? hash_accessor_write : hash_accessor_read, 1, &key);
    const mrb_value proc = mrb_obj_value(body);
    mrb_hash_set(mrb, table, mrb_symbol_value(name), proc);
    return proc;
}

static mrb_value hash_define_accessor(mrb_state *mrb, mrb_value self, int writer)
{
    mrb_sym name;
    mrb_get_args(mrb, "n", &name);
    const mrb_value body = hash_accessor_body(mrb, mrb_proc_cfunc_env_get(mrb, 0), name, writer);
    struct RClass *own = mrb_singleton_class_ptr(mrb, self);
    mrb_method_t m;
    MRB_METHOD_FROM_PROC(m, mrb_proc_ptr(body));
    mrb_define_method_raw(mrb, own, name, m);
    return mrb_nil_value();
}

// Hash#__define_key_reader__(name) -> nil
static mrb_value hash_define_key_reader(mrb_state *mrb, mrb_value self)
{
    return hash_define_accessor(mrb, self, 0);
}

// Hash#__define_key_writer__(name) -> nil
static mrb_value hash_define_key_writer(mrb_state *mrb, mrb_value self)
{
    return hash_define_accessor(mrb, self, 1);
}

static void hash_define_definer(mrb_state *mrb, const char *name, mrb_func_t body)
{
    const mrb_value table = mrb_hash_new(mrb);
    struct RProc *definer = mrb_proc_new_cfunc_with_env(mrb, body, 1, &table);
    mrb_method_t m;
    MRB_METHOD_FROM_PROC(m, definer);
    mrb_define_method_raw(mrb, mrb->hash_class, mrb_intern_cstr(mrb, name), m);
}

void ffi_init_hash_accessor(mrb_state *mrb)
{
    const int arena = mrb_gc_arena_save(mrb);
    hash_define_definer(mrb, "__define_key_reader__", hash_define_key_reader);
    hash_define_definer(mrb, "__define_key_writer__", hash_define_key_writer);
    mrb_gc_arena_restore(mrb, arena);
}
