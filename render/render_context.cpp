#include "render/render_context.h"

#include "host/cvar.h"
#include "host/log.h"

render_context *g_render_context = NULL;

Sint32 renderer_fullscreen = 0;
Sint32 renderer_start_headless = 0;
Sint32 renderer_vsync = 1;
Uint32 renderer_background_sleep = 50;

int register_renderer_cvars(void)
{
    return cvar_register_bool("renderer.fullscreen", "True if we should use the whole display", &renderer_fullscreen, 0) &&
           cvar_register_bool("renderer.start_headless", "True if we shouldn't show a window at startup", &renderer_start_headless, 0) &&
           cvar_register_bool("renderer.vsync", "True if we should sync-to-vblank when presenting", &renderer_vsync, 1) &&
           cvar_register_uint("renderer.background_sleep", "Milliseconds to sleep per frame when in the background (zero to disable)", &renderer_background_sleep, 50);
}

// stand-in for the full render context (HD sizes, fallback texture, fonts): a window, a renderer and the queues.
render_context *render_context_new(void)
{
    render_context *ctx = (render_context *)SDL_calloc(1, sizeof(render_context));
    if (!ctx) {
        SDL_OutOfMemory();
        return NULL;
    }
    ctx->draw_queue = threadstreamqueue_allocate();
    ctx->input_queue = threadstreamqueue_allocate();
    ctx->cache_lock = SDL_CreateMutex();
    if (!ctx->draw_queue || !ctx->input_queue || !ctx->cache_lock) {
        render_context_delete(ctx);
        return NULL;
    }
    ctx->landscape = 1;
    ctx->game_width = ctx->logical_width = ctx->output_width = 1280;
    ctx->game_height = ctx->logical_height = ctx->output_height = 720;
    ctx->render_scale = 1.0f;
    ctx->render_scale_class = 100;
    Uint32 flags = SDL_WINDOW_HIDDEN | (renderer_fullscreen ? SDL_WINDOW_FULLSCREEN_DESKTOP : SDL_WINDOW_RESIZABLE);
    ctx->window = SDL_CreateWindow("Tarnwick", SDL_WINDOWPOS_CENTERED, SDL_WINDOWPOS_CENTERED, 1280, 720, flags);
    if (!ctx->window) {
        render_context_delete(ctx);
        return NULL;
    }
    ctx->window_id = SDL_GetWindowID(ctx->window);
    if (renderer_vsync) {
        ctx->renderer = SDL_CreateRenderer(ctx->window, -1, SDL_RENDERER_ACCELERATED | SDL_RENDERER_PRESENTVSYNC);
    }
    if (!ctx->renderer) {
        ctx->renderer = SDL_CreateRenderer(ctx->window, -1, SDL_RENDERER_ACCELERATED);
    }
    if (!ctx->renderer) {
        ctx->renderer = SDL_CreateRenderer(ctx->window, -1, 0);
    }
    if (!ctx->renderer) {
        render_context_delete(ctx);
        return NULL;
    }
    if (!renderer_start_headless) {
        SDL_ShowWindow(ctx->window);
    }
    SDL_RendererInfo info;
    if (SDL_GetRendererInfo(ctx->renderer, &info) == 0) {
        log_info("Render", "Using SDL renderer backend: %s", info.name);
    }
    SDL_RenderSetLogicalSize(ctx->renderer, 1280, 720);
    ctx->keyboard_focus = ctx->mouse_focus = 1;
    SDL_AtomicSet(&ctx->sizes_changed, 1);
    return ctx;
}

void render_context_update_sizes(render_context *ctx)
{
    (void)ctx;
}

void render_context_delete(render_context *ctx)
{
    if (!ctx) {
        return;
    }
    if (ctx->renderer) {
        SDL_DestroyRenderer(ctx->renderer);
    }
    if (ctx->window) {
        SDL_DestroyWindow(ctx->window);
    }
    threadstream_free(ctx->kept_stream);
    threadstreamqueue_free(ctx->draw_queue);
    threadstreamqueue_free(ctx->input_queue);
    if (ctx->cache_lock) {
        SDL_DestroyMutex(ctx->cache_lock);
    }
    SDL_free(ctx);
}
