// Object's constants and the global variables live in the VM's open-
// addressing tables, which grow only once they are completely full: after
// the engine library and a game's files are loaded they are often nearly
// full, and every look-up of a constant or a global then walks a long run
// of slots (a game's constant look-ups cost several times an Integer add).
// vm_spread_tables grows such a table to about half full.
#pragma once
#include <mruby.h>

// Grows Object's constant table and the globals' table when more than half
// of the slots they must have are taken. Cheap when nothing needs growing;
// call after files were loaded (the tick's reload step does).
void vm_spread_tables(mrb_state *mrb);
