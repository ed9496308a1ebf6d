/*
 * Opens the window and its SDL renderer, works out how the game's canvas maps onto the output
 * pixels, and frees it all again. Sizes flow one way: window and renderer output are measured,
 * render_sizes_compute turns them into scale and letterbox, and the result is stored in the
 * context before the flag that announces it is raised. Creation runs in a fixed order, with hints
 * set ahead of the calls that read them, and a step that fails goes through the same delete
 * function that ends a complete context. Text and image sizes are answered from the caches where
 * possible.
 */
#include "render/render_context.h"

#include "host/cvar.h"
#include "host/log.h"
#include "host/metadata.h"
#include "render/execute/font_atlas.h"
#include "render/execute/image_file.h"
#include "render/execute/quad_batch.h"
#include "render/execute/texture_cache.h"

render_context *g_render_context = NULL;

Sint32 renderer_fullscreen = 0;
Sint32 renderer_start_headless = 0;
Sint32 renderer_vsync = 1;
Uint32 renderer_background_sleep = 50;
Uint32 renderer_glyph_cache_mb = 64;
Uint32 renderer_render_target_idle_ticks = 60;

// The && chain stops at the first registration that returns 0, so the settings after it stay
// unregistered and the whole call returns 0.
int register_renderer_cvars(void)
{
    return cvar_register_bool("renderer.fullscreen", "True if we should use the whole display", &renderer_fullscreen, 0) &&
           cvar_register_bool("renderer.start_headless", "True if we shouldn't show a window at startup", &renderer_start_headless, 0) &&
           cvar_register_bool("renderer.vsync", "True if we should sync-to-vblank when presenting", &renderer_vsync, 1) &&
           cvar_register_uint("renderer.background_sleep", "Milliseconds to sleep per frame when in the background (zero to disable)", &renderer_background_sleep, 50) &&
           cvar_register_uint("renderer.glyph_cache_mb", "Megabytes of glyph atlas pages kept over all fonts; the least recently used pages go beyond it", &renderer_glyph_cache_mb, 64) &&
           cvar_register_uint("renderer.render_target_idle_ticks", "Ticks a render target may go undrawn and unused before its texture is freed", &renderer_render_target_idle_ticks, 60);
}

// ---------------------------------------------------------------- sizes

void render_window_fit(int game_width, int game_height, int display_width, int display_height,
                       int *out_width, int *out_height)
{
    // A side that does not fit is cut to the display and the other follows by the aspect ratio,
    // rounded down. A 720 x 1280 game on a 1920 x 1080 display passes the width test and fails the
    // height test: w = 1080 / (1280 / 720) = 607, h = 1080.
    int w = game_width, h = game_height;
    if (display_width > 0 && display_height > 0 && w > 0 && h > 0) {
        if (display_width <= w) {
            w = display_width;
            h = (int)(w / ((double)game_width / (double)game_height));
        }
        // Tests the h that the width step may already have reduced: 1280 x 720 on 1024 x 768 is
        // 1024 x 576 by now and needs no second cut.
        if (display_height <= h && w > 0) {
            w = (int)(display_height / ((double)h / (double)w));
            h = display_height;
        }
    }
    *out_width = w;
    *out_height = h;
}

int render_texture_size_allowed(double w, double h)
{
    // A NaN side fails its comparison and is refused. The product is taken in double, so it cannot
    // overflow: 16384 x 4096 just reaches the pixel limit, 16384 x 4097 does not pass.
    return w >= 1.0 && h >= 1.0 && w <= RENDER_TEXTURE_MAX_SIDE && h <= RENDER_TEXTURE_MAX_SIDE &&
           w * h <= (double)RENDER_TEXTURE_MAX_PIXELS;
}

double render_fit_step(double fit, int *out_percent)
{
    static const double steps[] = {0.1, 0.25, 0.5, 0.75, 1.0, 1.25, 1.5, 2.0, 2.5, 3.0, 4.0};
    // Written as a negated test so that a NaN comes in here too; it then fails fit > 0.0 and
    // yields 0.
    if (!(fit >= 0.1)) {
        *out_percent = 100;
        return fit > 0.0 ? fit : 0.0;
    }
    double step = steps[0];
    // The steps rise, so the last one not above fit wins: 1.9 gives 1.5 and 150 percent, 0.6 gives
    // 0.5 and 100 percent, 7 gives 4 and 400 percent.
    for (double s : steps) {
        if (s <= fit) {
            step = s;
        }
    }
    *out_percent = step <= 1.0 ? 100 : (int)(step * 100.0 + 0.5);
    return step;
}

// The percents render_fit_step can report. An allscreen limit outside this set, 175 for instance,
// is ignored by the caller.
static int is_scale_class(int percent)
{
    switch (percent) {
    case 100: case 125: case 150: case 200: case 250: case 300: case 400:
        return 1;
    default:
        return 0;
    }
}

void render_sizes_compute(const render_size_inputs *in, render_sizes *out)
{
    const int gw = in->game_width > 0 ? in->game_width : 1280;
    const int gh = in->game_height > 0 ? in->game_height : 720;
    SDL_zerop(out);
    out->logical_width = gw;
    out->logical_height = gh;
    // Without HD the renderer's logical size is the game size and SDL does the scaling itself, so
    // the scale is 1 and the letterbox keeps the zeros set above.
    if (!in->hd) {
        out->output_width = gw;
        out->output_height = gh;
        out->render_scale = 1.0f;
        out->render_scale_class = 100;
        out->renderer_logical_width = gw;
        out->renderer_logical_height = gh;
        return;
    }

    int ow = in->output_width, oh = in->output_height;
    int ww = in->window_width, wh = in->window_height;
    if (ww <= 0 || wh <= 0) {
        // A window without area (minimised, say) says nothing about density.
        ww = ow;
        wh = oh;
    }
    // With no output size the window's points, or failing that the game size, stand for pixels. ww
    // is set to ow so that the density comes out as 1.
    if (ow <= 0 || oh <= 0) {
        ow = ww > 0 ? ww : gw;
        oh = wh > 0 ? wh : gh;
        ww = ow;
        wh = oh;
    }
    const double density = ww > 0 ? (double)ow / (double)ww : 1.0;
    const double fit_w = (double)ow / gw, fit_h = (double)oh / gh;
    // Dividing by the density takes the step in points rather than pixels. A 1280 x 720 window
    // with 2560 x 1440 pixels has density 2 and fit 1, so step 1 and, multiplied back below, a
    // render scale of 2.
    const double fit = (fit_w < fit_h ? fit_w : fit_h) / density;
    int percent = 100;
    double step = render_fit_step(fit, &percent);
    // The limit can lower the step, not raise it, and goes through render_fit_step again so that
    // step and percent stay a pair.
    if (in->allscreen && percent > in->allscreen_max_scale && is_scale_class(in->allscreen_max_scale)) {
        step = render_fit_step(in->allscreen_max_scale / 100.0, &percent);
    }
    // The class follows the density as well and is rounded down to a listed value: 125 percent at
    // density 1.5 gives c = 187 and class 150.
    const int c = (int)(percent * density);
    out->render_scale_class = c < 125 ? 100 : c < 150 ? 125 : c < 200 ? 150 : c < 250 ? 200 : c < 300 ? 250
                              : c < 400 ? 300 : 400;
    out->output_width = ow;
    out->output_height = oh;
    out->render_scale = (float)(density * step);
    const double scale = out->render_scale;
    // The step does not exceed the fit, so what is left over is not negative; half of it goes on
    // each side. A 1600 x 1000 output with a 1280 x 720 game has scale 1.25, a 1600 x 900 picture
    // and letterbox_y 50.
    out->letterbox_x = (int)(((double)ow - gw * scale) * 0.5);
    out->letterbox_y = (int)(((double)oh - gh * scale) * 0.5);
    out->renderer_logical_width = ow;
    out->renderer_logical_height = oh;
}

void render_context_apply_sizes(render_context *ctx, const render_sizes *s)
{
    ctx->logical_width = s->logical_width;
    ctx->logical_height = s->logical_height;
    ctx->output_width = s->output_width;
    ctx->output_height = s->output_height;
    ctx->render_scale = s->render_scale;
    ctx->render_scale_class = s->render_scale_class;
    ctx->letterbox_x = s->letterbox_x;
    ctx->letterbox_y = s->letterbox_y;
    // Raised after the fields are stored, so that whoever sees the flag finds the new sizes in
    // place.
    SDL_AtomicSet(&ctx->sizes_changed, 1);
}

void render_context_update_sizes(render_context *ctx)
{
    if (!ctx) {
        return;
    }
    render_size_inputs in;
    SDL_zero(in);
    if (ctx->window) {
        SDL_GetWindowSize(ctx->window, &in.window_width, &in.window_height);
    }
    if (ctx->renderer && SDL_GetRendererOutputSize(ctx->renderer, &in.output_width, &in.output_height) != 0) {
        in.output_width = in.output_height = 0;
    }
    in.game_width = ctx->game_width;
    in.game_height = ctx->game_height;
    in.hd = g_game_metadata.hd;
    in.allscreen = g_game_metadata.allscreen;
    in.allscreen_max_scale = g_game_metadata.allscreen_max_scale;
    // Quads gathered so far are drawn while the old logical size still holds; after the change
    // below they would land elsewhere.
    quad_batch_flush(ctx->quads);
    render_sizes sizes;
    render_sizes_compute(&in, &sizes);
    render_context_apply_sizes(ctx, &sizes);
    if (ctx->renderer) {
        SDL_RenderSetLogicalSize(ctx->renderer, sizes.renderer_logical_width, sizes.renderer_logical_height);
    }
}

// ---------------------------------------------------------------- creation

#define FALLBACK_SIZE 256
#define FALLBACK_SQUARE 16

// Builds the picture in memory and uploads it once: 16 x 16 squares of 16 pixels, white where the
// sum of column and row is odd. Pixel (20, 5) lies in column 1, row 0 and is white; (20, 20) is
// black. Returns NULL with SDL's error set when a step fails.
static SDL_Texture *make_fallback_texture(SDL_Renderer *renderer)
{
    Uint8 *px = (Uint8 *)SDL_malloc(FALLBACK_SIZE * FALLBACK_SIZE * 4);
    if (!px) {
        SDL_OutOfMemory();
        return NULL;
    }
    for (int y = 0; y < FALLBACK_SIZE; y++) {
        for (int x = 0; x < FALLBACK_SIZE; x++) {
            Uint8 *p = px + (y * FALLBACK_SIZE + x) * 4;
            const int edge = x == 0 || y == 0 || x == FALLBACK_SIZE - 1 || y == FALLBACK_SIZE - 1;
            // The top-left square is black; the red frame lies over the
            // outermost pixels of the edge squares.
            const Uint8 v = ((x / FALLBACK_SQUARE + y / FALLBACK_SQUARE) & 1) ? 255 : 0;
            p[0] = edge ? 255 : v;
            p[1] = edge ? 0 : v;
            p[2] = edge ? 0 : v;
            p[3] = 255;
        }
    }
    SDL_Texture *tex = SDL_CreateTexture(renderer, SDL_PIXELFORMAT_ABGR8888, SDL_TEXTUREACCESS_STATIC,
                                         FALLBACK_SIZE, FALLBACK_SIZE);
    if (tex) {
        SDL_SetTextureBlendMode(tex, SDL_BLENDMODE_BLEND);
        if (SDL_UpdateTexture(tex, NULL, px, FALLBACK_SIZE * 4) != 0) {
            SDL_DestroyTexture(tex);
            tex = NULL;
        }
    }
    SDL_free(px);
    return tex;
}

static void set_window_icon(SDL_Window *window, const char *path)
{
    if (!path || !*path) {
        return;
    }
    int w = 0, h = 0;
    Uint8 *pixels = load_image(path, &w, &h);
    if (!pixels) {
        return;
    }
    // The surface borrows pixels instead of copying them, so they are freed after the surface is
    // gone. SDL keeps its own copy of the icon. A missing or unreadable icon is no error.
    SDL_Surface *icon = SDL_CreateRGBSurfaceWithFormatFrom(pixels, w, h, 32, w * 4, SDL_PIXELFORMAT_ABGR8888);
    if (icon) {
        SDL_SetWindowIcon(window, icon);
        SDL_FreeSurface(icon);
    }
    free_image(pixels);
}

// Without a GPU the software renderer under X11 presents through shared
// memory only when the window framebuffer is not itself accelerated.
static void prefer_plain_framebuffer_for_software(void)
{
    const char *video = SDL_GetCurrentVideoDriver();
    if (video && SDL_strcmp(video, "x11") == 0) {
        SDL_SetHint(SDL_HINT_FRAMEBUFFER_ACCELERATION, "0");
    }
}

// Tries accelerated with vsync, then accelerated without, then whatever SDL offers; NULL when all
// of them fail.
static SDL_Renderer *create_renderer(SDL_Window *window)
{
    const char *wanted = SDL_GetHint(SDL_HINT_RENDER_DRIVER);
    // A hint naming the software renderer can make the first attempt below already return it, so
    // the framebuffer hint has to be set before that.
    if (wanted && SDL_strcasecmp(wanted, "software") == 0) {
        prefer_plain_framebuffer_for_software();
    }
    SDL_Renderer *r = NULL;
    if (renderer_vsync) {
        r = SDL_CreateRenderer(window, -1, SDL_RENDERER_ACCELERATED | SDL_RENDERER_PRESENTVSYNC);
    }
    if (!r) {
        r = SDL_CreateRenderer(window, -1, SDL_RENDERER_ACCELERATED);
    }
    if (!r) {
        // Nothing accelerated: what is left is the software renderer.
        prefer_plain_framebuffer_for_software();
        r = SDL_CreateRenderer(window, -1, 0);
    }
    return r;
}

// Cleans up a half-made context keeping the reason of the failure.
static render_context *fail_context(render_context *ctx)
{
    char why[512];
    // The message is copied first because the SDL calls made while deleting may overwrite it. It
    // goes back through a "%s" format since it may itself contain percent signs.
    SDL_strlcpy(why, SDL_GetError(), sizeof(why));
    render_context_delete(ctx);
    SDL_SetError("%s", why);
    return NULL;
}

render_context *render_context_new(void)
{
    // Zeroed memory lets render_context_delete tell what was made from what was not, which is how
    // fail_context can be used from here on.
    render_context *ctx = (render_context *)SDL_calloc(1, sizeof(render_context));
    if (!ctx) {
        SDL_OutOfMemory();
        return NULL;
    }
    ctx->draw_queue = threadstreamqueue_allocate();
    ctx->input_queue = threadstreamqueue_allocate();
    ctx->cache_lock = SDL_CreateMutex();
    if (!ctx->draw_queue || !ctx->input_queue || !ctx->cache_lock) {
        if (!ctx->draw_queue || !ctx->input_queue) {
            SDL_SetError("Couldn't create the stream queues");
        }
        return fail_context(ctx);
    }

    const char *orientation = g_game_metadata.orientation;
    if (orientation && SDL_strcmp(orientation, "portrait") == 0) {
        SDL_SetHint(SDL_HINT_ORIENTATIONS, "Portrait");
        ctx->landscape = 0;
        ctx->game_width = 720;
        ctx->game_height = 1280;
    } else {
        SDL_SetHint(SDL_HINT_ORIENTATIONS, "LandscapeRight");
        ctx->landscape = 1;
        ctx->game_width = 1280;
        ctx->game_height = 720;
    }
    ctx->logical_width = ctx->output_width = ctx->game_width;
    ctx->logical_height = ctx->output_height = ctx->game_height;
    ctx->render_scale = 1.0f;
    ctx->render_scale_class = 100;
    SDL_AtomicSet(&ctx->sizes_changed, 0);

    SDL_SetHint(SDL_HINT_MOUSE_RELATIVE_MODE_WARP, "1");
    // SDL reads the scale quality when a texture is created and the line method when the renderer
    // is created, so both hints come before either.
    SDL_SetHint(SDL_HINT_RENDER_SCALE_QUALITY, g_game_metadata.scale_quality == 2   ? "2"
                                               : g_game_metadata.scale_quality == 1 ? "1"
                                                                                    : "0");
    SDL_SetHint(SDL_HINT_RENDER_LINE_METHOD, "3");

    int win_w = ctx->game_width, win_h = ctx->game_height;
    SDL_Rect bounds;
    if (SDL_GetDisplayBounds(0, &bounds) == 0) {
        render_window_fit(ctx->game_width, ctx->game_height, bounds.w, bounds.h, &win_w, &win_h);
    }

    // The window stays hidden until the renderer exists, and is shown then unless a headless start
    // was asked for.
    Uint32 flags = SDL_WINDOW_HIDDEN | (renderer_fullscreen ? SDL_WINDOW_FULLSCREEN_DESKTOP : SDL_WINDOW_RESIZABLE);
    if (g_game_metadata.hd && g_game_metadata.highdpi) {
        flags |= SDL_WINDOW_ALLOW_HIGHDPI;
    }
    const char *title = g_game_metadata.gametitle ? g_game_metadata.gametitle : "";
    // The OpenGL renderer, tried first, would otherwise make the window
    // again to draw with OpenGL into it.
    const char *driver = SDL_GetHint(SDL_HINT_RENDER_DRIVER);
    if (!driver || !*driver || SDL_strncasecmp(driver, "opengl", 6) == 0) {
        ctx->window = SDL_CreateWindow(title, SDL_WINDOWPOS_CENTERED, SDL_WINDOWPOS_CENTERED, win_w, win_h,
                                       flags | SDL_WINDOW_OPENGL);
    }
    if (!ctx->window) {
        ctx->window = SDL_CreateWindow(title, SDL_WINDOWPOS_CENTERED, SDL_WINDOWPOS_CENTERED, win_w, win_h, flags);
    }
    if (!ctx->window) {
        return fail_context(ctx);
    }
    ctx->window_id = SDL_GetWindowID(ctx->window);
    set_window_icon(ctx->window, g_game_metadata.icon);

    SDL_SetHint(SDL_HINT_RENDER_BATCHING, "1");
    ctx->renderer = create_renderer(ctx->window);
    if (!ctx->renderer) {
        return fail_context(ctx);
    }
    if (!renderer_start_headless) {
        SDL_ShowWindow(ctx->window);
    }
    SDL_SetRenderDrawColor(ctx->renderer, 0, 0, 0, 255);
    SDL_RenderClear(ctx->renderer);
    SDL_RenderPresent(ctx->renderer);

    SDL_RendererInfo info;
    if (SDL_GetRendererInfo(ctx->renderer, &info) == 0) {
        log_info("Render", "Using SDL renderer backend: %s", info.name);
        // The software renderer reports the vsync it was asked for but
        // copies to the window without waiting.
        ctx->present_waits_for_vsync =
            (info.flags & SDL_RENDERER_PRESENTVSYNC) && SDL_strcmp(info.name, "software") != 0 ? 1 : 0;
    }
    SDL_GetWindowSize(ctx->window, &ctx->logical_width, &ctx->logical_height);

    ctx->fallback_texture = make_fallback_texture(ctx->renderer);
    if (!ctx->fallback_texture) {
        return fail_context(ctx);
    }

    ctx->fonts = font_map_allocate();
    if (!ctx->fonts) {
        SDL_OutOfMemory();
        return fail_context(ctx);
    }
    ctx->default_font = fontatlas_new(ctx->renderer, "font.ttf");
    if (!ctx->default_font) {
        return fail_context(ctx);
    }

    ctx->quads = quad_batch_new(ctx->renderer);
    if (!ctx->quads) {
        return fail_context(ctx);
    }

    SDL_RenderSetLogicalSize(ctx->renderer, ctx->logical_width, ctx->logical_height);
    SDL_SetRenderDrawBlendMode(ctx->renderer, SDL_BLENDMODE_BLEND);
    ctx->keyboard_focus = 1;
    ctx->mouse_focus = 1;
    // Comes last because it flushes the quad batch and queries the renderer's output; it also
    // raises the sizes-changed flag cleared earlier.
    render_context_update_sizes(ctx);
    return ctx;
}

void render_context_delete(render_context *ctx)
{
    if (!ctx) {
        return;
    }
    // Pending quads name textures about to be destroyed.
    quad_batch_delete(ctx->quads);
    ctx->quads = NULL;
    SDL_free(ctx->sprite_slots);
    ctx->sprite_slots = NULL;
    if (ctx->cache_lock) {
        SDL_LockMutex(ctx->cache_lock);
    }
    if (ctx->fonts) {
        font_map_delete(ctx->fonts);
        ctx->fonts = NULL;
    }
    texture_map_delete(ctx->textures);
    ctx->textures = NULL;
    cursor_map_delete(ctx->cursors);
    ctx->cursors = NULL;
    if (ctx->default_font) {
        fontatlas_delete(ctx->default_font);
        ctx->default_font = NULL;
    }
    if (ctx->fallback_texture) {
        SDL_DestroyTexture(ctx->fallback_texture);
    }
    if (ctx->screenshot_canvas) {
        SDL_DestroyTexture(ctx->screenshot_canvas);
    }
    if (ctx->cache_lock) {
        SDL_UnlockMutex(ctx->cache_lock);
    }
    // The renderer goes after the textures made from it and before the window it draws into.
    if (ctx->renderer) {
        SDL_DestroyRenderer(ctx->renderer);
    }
    if (ctx->window) {
        SDL_DestroyWindow(ctx->window);
    }
    while (ctx->fingers) {
        touch_finger *next = ctx->fingers->next;
        SDL_free(ctx->fingers);
        ctx->fingers = next;
    }
    threadstream_free(ctx->kept_stream);
    threadstreamqueue_free(ctx->draw_queue);
    threadstreamqueue_free(ctx->input_queue);
    if (ctx->cache_lock) {
        SDL_DestroyMutex(ctx->cache_lock);
    }
    SDL_free(ctx);
}

// ---------------------------------------------------------------- measuring

int render_context_measure_text(render_context *ctx, const char *font_path, const char *text, int pixel_size,
                                int *out_w, int *out_h)
{
    if (!ctx || !text) {
        return 0;
    }
    // The font map is searched under the cache lock (lookup_font takes it);
    // a font's data never changes once loaded, so measuring needs no lock.
    fontatlas *atlas = lookup_font(ctx, font_path);
    if (!atlas) {
        return 0;
    }
    fontatlas_calcstringrect_uncached(atlas, text, pixel_size, out_w, out_h);
    return 1;
}

void render_context_note_unmade_pixel_array(render_context *ctx, const char *name, const char *reason)
{
    texture_cache_note_unmade(ctx, name, TEXTURE_UNMADE_PIXEL_ARRAY, reason);
}

// Tries the cheapest source first: cached texture, remembered failure, then a full decode. The
// decode fills local variables, so a failed load leaves the outputs untouched.
int render_context_image_size(render_context *ctx, const char *path, int *out_w, int *out_h)
{
    if (!path) {
        return 0;
    }
    // A texture the render thread already holds answers at once; its size is
    // read under the cache lock, so it cannot be replaced meanwhile.
    if (texture_cache_cached_size(ctx, path, out_w, out_h)) {
        return 1;
    }
    // A file the render thread failed to load is not decoded again here
    // until it changes.
    if (texture_cache_failure_remembered(ctx, path)) {
        return 0;
    }
    int w = 0, h = 0;
    Uint8 *pixels = load_image(path, &w, &h);
    if (!pixels) {
        return 0;
    }
    free_image(pixels);
    *out_w = w;
    *out_h = h;
    return 1;
}
