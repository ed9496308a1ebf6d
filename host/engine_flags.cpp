/*
 * Holds the one definition of each shared flag, zeroed by static storage before main runs.
 */
#include "host/engine_flags.h"

SDL_atomic_t atomic_draw_occurred;
SDL_atomic_t atomic_is_first_simulation_iteration;
SDL_atomic_t atomic_resize_occurred;
SDL_atomic_t sleep_occurred_flag;
SDL_atomic_t wake_occurred_flag;
SDL_atomic_t simulation_done_flag;

struct threadstream *current_draw_stream = NULL;
