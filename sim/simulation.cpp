#include "sim/simulation.h"

#include <time.h>

#include <mruby.h>
#include <mruby/array.h>
#include <mruby/compile.h>
#include <mruby/error.h>
#include <mruby/gc.h>
#include <mruby/hash.h>
#include <mruby/irep.h>
#include <mruby/proc.h>
#include <mruby/string.h>
#include <mruby/variable.h>

#include "audio/audio_table.h"
#include "bridge/engine_state.h"
#include "bridge/vm.h"
#include "bridge/vm_tables.h"
#include "devtools/code_eval.h"
#include "host/cvar.h"
#include "host/engine_flags.h"
#include "host/file_utils.h"
#include "host/fps_meter.h"
#include "host/janitor.h"
#include "host/log.h"
#include "host/metadata.h"
#include "input/input_tick.h"
#include "input/window_events.h"
#include "net/http_client.h"
#include "net/httpserver.h"
#include "net/httpserver_bindings.h"
#include "render/encode/draw_bindings.h"
#include "render/render_context.h"
#include "render/stream/draw_stream.h"
#include "render/stream/threadstream.h"

static_assert(sizeof(SDL_Event) == INPUT_EVENT_RECORD_SIZE, "input event records are SDL 2 events");

static fps_meter sim_meter;
static Uint32 rate_log_deadline = 1000;
static render_context *sim_ctx = NULL;

// The methods the tick calls, interned once when the thread starts so that
// no tick interns a name.
static struct {
    mrb_sym get_ruby_reload_list, to_s, load_exception, current_fps;
    mrb_sym left_controller_position, right_controller_position, headset_position;
    mrb_sym device_and_render_sizes, set_resize_occurred, reload_complete, pixel_arrays, quit_requested,
        new_log_entry;
    mrb_sym load_status_ivar, ready;
} tick_names;

static void intern_tick_names(mrb_state *mrb)
{
    tick_names.get_ruby_reload_list = mrb_intern_lit(mrb, "get_ruby_reload_list");
    tick_names.to_s = mrb_intern_lit(mrb, "to_s");
    tick_names.load_exception = mrb_intern_lit(mrb, "__load_exception__");
    tick_names.current_fps = mrb_intern_lit(mrb, "current_fps");
    tick_names.left_controller_position = mrb_intern_lit(mrb, "left_controller_position");
    tick_names.right_controller_position = mrb_intern_lit(mrb, "right_controller_position");
    tick_names.headset_position = mrb_intern_lit(mrb, "headset_position");
    tick_names.device_and_render_sizes = mrb_intern_lit(mrb, "device_and_render_sizes");
    tick_names.set_resize_occurred = mrb_intern_lit(mrb, "set_resize_occurred");
    tick_names.reload_complete = mrb_intern_lit(mrb, "reload_complete");
    tick_names.pixel_arrays = mrb_intern_lit(mrb, "pixel_arrays");
    tick_names.quit_requested = mrb_intern_lit(mrb, "quit_requested?");
    tick_names.new_log_entry = mrb_intern_lit(mrb, "new_log_entry");
    tick_names.load_status_ivar = mrb_intern_lit(mrb, "@load_status");
    tick_names.ready = mrb_intern_lit(mrb, "ready");
}

// Files loaded by the last tick's reload step.
static int last_tick_reloaded = 0;

// When the pacing meant the tick to run (performance counter; 0 before
// the pacing has set it).
static Uint64 tick_due = 0;

// The tick's time on SDL's millisecond clock, as the runtime gets it: when
// it was due, not when its steps reached the game. The runtime runs the
// game only when 15 ms have passed since the last tick it ran, so the
// times must be taken at the same point of every tick: taken after work
// whose length varies (requests handed over, files reloaded), or at a
// start that a busy machine delayed, a tick that got there late makes the
// next one look early, and the game misses it. A tick a whole period or
// more behind is one of the pacing's catch-up ticks after a stall: it
// gets the time now, so the runtime drops those that come too close
// together instead of running the game faster to catch up.
static Uint32 tick_due_ms(void)
{
    const Uint32 ms = SDL_GetTicks();
    const Uint64 now = SDL_GetPerformanceCounter(), freq = SDL_GetPerformanceFrequency();
    if (tick_due == 0 || tick_due > now || now - tick_due >= freq / 60) {
        return ms;
    }
    const Uint64 late_ms = (now - tick_due) * 1000 / freq;
    return late_ms < ms ? ms - (Uint32)late_ms : 0;
}

// engine.tick_timing: the tick's time split, as means over each second.
static Sint32 tick_timing_on = 0;
static struct {
    Uint64 since, tick, sdl_tick, walk, walk_ruby, gc;
    Uint64 http_ns, http_max_ns, tick_max;  // server and client steps (CPU time); the slowest tick
    Uint64 gap_max;                         // the longest time from the start of one tick to the next
    mrb_int passes_since;                   // the runtime's count of game passes when the window began
    Uint32 ticks;
    // The render thread's present counts when the window began.
    int presents, new_tick_presents;
} tick_timing;

int simulation_register_cvars(void)
{
    return cvar_register_bool("engine.tick_timing",
                              "True to log once a second the simulation tick's time split (game tick, output walk, "
                              "encoding)",
                              &tick_timing_on, 0);
}

static Uint64 tick_timing_stamp(int on)
{
    return on ? SDL_GetPerformanceCounter() : 0;
}

// The simulation thread's own CPU time in nanoseconds: what a step costs,
// without the time the thread waited for a CPU on a busy machine.
static Uint64 tick_timing_cpu_ns(int on)
{
    struct timespec ts;
    if (!on || clock_gettime(CLOCK_THREAD_CPUTIME_ID, &ts) != 0) {
        return 0;
    }
    return (Uint64)ts.tv_sec * 1000000000u + (Uint64)ts.tv_nsec;
}

// The runtime's count of passes that ran the engine's and the game's work
// (Kernel.global_tick_count); -1 when it cannot be read.
static mrb_int game_passes(mrb_state *mrb)
{
    const int arena = mrb_gc_arena_save(mrb);
    const mrb_value kernel = vm_lookup_path(mrb, "Kernel");
    const mrb_value count = mrb_nil_p(kernel) ? kernel : vm_call_report(mrb, kernel, "global_tick_count", 0, NULL);
    mrb_gc_arena_restore(mrb, arena);
    return mrb_integer_p(count) ? mrb_integer(count) : -1;
}

// The start of the last tick that was timed (0: none yet).
static Uint64 last_timed_tick_begin = 0;

static void tick_timing_add(mrb_state *mrb, Uint64 begin, Uint64 game_begin, Uint64 game_end, Uint64 walk_begin,
                            Uint64 walk_end, int render_fps, Uint64 http_ns, Uint64 gc)
{
    const Uint64 now = SDL_GetPerformanceCounter(), freq = SDL_GetPerformanceFrequency();
    const int presents = SDL_AtomicGet(&sim_ctx->presents);
    const int new_tick_presents = SDL_AtomicGet(&sim_ctx->new_tick_presents);
    if (tick_timing.since == 0) {
        tick_timing.since = begin;
        tick_timing.presents = presents;
        tick_timing.new_tick_presents = new_tick_presents;
        tick_timing.passes_since = game_passes(mrb);
    }
    // What the tick's own time cannot show: a late start, spent waiting
    // between ticks (the pacing, a busy machine).
    if (last_timed_tick_begin && begin > last_timed_tick_begin) {
        tick_timing.gap_max = SDL_max(tick_timing.gap_max, begin - last_timed_tick_begin);
    }
    last_timed_tick_begin = begin;
    tick_timing.ticks += 1;
    tick_timing.tick += now - begin;
    tick_timing.tick_max = SDL_max(tick_timing.tick_max, now - begin);
    tick_timing.http_ns += http_ns;
    tick_timing.http_max_ns = SDL_max(tick_timing.http_max_ns, http_ns);
    tick_timing.sdl_tick += game_end - game_begin;
    tick_timing.walk += walk_end - walk_begin;
    tick_timing.walk_ruby += draw_walk_ruby_counter;
    tick_timing.gc += gc;
    draw_walk_ruby_counter = 0;
    if (now - tick_timing.since < freq) {
        return;
    }
    const double ms = 1000.0 / ((double)freq * tick_timing.ticks);
    const mrb_int passes = game_passes(mrb);
    const long long passed = passes >= 0 && tick_timing.passes_since >= 0 ? (long long)(passes - tick_timing.passes_since)
                                                                          : -1;
    log_info("Engine",
             "Tick timing: ticks %u (%.3f s), render fps %d, tick %.3f ms, sdl_tick %.3f ms, walk %.3f ms, "
             "walk_ruby %.3f ms, walk_native %.3f ms, http_cpu %.3f ms, http_cpu_max %.3f ms, tick_max %.3f ms, "
             "gc %.3f ms, presents %d, presents of a new tick %d, game passes %lld, gap_max %.3f ms",
             (unsigned)tick_timing.ticks, (double)(now - tick_timing.since) / (double)freq, render_fps,
             tick_timing.tick * ms, tick_timing.sdl_tick * ms,
             tick_timing.walk * ms, tick_timing.walk_ruby * ms, (tick_timing.walk - tick_timing.walk_ruby) * ms,
             tick_timing.http_ns / 1e6 / tick_timing.ticks, tick_timing.http_max_ns / 1e6,
             tick_timing.tick_max * ms * tick_timing.ticks, tick_timing.gc * ms,
             presents - tick_timing.presents, new_tick_presents - tick_timing.new_tick_presents, passed,
             tick_timing.gap_max * 1000.0 / (double)freq);
    SDL_zero(tick_timing);
    tick_timing.since = now;
    tick_timing.presents = presents;
    tick_timing.new_tick_presents = new_tick_presents;
    tick_timing.passes_since = passes;
}

// The tick's garbage collection. A full collection every tick costs time in
// proportion to everything alive (about 50 ms for a million small Hashes),
// and the VM's generational mode ends each major collection of a large
// heap with a full one. So the VM collects incrementally and the tick
// drives it: a cycle begins once the heap has grown by half (and some) since
// the last one finished marking, counted in objects or in the bytes the
// VM's allocations hold (a few big Strings, such as a file read whole at
// every request, are few objects), and a cycle under way takes steps until
// the tick's share of its period is spent: at least one step, never more
// than GC_STEP_BUDGET_MS, and none that would push the tick past its period
// less GC_TICK_MARGIN_MS. Allocation between ticks still steps a cycle on
// as the VM always does. Time spent here: the timing line's gc.
#define GC_STEP_BUDGET_MS 4
#define GC_TICK_MARGIN_MS 2
#define GC_GROWTH_MIN_OBJECTS 20000
#define GC_GROWTH_MIN_BYTES (8u * 1024u * 1024u)

// The VM's bytes when the last cycle seen here ended; lowered when a cycle
// the VM ran by itself left fewer.
static size_t gc_bytes_after_cycle = 0;

static void gc_use_incremental_mode(mrb_state *mrb)
{
    mrb_value gc_module = vm_lookup_path(mrb, "GC");
    if (!mrb_nil_p(gc_module)) {
        const mrb_value off = mrb_false_value();
        vm_call_report(mrb, gc_module, "generational_mode=", 1, &off);
    }
}

static Uint64 collect_garbage(mrb_state *mrb, Uint64 tick_begin)
{
    mrb_gc *gc = &mrb->gc;
    if (gc->disabled || gc->iterating) {
        return 0; // the game turned collection off (GC.disable): its choice
    }
    if (gc->state == MRB_GC_STATE_ROOT) {
        const size_t base = gc->live_after_mark;
        const size_t bytes = vm_heap_bytes(mrb);
        gc_bytes_after_cycle = SDL_min(gc_bytes_after_cycle, bytes);
        const size_t byte_base = gc_bytes_after_cycle;
        if (gc->live < base + base / 2 + GC_GROWTH_MIN_OBJECTS &&
            bytes < byte_base + byte_base / 2 + GC_GROWTH_MIN_BYTES) {
            return 0;
        }
    }
    const Uint64 freq = SDL_GetPerformanceFrequency();
    const Uint64 start = SDL_GetPerformanceCounter();
    const Uint64 period_end = tick_begin + freq / 60 - freq * GC_TICK_MARGIN_MS / 1000;
    const Uint64 budget_end = start + freq * GC_STEP_BUDGET_MS / 1000;
    const Uint64 until = period_end < budget_end ? period_end : budget_end;
    Uint64 now = start;
    do {
        mrb_incremental_gc(mrb);
        now = SDL_GetPerformanceCounter();
    } while (gc->state != MRB_GC_STATE_ROOT && now < until);
    if (gc->state == MRB_GC_STATE_ROOT) {
        gc_bytes_after_cycle = vm_heap_bytes(mrb);
    }
    return now - start;
}

static int ends_with_rbc(const char *path)
{
    const char *dot = SDL_strrchr(path, '.');
    return dot && SDL_strcasecmp(dot, ".rbc") == 0;
}

struct reload_job {
    const char *path;
};

// Loads one queued file. Runs under mrb_protect_error, so nothing here may
// own a C++ object with a destructor.
static mrb_value load_queued_file(mrb_state *mrb, void *userdata)
{
    const char *path = ((const reload_job *)userdata)->path;
    size_t len = 0;
    char *bytes = (char *)loadfile(path, &len);
    if (!bytes) {
        return mrb_nil_value();
    }
    if (ends_with_rbc(path)) {
        // The loaded code refers to the image's bytes for the rest of the
        // run, so they are never freed.
        vm_release_base_env(mrb);
        mrb_load_irep_buf(mrb, bytes, len);
        vm_release_base_env(mrb);
        return mrb_nil_value();
    }
    mrbc_context *cxt = mrbc_context_new(mrb);
    cxt->capture_errors = TRUE;
    mrbc_filename(mrb, cxt, path);
    struct mrb_parser_state *p = mrb_parse_nstring(mrb, bytes, len, cxt);
    if (!p) {
        mrbc_context_free(mrb, cxt);
        SDL_free(bytes);
        return mrb_nil_value();
    }
    if (p->nerr > 0) {
        char report[CODE_EVAL_REPORT_SIZE];
        code_eval_error_report(p, report, sizeof(report));
        SDL_Log("* Failed to reload %s\n%s", path, report);
        mrb_parser_free(p);
        mrbc_context_free(mrb, cxt);
        SDL_free(bytes);
        return mrb_nil_value();
    }
    struct RProc *proc = mrb_generate_code(mrb, p);
    mrb_parser_free(p);
    mrbc_context_free(mrb, cxt);
    SDL_free(bytes);
    if (!proc) {
        return mrb_nil_value();
    }
    // A file raising at its top level leaves the exception pending; the
    // caller hands it to the runtime.
    vm_release_base_env(mrb);
    mrb_top_run(mrb, proc, mrb_top_self(mrb), 0);
    vm_release_base_env(mrb);
    return mrb_nil_value();
}

static int load_reload_list(engine_state *state)
{
    mrb_state *mrb = state->mrb;
    mrb_value list = vm_call_sym_report(mrb, state->runtime, tick_names.get_ruby_reload_list, 0, NULL);
    if (!mrb_array_p(list)) {
        return 0;
    }
    const int initial = (int)RARRAY_LEN(list);
    while (RARRAY_LEN(list) > 0) {
        const int arena = mrb_gc_arena_save(mrb);
        mrb_value item = mrb_ary_shift(mrb, list);
        mrb_value text = vm_call_sym(mrb, item, tick_names.to_s, 0, NULL);
        if (mrb->exc || !mrb_string_p(text)) {
            vm_report_exception(mrb);
            mrb_gc_arena_restore(mrb, arena);
            continue;
        }
        char path[4096];
        const size_t n = (size_t)RSTRING_LEN(text) < sizeof(path) - 1 ? (size_t)RSTRING_LEN(text) : sizeof(path) - 1;
        SDL_memcpy(path, RSTRING_PTR(text), n);
        path[n] = '\0';
        reload_job job = {path};
        mrb_bool failed = FALSE;
        struct RObject *pending = mrb->exc;
        mrb->exc = NULL;
        mrb_value err = mrb_protect_error(mrb, load_queued_file, &job, &failed);
        if (vm_gc_stress) {
            vm_gc_stress_collect(mrb, err);
        }
        // An exception raised at the file's top level, or by the loader
        // itself (no memory while compiling, say), goes to the runtime,
        // which reports it and keeps the game paused; it must not stay
        // pending, or the next path's calls would see it instead.
        struct RObject *raised = failed ? (mrb_immediate_p(err) ? NULL : mrb_obj_ptr(err)) : mrb->exc;
        mrb->exc = NULL;
        if (raised) {
            mrb_value exc = mrb_obj_value(raised);
            mrb_gc_protect(mrb, exc);
            mrb_value report[2] = {mrb_str_new(mrb, path, n), exc};
            vm_call_sym_report(mrb, state->runtime, tick_names.load_exception, 2, report);
        }
        mrb->exc = pending;
        mrb_gc_arena_restore(mrb, arena);
    }
    if (initial > 0) {
        // The files may have filled the constant and global tables.
        vm_spread_tables(mrb);
    }
    return initial;
}

static void report_sizes(engine_state *state, render_context *ctx)
{
    if (!ctx->grid_set || !SDL_AtomicGet(&ctx->sizes_changed)) {
        return;
    }
    mrb_state *mrb = state->mrb;
    const float s = ctx->render_scale > 0.0f ? ctx->render_scale : 1.0f;
    const float ox = (float)ctx->letterbox_x;
    const float oy = (float)ctx->letterbox_y;
    const int centred = ctx->grid_origin_x == 640;
    mrb_int v[8] = {0, 1280, 720, 0, 1280, 720, 0, 0};
    if (g_game_metadata.allscreen) {
        v[0] = (centred ? -640 : 0) - (mrb_int)(ox / s);
        v[1] = (mrb_int)(ox / s) + 1280;
        v[2] = (mrb_int)(oy / s) + 720;
        v[3] = (centred ? -360 : 0) - (mrb_int)(oy / s);
        v[4] = (mrb_int)((float)ctx->logical_width / s);
        v[5] = (mrb_int)((float)ctx->logical_height / s);
        v[6] = (mrb_int)(ox / s);
        v[7] = (mrb_int)(oy / s);
    }
    mrb_value args[12];
    for (int i = 0; i < 8; i++) {
        args[i] = mrb_fixnum_value(v[i]);
    }
    args[8] = mrb_fixnum_value(ctx->output_width);
    args[9] = mrb_fixnum_value(ctx->output_height);
    args[10] = mrb_float_value(mrb, ctx->render_scale);
    args[11] = mrb_fixnum_value(ctx->render_scale_class);
    vm_call_sym(mrb, state->runtime, tick_names.device_and_render_sizes, 12, args);
    SDL_AtomicSet(&ctx->sizes_changed, 0);
}

static void hand_off_log_entries(engine_state *state)
{
    static int janitor_failed_counter = 0;
    log_entry *list = log_get_entries();
    if (!list) {
        return;
    }
    mrb_state *mrb = state->mrb;
    for (log_entry *e = list; e; e = e->next) {
        const int arena = mrb_gc_arena_save(mrb);
        mrb_value args[4] = {
            mrb_fixnum_value(e->level),
            mrb_fixnum_value(e->ms),
            mrb_str_new_cstr(mrb, e->subsystem ? e->subsystem : ""),
            mrb_str_new_cstr(mrb, e->text ? e->text : ""),
        };
        vm_call_sym_report(mrb, state->runtime, tick_names.new_log_entry, 4, args);
        mrb_gc_arena_restore(mrb, arena);
    }
    if (!janitor_queue_job(log_publish_job, list, -1, 0)) {
        log_limited(&janitor_failed_counter, "Engine", LOG_LEVEL_ERROR,
                    "Failed to start janitor job to publish logs, have to do it immediately on the simulation thread...");
        log_publish(list);
        log_free_entries(list);
    }
}

int simulation_tick(void)
{
    engine_state *state = &g_engine;
    render_context *ctx = sim_ctx;
    mrb_state *mrb = state->mrb;

    // 1.
    if (SDL_AtomicGet(&sleep_occurred_flag)) {
        return 1;
    }
    const int timing = tick_timing_on;
    const Uint64 tick_begin = tick_timing_stamp(timing);
    const Uint32 tick_ms = tick_due_ms();

    // 2.
    current_draw_stream = threadstream_allocate();
    if (!current_draw_stream) {
        return 0;
    }
    draw_stream_write_header(current_draw_stream);

    // 3.
    const int sim_fps = fps_iteration(&sim_meter);
    const int render_fps = SDL_AtomicGet(&ctx->render_fps);
    const Uint64 tick_start = SDL_GetPerformanceCounter();
    if ((Sint32)(rate_log_deadline - SDL_GetTicks()) <= 0) {
        rate_log_deadline += 1000;
        log_spam("Engine", "Simulation fps: %u", (unsigned)sim_fps);
        log_spam("Render", "Render fps: %u", (unsigned)render_fps);
    }

    // 4-5.
    const int arena = mrb_gc_arena_save(mrb);
    const int reloaded = load_reload_list(state);
    last_tick_reloaded = reloaded;

    // 6.
    mrb_value rates[2] = {mrb_fixnum_value(sim_fps), mrb_fixnum_value(render_fps)};
    vm_call_sym_report(mrb, state->runtime, tick_names.current_fps, 2, rates);

    // 7-10.
    input_tick(state, ctx);

    // 11. Floats are heap objects: one 0.0 serves every argument.
    {
        const mrb_value zero = mrb_float_value(mrb, 0.0);
        const mrb_value zeros[6] = {zero, zero, zero, zero, zero, zero};
        vm_call_sym(mrb, state->runtime, tick_names.left_controller_position, 6, zeros);
        vm_call_sym(mrb, state->runtime, tick_names.right_controller_position, 6, zeros);
        vm_call_sym(mrb, state->runtime, tick_names.headset_position, 6, zeros);
    }

    // 12.
    const Uint64 server_begin = tick_timing_cpu_ns(timing);
    httpserver_hand_off(state);
    const Uint64 server_end = tick_timing_cpu_ns(timing);

    // 13-15.
    report_sizes(state, ctx);
    mrb_value resized = mrb_bool_value(SDL_AtomicGet(&atomic_resize_occurred) == 1);
    vm_call_sym(mrb, state->runtime, tick_names.set_resize_occurred, 1, &resized);
    SDL_AtomicSet(&atomic_resize_occurred, 0);
    const Uint64 game_begin = tick_timing_stamp(timing);
    game_tick(state, tick_ms);
    const Uint64 game_end = tick_timing_stamp(timing);

    // 16.
    if (reloaded > 0) {
        vm_call_sym_report(mrb, state->runtime, tick_names.reload_complete, 0, NULL);
    }

    // 17.
    vm_call_sym_report(mrb, state->runtime, tick_names.pixel_arrays, 0, NULL);
    const Uint64 walk_begin = tick_timing_stamp(timing);
    draw_walk_timing = timing;
    draw_encode_outputs(state);
    const Uint64 walk_end = tick_timing_stamp(timing);

    // 18.
    if (current_draw_stream->failed) {
        threadstream_free(current_draw_stream);
    } else {
        draw_stream_set_timestamp(current_draw_stream, draw_stream_timestamp_now());
        threadstreamqueue_putitem(ctx->draw_queue, current_draw_stream);
    }
    current_draw_stream = NULL;

    // 19-20.
    sync_audio_table();
    const Uint64 client_begin = tick_timing_cpu_ns(timing);
    http_tick();
    httpserver_poll_after_tick();
    const Uint64 client_end = tick_timing_cpu_ns(timing);

    // 21.
    mrb_value quit = vm_call_sym_report(mrb, state->runtime, tick_names.quit_requested, 0, NULL);
    int result = 1;
    if (mrb_test(quit) || state->controller_key_states[0].keys[QUIT_REQUEST_KEY_SLOT]) {
        result = 0;
    }

    // 22-24.
    hand_off_log_entries(state);
    mrb_gc_arena_restore(mrb, arena);
    const Uint64 gc_time = collect_garbage(mrb, tick_start);
    if (timing) {
        tick_timing_add(mrb, tick_begin, game_begin, game_end, walk_begin, walk_end, render_fps,
                        (server_end - server_begin) + (client_end - client_begin), gc_time);
    } else if (tick_timing.since) {
        SDL_zero(tick_timing); // switched on again later: a fresh second
        last_timed_tick_begin = 0;
    }
    return result;
}

// True once the runtime's game is ready: its tick runs from the next pass.
static int game_is_ready(engine_state *state)
{
    if (mrb_nil_p(state->runtime)) {
        return 0;
    }
    const mrb_value status = mrb_iv_get(state->mrb, state->runtime, tick_names.load_status_ivar);
    return mrb_symbol_p(status) && mrb_symbol(status) == tick_names.ready;
}

int simulation_thread_main(void *render_context_ptr)
{
    sim_ctx = (render_context *)render_context_ptr;
    // The main thread makes no Ruby call once this thread runs.
    intern_tick_names(g_engine.mrb);
    gc_use_incremental_mode(g_engine.mrb);

    SDL_SetThreadPriority(SDL_THREAD_PRIORITY_TIME_CRITICAL);
    const Uint64 freq = SDL_GetPerformanceFrequency();
    const Uint64 period = freq / 60;
    const Uint64 one_ms = freq / 1000;
    Uint64 deadline = SDL_GetPerformanceCounter();
    int ready = 0, first_pass = 1;

    while (!SDL_AtomicGet(&simulation_done_flag)) {
        if (SDL_AtomicGet(&atomic_is_first_simulation_iteration) == 1) {
            SDL_AtomicSet(&atomic_draw_occurred, 0);
            while (!SDL_AtomicGet(&atomic_draw_occurred)) {
                SDL_Delay(1);
            }
            SDL_AtomicSet(&atomic_is_first_simulation_iteration, 0);
            SDL_Delay(1);
        }
        // The passes that load the game before its first tick (the first
        // one, which queues app/main.rb, and those that load files) follow
        // each other without waiting: the game's first tick is not delayed
        // by ticks it never sees. A game that cannot become ready is paced
        // as usual from its first pass without a load.
        const int loading = !ready;
        tick_due = deadline;
        if (!simulation_tick()) {
            break;
        }
        if (loading) {
            ready = game_is_ready(&g_engine);
            if (ready) {
                // Every setting of the engine exists now, and the game's
                // boot has run: a value no cvar took is most likely a typo.
                cvar_report_unregistered();
            }
            if (first_pass || last_tick_reloaded > 0) {
                first_pass = 0;
                deadline = SDL_GetPerformanceCounter();
                continue;
            }
        }
        first_pass = 0;
        if (SDL_AtomicGet(&wake_occurred_flag)) {
            deadline = SDL_GetPerformanceCounter() - one_ms;
            SDL_AtomicSet(&wake_occurred_flag, 0);
        } else {
            deadline += period;
        }
        for (;;) {
            const Sint64 remaining = (Sint64)(deadline - SDL_GetPerformanceCounter());
            if (remaining <= 0) {
                break;
            }
            // The wait sends answers of the development server as their
            // sockets make room, rather than at the next tick only.
            if ((Uint64)remaining >= 2 * one_ms && !httpserver_wait(1)) {
                SDL_Delay(1);
            }
        }
    }
    SDL_AtomicSet(&simulation_done_flag, 1);
    return 0;
}
