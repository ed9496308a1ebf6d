#include "render/encode/push_runs.h"

#include <mruby/array.h>
#include <mruby/irep.h>
#include <mruby/proc.h>
#include <string.h>

#include "bridge/gc_keep.h"

// Runs kept from one walk to the next: enough for the push sites of any
// game; a tick with more (two lines pushing into one collection by turns,
// say) names no line for the rest.
#define PUSH_RUNS_MAX 1024

typedef struct push_run {
    const struct RBasic *coll; // compared with the collection asked about
    mrb_int start, count;
    Uint64 first, last; // the elements at both ends when it ended
    int valid;          // it ended as one stretch of the collection
    Uint32 code;        // its Proc among the kept values
    Uint32 pc;
    mrb_sym method;
} push_run;

push_run_open push_run_now = {NULL, NULL, 0, mrb_nil_value(), 0};

static struct {
    mrb_value keep; // Array: the collections and Procs the runs name
    push_run records[PUSH_RUNS_MAX];
    int count;
    int open;         // the open run's record; -1 for one without a line
    Uint64 first_hot; // the open run's pushes from this number on count one element each
    mrb_int base;     // its elements counted before that
    Uint64 opened;    // runs opened so far: a push sees whether its run was ended meanwhile
} runs;

// The last element of an Array with at least one.
static mrb_value last_element(mrb_value coll)
{
    const struct RArray *a = mrb_ary_ptr(coll);
    return ARY_PTR(a)[ARY_LEN(a) - 1];
}

static Uint64 value_bits(mrb_value v)
{
    Uint64 bits = 0;
    memcpy(&bits, &v, sizeof(v) < sizeof(bits) ? sizeof(v) : sizeof(bits));
    return bits;
}

void push_runs_init(mrb_state *mrb)
{
    push_run_now.coll = NULL;
    push_run_now.full = 0;
    push_run_now.last = mrb_nil_value();
    runs.count = 0;
    runs.open = -1;
    runs.keep = mrb_ary_new(mrb);
    gc_keep(mrb, runs.keep);
}

// Checks the run against the collection as it is when it ends: its last
// element (last) is where it is when nothing else was added or taken
// away meanwhile; others may have been added after it.
static void end_run(push_run *r, mrb_value coll, mrb_value last)
{
    const mrb_int end = r->start + r->count;
    r->valid = r->count > 0 && r->start >= 0 && end <= RARRAY_LEN(coll) &&
               value_bits(RARRAY_PTR(coll)[end - 1]) == value_bits(last);
    if (r->valid) {
        r->first = value_bits(RARRAY_PTR(coll)[r->start]);
        r->last = value_bits(last);
    }
}

void push_runs_close(mrb_state *, Uint64 next)
{
    const struct RBasic *coll = push_run_now.coll;
    if (!coll) {
        return;
    }
    push_run_now.coll = NULL;
    const int open = runs.open;
    runs.open = -1;
    if (open < 0) {
        return;
    }
    push_run *r = &runs.records[open];
    r->count = runs.base + (mrb_int)(next - runs.first_hot);
    // Kept alive by runs.keep since the run began.
    end_run(r, mrb_obj_value((void *)coll), push_run_now.last);
}

void push_runs_before(mrb_state *mrb, mrb_value coll, Uint64 number, push_run_step *step)
{
    const mrb_callinfo *caller = mrb->c->ci - 1;
    step->number = number;
    step->before = RARRAY_LEN(coll);
    step->placed = 0;
    push_runs_close(mrb, number);
    step->pc = caller->pc;
    step->from_ruby = caller->proc && !MRB_PROC_CFUNC_P(caller->proc) && caller->pc;
    if (runs.count < PUSH_RUNS_MAX) {
        // Taken from the caller's frame alone when the run may go on: the
        // next push from this instruction is known only by it.
        step->placed = step->from_ruby ? game_site_of_frame(mrb, caller, &step->site)
                                       : game_site_of_caller(mrb, &step->site);
    }
}

Uint64 push_runs_go_on(Uint64 number)
{
    // The pushes since the last one counted each added one Hash; this one
    // is counted by what it adds.
    runs.base += (mrb_int)(number - runs.first_hot);
    runs.first_hot = number + 1;
    return runs.opened;
}

void push_runs_went_on(mrb_state *mrb, mrb_value coll, Uint64 number, mrb_int before, Uint64 opened)
{
    // Unless a push of the game's code run by this one (a to_a, a
    // primitive_marker) ended the run meanwhile.
    if (!push_run_now.coll || runs.opened != opened) {
        return;
    }
    const mrb_int added = RARRAY_LEN(coll) - before;
    if (added > 0) {
        runs.base += added;
        push_run_now.last = last_element(coll);
    } else if (added < 0) {
        // A collection that shrank is no stretch: ended as one that does
        // not check out.
        const int open = runs.open;
        push_runs_close(mrb, number + 1);
        if (open >= 0) {
            runs.records[open].valid = 0;
        }
    }
}

// The index among the kept values of v (a collection), kept when new.
// Each is kept once, so the kept values stay as few as the collections and
// the pieces of code the runs came from, however the game alternates them.
static Uint32 kept_collection(mrb_state *mrb, mrb_value coll)
{
    const mrb_int n = RARRAY_LEN(runs.keep);
    for (mrb_int i = n - 1; i >= 0; i--) {
        if (mrb_obj_ptr(RARRAY_PTR(runs.keep)[i]) == mrb_obj_ptr(coll)) {
            return (Uint32)i;
        }
    }
    mrb_ary_push(mrb, runs.keep, coll);
    return (Uint32)n;
}

// The index among the kept values of a Proc of the site's code, made when
// new: a Proc of its own, holding the code and nothing the frame's Proc
// captured (a block's locals). A block made anew at each call is the same
// code.
static Uint32 kept_code(mrb_state *mrb, const game_site *site)
{
    const mrb_irep *irep = site->proc->body.irep;
    const mrb_int n = RARRAY_LEN(runs.keep);
    for (mrb_int i = n - 1; i >= 0; i--) {
        const mrb_value p = RARRAY_PTR(runs.keep)[i];
        if (mrb_type(p) == MRB_TT_PROC && mrb_proc_ptr(p)->body.irep == irep) {
            return (Uint32)i;
        }
    }
    mrb_ary_push(mrb, runs.keep, mrb_obj_value(mrb_proc_new(mrb, irep)));
    return (Uint32)n;
}

// A new record of the elements from start on, or -1.
static int new_record(mrb_state *mrb, mrb_value coll, const game_site *site, mrb_int start)
{
    if (runs.count >= PUSH_RUNS_MAX) {
        return -1;
    }
    // Kept first: keeping may raise (no memory), leaving no half record.
    kept_collection(mrb, coll);
    const Uint32 code = kept_code(mrb, site);
    push_run *r = &runs.records[runs.count];
    SDL_zerop(r);
    r->coll = mrb_basic_ptr(coll);
    r->start = start;
    r->code = code;
    r->pc = site->pc;
    r->method = site->method;
    push_run_now.full = runs.count + 1 >= PUSH_RUNS_MAX;
    return runs.count++;
}

// A new run from the push of step, which added its first elements (or
// none).
static void open_run(mrb_value coll, int record, const push_run_step *step, mrb_int added, int by_kind)
{
    runs.open = record;
    runs.base = added;
    runs.first_hot = step->number + 1;
    runs.opened++;
    push_run_now.coll = mrb_basic_ptr(coll);
    push_run_now.pc = step->pc;
    push_run_now.by_kind = by_kind;
    push_run_now.last = added > 0 ? last_element(coll) : mrb_nil_value();
}

void push_runs_after(mrb_state *mrb, mrb_value coll, const push_run_step *step, int by_kind)
{
    const mrb_int added = RARRAY_LEN(coll) - step->before;
    if (push_run_now.coll || added < 0) {
        return;
    }
    if (!step->from_ruby) {
        // Called by native code (send, say): this push alone.
        const int record = step->placed && added > 0 ? new_record(mrb, coll, &step->site, step->before) : -1;
        if (record >= 0) {
            runs.records[record].count = added;
            end_run(&runs.records[record], coll, last_element(coll));
        }
        return;
    }
    const int record = step->placed ? new_record(mrb, coll, &step->site, step->before) : -1;
    open_run(coll, record, step, added, by_kind);
}

mrb_value push_runs_site(mrb_state *mrb, mrb_value coll, mrb_int index, mrb_value e)
{
    if (!mrb_array_p(coll) || index < 0 || index >= RARRAY_LEN(coll) ||
        value_bits(RARRAY_PTR(coll)[index]) != value_bits(e)) {
        return mrb_nil_value();
    }
    const struct RBasic *c = mrb_basic_ptr(coll);
    for (int i = runs.count - 1; i >= 0; i--) {
        const push_run *r = &runs.records[i];
        if (r->coll != c || r->start > index) {
            continue;
        }
        // The newest run from before the index decides: one that did not
        // check out (or is still open) leaves the index unknown.
        if (!r->valid || i == runs.open) {
            return mrb_nil_value();
        }
        if (index >= r->start + r->count) {
            continue;
        }
        const mrb_int end = r->start + r->count;
        if (end > RARRAY_LEN(coll) || value_bits(RARRAY_PTR(coll)[r->start]) != r->first ||
            value_bits(RARRAY_PTR(coll)[end - 1]) != r->last) {
            return mrb_nil_value();
        }
        const mrb_value p = r->code < (Uint32)RARRAY_LEN(runs.keep) ? RARRAY_PTR(runs.keep)[r->code]
                                                                    : mrb_nil_value();
        if (mrb_type(p) != MRB_TT_PROC) {
            return mrb_nil_value();
        }
        return game_site_text(mrb, mrb_proc_ptr(p), r->pc, r->method);
    }
    return mrb_nil_value();
}

void push_runs_forget(mrb_state *mrb)
{
    push_run_now.coll = NULL;
    push_run_now.full = 0;
    push_run_now.last = mrb_nil_value();
    runs.open = -1;
    runs.count = 0;
    if (mrb_array_p(runs.keep) && RARRAY_LEN(runs.keep) > 0) {
        mrb_ary_resize(mrb, runs.keep, 0);
    }
}
