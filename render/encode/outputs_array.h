// The native half of KEX::OutputsArray, the collections of a render pass:
// add_dwim (what << does with a value) and resolved? (whether a value is
// already a drawable primitive). Every game calls << thousands of times a
// tick, so the type dispatch and the test stay out of Ruby.
#pragma once
#include <mruby.h>

// Defines add_dwim and resolved? on KEX::OutputsArray (made, under KEX,
// when the engine library has not defined it) and interns the names they
// call. Call after the engine library has run.
void ffi_init_outputs(mrb_state *mrb);

// While on, << tells the collection (Ruby: __note_refused_push__) of each
// primitive it is given that holds a value the packers will refuse, so the
// runtime can keep the game's line that added it; the runtime's reports of
// such values, and of primitives that fail to draw, turn it on and off
// through the pass walk.
void outputs_watch_pushes(int on);
int outputs_watching_pushes(void);
// At most a few such notes (each a caller taken in Ruby) from one walk to
// the next; the walk starts the count again.
void outputs_push_notes_reset(void);

// While pushes are watched, << also notes where the game adds instances of
// the primitive's class (see outputs_added_at); the watch ending forgets
// the classes.
void outputs_watch_failing(mrb_state *mrb, mrb_value primitive);
// Where the game added the element e at index of a collection, as
// "app/main.rb:12:in tick", when << noted it: every object (not Hashes and
// Arrays, which the walk reads without running the game's code) added to a
// collection whose every push is looked at, and, while watched, the
// instances of the failing classes added to any other (an index that does
// not hold e is searched for it); else when a run of this tick's pushes
// holds it (render/encode/push_runs.h). nil otherwise.
mrb_value outputs_added_at(mrb_state *mrb, mrb_value coll, mrb_int index, mrb_value e);
// The pass walk, before its first primitive and after its last: the runs
// of the pushes since the last walk place its primitives until it ends.
void outputs_pushes_walk_begin(mrb_state *mrb);
void outputs_pushes_walk_end(mrb_state *mrb);
// After the walk drew a collection: notes of elements no longer there are
// let go, and a collection filled anew every tick (standing 0) keeps none
// once nothing is watched.
void outputs_trim_added_at(mrb_state *mrb, mrb_value coll, int standing);
