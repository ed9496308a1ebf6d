#include "render/encode/outputs_array.h"

#include <mruby/array.h>
#include <mruby/class.h>
#include <mruby/hash.h>
#include <mruby/proc.h>
#include <mruby/string.h>
#include <mruby/variable.h>

#include "bridge/vm_args.h"
#include "bridge/vm_globals.h"
#include "render/encode/draw_packers.h"
#include "render/encode/game_site.h"
#include "render/encode/push_runs.h"

// Deeper nesting than this is no primitive a game means; an Array that
// contains itself would otherwise recurse until the stack runs out.
#define OUTPUTS_MAX_NESTING 64

static struct {
    mrb_sym primitive_marker, draw_override, pending, add_dwim, mark_and_id, array_primitive, to_a;
    mrb_sym push_count, push_other, plus, note_marker, note_refused, iv_added_at;
    mrb_sym kinds[5];
    mrb_value key_primitive_marker;
    struct RClass *outputs_array, *generic_outputs_array;
    struct RClass *open_entity, *struct_class, *value_type, *enumerable;
} names;

static struct RClass *class_under(mrb_state *mrb, struct RClass *outer, const char *name)
{
    const mrb_sym sym = mrb_intern_cstr(mrb, name);
    if (!outer || !mrb_const_defined(mrb, mrb_obj_value(outer), sym)) {
        return NULL;
    }
    const mrb_value v = mrb_const_get(mrb, mrb_obj_value(outer), sym);
    const enum mrb_vtype t = mrb_type(v);
    return (t == MRB_TT_CLASS || t == MRB_TT_MODULE) ? mrb_class_ptr(v) : NULL;
}

static int kind_of(mrb_state *mrb, mrb_value v, struct RClass *c)
{
    return c && mrb_obj_is_kind_of(mrb, v, c);
}

// The resolved test: Hashes, entities and Structs are primitives as they
// are; other values when they draw themselves or name a settled kind.
static int resolved_value(mrb_state *mrb, mrb_value v)
{
    if (mrb_hash_p(v)) {
        return 1;
    }
    if (mrb_nil_p(v)) {
        return 0;
    }
    if (kind_of(mrb, v, names.open_entity) || kind_of(mrb, v, names.struct_class)) {
        return 1;
    }
    if (mrb_respond_to(mrb, v, names.draw_override)) {
        return 1;
    }
    if (!mrb_respond_to(mrb, v, names.primitive_marker)) {
        return 0;
    }
    const mrb_value marker = mrb_funcall_argv(mrb, v, names.primitive_marker, 0, NULL);
    if (!mrb_test(marker)) {
        return 0;
    }
    return !(mrb_symbol_p(marker) && mrb_symbol(marker) == names.pending);
}

static void add_candidate(mrb_state *mrb, mrb_value self, mrb_value v, mrb_value candidate, int depth);

static void add_dwim(mrb_state *mrb, mrb_value self, mrb_value v, int depth)
{
    if (depth > OUTPUTS_MAX_NESTING) {
        mrb_raisef(mrb, E_ARGUMENT_ERROR,
                   "* ERROR:\nPrimitives nested more than %d Arrays deep cannot be added to outputs "
                   "(does an Array contain itself?).\n",
                   (int)OUTPUTS_MAX_NESTING);
    }
    if (mrb_nil_p(v)) {
        return;
    }
    mrb_value candidate = v;
    if (mrb_hash_p(v) || kind_of(mrb, v, names.struct_class)) {
        // a primitive as it is
    } else if (kind_of(mrb, v, names.value_type) || mrb_false_p(v)) {
        return; // numbers, Strings, Symbols, true and false draw nothing
    } else if (mrb_array_p(v)) {
        if (RARRAY_LEN(v) == 0) {
            return;
        }
    } else if (kind_of(mrb, v, names.enumerable)) {
        candidate = mrb_funcall_argv(mrb, v, names.to_a, 0, NULL);
        if (!mrb_array_p(candidate) || RARRAY_LEN(candidate) == 0) {
            return;
        }
    }
    add_candidate(mrb, self, v, candidate, depth);
}

// What add_dwim does with v once it has what v stands for (v itself, or
// the to_a of an Enumerable).
static void add_candidate(mrb_state *mrb, mrb_value self, mrb_value v, mrb_value candidate, int depth)
{
    if (resolved_value(mrb, candidate) || !mrb_array_p(candidate)) {
        // Objects are judged when they are drawn.
        mrb_ary_push(mrb, self, v);
        return;
    }

    int all_resolved = 1;
    for (mrb_int i = 0; i < RARRAY_LEN(candidate); i++) {
        if (!resolved_value(mrb, mrb_ary_entry(candidate, i))) {
            all_resolved = 0;
            break;
        }
    }
    if (all_resolved) {
        mrb_ary_concat(mrb, self, candidate);
        return;
    }
    if (mrb_test(mrb_funcall_argv(mrb, self, names.array_primitive, 1, &candidate))) {
        mrb_funcall_argv(mrb, self, names.mark_and_id, 1, &candidate);
        mrb_ary_push(mrb, self, candidate);
        return;
    }
    // An Array of primitives and Arrays of them: flattened into the
    // collection. The length is read again each step, as Ruby called from
    // here may change the Array.
    for (mrb_int i = 0; i < RARRAY_LEN(candidate); i++) {
        const int arena = mrb_gc_arena_save(mrb);
        add_dwim(mrb, self, mrb_ary_entry(candidate, i), depth + 1);
        mrb_gc_arena_restore(mrb, arena);
    }
}

// The single argument of a plain one-argument call, read in place; any
// other call is parsed (and refused) by mrb_get_args as before.
static mrb_value one_arg(mrb_state *mrb)
{
    const mrb_value *argv = vm_args_exactly(mrb, 1);
    if (argv) {
        return *argv;
    }
    mrb_value v;
    mrb_get_args(mrb, "o", &v);
    return v;
}

static mrb_value outputs_add_dwim(mrb_state *mrb, mrb_value self)
{
    add_dwim(mrb, self, one_arg(mrb), 0);
    return self;
}

// Where a primitive holding a value the packers refuse was added is known
// only at <<, before the game's tick ends; the refusal only in the pass
// walk after it. So << tells the collection (which asks the runtime to
// keep its caller) of such a primitive: always for the static collections
// of the screen, whose primitives are added once (their << is the one of
// NotedPushes); for the others only while the runtime watches, from a walk
// that found a refusal it cannot place until one that placed it or gave
// up. The watch rides on the push counting's slow path (no deferred
// counting while watched), so a plain push tests nothing more.
#define PUSH_NOTES_MAX 64
// Classes whose instances failed to draw, in collections whose pushes are
// not all noted: while watched, << notes where it adds their instances.
#define WATCHED_CLASSES_MAX 8
static struct {
    int watching;
    int notes; // since the last walk began: each asks Ruby for a caller
    struct RClass *failing[WATCHED_CLASSES_MAX]; // compared, never read
    int failing_count;
} push_watch;

// $perf_counter_outputs_push_count. Reading and writing a global costs two
// table look-ups, more than the rest of a push; so while the global holds an
// Integer, pushes are only counted here and added to it when anything reads
// or writes that global (bridge/vm_globals.h), which no code can tell
// apart from counting each push. Every push is numbered (total), which
// also measures the runs of pushes (render/encode/push_runs.h).
static struct {
    int deferring;  // the global held an Integer when last seen
    Uint64 total;   // pushes so far: the number of the last one
    Uint64 counted; // of them, those added to the global
} push_count;

// The counting of one or more pushes into the global as it stands.
static void push_count_add(mrb_state *mrb, mrb_int pushes)
{
    const mrb_value count = vm_global_get_raw(mrb, names.push_count);
    mrb_value next;
    if (mrb_integer_p(count) && mrb_integer(count) <= MRB_INT_MAX - pushes) {
        next = mrb_int_value(mrb, mrb_integer(count) + pushes);
    } else if (!mrb_test(count)) {
        next = mrb_int_value(mrb, pushes);
    } else {
        const mrb_value n = mrb_int_value(mrb, pushes);
        next = mrb_funcall_argv(mrb, count, names.plus, 1, &n);
    }
    vm_global_set_raw(mrb, names.push_count, next);
    push_count.deferring = mrb_integer_p(next) && !push_watch.watching;
}

static void push_count_flush(mrb_state *mrb)
{
    // A 64-bit count of pushes does not run past the range of an Integer.
    const Uint64 pending = push_count.total - push_count.counted;
    if (pending > 0) {
        push_count.counted = push_count.total;
        push_count_add(mrb, (mrb_int)pending);
    }
}

static void push_count_before_read(mrb_state *mrb)
{
    push_count_flush(mrb);
}

static void push_count_before_write(mrb_state *, mrb_value v)
{
    // The pushes counted so far are overwritten with the rest.
    push_count.counted = push_count.total;
    push_count.deferring = mrb_integer_p(v) && !push_watch.watching;
}

__attribute__((noinline)) static int count_push_into_global(mrb_state *mrb)
{
    push_count.total++;
    push_count_flush(mrb);
    return push_watch.watching;
}

// Counts one push; 1 when pushes are watched (only ever on the slow path:
// watching stops the deferred counting).
__attribute__((always_inline)) static inline int count_push(mrb_state *mrb)
{
    if (push_count.deferring) {
        push_count.total++;
        return 0;
    }
    return count_push_into_global(mrb);
}

// A Hash given to a collection drawn by kind (primitives, debug, reserved)
// whose primitive_marker names no kind fails only when it is drawn, after
// the game's tick: the collection is told now, so the report can name the
// game's line that added it. Nothing is refused here.
static void note_hash_marker(mrb_state *mrb, mrb_value self, mrb_value h)
{
    const mrb_value marker = mrb_hash_fetch(mrb, h, names.key_primitive_marker, mrb_undef_value());
    if (mrb_undef_p(marker)) {
        return; // the kind comes from the keys
    }
    if (mrb_symbol_p(marker)) {
        for (mrb_sym kind : names.kinds) {
            if (mrb_symbol(marker) == kind) {
                return;
            }
        }
    }
    mrb_funcall_argv(mrb, self, names.note_marker, 1, &h);
}

void outputs_watch_pushes(int on)
{
    push_watch.watching = on ? 1 : 0;
    if (on) {
        // Pushes take the counting's slow path, which looks at the watch;
        // it defers again once the watch ends.
        push_count.deferring = 0;
    } else {
        push_watch.failing_count = 0;
    }
}

static int failing_class_watched(mrb_state *mrb, mrb_value v)
{
    struct RClass *c = mrb_obj_class(mrb, v);
    for (int i = 0; i < push_watch.failing_count; i++) {
        if (push_watch.failing[i] == c) {
            return 1;
        }
    }
    return 0;
}

void outputs_watch_failing(mrb_state *mrb, mrb_value primitive)
{
    if (mrb_immediate_p(primitive)) {
        return;
    }
    if (!failing_class_watched(mrb, primitive) && push_watch.failing_count < WATCHED_CLASSES_MAX) {
        push_watch.failing[push_watch.failing_count++] = mrb_obj_class(mrb, primitive);
    }
    outputs_watch_pushes(1);
}

int outputs_watching_pushes(void)
{
    return push_watch.watching;
}

void outputs_push_notes_reset(void)
{
    push_watch.notes = 0;
}

static void note_refused_push(mrb_state *mrb, mrb_value self, mrb_value v)
{
    if (push_watch.notes >= PUSH_NOTES_MAX || !draw_holds_refused_value(mrb, v)) {
        return;
    }
    push_watch.notes++;
    mrb_funcall_argv(mrb, self, names.note_refused, 1, &v);
}

// ---------------------------------------------------------------- where primitives were added
//
// A primitive that fails to draw fails after the game's tick, where no frame
// of the game is left to point at; << knows where the game added it. So <<
// notes the game's line, natively, of each object it adds to a collection
// whose pushes are all noted (the screen's static collections, filled once
// and drawn for long) or, while watched, of the failing classes' instances
// in any other. Hashes and Arrays are not noted: the walk reads them
// without running the game's code.
//
// The notes of a collection are kept by its singleton class (Arrays hold no
// instance variables) in a String of one fixed-size record per noted
// element, in the order of the elements' indexes: a String, because the
// collector never looks inside one, so thousands of notes cost no tick
// anything. A record holds no reference to its element, only its address
// and class, and is trusted only while the element at its index (or, when
// it moved, one found by those) is that object. An element the game added
// otherwise (push, insert, []=) has no note.
//
// A record names the code that added it by the instruction: its line is
// read only when asked for, so a push decodes no line table. The code
// stays alive beside the records: the collection's notes are an Array of
// the String of records, then a Proc of its own for each piece of code
// (irep) that added elements, numbered from 1.

typedef struct added_note {
    uintptr_t element;    // compared, never read
    struct RClass *klass; // compared, never read
    Uint32 index;
    Uint32 code; // in the Array of Procs
    Uint32 pc;   // the instruction's offset in the Proc's code
    mrb_sym method;
} added_note;

// The notes of a collection (above), or nil; with make, made when it has
// none.
static mrb_value collection_notes(mrb_state *mrb, mrb_value coll, int make)
{
    struct RClass *c = mrb_obj_ptr(coll)->c;
    mrb_value holder;
    if (c && c->tt == MRB_TT_SCLASS) {
        holder = mrb_obj_value(c);
    } else if (make) {
        holder = mrb_singleton_class(mrb, coll);
    } else {
        return mrb_nil_value();
    }
    mrb_value notes = mrb_iv_get(mrb, holder, names.iv_added_at);
    if (mrb_array_p(notes) && RARRAY_LEN(notes) > 0 && mrb_string_p(RARRAY_PTR(notes)[0])) {
        return notes;
    }
    if (!make) {
        return mrb_nil_value();
    }
    notes = mrb_ary_new(mrb);
    mrb_iv_set(mrb, holder, names.iv_added_at, notes);
    mrb_ary_push(mrb, notes, mrb_str_new(mrb, NULL, 0));
    return notes;
}

static mrb_int note_count(mrb_value records)
{
    return RSTRING_LEN(records) / (mrb_int)sizeof(added_note);
}

static added_note note_at(mrb_value records, mrb_int i)
{
    added_note n;
    memcpy(&n, RSTRING_PTR(records) + i * (mrb_int)sizeof(added_note), sizeof(n));
    return n;
}

// Notes of indexes from index on: of elements since removed or moved. With
// none left, the code they named is let go too.
static void drop_notes_from(mrb_state *mrb, mrb_value notes, mrb_int index)
{
    const mrb_value records = RARRAY_PTR(notes)[0];
    mrb_int n = note_count(records);
    while (n > 0 && (mrb_int)note_at(records, n - 1).index >= index) {
        n--;
    }
    if (n * (mrb_int)sizeof(added_note) != RSTRING_LEN(records)) {
        mrb_str_resize(mrb, records, n * (mrb_int)sizeof(added_note));
    }
    if (n == 0 && RARRAY_LEN(notes) > 1) {
        mrb_ary_resize(mrb, notes, 1);
    }
}

// The number of the site's code among the notes' Procs, added when new (a
// block made anew at each call is the same code).
static int code_number(mrb_state *mrb, mrb_value notes, const game_site *site, Uint32 *number)
{
    const mrb_irep *irep = site->proc->body.irep;
    for (mrb_int i = RARRAY_LEN(notes) - 1; i >= 1; i--) {
        const mrb_value p = RARRAY_PTR(notes)[i];
        if (mrb_type(p) == MRB_TT_PROC && mrb_proc_ptr(p)->body.irep == irep) {
            *number = (Uint32)i;
            return 1;
        }
    }
    if (RARRAY_LEN(notes) >= (mrb_int)SDL_MAX_UINT32) {
        return 0;
    }
    *number = (Uint32)RARRAY_LEN(notes);
    // A Proc of its own, holding the code and nothing the frame's Proc
    // captured (a block's locals).
    mrb_ary_push(mrb, notes, mrb_obj_value(mrb_proc_new(mrb, irep)));
    return 1;
}

static void note_site(mrb_state *mrb, mrb_value coll, mrb_int index, mrb_value e, const game_site *site)
{
    if (index < 0 || index > (mrb_int)SDL_MAX_UINT32) {
        return;
    }
    const mrb_value notes = collection_notes(mrb, coll, 1);
    drop_notes_from(mrb, notes, index);
    added_note n;
    SDL_zero(n);
    if (!code_number(mrb, notes, site, &n.code)) {
        return;
    }
    n.element = (uintptr_t)mrb_obj_ptr(e);
    n.klass = mrb_obj_class(mrb, e);
    n.index = (Uint32)index;
    n.pc = site->pc;
    n.method = site->method;
    mrb_str_cat(mrb, RARRAY_PTR(notes)[0], (const char *)&n, sizeof(n));
}

// After a push that added the elements from index from on.
static void note_added_sites(mrb_state *mrb, mrb_value self, mrb_int from, int every_object)
{
    if (!every_object && push_watch.failing_count == 0) {
        return;
    }
    game_site site = {NULL, 0, 0};
    int placed = 0;
    for (mrb_int j = from; j < RARRAY_LEN(self); j++) {
        const mrb_value e = RARRAY_PTR(self)[j];
        if (mrb_immediate_p(e) || mrb_hash_p(e) || mrb_array_p(e)) {
            continue;
        }
        if (!every_object && !failing_class_watched(mrb, e)) {
            continue;
        }
        if (!placed) {
            if (!game_site_of_caller(mrb, &site)) {
                return;
            }
            placed = 1;
        }
        note_site(mrb, self, j, e, &site);
    }
}

static int note_of(mrb_state *mrb, const added_note *n, mrb_value e)
{
    return n->element == (uintptr_t)mrb_obj_ptr(e) && n->klass == mrb_obj_class(mrb, e);
}

// The site << noted for the element e of a collection, or nil.
static mrb_value noted_site(mrb_state *mrb, mrb_value coll, mrb_int index, mrb_value e)
{
    const mrb_value notes = collection_notes(mrb, coll, 0);
    if (mrb_nil_p(notes)) {
        return mrb_nil_value();
    }
    const mrb_value records = RARRAY_PTR(notes)[0];
    const mrb_int count = note_count(records);
    // The note of the index, found by halving; else the element's own,
    // wherever it moved.
    mrb_int low = 0, high = count;
    int found = 0;
    added_note n;
    while (index >= 0 && low < high) {
        const mrb_int mid = low + (high - low) / 2;
        n = note_at(records, mid);
        if ((mrb_int)n.index == index) {
            found = note_of(mrb, &n, e);
            break;
        }
        if ((mrb_int)n.index < index) {
            low = mid + 1;
        } else {
            high = mid;
        }
    }
    for (mrb_int i = 0; !found && i < count; i++) {
        n = note_at(records, i);
        found = note_of(mrb, &n, e);
    }
    if (!found || n.code < 1 || (mrb_int)n.code >= RARRAY_LEN(notes) ||
        mrb_type(RARRAY_PTR(notes)[n.code]) != MRB_TT_PROC) {
        return mrb_nil_value();
    }
    return game_site_text(mrb, mrb_proc_ptr(RARRAY_PTR(notes)[n.code]), n.pc, n.method);
}

mrb_value outputs_added_at(mrb_state *mrb, mrb_value coll, mrb_int index, mrb_value e)
{
    if (!mrb_array_p(coll) || mrb_immediate_p(e)) {
        return mrb_nil_value();
    }
    const mrb_value noted = noted_site(mrb, coll, index, e);
    return mrb_nil_p(noted) ? push_runs_site(mrb, coll, index, e) : noted;
}

void outputs_pushes_walk_begin(mrb_state *mrb)
{
    push_runs_close(mrb, push_count.total + 1);
}

void outputs_pushes_walk_end(mrb_state *mrb)
{
    push_runs_forget(mrb);
}

void outputs_trim_added_at(mrb_state *mrb, mrb_value coll, int standing)
{
    if (!mrb_array_p(coll)) {
        return;
    }
    const mrb_value notes = collection_notes(mrb, coll, 0);
    if (mrb_nil_p(notes)) {
        return;
    }
    if (!standing && push_watch.failing_count == 0) {
        // Filled anew every tick: what was noted was for this walk.
        mrb_iv_remove(mrb, mrb_obj_value(mrb_obj_ptr(coll)->c), names.iv_added_at);
    } else {
        drop_notes_from(mrb, notes, RARRAY_LEN(coll));
    }
}

// Whether a collection is drawn by kind: its class past its singleton class
// (the one each collection has) and included modules, as mrb_obj_class
// finds it, without a call on every push.
static inline int drawn_by_kind(mrb_value self)
{
    struct RClass *c = mrb_obj_ptr(self)->c;
    while (c && (c->tt == MRB_TT_SCLASS || c->tt == MRB_TT_ICLASS)) {
        c = c->super;
    }
    return names.generic_outputs_array && c == names.generic_outputs_array;
}

// What << does with an object that is not a Hash or an Array: a plain
// value (told as no primitive) and an Enumerable (added as its to_a unless
// it is a primitive itself) go to the Ruby side (__push_other__); any other
// object is added here as add_dwim adds it. Through Ruby, the push of a
// game object cost more than the rest of it: the call, and the look-ups of
// ValueType and Enumerable (lexical, through KEX's constants first).
__attribute__((noinline)) static mrb_value push_object(mrb_state *mrb, mrb_value self, mrb_value v)
{
    if (kind_of(mrb, v, names.value_type) || kind_of(mrb, v, names.enumerable)) {
        return mrb_funcall_argv(mrb, self, names.push_other, 1, &v);
    }
    add_candidate(mrb, self, v, v, 0);
    return self;
}

// What << does with its value, once counted: nil and false are ignored,
// Hashes and Arrays added as add_dwim does, other objects by push_object.
// Thousands of these run a tick: a Hash is appended here directly. by_kind:
// the collection is drawn by kind.
__attribute__((always_inline)) static inline mrb_value push_value(mrb_state *mrb, mrb_value self, mrb_value v,
                                                                  int by_kind)
{
    if (mrb_hash_p(v)) {
        if (by_kind) {
            note_hash_marker(mrb, self, v);
        }
        mrb_ary_push(mrb, self, v);
        return self;
    }
    if (!mrb_test(v)) {
        return self;
    }
    if (mrb_array_p(v)) {
        add_dwim(mrb, self, v, 0);
        return self;
    }
    return push_object(mrb, self, v);
}

static mrb_value push_in_runs(mrb_state *mrb, mrb_value self, mrb_value v);

// A push while pushes are watched, counted already: noted when it holds a
// refused value, then added, and where it added objects noted (all of them
// in a collection whose every push is looked at, else those of the failing
// classes). Out of line, reading its argument again: the plain push stays
// as it was.
__attribute__((noinline)) static mrb_value push_noted(mrb_state *mrb, mrb_value self, int every_object)
{
    const mrb_value v = one_arg(mrb);
    note_refused_push(mrb, self, v);
    if (mrb_hash_p(v)) {
        // One Hash: never noted, placed by the runs as in any collection
        // (the report of an image it names that cannot be drawn asks).
        if (push_run_continues(mrb, self)) {
            push_run_now.last = v;
            return push_value(mrb, self, v, push_run_now.by_kind);
        }
        return push_in_runs(mrb, self, v);
    }
    // Placed by its notes, not by a run.
    push_runs_close(mrb, push_count.total);
    const mrb_int before = RARRAY_LEN(self);
    const mrb_value result = push_value(mrb, self, v, drawn_by_kind(self));
    const mrb_int after = RARRAY_LEN(self);
    note_added_sites(mrb, self, before < after ? before : after, every_object);
    return result;
}

// A push that does not continue the run of pushes open (the first push
// of a run): the runs are told what it added. Once as many runs as are
// kept were made, the open one ends and pushes are only added.
__attribute__((noinline)) static mrb_value push_in_runs(mrb_state *mrb, mrb_value self, mrb_value v)
{
    const int by_kind = drawn_by_kind(self);
    if (push_run_now.full) {
        push_runs_close(mrb, push_count.total);
        return push_value(mrb, self, v, by_kind);
    }
    push_run_step step;
    push_runs_before(mrb, self, push_count.total, &step);
    const mrb_value result = push_value(mrb, self, v, by_kind);
    push_runs_after(mrb, self, &step, by_kind);
    return result;
}

// A push of any value but a Hash that continues the run open: the run
// counts what it added.
__attribute__((noinline)) static mrb_value push_in_open_run(mrb_state *mrb, mrb_value self, mrb_value v)
{
    const Uint64 number = push_count.total;
    const Uint64 opened = push_runs_go_on(number);
    const mrb_int before = RARRAY_LEN(self);
    const mrb_value result = push_value(mrb, self, v, push_run_now.by_kind);
    push_runs_went_on(mrb, self, number, before, opened);
    return result;
}

// << : counts the push in $perf_counter_outputs_push_count and adds the
// value (push_value). A push that continues the run of pushes open (into
// the same collection, from the same instruction) goes on with it, which
// also knows whether the collection is drawn by kind; for the common one,
// a Hash, the run only keeps it as its last element. Once as many runs as
// are kept were made in a walk and the last has ended, pushes are only
// added, as plainly as here.
static mrb_value outputs_push(mrb_state *mrb, mrb_value self)
{
    const mrb_value v = one_arg(mrb);
    if (count_push(mrb)) {
        return push_noted(mrb, self, 0);
    }
    if (push_run_continues(mrb, self)) {
        if (!mrb_hash_p(v)) {
            return push_in_open_run(mrb, self, v);
        }
        if (push_run_now.by_kind) {
            note_hash_marker(mrb, self, v);
        }
        push_run_now.last = v;
        mrb_ary_push(mrb, self, v);
        return self;
    }
    if (push_run_now.full && !push_run_now.coll) {
        return push_value(mrb, self, v, drawn_by_kind(self));
    }
    return push_in_runs(mrb, self, v);
}

// << of the collections whose every push is looked at (NotedPushes).
static mrb_value outputs_push_noted(mrb_state *mrb, mrb_value self)
{
    one_arg(mrb); // a call of the wrong form raises before anything is counted
    count_push(mrb);
    return push_noted(mrb, self, 1);
}

static mrb_value outputs_resolved(mrb_state *mrb, mrb_value)
{
    return mrb_bool_value(resolved_value(mrb, one_arg(mrb)) != 0);
}

void ffi_init_outputs(mrb_state *mrb)
{
    names.primitive_marker = mrb_intern_lit(mrb, "primitive_marker");
    names.draw_override = mrb_intern_lit(mrb, "draw_override");
    names.pending = mrb_intern_lit(mrb, "pending");
    names.add_dwim = mrb_intern_lit(mrb, "add_dwim");
    names.mark_and_id = mrb_intern_lit(mrb, "mark_and_id!");
    names.array_primitive = mrb_intern_lit(mrb, "array_primitive?");
    names.to_a = mrb_intern_lit(mrb, "to_a");
    names.push_count = mrb_intern_lit(mrb, "$perf_counter_outputs_push_count");
    push_count.deferring = 0;
    push_count.total = 0;
    push_count.counted = 0;
    push_runs_init(mrb);
    const vm_global_watch watch = {mrb, names.push_count, push_count_before_read, push_count_before_write};
    vm_globals_watch(&watch);
    names.push_other = mrb_intern_lit(mrb, "__push_other__");
    names.plus = mrb_intern_lit(mrb, "+");
    names.note_marker = mrb_intern_lit(mrb, "__note_unknown_marker__");
    names.note_refused = mrb_intern_lit(mrb, "__note_refused_push__");
    names.iv_added_at = mrb_intern_lit(mrb, "@__added_at__");
    push_watch.watching = 0;
    push_watch.notes = 0;
    push_watch.failing_count = 0;
    const char *const kinds[5] = {"solid", "sprite", "label", "line", "border"};
    for (int k = 0; k < 5; k++) {
        names.kinds[k] = mrb_intern_cstr(mrb, kinds[k]);
    }
    names.key_primitive_marker = mrb_symbol_value(names.primitive_marker);

    struct RClass *object = mrb->object_class;
    struct RClass *kex = mrb_define_module(mrb, "KEX");
    names.outputs_array = class_under(mrb, kex, "OutputsArray");
    if (!names.outputs_array) {
        names.outputs_array = mrb_define_class_under(mrb, kex, "OutputsArray", mrb->array_class);
    }
    names.generic_outputs_array = class_under(mrb, kex, "GenericOutputsArray");
    names.open_entity = class_under(mrb, kex, "OpenEntity");
    names.struct_class = class_under(mrb, object, "Struct");
    names.value_type = class_under(mrb, object, "ValueType");
    names.enumerable = class_under(mrb, object, "Enumerable");

    mrb_define_method(mrb, names.outputs_array, "<<", outputs_push, MRB_ARGS_REQ(1));
    mrb_define_method(mrb, names.outputs_array, "add_dwim", outputs_add_dwim, MRB_ARGS_REQ(1));
    mrb_define_method(mrb, names.outputs_array, "resolved?", outputs_resolved, MRB_ARGS_REQ(1));
    struct RClass *noted = mrb_define_module_under(mrb, names.outputs_array, "NotedPushes");
    mrb_define_method(mrb, noted, "<<", outputs_push_noted, MRB_ARGS_REQ(1));
}
