// The pass walk's side of render/sprite_origins.h: when the stream defines
// a path no note holds yet, the path waits (sprite_path_sites_waiting) until
// the walk is done with the primitive that drew it, which is then placed
// by the line that added it (outputs_added_at) and the path noted with that
// line. A path is looked up once per stream that defines it; a primitive
// that brings no new path costs one test of a flag.
#pragma once
#include <mruby.h>

// Set while paths wait for the primitive being drawn.
extern int sprite_path_sites_waiting;
// Set by the sprite packer while it writes a sprite whose path is a
// Symbol (a render target's name).
extern int sprite_path_given_as_symbol;

// Makes the stream tell new paths here.
void sprite_path_sites_init(void);
// After the walk drew e, the element at index of coll (nil when no
// collection is walked): the waiting paths are noted with its line.
void sprite_path_sites_place(mrb_state *mrb, mrb_value coll, mrb_int index, mrb_value e);
// At the end of a walk: what still waits is noted without a line.
void sprite_path_sites_settle(void);
