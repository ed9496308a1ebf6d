#include "bridge/fn.h"

#include <mruby/array.h>
#include <mruby/class.h>
#include <mruby/irep.h>
#include <mruby/opcode.h>
#include <mruby/proc.h>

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

// The operand layouts of the VM's instructions, by opcode.
enum fn_operand_format {
    FN_FORMAT_Z, FN_FORMAT_B, FN_FORMAT_BB, FN_FORMAT_BBB, FN_FORMAT_BS, FN_FORMAT_BSS, FN_FORMAT_S, FN_FORMAT_W
};

static const unsigned char fn_operand_formats[] = {
#define OPCODE(name, format) FN_FORMAT_##format,
#include <mruby/ops.h>
#undef OPCODE
};

// Past the operands of an instruction of that layout; ext is the widening
// prefix before it (1 to 3 for OP_EXT1 to OP_EXT3, else 0).
static const mrb_code *fn_skip_operands(const mrb_code *pc, unsigned char format, int ext)
{
    // The VM's FETCH macros read the operands into these.
    uint32_t a = 0, b = 0, c = 0;
#define FN_FETCH(format)                                                                      \
    case FN_FORMAT_##format:                                                                  \
        switch (ext) {                                                                        \
        case 0: FETCH_##format(); break;                                                      \
        case 1: FETCH_##format##_1(); break;                                                  \
        case 2: FETCH_##format##_2(); break;                                                  \
        default: FETCH_##format##_3(); break;                                                 \
        }                                                                                     \
        break;
    switch (format) {
        FN_FETCH(Z) FN_FETCH(B) FN_FETCH(BB) FN_FETCH(BBB) FN_FETCH(BS) FN_FETCH(BSS) FN_FETCH(S) FN_FETCH(W)
    }
#undef FN_FETCH
    (void)a;
    (void)b;
    (void)c;
    return pc;
}

// Whether the bytecode holds a `return` from a block, here or in a block
// (or anything else) defined inside it.
static int fn_irep_returns_from_block(const mrb_irep *irep)
{
    const mrb_code *pc = irep->iseq;
    const mrb_code *end = pc + irep->ilen;
    while (pc < end) {
        mrb_code insn = *pc++;
        int ext = 0;
        if (insn == OP_EXT1 || insn == OP_EXT2 || insn == OP_EXT3) {
            ext = insn == OP_EXT1 ? 1 : insn == OP_EXT2 ? 2 : 3;
            insn = *pc++;
        }
        if (insn == OP_RETURN_BLK) {
            return 1;
        }
        if (insn >= sizeof(fn_operand_formats)) {
            return 1; // not the VM's bytecode: walk it from Ruby to be safe
        }
        pc = fn_skip_operands(pc, fn_operand_formats[insn], ext);
    }
    for (int i = 0; i < irep->rlen; i++) {
        if (fn_irep_returns_from_block(irep->reps[i])) {
            return 1;
        }
    }
    return 0;
}

// The VM turns a `return` in a block that native code calls into `next`:
// such a block must be walked from Ruby (the entries in the engine's
// library do that) to leave the method it is in. A lambda's return is its
// own, and native blocks have none.
static int fn_walk_needs_vm(mrb_value block)
{
    if (!mrb_proc_p(block)) {
        return 0;
    }
    const struct RProc *proc = mrb_proc_ptr(block);
    return !MRB_PROC_CFUNC_P(proc) && !MRB_PROC_STRICT_P(proc) && fn_irep_returns_from_block(proc->body.irep);
}

// The native parts of Fn.each, Fn.each_with_index and Fn.map: (array,
// block). nil is an empty walk; a block that must be walked from Ruby is
// refused (walked: 0) after the Array has been checked.
static mrb_value fn_block_walk(mrb_state *mrb, enum fn_walk_kind kind, int collect, int *walked)
{
    mrb_value ary, block;
    mrb_get_args(mrb, "oo", &ary, &block);
    *walked = 1;
    if (!fn_walkable(mrb, ary)) {
        return collect ? mrb_ary_new(mrb) : mrb_nil_value();
    }
    if (fn_walk_needs_vm(block)) {
        *walked = 0;
        return mrb_nil_value();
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

// Fn.__each__(array, block) -> true when walked, false when the block must
// be walked from Ruby
static mrb_value fn_each(mrb_state *mrb, mrb_value)
{
    int walked;
    fn_block_walk(mrb, FN_WALK_CALL, 0, &walked);
    return mrb_bool_value(walked);
}

// Fn.__each_with_index__(array, block) -> as Fn.__each__
static mrb_value fn_each_with_index(mrb_state *mrb, mrb_value)
{
    int walked;
    fn_block_walk(mrb, FN_WALK_CALL_WITH_INDEX, 0, &walked);
    return mrb_bool_value(walked);
}

// Fn.__map__(array, block) -> the new Array of the results, or nil when the
// block must be walked from Ruby
static mrb_value fn_map(mrb_state *mrb, mrb_value)
{
    int walked;
    return fn_block_walk(mrb, FN_WALK_CALL, 1, &walked);
}

// Array#__fn_map__(block) -> the new Array of the results, or nil when the
// block must be walked from Ruby
static mrb_value fn_array_a_map(mrb_state *mrb, mrb_value self)
{
    mrb_value block;
    mrb_get_args(mrb, "o", &block);
    if (fn_walk_needs_vm(block)) {
        return mrb_nil_value();
    }
    return fn_walk(mrb, self, block, mrb_intern_lit(mrb, "call"), FN_WALK_CALL, 1);
}

// Array#__fn_each__(block) -> true when walked, false when the block must
// be walked from Ruby
static mrb_value fn_array_a_each(mrb_state *mrb, mrb_value self)
{
    mrb_value block;
    mrb_get_args(mrb, "o", &block);
    if (fn_walk_needs_vm(block)) {
        return mrb_false_value();
    }
    fn_walk(mrb, self, block, mrb_intern_lit(mrb, "call"), FN_WALK_CALL, 0);
    return mrb_true_value();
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
    mrb_define_class_method(mrb, fn, "__each__", fn_each, MRB_ARGS_REQ(2));
    mrb_define_class_method(mrb, fn, "__each_with_index__", fn_each_with_index, MRB_ARGS_REQ(2));
    mrb_define_class_method(mrb, fn, "__map__", fn_map, MRB_ARGS_REQ(2));
    g_engine.fn_helper_class = mrb_obj_value(fn);

    mrb_define_method(mrb, mrb->array_class, "__fn_map__", fn_array_a_map, MRB_ARGS_REQ(1));
    mrb_define_method(mrb, mrb->array_class, "__fn_each__", fn_array_a_each, MRB_ARGS_REQ(1));
    mrb_define_method(mrb, mrb->array_class, "value", fn_array_value, MRB_ARGS_REQ(1));
}
