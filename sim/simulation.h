// The simulation thread: sixty ticks a second, each running the Ruby tick
// and handing its draw stream to the main thread.
#pragma once
#include <SDL.h>

int simulation_thread_main(void *render_context);
int simulation_tick(void);
