// Where the game's code made a call that is now running in native code
// (<<, for one), kept as the instruction and decoded into a line only when
// a report asks for it: a push decodes no line table.
#pragma once
#include <SDL.h>
#include <mruby.h>

typedef struct game_site {
    const struct RProc *proc; // the frame's: the caller keeps it alive
    Uint32 pc;                // the call's instruction, an offset into its code
    mrb_sym method;           // for a block, the method it is written in
} game_site;

// The frame itself as a site: 1 when it runs Ruby code with line
// information outside the engine's own files ("tarn/...").
int game_site_of_frame(mrb_state *mrb, const mrb_callinfo *frame, game_site *site);
// The first such frame below the native call now running; 0 when none.
int game_site_of_caller(mrb_state *mrb, game_site *site);
// "app/main.rb:12:in tick" for an instruction of that code, or nil.
mrb_value game_site_text(mrb_state *mrb, const struct RProc *proc, Uint32 pc, mrb_sym method);
