// Where each tick's pushes into the outputs came from, for the reports the
// pass walk makes of primitives it cannot draw as given: the walk runs
// after the game's tick, where no frame of the game is left to point at.
//
// A run is a stretch of elements one instruction of the game's code added
// to one collection push after push (the body of a loop, or a line run
// once): the game's line is taken once, when the run begins, and the hot
// path of << only checks that a push continues the open run and keeps the
// value it adds. A run is kept as its first index and length, checked
// against the collection when it ends (its last element is the one it
// added last: nothing else was added in between) and when it is asked for
// (its first and last elements are still where they were): a stretch that
// does not check out names no line rather than a wrong one.
#pragma once
#include <mruby.h>

#include "render/encode/game_site.h"

// The open run, read by the hot path of <<.
typedef struct push_run_open {
    const struct RBasic *coll; // compared, never read; NULL when none is open
    const mrb_code *pc;        // the instruction after the call that pushes
    int by_kind;               // the collection is drawn by kind
    mrb_value last;            // the element it added last (compared, never read)
    int full;                  // no more runs are kept until the walk ends
} push_run_open;
extern push_run_open push_run_now;

// Whether a push into coll continues the open run: the same collection,
// called from the same instruction.
static inline int push_run_continues(mrb_state *mrb, mrb_value coll)
{
    return mrb_basic_ptr(coll) == push_run_now.coll && (mrb->c->ci - 1)->pc == push_run_now.pc;
}

// What push_runs_before learnt of a push that does not continue the open
// run, for push_runs_after.
typedef struct push_run_step {
    Uint64 number;  // the push's number (pushes are numbered by the caller, from 1)
    mrb_int before; // the collection's length before it
    int from_ruby;  // called by Ruby code, so a run from it goes on while the instruction is the same
    const mrb_code *pc;
    int placed;     // and the line of the new run is known
    game_site site;
} push_run_step;

// Per VM, before the first push.
void push_runs_init(mrb_state *mrb);
// Ends the open run before push number next (the first push not in it).
void push_runs_close(mrb_state *mrb, Uint64 next);
// Around a push that does not continue the open run (push_run_continues):
// before it, the open run ends; after it, a run is opened with what it
// added.
void push_runs_before(mrb_state *mrb, mrb_value coll, Uint64 number, push_run_step *step);
void push_runs_after(mrb_state *mrb, mrb_value coll, const push_run_step *step, int by_kind);
// Around a push of any value but a Hash (a Hash only needs last set) that
// continues the open run, number the push's: before it, the pushes of the
// run since the last one counted are folded in (the answer tells
// push_runs_went_on whether a push the value's own code made ended the run
// meanwhile); after it, what it added (length now less before) is counted.
Uint64 push_runs_go_on(Uint64 number);
void push_runs_went_on(mrb_state *mrb, mrb_value coll, Uint64 number, mrb_int before, Uint64 opened);
// Where the game added the element e at index of coll, as
// "app/main.rb:12:in tick", when a run of this tick holds it; nil else.
mrb_value push_runs_site(mrb_state *mrb, mrb_value coll, mrb_int index, mrb_value e);
// After the walk: every run of this tick is let go.
void push_runs_forget(mrb_state *mrb);
