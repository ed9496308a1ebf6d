/*
 * Runs one frame of the render thread: draw_iteration moves window events to the input queue,
 * executes the waiting draw streams, presents, then updates the frame rate. The newest stream is
 * kept in the context and executed again on frames when nothing new was queued. Other threads see
 * the results through the queues and the atomic flags.
 */
#include "render/frame_executor.h"

#include "host/engine_flags.h"
#include "host/text_utils.h"

static char *screenshot_base_dir = NULL;

int draw_init(render_context *ctx, const char *screenshot_dir)
{
    SDL_free(screenshot_base_dir);
    screenshot_base_dir = screenshot_dir ? SDL_strdup(screenshot_dir) : NULL;
    if (ctx) {
        ctx->grid_set = 0;
    }
    return 1;
}

// Polls every pending window-system event into one input event stream and
// reacts to the few events the render thread itself must see.
static void poll_events_into_stream(render_context *ctx)
{
    threadstream *s = threadstream_allocate();
    if (!s) {
        return;
    }
    Uint64 count = 0;
    if (input_event_stream_begin(s)) {
        for (;;) {
            // The slot is taken before polling, so when none is available the event stays in SDL's
            // queue for a later frame.
            SDL_Event *ev = (SDL_Event *)input_event_stream_slot(s);
            if (!ev || !SDL_PollEvent(ev)) {
                break;
            }
            input_event_stream_commit(s);
            if (ev->type == SDL_APP_WILLENTERBACKGROUND) {
                SDL_AtomicSet(&sleep_occurred_flag, 1);
                SDL_AtomicSet(&wake_occurred_flag, 0);
            } else if (ev->type == SDL_APP_DIDENTERFOREGROUND) {
                SDL_AtomicSet(&sleep_occurred_flag, 0);
                SDL_AtomicSet(&wake_occurred_flag, 1);
            } else if (ev->type == SDL_WINDOWEVENT && ev->window.windowID == ctx->window_id &&
                       ev->window.event == SDL_WINDOWEVENT_SIZE_CHANGED) {
                SDL_AtomicSet(&atomic_resize_occurred, 1);
                render_context_update_sizes(ctx);
            }
        }
        count = input_event_stream_finish(s);
    }
    // Queuing hands the stream over; a failed or empty one is freed here instead.
    if (!s->failed && count > 0) {
        threadstreamqueue_putitem(ctx->input_queue, s);
    } else {
        threadstream_free(s);
    }
}

// stand-in for the stream executor: streams are consumed, nothing is drawn yet.
void draw_stream_execute(render_context *ctx, threadstream *stream, int older, int repeat)
{
    (void)ctx;
    (void)stream;
    (void)older;
    (void)repeat;
}

// Averages over the last eight samples of at least 125 ms each, plus the one still open. At 60 fps
// a sample closes after about 8 frames and 133 ms, so a full ring gives 64 frames / 1.064 s =
// 60.15, stored as 60.
static void measure_render_rate(render_context *ctx)
{
    const Uint32 now = SDL_GetTicks();
    ctx->rate_frames += 1;
    // Unsigned subtraction stays right when the tick counter wraps.
    Uint32 span = now - ctx->rate_last_sample_ms;
    if (span > 124) {
        const int i = ctx->rate_ring_index;
        // The slot's old value leaves the running total before the slot is overwritten below;
        // otherwise the totals would drift from the ring.
        ctx->rate_total_ms = ctx->rate_total_ms - ctx->rate_ring_ms[i] + span;
        ctx->rate_total_frames = ctx->rate_total_frames - ctx->rate_ring_frames[i] + ctx->rate_frames;
        ctx->rate_ring_ms[i] = span;
        ctx->rate_ring_frames[i] = ctx->rate_frames;
        ctx->rate_last_sample_ms = now;
        ctx->rate_frames = 0;
        // This span is in the total now and must not be added again.
        span = 0;
        ctx->rate_ring_index = (i + 1) & 7;
    }
    const Uint32 total = span + ctx->rate_total_ms;
    const int fps = total ? (int)((ctx->rate_frames + ctx->rate_total_frames) / (total / 1000.0) + 0.5) : 0;
    SDL_AtomicSet(&ctx->render_fps, fps);
}

// Returns how many streams were overtaken by newer ones. With three queued, two run as older and
// are freed, the third runs as current and is kept, and the result is 2.
int draw_iteration(render_context *ctx)
{
    if (!ctx) {
        return 0;
    }
    poll_events_into_stream(ctx);
    // Counted once, so streams queued during this frame wait for the next.
    int n = threadstreamqueue_getcount(ctx->draw_queue);
    SDL_AtomicSet(&atomic_draw_occurred, 1);
    SDL_SetRenderTarget(ctx->renderer, NULL);
    int superseded = 0;
    threadstream *stream = NULL;
    if (n > 0) {
        threadstream_free(ctx->kept_stream);
        ctx->kept_stream = NULL;
        stream = threadstreamqueue_getitem(ctx->draw_queue);
        for (int i = 1; i < n && stream; i++) {
            draw_stream_execute(ctx, stream, 1, 0);
            threadstream_free(stream);
            superseded++;
            stream = threadstreamqueue_getitem(ctx->draw_queue);
        }
    } else {
        stream = ctx->kept_stream;
    }
    if (stream) {
        // Set before executing: if it is still set afterwards, the stream did not clear the screen
        // and it is cleared below.
        ctx->screen_not_cleared = 1;
        draw_stream_execute(ctx, stream, 0, n == 0);
        if (ctx->screen_not_cleared) {
            SDL_SetRenderDrawColor(ctx->renderer, ctx->clear_r, ctx->clear_g, ctx->clear_b, 255);
            SDL_RenderClear(ctx->renderer);
        }
        // Rewound so that a repeat reads from the start.
        stream->read_pos = 0;
        ctx->kept_stream = stream;
    } else {
        SDL_SetRenderDrawColor(ctx->renderer, 0, 0, 0, 255);
        SDL_RenderClear(ctx->renderer);
    }
    SDL_RenderPresent(ctx->renderer);
    // The delay comes before the measurement, so the reported rate includes it.
    if (!ctx->keyboard_focus && renderer_background_sleep) {
        SDL_Delay(renderer_background_sleep);
    }
    measure_render_rate(ctx);
    return superseded;
}
