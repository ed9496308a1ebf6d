// The simulation thread: sixty ticks a second, each running the Ruby tick
// and handing its draw stream to the main thread.
#pragma once
#include <SDL.h>

// Registers engine.tick_timing (start-up, with the other engine cvars).
int simulation_register_cvars(void);
int simulation_thread_main(void *render_context);
int simulation_tick(void);
