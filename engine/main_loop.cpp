#include "engine/main_loop.h"

#include <physfs.h>
#include <signal.h>
#include <stdio.h>
#include <stdlib.h>
#include <unistd.h>

#include "audio/audio.h"
#include "bridge/engine_state.h"
#include "bridge/vm.h"
#include "engine/startup.h"
#include "host/cvar.h"
#include "host/engine_flags.h"
#include "host/janitor.h"
#include "host/log.h"
#include "input/controllers.h"
#include "net/http_client.h"
#include "net/httpserver.h"
#include "render/execute/frame_executor.h"
#include "render/render_context.h"
#include "render/sprite_origins.h"
#include "render/stream/threadstream.h"
#include "sim/simulation.h"

// What the runtime asked the process to exit with (0 unless, say, a
// command-line test run failed).
static int shutdown_exit_status = 0;

void engine_shutdown(void)
{
    http_unload_curl();
    if (g_engine.mrb) {
        vm_call_report(g_engine.mrb, g_engine.runtime, "quit!", 0, NULL);
        mrb_value status = vm_call_report(g_engine.mrb, g_engine.runtime, "exit_status", 0, NULL);
        if (mrb_integer_p(status)) {
            const mrb_int s = mrb_integer(status);
            shutdown_exit_status = s < 0 ? 1 : (s > 255 ? 255 : (int)s);
        }
    }
    audio_quit();
    render_context_delete(g_render_context);
    g_render_context = NULL;
    sprite_origins_quit();
    httpserver_quit();
    close_game_controllers();
    janitor_quit();
    threadstream_quit();
    cvar_quit();
    log_quit();
    // A quit is under way: SDL_Quit gives SIGTERM and SIGINT back their
    // default action shortly before the process exits, and a late signal
    // (a second Ctrl-C, a supervisor's stop) would then kill it mid-exit.
    signal(SIGTERM, SIG_IGN);
    signal(SIGINT, SIG_IGN);
    SDL_Quit();
    PHYSFS_deinit();
}

// SDL_GetTicks (made odd, so never 0) of the first quit request from the
// window system: SIGTERM, SIGINT or the window's close button.
static SDL_atomic_t quit_requested_at;

static int SDLCALL main_loop_watch_quit(void *userdata, SDL_Event *event)
{
    (void)userdata;
    if (event->type == SDL_QUIT && SDL_AtomicGet(&quit_requested_at) == 0) {
        SDL_AtomicSet(&quit_requested_at, (int)(SDL_GetTicks() | 1));
    }
    return 1;
}

// A tick that never returns (an endless loop in the game) would keep the
// process alive through every quit request. Some seconds after one, the
// log so far is written out and the process ends without the shutdown,
// which would need the simulation thread.
#define QUIT_WATCHDOG_MS 5000

static void main_loop_check_quit_watchdog(void)
{
    const Uint32 at = (Uint32)SDL_AtomicGet(&quit_requested_at);
    if (at == 0 || !SDL_TICKS_PASSED(SDL_GetTicks(), at + QUIT_WATCHDOG_MS) ||
        SDL_AtomicGet(&simulation_done_flag)) {
        return;
    }
    log_error("Engine",
              "The simulation tick did not return within %d seconds of the quit request (an endless loop in "
              "the game's code?); exiting without the usual shutdown.",
              QUIT_WATCHDOG_MS / 1000);
    signal(SIGTERM, SIG_IGN);
    signal(SIGINT, SIG_IGN);
    janitor_quit();
    log_quit();
    fflush(stdout);
    fflush(stderr);
    _exit(1);
}

void run_main_loop(void)
{
    SDL_AtomicSet(&wake_occurred_flag, 0);
    SDL_AtomicSet(&sleep_occurred_flag, 0);
    SDL_AtomicSet(&atomic_resize_occurred, 0);
    SDL_AtomicSet(&simulation_done_flag, 0);

    render_context *ctx = g_render_context;
    draw_iteration(ctx);
    SDL_Thread *sim = SDL_CreateThreadWithStackSize(simulation_thread_main, "simulation", 8 * 1024 * 1024, ctx);
    if (!sim) {
        fatal_startup_error("Couldn't create simulation thread: %s", SDL_GetError());
    }
    SDL_AddEventWatch(main_loop_watch_quit, NULL);
    while (!SDL_AtomicGet(&simulation_done_flag)) {
        if (draw_frame_wanted(ctx)) {
            draw_iteration(ctx);
        } else {
            SDL_Delay(1);
        }
        if (janitor_thread_count() == 0) {
            janitor_tick();
        }
        main_loop_check_quit_watchdog();
    }
    SDL_DelEventWatch(main_loop_watch_quit, NULL);
    SDL_WaitThread(sim, NULL);
    draw_iteration(ctx);
    renderstream_queue_scene(ctx->kept_stream);
    ctx->kept_stream = NULL;
    engine_shutdown();
    exit(shutdown_exit_status);
}
