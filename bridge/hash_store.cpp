#include "bridge/hash_store.h"

#include <mruby/hash.h>

#include "bridge/vm_args.h"

static mrb_value hash_store(mrb_state *mrb, mrb_value self)
{
    mrb_value key, value;
    const mrb_value *argv = vm_args_exactly(mrb, 2);
    if (argv) {
        key = argv[0];
        value = argv[1];
    } else {
        mrb_get_args(mrb, "oo", &key, &value); // other calls fail as in the core
    }
    mrb_hash_set(mrb, self, key, value);
    return value;
}

void hash_store_init(mrb_state *mrb)
{
    mrb_define_method(mrb, mrb->hash_class, "[]=", hash_store, MRB_ARGS_REQ(2));
    mrb_define_method(mrb, mrb->hash_class, "store", hash_store, MRB_ARGS_REQ(2));
}
