#include "render/encode/draw_fast_paths.h"

#include <mruby/class.h>
#include <mruby/hash.h>
#include <mruby/proc.h>
#include <mruby/string.h>
#include <string.h>

#include "bridge/gc_keep.h"
#include "bridge/interned_names.h"
#include "bridge/vm.h"

namespace {

// What the Ruby label path calls on a Hash (draw_label, and draw_primitive
// before it), and what it calls on the values it reads.
const char *const kHashMethods[] = {
    "nil?", "respond_to?", "respond_to_missing?", "is_a?", "method_missing", "[]", "has_key?",
    "primitive_marker", "draw_override", "x", "y", "r", "g", "b", "a",
    // Not defined on Hash: method_missing answers them with the key of the
    // same name, and makes them readers of that one Hash.
    "text", "size_enum", "alignment_enum", "font", "vertical_alignment_enum", "blendmode_enum",
};
const int kHashMethodCount = (int)(sizeof(kHashMethods) / sizeof(kHashMethods[0]));
const int kFirstKeyReader = 15;

// What pack_sprite_from_object reads through an object's accessors.
const char *const kSpriteReaders[] = {
    "w", "h", "path", "x", "y", "angle", "a", "r", "g", "b", "tile_x", "tile_y", "tile_w", "tile_h",
    "flip_horizontally", "flip_vertically", "angle_anchor_x", "angle_anchor_y", "source_x", "source_y",
    "source_w", "source_h", "blendmode_enum",
};
const int kSpriteReaderCount = (int)(sizeof(kSpriteReaders) / sizeof(kSpriteReaders[0]));
const int kPathReader = 2; // kSpriteReaders[kPathReader] is "path"

// Classes of attr_sprite objects judged during the current walk.
const int kVerdictSlots = 8;

struct fast_paths {
    int ready;
    struct RClass *hash_class;
    mrb_sym hash_names[kHashMethodCount];
    mrb_method_t hash_methods[kHashMethodCount];
    // The methods other classes' values answer in the label path.
    mrb_sym to_s, index;
    mrb_method_t string_to_s, array_index;
    mrb_sym draw_label, draw_primitive;
    mrb_method_t runtime_draw_label, runtime_draw_primitive;
    // The body of the key readers Hash#method_missing defines.
    const mrb_irep *key_reader;

    mrb_sym sprite_names[kSpriteReaderCount];
    mrb_sym sprite_ivars[kSpriteReaderCount];
    mrb_method_t sprite_methods[kSpriteReaderCount];
    mrb_func_t ivar_reader; // the C function behind every attr_reader

    // Per walk.
    int labels_ok, primitive_labels_ok;
    struct {
        struct RClass *c;
        int ok;
    } verdicts[kVerdictSlots];
    int verdict_count;
};

fast_paths fp;

int same_method(mrb_method_t a, mrb_method_t b)
{
    return memcmp(&a, &b, sizeof(a)) == 0;
}

mrb_method_t find_method(mrb_state *mrb, struct RClass *c, mrb_sym name)
{
    return mrb_method_search_vm(mrb, &c, name);
}

// A method the engine defined stays as it is only while its Proc lives: a
// collected Proc's memory could hold a game's replacement, which would then
// compare equal.
void keep_method(mrb_state *mrb, mrb_method_t m)
{
    if (!MRB_METHOD_UNDEF_P(m) && MRB_METHOD_PROC_P(m) && MRB_METHOD_PROC(m)) {
        gc_keep(mrb, mrb_obj_value(MRB_METHOD_PROC(m)));
    }
}

mrb_method_t capture(mrb_state *mrb, struct RClass *c, mrb_sym name)
{
    const mrb_method_t m = find_method(mrb, c, name);
    keep_method(mrb, m);
    return m;
}

struct RClass *class_at(mrb_state *mrb, const char *path)
{
    const mrb_value v = vm_lookup_path(mrb, path);
    return (mrb_type(v) == MRB_TT_CLASS || mrb_type(v) == MRB_TT_MODULE) ? mrb_class_ptr(v) : NULL;
}

// The irep of a key reader, from a reader method_missing makes on a probe
// Hash; NULL when method_missing makes none.
const mrb_irep *probe_key_reader(mrb_state *mrb)
{
    const int arena = mrb_gc_arena_save(mrb);
    const mrb_value probe = mrb_hash_new(mrb);
    const mrb_sym name = mrb_intern_lit(mrb, "tarnwick_key_reader_probe");
    vm_call_sym(mrb, probe, name, 0, NULL);
    const mrb_irep *irep = NULL;
    if (mrb->exc) {
        mrb->exc = NULL;
    } else if (mrb_obj_ptr(probe)->c->tt == MRB_TT_SCLASS) {
        struct RClass *single = mrb_obj_ptr(probe)->c;
        const mrb_method_t m = find_method(mrb, single, name);
        if (!MRB_METHOD_UNDEF_P(m) && MRB_METHOD_PROC_P(m) && MRB_METHOD_PROC(m) &&
            !MRB_PROC_CFUNC_P(MRB_METHOD_PROC(m))) {
            keep_method(mrb, m);
            irep = MRB_METHOD_PROC(m)->body.irep;
        }
    }
    mrb_gc_arena_restore(mrb, arena);
    return irep;
}

// The instance variable an attr_reader method reads, or 0 for any other
// method.
mrb_sym ivar_read_by(mrb_method_t m)
{
    if (MRB_METHOD_UNDEF_P(m) || !MRB_METHOD_PROC_P(m) || !MRB_METHOD_PROC(m)) {
        return 0;
    }
    const struct RProc *p = MRB_METHOD_PROC(m);
    if (!MRB_PROC_CFUNC_P(p) || p->body.func != fp.ivar_reader || !MRB_PROC_ENV_P(p)) {
        return 0;
    }
    const struct REnv *e = p->e.env;
    if (!e || MRB_ENV_LEN(e) < 1 || !e->stack || !mrb_symbol_p(e->stack[0])) {
        return 0;
    }
    return mrb_symbol(e->stack[0]);
}

} // namespace

void draw_fast_paths_init(mrb_state *mrb)
{
    memset(&fp, 0, sizeof(fp));
    struct RClass *runtime = class_at(mrb, "KEX::Runtime");
    struct RClass *attr_sprite = class_at(mrb, "AttrSprite");
    if (!runtime || !attr_sprite) {
        return;
    }
    fp.hash_class = mrb->hash_class;
    for (int i = 0; i < kHashMethodCount; i++) {
        fp.hash_names[i] = mrb_intern_cstr(mrb, kHashMethods[i]);
        fp.hash_methods[i] = capture(mrb, fp.hash_class, fp.hash_names[i]);
    }
    fp.to_s = mrb_intern_lit(mrb, "to_s");
    fp.index = mrb_intern_lit(mrb, "[]");
    fp.string_to_s = capture(mrb, mrb->string_class, fp.to_s);
    fp.array_index = capture(mrb, mrb->array_class, fp.index);
    fp.draw_label = mrb_intern_lit(mrb, "draw_label");
    fp.draw_primitive = mrb_intern_lit(mrb, "draw_primitive");
    fp.runtime_draw_label = capture(mrb, runtime, fp.draw_label);
    fp.runtime_draw_primitive = capture(mrb, runtime, fp.draw_primitive);
    fp.key_reader = probe_key_reader(mrb);

    for (int i = 0; i < kSpriteReaderCount; i++) {
        char ivar[64];
        SDL_snprintf(ivar, sizeof(ivar), "@%s", kSpriteReaders[i]);
        fp.sprite_names[i] = mrb_intern_cstr(mrb, kSpriteReaders[i]);
        fp.sprite_ivars[i] = mrb_intern_cstr(mrb, ivar);
        fp.sprite_methods[i] = capture(mrb, attr_sprite, fp.sprite_names[i]);
    }
    // attr_sprite's x reader shows which C function reads instance variables.
    const mrb_method_t x = fp.sprite_methods[3];
    if (MRB_METHOD_UNDEF_P(x) || !MRB_METHOD_PROC_P(x) || !MRB_METHOD_PROC(x) ||
        !MRB_PROC_CFUNC_P(MRB_METHOD_PROC(x))) {
        return;
    }
    fp.ivar_reader = MRB_METHOD_PROC(x)->body.func;
    for (int i = 0; i < kSpriteReaderCount; i++) {
        if (ivar_read_by(fp.sprite_methods[i]) != fp.sprite_ivars[i]) {
            return; // attr_sprite is not what this expects: no native reads
        }
    }
    fp.ready = 1;
}

void draw_fast_paths_begin_walk(mrb_state *mrb, mrb_value runtime)
{
    fp.labels_ok = fp.primitive_labels_ok = 0;
    fp.verdict_count = 0;
    if (!fp.ready || mrb_immediate_p(runtime)) {
        return;
    }
    int hash_ok = same_method(find_method(mrb, mrb->string_class, fp.to_s), fp.string_to_s) &&
                  same_method(find_method(mrb, mrb->array_class, fp.index), fp.array_index);
    for (int i = 0; i < kHashMethodCount && hash_ok; i++) {
        hash_ok = same_method(find_method(mrb, fp.hash_class, fp.hash_names[i]), fp.hash_methods[i]);
    }
    struct RClass *rc = mrb_class(mrb, runtime);
    fp.labels_ok = hash_ok && same_method(find_method(mrb, rc, fp.draw_label), fp.runtime_draw_label);
    fp.primitive_labels_ok =
        fp.labels_ok && same_method(find_method(mrb, rc, fp.draw_primitive), fp.runtime_draw_primitive);
}

int draw_fast_label_hash(mrb_state *mrb, mrb_value h, int via_draw_primitive)
{
    if (!(via_draw_primitive ? fp.primitive_labels_ok : fp.labels_ok) || !mrb_hash_p(h) ||
        MRB_RHASH_DEFAULT_P(h) || MRB_RHASH_PROCDEFAULT_P(h)) {
        return 0;
    }
    struct RClass *c = mrb_obj_ptr(h)->c;
    if (c == fp.hash_class) {
        return 1;
    }
    // A Hash with methods of its own (often the key readers method_missing
    // made when the game read an attribute): each method the label path
    // calls must still be Hash's, or a key reader of that same name.
    if (c->tt != MRB_TT_SCLASS || mrb_class_real(c) != fp.hash_class) {
        return 0; // a subclass
    }
    for (int i = 0; i < kHashMethodCount; i++) {
        const mrb_method_t m = find_method(mrb, c, fp.hash_names[i]);
        if (same_method(m, fp.hash_methods[i])) {
            continue;
        }
        const int key_reader = i >= kFirstKeyReader && fp.key_reader && !MRB_METHOD_UNDEF_P(m) &&
                               MRB_METHOD_PROC_P(m) && MRB_METHOD_PROC(m) &&
                               !MRB_PROC_CFUNC_P(MRB_METHOD_PROC(m)) &&
                               MRB_METHOD_PROC(m)->body.irep == fp.key_reader;
        if (!key_reader) {
            return 0;
        }
    }
    return 1;
}

static int attr_sprite_class_ok(mrb_state *mrb, struct RClass *c)
{
    for (int i = 0; i < kSpriteReaderCount; i++) {
        const mrb_method_t m = find_method(mrb, c, fp.sprite_names[i]);
        if (!same_method(m, fp.sprite_methods[i]) && ivar_read_by(m) != fp.sprite_ivars[i]) {
            return 0;
        }
    }
    return 1;
}

int draw_path_read_plainly(mrb_state *mrb, mrb_value v)
{
    if (!fp.ready || mrb_immediate_p(v)) {
        return 0;
    }
    const mrb_method_t m = find_method(mrb, mrb_class(mrb, v), fp.sprite_names[kPathReader]);
    return same_method(m, fp.sprite_methods[kPathReader]) || ivar_read_by(m) == fp.sprite_ivars[kPathReader];
}

int draw_fast_attr_sprite(mrb_state *mrb, mrb_value v)
{
    if (!fp.ready || mrb_type(v) != MRB_TT_OBJECT) {
        return 0;
    }
    struct RClass *c = mrb_obj_ptr(v)->c;
    // Named classes live as long as their constant, so a verdict for one
    // holds for the walk; a singleton class is judged each time.
    const int cacheable = c->tt == MRB_TT_CLASS;
    if (cacheable) {
        for (int i = 0; i < fp.verdict_count; i++) {
            if (fp.verdicts[i].c == c) {
                return fp.verdicts[i].ok;
            }
        }
    }
    const int ok = attr_sprite_class_ok(mrb, c);
    if (cacheable && fp.verdict_count < kVerdictSlots) {
        fp.verdicts[fp.verdict_count].c = c;
        fp.verdicts[fp.verdict_count].ok = ok;
        fp.verdict_count++;
    }
    return ok;
}
