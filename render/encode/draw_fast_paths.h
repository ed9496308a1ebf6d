// Which primitives the pass walk may read without calling Ruby beyond the
// ones it always reads natively (sprite and line Hashes, entities): label
// Hashes, and objects whose sprite readers are attr_sprite's own.
//
// Read natively, such a primitive gives what the Ruby path would read only
// while every method that path calls is the engine's own: the runtime's
// drawing methods and Hash's readers are compared with the ones the engine
// library defined (once a walk), and a label Hash's own singleton methods
// and an object's class with attr_sprite's readers (per primitive). A game
// that redefines any of them, a Hash subclass, a Hash with a default and
// anything answering draw_override take the Ruby path as before.
#pragma once
#include <mruby.h>

// Takes note of the engine's own methods; once, after the engine library
// ran (ffi_define_draw does it). Without the library nothing is read
// natively.
void draw_fast_paths_init(mrb_state *mrb);
// Once per walk, before the first primitive.
void draw_fast_paths_begin_walk(mrb_state *mrb, mrb_value runtime);

// Whether h, a label Hash of the labels collections (or of primitives,
// with draw_primitive as the runtime method), may be read natively.
int draw_fast_label_hash(mrb_state *mrb, mrb_value h, int via_draw_primitive);
// Whether v's sprite readers are the plain instance-variable readers of
// attr_sprite (its own, or attr_accessor readers of the same variables).
int draw_fast_attr_sprite(mrb_state *mrb, mrb_value v);
// Whether v's path method is a plain reader of @path (attr_sprite's, or an
// attr_accessor's): what it answers is then only what @path holds.
int draw_path_read_plainly(mrb_state *mrb, mrb_value v);
