/*
 * Installs the crash handler before start-up, then enters the loop that never returns.
 */
#define SDL_MAIN_HANDLED
#include <SDL.h>

#include "engine/main_loop.h"
#include "engine/startup.h"

int main(int argc, char **argv)
{
    install_crash_handler();
    engine_startup(argc, argv);
    run_main_loop();
}
