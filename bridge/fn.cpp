#include "bridge/fn.h"

#include <mruby/array.h>
#include <mruby/class.h>

#include "bridge/engine_state.h"
#include "bridge/ffi.h"

// Every walk below follows the same rules so that a block may change the
// Array it walks: the count is taken once, each element is read at its
// position when its turn comes, and the walk ends as soon as the Array has
// become shorter than that position. The GC arena is restored after every
// element so that a long walk never fills it.
//
// No C++ object with a destructor lives in these frames: the calls into
// Ruby may raise, and mruby raises with longjmp.

// Returns 1 when the argument is an Array to walk, 0 for nil (an empty
// walk); raises TypeError for anything else.
static int fn_walkable(mrb_state *mrb, mrb_value ary)
{
    if (mrb_nil_p(ary)) {
        return 0;
    }
    if (!mrb_array_p(ary)) {
        mrb_raisef(mrb, E_TYPE_ERROR, "expected an Array or nil to walk, got %T", ary);
    }
    return 1;
}

// Calls the method_missing of target for name directly: the VM (mruby
// 3.1) hands method_missing wrong arguments when it gets there from a
// native call of a method the target lacks.
static mrb_value fn_call_missing(mrb_state *mrb, mrb_value target, mrb_sym name, mrb_int argc,
                                 const mrb_value *argv)
{
    mrb_value missing[3];
    missing[0] = mrb_symbol_value(name);
    for (mrb_int i = 0; i < argc; i++) {
        missing[i + 1] = argv[i];
    }
    return mrb_funcall_argv(mrb, target, mrb_intern_lit(mrb, "method_missing"), argc + 1, missing);
}

// What to do with each element.
enum fn_walk_kind {
    FN_WALK_SEND,             // receiver.name(element)
    FN_WALK_SEND_WITH_INDEX,  // receiver.name(element, index)
    FN_WALK_CALL,             // block.call(element)
    FN_WALK_CALL_WITH_INDEX,  // block.call(element, index)
};

// Walks ary, calling name on target per element. With collect, the results
// are gathered into a new Array (sized once) which is returned; otherwise
// nil is returned.
static mrb_value fn_walk(mrb_state *mrb, mrb_value ary, mrb_value target, mrb_sym name,
                         enum fn_walk_kind kind, int collect)
{
    mrb_int count = RARRAY_LEN(ary);
    mrb_value result = collect ? mrb_ary_new_capa(mrb, count) : mrb_nil_value();
    const mrb_int argc = (kind == FN_WALK_SEND_WITH_INDEX || kind == FN_WALK_CALL_WITH_INDEX) ? 2 : 1;
    // Whether target has the method is asked only until it has: its
    // method_missing may define it on the first call (a Hash's accessors),
    // and once there it stays for the walk.
    int responds = 0;
    int ai = mrb_gc_arena_save(mrb);
    for (mrb_int i = 0; i < count; i++) {
        if (RARRAY_LEN(ary) <= i) {
            break;
        }
        mrb_value argv[2];
        argv[0] = RARRAY_PTR(ary)[i];
        argv[1] = mrb_fixnum_value(i);
        if (!responds) {
            responds = mrb_respond_to(mrb, target, name);
        }
        mrb_value v = responds ? mrb_funcall_argv(mrb, target, name, argc, argv)
                               : fn_call_missing(mrb, target, name, argc, argv);
        if (collect) {
            mrb_ary_push(mrb, result, v);
        }
        mrb_gc_arena_restore(mrb, ai);
    }
    return result;
}

// The walks of Fn.each_send and Fn.each_with_index_send: (array,
// receiver, method_name) -> nil.
static mrb_value fn_send_walk(mrb_state *mrb, enum fn_walk_kind kind)
{
    mrb_value ary, receiver;
    mrb_sym name;
    mrb_get_args(mrb, "oon", &ary, &receiver, &name);
    if (fn_walkable(mrb, ary)) {
        fn_walk(mrb, ary, receiver, name, kind, 0);
    }
    return mrb_nil_value();
}

// The walks of Fn.each, Fn.each_with_index and Fn.map: (array) { block }.
// With collect, the new Array of the results (empty for nil), else nil.
static mrb_value fn_block_walk(mrb_state *mrb, enum fn_walk_kind kind, int collect)
{
    mrb_value ary, block;
    mrb_get_args(mrb, "o&", &ary, &block);
    if (!fn_walkable(mrb, ary)) {
        return collect ? mrb_ary_new(mrb) : mrb_nil_value();
    }
    return fn_walk(mrb, ary, block, mrb_intern_lit(mrb, "call"), kind, collect);
}

// Fn.each_send(array, receiver, method_name) -> nil
static mrb_value fn_each_send(mrb_state *mrb, mrb_value)
{
    return fn_send_walk(mrb, FN_WALK_SEND);
}

// Fn.each_with_index_send(array, receiver, method_name) -> nil
static mrb_value fn_each_with_index_send(mrb_state *mrb, mrb_value)
{
    return fn_send_walk(mrb, FN_WALK_SEND_WITH_INDEX);
}

// Fn.each(array) { |element| } -> nil
static mrb_value fn_each(mrb_state *mrb, mrb_value)
{
    return fn_block_walk(mrb, FN_WALK_CALL, 0);
}

// Fn.each_with_index(array) { |element, index| } -> nil
static mrb_value fn_each_with_index(mrb_state *mrb, mrb_value)
{
    return fn_block_walk(mrb, FN_WALK_CALL_WITH_INDEX, 0);
}

// Fn.map(array) { |element| } -> new Array of the results
static mrb_value fn_map(mrb_state *mrb, mrb_value)
{
    return fn_block_walk(mrb, FN_WALK_CALL, 1);
}

// Array#a_map { |element| } -> new Array of the results
static mrb_value fn_array_a_map(mrb_state *mrb, mrb_value self)
{
    mrb_value block;
    mrb_get_args(mrb, "&", &block);
    return fn_walk(mrb, self, block, mrb_intern_lit(mrb, "call"), FN_WALK_CALL, 1);
}

// Array#a_each { |element| } -> nil
static mrb_value fn_array_a_each(mrb_state *mrb, mrb_value self)
{
    mrb_value block;
    mrb_get_args(mrb, "&", &block);
    fn_walk(mrb, self, block, mrb_intern_lit(mrb, "call"), FN_WALK_CALL, 0);
    return mrb_nil_value();
}

// Array#value(index) -> element, counting from the end for a negative
// index; nil outside the Array.
static mrb_value fn_array_value(mrb_state *mrb, mrb_value self)
{
    mrb_int index;
    mrb_get_args(mrb, "i", &index);
    return mrb_ary_ref(mrb, self, index);
}

void ffi_init_fn(mrb_state *mrb)
{
    struct RClass *fn = mrb_define_class(mrb, "Fn", mrb->object_class);
    mrb_define_class_method(mrb, fn, "each_send", fn_each_send, MRB_ARGS_REQ(3));
    mrb_define_class_method(mrb, fn, "each_with_index_send", fn_each_with_index_send, MRB_ARGS_REQ(3));
    mrb_define_class_method(mrb, fn, "each", fn_each, MRB_ARGS_REQ(1) | MRB_ARGS_BLOCK());
    mrb_define_class_method(mrb, fn, "each_with_index", fn_each_with_index, MRB_ARGS_REQ(1) | MRB_ARGS_BLOCK());
    mrb_define_class_method(mrb, fn, "map", fn_map, MRB_ARGS_REQ(1) | MRB_ARGS_BLOCK());
    g_engine.fn_helper_class = mrb_obj_value(fn);

    mrb_define_method(mrb, mrb->array_class, "a_map", fn_array_a_map, MRB_ARGS_BLOCK());
    mrb_define_method(mrb, mrb->array_class, "a_each", fn_array_a_each, MRB_ARGS_BLOCK());
    mrb_define_method(mrb, mrb->array_class, "value", fn_array_value, MRB_ARGS_REQ(1));
}
