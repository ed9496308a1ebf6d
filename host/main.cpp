/*
 * Installs the crash handler, starts the engine, then runs the main loop.
 */
#define SDL_MAIN_HANDLED
#include <SDL.h>

#include "host/main_loop.h"
#include "host/startup.h"

int main(int argc, char **argv)
{
    install_crash_handler();
    engine_startup(argc, argv);
    run_main_loop();
}
