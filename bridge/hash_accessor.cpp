#include "bridge/hash_accessor.h"

#include <mruby/hash.h>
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

// The reader: the value of the key found from the name it was called by,
// or the Hash's default. The VM's index operator reads a Hash the same way
// (past any [] a subclass defines), which is what a Ruby body did here.
static mrb_value hash_accessor_read(mrb_state *mrb, mrb_value self)
{
    mrb_get_args(mrb, "");
    return mrb_hash_get(mrb, self, hash_accessor_key(mrb, mrb_get_mid(mrb), 0));
}

// The writer: self[key] = value; returns value.
static mrb_value hash_accessor_write(mrb_state *mrb, mrb_value self)
{
    mrb_value argv[2];
    mrb_get_args(mrb, "o", &argv[1]);
    argv[0] = hash_accessor_key(mrb, mrb_get_mid(mrb), 1);
    mrb_funcall_argv(mrb, self, mrb_intern_lit(mrb, "[]="), 2, argv);
    return argv[1];
}

static mrb_value hash_define_accessor(mrb_state *mrb, mrb_value self, mrb_func_t body, mrb_aspec aspec)
{
    mrb_sym name;
    mrb_get_args(mrb, "n", &name);
    mrb_define_method_id(mrb, mrb_singleton_class_ptr(mrb, self), name, body, aspec);
    return mrb_nil_value();
}

// Hash#__define_key_reader__(name) -> nil
static mrb_value hash_define_key_reader(mrb_state *mrb, mrb_value self)
{
    return hash_define_accessor(mrb, self, hash_accessor_read, MRB_ARGS_NONE());
}

// Hash#__define_key_writer__(name) -> nil
static mrb_value hash_define_key_writer(mrb_state *mrb, mrb_value self)
{
    return hash_define_accessor(mrb, self, hash_accessor_write, MRB_ARGS_REQ(1));
}

void ffi_init_hash_accessor(mrb_state *mrb)
{
    mrb_define_method(mrb, mrb->hash_class, "__define_key_reader__", hash_define_key_reader, MRB_ARGS_REQ(1));
    mrb_define_method(mrb, mrb->hash_class, "__define_key_writer__", hash_define_key_writer, MRB_ARGS_REQ(1));
}
