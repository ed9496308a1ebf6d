// The main thread's loop and the orderly shutdown.
#pragma once
#include <SDL.h>

SDL_NORETURN void run_main_loop(void);
void engine_shutdown(void);
