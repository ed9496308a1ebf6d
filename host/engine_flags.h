// Process-wide flags shared by the main thread and the simulation thread,
// read and written only with atomic get and set.
#pragma once
#include <SDL.h>

struct threadstream;

extern SDL_atomic_t atomic_draw_occurred;
extern SDL_atomic_t atomic_is_first_simulation_iteration;
extern SDL_atomic_t atomic_resize_occurred;
extern SDL_atomic_t sleep_occurred_flag;
extern SDL_atomic_t wake_occurred_flag;
extern SDL_atomic_t simulation_done_flag;

// The draw stream being filled: by start-up, then by each tick. NULL between
// ticks; only the thread that runs Ruby touches it.
extern struct threadstream *current_draw_stream;
