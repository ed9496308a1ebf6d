#include "engine/startup.h"

#include <execinfo.h>
#include <malloc.h>
#include <mruby.h>
#include <physfs.h>
#include <pthread.h>
#include <signal.h>
#include <stdio.h>
#include <stdlib.h>
#include <sys/prctl.h>
#include <unistd.h>

#include "audio/audio.h"
#include "bridge/engine_state.h"
#include "bridge/ffi.h"
#include "bridge/ffi_file.h"
#include "bridge/interned_names.h"
#include "bridge/vm.h"
#include "engine/ffi_init.h"
#include "host/cmdline.h"
#include "host/cvar.h"
#include "host/engine_flags.h"
#include "host/file_utils.h"
#include "host/janitor.h"
#include "host/log.h"
#include "host/metadata.h"
#include "host/sys_utils.h"
#include "host/text_utils.h"
#include "input/controller_mappings.h"
#include "input/window_events.h"
#include "net/http_client.h"
#include "net/httpserver.h"
#include "render/encode/draw_bindings.h"
#include "render/encode/texture_atlas.h"
#include "render/execute/frame_executor.h"
#include "render/render_context.h"
#include "render/stream/draw_stream.h"
#include "render/stream/threadstream.h"
#include "sim/simulation.h"

void *physfs_sdl_malloc(PHYSFS_uint64 size)
{
    return SDL_malloc((size_t)size);
}

void *physfs_sdl_realloc(void *ptr, PHYSFS_uint64 size)
{
    return SDL_realloc(ptr, (size_t)size);
}

void physfs_sdl_free(void *ptr)
{
    SDL_free(ptr);
}

static const char *physfs_reason(void)
{
    const char *text = PHYSFS_getErrorByCode(PHYSFS_getLastErrorCode());
    return text ? text : "(null)";
}

// A message box needs a display: under the dummy and offscreen drivers, or
// with no X11 or Wayland display at all, SDL's fallback forks a helper and
// searches for a dialog program, and can wait on it forever.
static int startup_display_available(void)
{
    const char *driver = SDL_GetCurrentVideoDriver();
    if (!driver) {
        driver = SDL_getenv("SDL_VIDEODRIVER");
    }
    if (driver && (SDL_strcasecmp(driver, "dummy") == 0 || SDL_strcasecmp(driver, "offscreen") == 0)) {
        return 0;
    }
    const char *x11 = SDL_getenv("DISPLAY");
    const char *wayland = SDL_getenv("WAYLAND_DISPLAY");
    return (x11 && *x11) || (wayland && *wayland);
}

// A failed start-up ends at SIGTERM or SIGINT even while its message box
// waits for a click: SDL's own handlers only queue a quit event, which
// nothing reads then.
static void startup_failure_signal(int)
{
    _exit(1);
}

// SDL shows the box from a child process it forks (and waits for); that
// child, and a dialog program it may run, must end with this process.
static pid_t startup_failure_pid;

static void startup_box_child(void)
{
    signal(SIGTERM, SIG_DFL);
    signal(SIGINT, SIG_DFL);
    prctl(PR_SET_PDEATHSIG, SIGKILL);
    if (getppid() != startup_failure_pid) {
        _exit(1);
    }
}

void fatal_startup_error(const char *fmt, ...)
{
    signal(SIGTERM, startup_failure_signal);
    signal(SIGINT, startup_failure_signal);
    log_emergency_quit();
    char message[256];
    va_list ap;
    va_start(ap, fmt);
    SDL_vsnprintf(message, sizeof(message), fmt, ap);
    va_end(ap);
    fprintf(stderr, "\n\n%s:\n%s\n\n", "Startup failure!", message);
    fflush(stderr);
    if (startup_display_available()) {
        // The box comes from a forked child, which inherits only this
        // thread: a lock another thread held at the fork (the allocator's,
        // taken by a job thread that was just starting) would never be
        // released there, and the child would hang before showing the box.
        // The job threads end first (running what was queued).
        janitor_quit();
        startup_failure_pid = getpid();
        pthread_atfork(NULL, NULL, startup_box_child);
        SDL_ShowSimpleMessageBox(SDL_MESSAGEBOX_ERROR, "Startup failure!", message, NULL);
    }
    // Many failures come before the file system is up; deinitialising it
    // then would crash.
    if (PHYSFS_isInit()) {
        PHYSFS_deinit();
    }
    SDL_Quit();
    exit(1);
}

void crash_signal_handler(int sig)
{
    void *frames[10];
    const int count = backtrace(frames, 10);
    char line[64];
    const int len = snprintf(line, sizeof(line), "Error: signal %d:\n", sig);
    if (len > 0) {
        ssize_t ignored = write(2, line, (size_t)len);
        (void)ignored;
    }
    backtrace_symbols_fd(frames, count, 2);
    _exit(1);
}

void install_crash_handler(void)
{
    // The first backtrace loads the unwinder; doing it here keeps the
    // handler from loading a library inside the signal.
    void *warm[2];
    backtrace(warm, 2);
    signal(SIGSEGV, crash_signal_handler);
}

static int is_bare_name(const char *argv0)
{
    return argv0 && !SDL_strchr(argv0, '/');
}

// SDL and PhysicsFS give directories with a trailing separator; the paths
// the engine forms and compares have none.
static char *strip_trailing_slashes(char *dir)
{
    size_t len = dir ? SDL_strlen(dir) : 0;
    while (len > 1 && dir[len - 1] == '/') {
        dir[--len] = '\0';
    }
    return dir;
}

// glibc hands freed heap back to the kernel as soon as the top of the heap
// is 128 KiB free, and serves blocks above a threshold it keeps raising
// with mmap: a renderer that frees and reallocates its buffers every frame
// then pays page faults and brk/munmap calls on every one. Fixed limits,
// set once before anything allocates much, keep that memory with the
// process.
static void tune_allocator(void)
{
    mallopt(M_TRIM_THRESHOLD, 64 * 1024 * 1024);
    mallopt(M_TOP_PAD, 16 * 1024 * 1024);
    mallopt(M_MMAP_THRESHOLD, 32 * 1024 * 1024);
}

typedef struct vm_startup {
    engine_state *state;
    int argc;
    char **argv;
    int created;
    char error[256];  // SDL's error string is the thread's own
} vm_startup;

// The Ruby VM with the engine's library loaded. An exception raised by the
// library stays pending: the runtime's creation reports it.
static int SDLCALL startup_vm_thread(void *data)
{
    vm_startup *vm = (vm_startup *)data;
    if (!vm_create(vm->state)) {
        SDL_strlcpy(vm->error, SDL_GetError(), sizeof(vm->error));
        return 0;
    }
    mrb_state *mrb = vm->state->mrb;
    ffi_init_random(mrb);
    vm_run_library(vm->state);
    game_pre_init(vm->state, vm->argc, vm->argv);
    intern_names(mrb);
    vm->created = 1;
    return 1;
}

// The folders under the base directory (the installation directory outside
// production) that the engine itself writes whole files into: the logs,
// the state exports under logs/exceptions, the source backups and the
// publishing tools under tmp/, the documentation export; files written
// directly into the base directory with write_file_root, too (that folder
// alone, not the game or the assets below it).
static const char *const engine_written_folders[] = {"logs", "tmp", "docs"};

static void sweep_folder(const char *dir, int subfolders)
{
    const int stale = file_remove_stale_temporaries(dir, subfolders);
    if (stale > 0) {
        log_info("Engine", "Removed %d temporary file%s that interrupted writes left in %s.", stale,
                 stale == 1 ? "" : "s", dir);
    }
}

// Deletes the temporaries that interrupted writes of earlier runs left in
// the game's directory and in every folder of the base directory the
// engine writes. Where the base directory is the game's, one sweep covers
// both.
static void sweep_stale_temporaries(const char *game_dir, const char *base_dir)
{
    sweep_folder(game_dir, 1);
    if (SDL_strcmp(game_dir, base_dir) == 0) {
        return;
    }
    sweep_folder(base_dir, 0);
    for (const char *folder : engine_written_folders) {
        char *dir = sprintf_alloc("%s/%s", base_dir, folder);
        if (dir) {
            sweep_folder(dir, 1);
            SDL_free(dir);
        }
    }
}

void engine_startup(int argc, char **argv)
{
    tune_allocator();
    // 1.
    current_draw_stream = NULL;
    SDL_AtomicSet(&atomic_draw_occurred, 0);
    SDL_AtomicSet(&atomic_is_first_simulation_iteration, 1);
    ignore_sigpipe();
    close_inherited_fds_in_children();

    // 2-3.
    if (SDL_Init(0) != 0) {
        fatal_startup_error("SDL_Init(0) failed: %s", SDL_GetError());
    }
    if (!log_init()) {
        fatal_startup_error("Failed to initialize logging: %s", SDL_GetError());
    }

    // 4-5.
    if (!register_renderer_cvars() || !register_metadata_cvars() || !simulation_register_cvars() ||
        !http_register_cvars() || !httpserver_register_cvars() ||
        !cvar_register_int("controller.config_ui",
                           "Use the controller config UI? 0==for unknown joysticks, 1==for all joysticks, -1==for no joysticks",
                           &controller_config_ui, 0)) {
        fatal_startup_error("Failed to register engine cvars: %s", SDL_GetError());
    }

    // 6.
    const char *cmd_game_dir = NULL;
    int cmd_production = 0;
    if (!cmdline_read(argc, argv, &cmd_game_dir, &cmd_production)) {
        fatal_startup_error("%s", SDL_GetError());
    }

    // 7-9.
    SDL_SetHint("SDL_IOS_ORIENTATIONS", "LandscapeLeft LandscapeRight");
    if (SDL_Init(SDL_INIT_VIDEO) != 0) {
        fatal_startup_error("SDL_Init(SDL_INIT_VIDEO) failed: %s", SDL_GetError());
    }
    if (!threadstream_init()) {
        fatal_startup_error("Thread initialization failed");
    }
    if (!janitor_init()) {
        fatal_startup_error("Couldn't initialize janitor: %s", SDL_GetError());
    }

    // 10.
    if (PHYSFS_isInit()) {
        fatal_startup_error("PHYSFS_setAllocator failed: %s", physfs_reason());
    }
    PHYSFS_Allocator allocator = {NULL, NULL, physfs_sdl_malloc, physfs_sdl_realloc, physfs_sdl_free};
    if (!PHYSFS_setAllocator(&allocator)) {
        fatal_startup_error("PHYSFS_setAllocator failed: %s", physfs_reason());
    }
    const char *argv0 = argc > 0 ? argv[0] : NULL;
    if (!PHYSFS_init(argv0)) {
        fatal_startup_error("PHYSFS_init failed: %s", physfs_reason());
    }

    // 11. Every mount goes to the front of the search path.
    if (!argv0) {
        PHYSFS_setErrorCode(PHYSFS_ERR_INVALID_ARGUMENT);
    } else {
        // A plain executable is no archive; failure is expected.
        PHYSFS_mount(is_bare_name(argv0) ? "/proc/self/exe" : argv0, NULL, 0);
    }
    char *install_dir = strip_trailing_slashes(SDL_GetBasePath());
    if (!install_dir) {
        fatal_startup_error("Couldn't find installation directory: %s", SDL_GetError());
    }
    if (!PHYSFS_mount(install_dir, NULL, 0)) {
        fatal_startup_error("Couldn't mount installation directory: %s", physfs_reason());
    }
    char *game_dir_mounted = NULL;
    if (cmd_game_dir) {
        if (!PHYSFS_mount(cmd_game_dir, NULL, 0)) {
            fatal_startup_error("Couldn't mount '%s' directory: %s", cmd_game_dir, physfs_reason());
        }
        game_dir_mounted = SDL_strdup(cmd_game_dir);
    } else if (!PHYSFS_exists("app") && PHYSFS_exists("mygame")) {
        game_dir_mounted = sprintf_alloc("%s/mygame", install_dir);
        if (!game_dir_mounted) {
            fatal_startup_error("Out of memory!");
        }
        if (!PHYSFS_mount(game_dir_mounted, NULL, 0)) {
            fatal_startup_error("Couldn't mount '%s' directory: %s", game_dir_mounted, physfs_reason());
        }
    }

    // 12-14.
    load_metadata("metadata/game_metadata.txt");
    load_marker_files(cmd_production);
    const game_metadata_values *md = &g_game_metadata;
    const int production = md->deployment != 0;
    log_info("Engine", "Game Dir: %s", game_dir_mounted);
    log_info("Engine", "Game ID: %s", md->gameid);
    log_info("Engine", "Game Title: %s", md->gametitle);
    log_info("Engine", "Game Version: %s", md->version);
    log_info("Engine", "Game Package ID: %s", md->packageid);
    log_info("Engine", "Game Developer ID: %s", md->devid);
    log_info("Engine", "Game Developer Title: %s", md->devtitle);
    log_info("Engine", "Production Build: %s", production ? "yes" : "no");
    log_info("Engine", "Remote Hotload: %s", md->remote_hotload ? "yes" : "no");

    // 15.
    load_cvars_from_file("metadata/cvars.txt");
    load_cvars_from_file("user_cvars.txt");

    // 16.
    char *write_dir = NULL;
    if (production) {
        char *org = metadata_pref_dir_name(md->devtitle);
        char *app = metadata_pref_dir_name(md->gametitle);
        const char *pref = (org && app) ? PHYSFS_getPrefDir(org, app) : NULL;
        SDL_free(org);
        SDL_free(app);
        write_dir = pref ? strip_trailing_slashes(SDL_strdup(pref)) : NULL;
    } else {
        write_dir = SDL_strdup(install_dir);
    }
    if (!write_dir || !PHYSFS_setWriteDir(write_dir)) {
        fatal_startup_error("Couldn't set write directory: %s", physfs_reason());
    }
    if (SDL_strcmp(write_dir, install_dir) != 0 && !PHYSFS_mount(write_dir, NULL, 0)) {
        fatal_startup_error("Couldn't mount write directory: %s", physfs_reason());
    }
    PHYSFS_mkdir("logs");
    if (!log_ready()) {
        fatal_startup_error("Logging startup failed: %s", SDL_GetError());
    }

    // 17.
    controller_mappings_add_file("metadata/engine_controller_mappings.txt");
    controller_mappings_add_file("metadata/game_controller_mappings.txt");
    controller_mappings_add_file(CONTROLLER_MAPPINGS_USER_FILE);
    SDL_SetHint("SDL_ACCELEROMETER_AS_JOYSTICK", "0");
    SDL_Init(SDL_INIT_GAMECONTROLLER);

    // 18-21.
    engine_state *state = &g_engine;
    if (production) {
        state->game_dir = SDL_strdup(write_dir);
        state->base_dir = SDL_strdup(write_dir);
    } else {
        // With no game directory mounted the installation directory is the
        // game: its files are written where they are read from.
        state->game_dir = SDL_strdup(game_dir_mounted ? game_dir_mounted : install_dir);
        state->base_dir = SDL_strdup(install_dir);
    }
    if (!state->game_dir || !state->base_dir) {
        fatal_startup_error("Out of memory!");
    }
    // Nothing of this run has been written yet: temporaries in the folders
    // the engine writes are what interrupted writes of earlier runs left.
    sweep_stale_temporaries(state->game_dir, state->base_dir);
    // The VM and the engine's library take about as long as the window and
    // its renderer, and neither needs the other: the VM is made on a thread
    // of its own meanwhile, and nothing calls into it until it is done.
    vm_startup vm = {state, argc, argv, 0, {0}};
    SDL_Thread *vm_thread = SDL_CreateThreadWithStackSize(startup_vm_thread, "vm-start", 8 * 1024 * 1024, &vm);
    if (!vm_thread) {
        startup_vm_thread(&vm);
    }

    // 22-23. A failure here ends the process: the VM's thread is let finish
    // first, so nothing runs in it while the process exits.
    g_render_context = render_context_new();
    const int audio_ok = g_render_context ? audio_init() : 0;
    if (vm_thread) {
        SDL_WaitThread(vm_thread, NULL);
    }
    if (!g_render_context) {
        fatal_startup_error("Couldn't create render context: %s", SDL_GetError());
    }
    if (!audio_ok) {
        fatal_startup_error("Couldn't initialize audio");
    }
    if (!vm.created) {
        fatal_startup_error("Couldn't create the Ruby VM: %s", vm.error);
    }

    // 24-25.
    mrb_state *mrb = state->mrb;
    state->kex_module = vm_lookup_path(mrb, "KEX");
    state->open_entity_class = vm_lookup_path(mrb, "KEX::OpenEntity");
    ffi_init(state, g_render_context);
    ffi_file_set_game_mounts(game_dir_mounted ? game_dir_mounted : install_dir,
                             SDL_strcmp(write_dir, install_dir) != 0 ? write_dir : NULL);
    draw_init(g_render_context, state->game_dir);
    g_render_context->grid_set = 0;
    ffi_define_draw(state);

    // 26-27.
    current_draw_stream = threadstream_allocate();
    draw_stream_write_header(current_draw_stream);
    game_init(state, argc, argv, g_render_context->logical_width, g_render_context->logical_height,
              g_render_context->landscape);

    // 28-30.
    vm_eval_toplevel(mrb, "def tick args; end;", "(engine)");
    texture_atlas_build(state);
    if (current_draw_stream && current_draw_stream->failed) {
        threadstream_free(current_draw_stream);
    } else if (current_draw_stream) {
        threadstreamqueue_putitem(g_render_context->draw_queue, current_draw_stream);
    }
    current_draw_stream = NULL;

    // 31.
    SDL_free(write_dir);
    SDL_free(game_dir_mounted);
    SDL_free(install_dir);
    log_info("Engine", "Janitor is using %d threads.", janitor_thread_count());
}
