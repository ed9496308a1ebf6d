#include "render/execute/frame_executor.h"

#include "host/engine_flags.h"
#include "host/file_utils.h"
#include "host/log.h"
#include "host/metadata.h"
#include "host/path_check.h"
#include "host/text_utils.h"
#include "render/execute/font_atlas.h"
#include "render/execute/image_file.h"
#include "render/execute/primitive_draw.h"
#include "render/execute/quad_batch.h"
#include "render/execute/texture_cache.h"
#include "render/stream/draw_stream.h"

#include <string>
#include <unordered_set>
#include <vector>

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

// ---------------------------------------------------------------- screenshot paths

int draw_screenshot_path_ok(const char *path, Sint32 len)
{
    // The check every native writer shares; a path naming a directory
    // names no file either.
    if (len <= 0 || !path) {
        return path_is_safe_relative(path, 0);
    }
    if (!path_is_safe_relative(path, (size_t)len)) {
        return 0;
    }
    if (path[len - 1] == '/') {
        SDL_SetError("Refused the path '%.*s': it names a directory", (int)len, path);
        return 0;
    }
    return 1;
}

// ---------------------------------------------------------------- executor

typedef struct executor {
    render_context *ctx;
    SDL_Texture *current;       // destination set on the renderer; NULL: the screen
    primitive_target dest;      // destination of the pass being read
    int passes;                 // passes the stream's passes ops announced
} executor;

static void set_destination(executor *ex, SDL_Texture *tex)
{
    quad_batch_flush(ex->ctx->quads);
    SDL_SetRenderTarget(ex->ctx->renderer, tex);
    ex->current = tex;
}

static int y_base_for(const render_context *ctx, int height)
{
    return ctx->origin_centred ? height / 2 : height;
}

static int saturate_to_int(float v)
{
    if (!(v == v)) {
        return 0;
    }
    if (v >= 2147483520.0f) {
        return 2147483647;
    }
    if (v <= -2147483520.0f) {
        return -2147483647 - 1;
    }
    return (int)v;
}

// Render targets and screenshots larger than the rule allows are refused.
static int texture_size_allowed(int w, int h)
{
    return render_texture_size_allowed(w, h);
}

// Destroys a texture that may be the current destination: the screen is
// set first so the renderer never points at a destroyed target.
static void destroy_texture(executor *ex, SDL_Texture *tex)
{
    if (tex == ex->current) {
        set_destination(ex, NULL);
    }
    texture_cache_destroy(ex->ctx, tex);
}

static SDL_Texture *ensure_canvas(executor *ex)
{
    render_context *ctx = ex->ctx;
    SDL_LockMutex(ctx->cache_lock);
    if (ctx->screenshot_canvas) {
        int w = 0, h = 0;
        if (SDL_QueryTexture(ctx->screenshot_canvas, NULL, NULL, &w, &h) != 0 || w != ctx->output_width ||
            h != ctx->output_height) {
            destroy_texture(ex, ctx->screenshot_canvas);
            ctx->screenshot_canvas = NULL;
        }
    }
    if (!ctx->screenshot_canvas && texture_size_allowed(ctx->output_width, ctx->output_height)) {
        ctx->screenshot_canvas = SDL_CreateTexture(ctx->renderer, SDL_PIXELFORMAT_ABGR8888,
                                                   SDL_TEXTUREACCESS_TARGET, ctx->output_width, ctx->output_height);
    }
    SDL_Texture *canvas = ctx->screenshot_canvas;
    SDL_UnlockMutex(ctx->cache_lock);
    return canvas;
}

// A target that cannot be made is noted as asked for: a sprite showing it
// is told so (the simulation told why already).
static SDL_Texture *ensure_render_target(executor *ex, const draw_pass_header *h)
{
    render_context *ctx = ex->ctx;
    const int w = saturate_to_int((float)h->width * ctx->render_scale);
    const int ht = saturate_to_int((float)h->height * ctx->render_scale);
    if (!texture_size_allowed(w, ht)) {
        char reason[64];
        SDL_snprintf(reason, sizeof(reason), "it is %d by %d", h->width, h->height);
        texture_cache_note_unmade(ctx, h->target, TEXTURE_UNMADE_TARGET, reason);
        return NULL;
    }
    texture_map_entry *entry = lookup_texture_no_fallback(ctx, h->target);
    if (!entry) {
        return NULL;
    }
    texture_cache_touch(ctx, entry);
    SDL_LockMutex(ctx->cache_lock);
    if (entry->texture && entry->is_render_target) {
        int tw = 0, th = 0;
        if (SDL_QueryTexture(entry->texture, NULL, NULL, &tw, &th) == 0 && tw == w && th == ht) {
            SDL_Texture *same = entry->texture;
            texture_cache_forget_unmade(entry);
            SDL_UnlockMutex(ctx->cache_lock);
            return same;
        }
    }
    if (entry->texture) {
        destroy_texture(ex, entry->texture);
        entry->texture = NULL;
    }
    SDL_Texture *tex = SDL_CreateTexture(ctx->renderer, SDL_PIXELFORMAT_ABGR8888, SDL_TEXTUREACCESS_TARGET, w, ht);
    if (tex) {
        SDL_SetTextureBlendMode(tex, SDL_BLENDMODE_BLEND);
        texture_cache_forget_unmade(entry);
    }
    entry->texture = tex;
    entry->is_render_target = tex ? 1 : 0;
    SDL_UnlockMutex(ctx->cache_lock);
    if (!tex) {
        texture_cache_note_unmade(ctx, h->target, TEXTURE_UNMADE_TARGET, SDL_GetError());
    }
    return tex;
}

static void clear_destination(render_context *ctx, int r, int g, int b, int a)
{
    quad_batch_flush(ctx->quads);
    SDL_SetRenderDrawColor(ctx->renderer, (Uint8)r, (Uint8)g, (Uint8)b, (Uint8)a);
    SDL_RenderClear(ctx->renderer);
}

static void on_passes_begin(void *user, const draw_passes_op *op)
{
    executor *ex = (executor *)user;
    if (op->pass_count > 0) {
        ex->passes += op->pass_count;
    }
    if (ex->current) {
        set_destination(ex, NULL);
    }
}

static draw_pass_result on_pass_begin(void *user, const draw_pass_info *pass)
{
    executor *ex = (executor *)user;
    render_context *ctx = ex->ctx;
    // What the last pass queued goes to its own destination.
    quad_batch_flush(ctx->quads);
    const draw_pass_header *h = &pass->header;
    ctx->current_origin_x = ctx->grid_origin_x;
    ctx->current_y_base = ctx->grid_y_base;

    SDL_Texture *tex = NULL;
    switch (pass->dest) {
    case draw_pass_canvas:
        tex = ensure_canvas(ex);
        if (!tex) {
            return draw_pass_no_canvas;
        }
        break;
    case draw_pass_target:
        tex = ensure_render_target(ex, h);
        if (!tex) {
            return draw_pass_no_texture;
        }
        break;
    case draw_pass_screen:
        break;
    }
    ex->dest.texture = tex;
    ex->dest.screen_like = pass->dest != draw_pass_target;

    if (tex != ex->current) {
        set_destination(ex, tex);
        ctx->current_origin_x = ctx->grid_origin_x;
        ctx->current_y_base = y_base_for(ctx, h->height);
    }
    if (pass->skipped) {
        return draw_pass_go;
    }
    if (pass->dest == draw_pass_screen) {
        ctx->screen_not_cleared = 0;
        ctx->clear_r = (Uint8)h->r;
        ctx->clear_g = (Uint8)h->g;
        ctx->clear_b = (Uint8)h->b;
        clear_destination(ctx, h->r, h->g, h->b, h->a);
    } else if (h->clear || (pass->dest == draw_pass_canvas && !h->target)) {
        // The canvas stands in for the screen, which is always cleared: a
        // screenshot shows what the frame shows.
        clear_destination(ctx, h->r, h->g, h->b, h->a);
    }
    return draw_pass_go;
}

static Uint8 clamp_colour(int v)
{
    return (Uint8)(v < 0 ? 0 : v > 255 ? 255 : v);
}

static void draw_letterbox_bars(render_context *ctx, const draw_pass_header *h)
{
    quad_batch_flush(ctx->quads);
    const int lx = ctx->letterbox_x, ly = ctx->letterbox_y;
    const int ow = ctx->output_width, oh = ctx->output_height;
    const SDL_Rect bars[4] = {
        {0, 0, lx, oh},
        {0, 0, ow, ly},
        {ow - lx, 0, lx, oh},
        {0, oh - ly, ow, ly},
    };
    SDL_SetRenderDrawBlendMode(ctx->renderer, SDL_BLENDMODE_NONE);
    SDL_SetRenderDrawColor(ctx->renderer, clamp_colour(h->r), clamp_colour(h->g), clamp_colour(h->b), 255);
    for (const SDL_Rect &bar : bars) {
        // An empty bar would still be filled one pixel wide.
        if (bar.w > 0 && bar.h > 0) {
            SDL_RenderFillRect(ctx->renderer, &bar);
        }
    }
}

static void on_pass_end(void *user, const draw_pass_info *pass)
{
    executor *ex = (executor *)user;
    if (!pass->header.target && !pass->skipped && !g_game_metadata.allscreen) {
        draw_letterbox_bars(ex->ctx, &pass->header);
    }
}

static void on_passes_end(void *user, const draw_passes_op *op)
{
    (void)op;
    executor *ex = (executor *)user;
    render_context *ctx = ex->ctx;
    if (ex->current) {
        set_destination(ex, NULL);
    }
    ctx->current_origin_x = ctx->grid_origin_x;
    ctx->current_y_base = y_base_for(ctx, ctx->logical_height);
}

static void on_solid(void *user, const draw_pass_info *, const draw_rect_op *op)
{
    executor *ex = (executor *)user;
    primitive_draw_solid(ex->ctx, &ex->dest, op);
}

static void on_border(void *user, const draw_pass_info *, const draw_rect_op *op)
{
    executor *ex = (executor *)user;
    primitive_draw_border(ex->ctx, &ex->dest, op);
}

static void on_line(void *user, const draw_pass_info *, const draw_line_op *op)
{
    executor *ex = (executor *)user;
    primitive_draw_line(ex->ctx, &ex->dest, op);
}

static void on_sprite(void *user, const draw_pass_info *, const draw_sprite_op *op)
{
    executor *ex = (executor *)user;
    primitive_draw_sprite(ex->ctx, &ex->dest, op);
}

static void on_label(void *user, const draw_pass_info *, const draw_label_op *op)
{
    executor *ex = (executor *)user;
    primitive_draw_label(ex->ctx, &ex->dest, op);
}

static void on_set_grid(void *user, const draw_set_grid_op *op)
{
    render_context *ctx = ((executor *)user)->ctx;
    ctx->grid_origin_x = saturate_to_int(op->origin_x);
    ctx->grid_y_base = saturate_to_int(op->origin_y);
    ctx->origin_centred = ctx->landscape ? op->origin_y == 360.0f : op->origin_y == 640.0f;
    ctx->grid_set = 1;
    SDL_AtomicSet(&ctx->sizes_changed, 1);
}

static void write_screenshot(render_context *ctx, const draw_screenshot_op *op, const SDL_Rect *rect)
{
    quad_batch_flush(ctx->quads);
    const size_t bytes = (size_t)rect->w * (size_t)rect->h * 4;
    Uint8 *pixels = (Uint8 *)SDL_calloc(1, bytes);
    if (!pixels) {
        log_error("Render", "Out of memory for the screenshot '%s'", op->path);
        return;
    }
    SDL_SetRenderTarget(ctx->renderer, ctx->screenshot_canvas);
    const int read = SDL_RenderReadPixels(ctx->renderer, rect, SDL_PIXELFORMAT_ABGR8888, pixels, rect->w * 4);
    SDL_SetRenderTarget(ctx->renderer, NULL);
    if (read != 0) {
        log_error("Render", "Couldn't read back the screenshot '%s': %s", op->path, SDL_GetError());
        SDL_free(pixels);
        return;
    }
    // The canvas keeps the alpha that drawing left in it (a sprite drawn
    // without blending writes its own), while the screen shows only the
    // colours: what the canvas holds is made opaque before the chroma key
    // picks pixels. What lies outside the canvas stays empty.
    int cw = 0, ch = 0;
    SDL_QueryTexture(ctx->screenshot_canvas, NULL, NULL, &cw, &ch);
    const Sint64 x0 = SDL_max(0, -(Sint64)rect->x), y0 = SDL_max(0, -(Sint64)rect->y);
    const Sint64 x1 = SDL_min((Sint64)rect->w, (Sint64)cw - rect->x);
    const Sint64 y1 = SDL_min((Sint64)rect->h, (Sint64)ch - rect->y);
    const int tol = op->tolerance;
    for (Sint64 y = y0; y < y1; y++) {
        Uint8 *p = pixels + ((size_t)y * rect->w + (size_t)x0) * 4;
        for (Sint64 x = x0; x < x1; x++, p += 4) {
            const int dr = p[0] - op->r, dg = p[1] - op->g, db = p[2] - op->b;
            const int keyed = dr >= -tol && dr <= tol && dg >= -tol && dg <= tol && db >= -tol && db <= tol;
            p[3] = keyed ? (Uint8)op->a : 255;
        }
    }
    size_t png_size = 0;
    Uint8 *png = encode_png(pixels, rect->w, rect->h, &png_size);
    SDL_free(pixels);
    if (!png) {
        log_error("Render", "Couldn't encode the screenshot '%s': %s", op->path, SDL_GetError());
        return;
    }
    if (!storefile_write_override(screenshot_base_dir, op->path, png, png_size)) {
        log_error("Render", "Couldn't write the screenshot '%s'", op->path);
    }
    SDL_free(png);
}

static void on_screenshot(void *user, const draw_screenshot_op *op)
{
    static int refused_counter = 0;
    executor *ex = (executor *)user;
    render_context *ctx = ex->ctx;
    if (!ctx->screenshot_canvas) {
        return;
    }
    if (!draw_screenshot_path_ok(op->path, op->path_len)) {
        log_limited(&refused_counter, "Render", LOG_LEVEL_ERROR, "Refusing to write a screenshot: %s", SDL_GetError());
        return;
    }
    primitive_transform t;
    primitive_transform_of(ctx, 1, &t);
    const SDL_FRect r = primitive_map_rect(&t, op->x, op->y, op->w, op->h);
    const SDL_Rect rect = {saturate_to_int(r.x), saturate_to_int(r.y), saturate_to_int(r.w), saturate_to_int(r.h)};
    if (rect.w <= 0 || rect.h <= 0) {
        return;
    }
    if (!texture_size_allowed(rect.w, rect.h)) {
        log_error("Render", "Refusing a screenshot of %d x %d pixels: '%s'", rect.w, rect.h, op->path);
        return;
    }
    write_screenshot(ctx, op, &rect);
}

static void on_unload_sprite(void *user, const char *path)
{
    executor *ex = (executor *)user;
    if (!path || !*path) {
        return;
    }
    texture_map_entry *e = texture_map_find(ex->ctx, path);
    if (e && e->texture == ex->current && ex->current) {
        set_destination(ex, NULL);
    }
    texture_cache_unload(ex->ctx, path);
}

static void on_upload_pixels(void *user, const draw_upload_pixels_op *op)
{
    static int failed_counter = 0;
    executor *ex = (executor *)user;
    texture_map_entry *e = texture_map_find(ex->ctx, op->name);
    if (e && e->texture == ex->current && ex->current) {
        set_destination(ex, NULL);
    }
    if (!texture_cache_upload_pixels(ex->ctx, op->name, op->width, op->height, op->rgba)) {
        log_limited(&failed_counter, "Render", LOG_LEVEL_ERROR, "Couldn't upload the pixel array '%s' (%d x %d): %s",
                    op->name, op->width, op->height, SDL_GetError());
        texture_cache_note_unmade(ex->ctx, op->name, TEXTURE_UNMADE_PIXEL_ARRAY, SDL_GetError());
    }
}

static void on_show_cursor(void *, int show)
{
    SDL_ShowCursor(show ? SDL_ENABLE : SDL_DISABLE);
}

static void on_fullscreen(void *user, int on)
{
    render_context *ctx = ((executor *)user)->ctx;
    if (ctx->window) {
        SDL_SetWindowFullscreen(ctx->window, on ? SDL_WINDOW_FULLSCREEN_DESKTOP : 0);
    }
}

static void on_openurl(void *, const char *url)
{
    if (url && *url && SDL_OpenURL(url) != 0) {
        log_debug("Render", "Couldn't open '%s': %s", url, SDL_GetError());
    }
}

static void on_set_cursor(void *user, const draw_set_cursor_op *op)
{
    render_context *ctx = ((executor *)user)->ctx;
    SDL_Cursor *cursor = op->path ? lookup_cursor(ctx, op->path, op->hot_x, op->hot_y) : SDL_GetDefaultCursor();
    if (cursor) {
        SDL_SetCursor(cursor);
    }
}

static void on_set_system_cursor(void *user, const char *name)
{
    if (!name) {
        return;
    }
    int id;
    if (SDL_strcmp(name, "arrow") == 0) {
        id = SDL_SYSTEM_CURSOR_ARROW;
    } else if (SDL_strcmp(name, "ibeam") == 0) {
        id = SDL_SYSTEM_CURSOR_IBEAM;
    } else if (SDL_strcmp(name, "wait") == 0) {
        id = SDL_SYSTEM_CURSOR_WAIT;
    } else if (SDL_strcmp(name, "hand") == 0) {
        id = SDL_SYSTEM_CURSOR_HAND;
    } else {
        return;
    }
    SDL_Cursor *cursor = lookup_system_cursor(((executor *)user)->ctx, id);
    if (cursor) {
        SDL_SetCursor(cursor);
    }
}

static void on_mouse_grab(void *user, int mode)
{
    static int invalid_counter = 0;
    render_context *ctx = ((executor *)user)->ctx;
    switch (mode) {
    case 0:
        SDL_SetRelativeMouseMode(SDL_FALSE);
        if (ctx->window) {
            SDL_SetWindowGrab(ctx->window, SDL_FALSE);
        }
        break;
    case 1:
        SDL_SetRelativeMouseMode(SDL_FALSE);
        if (ctx->window) {
            SDL_SetWindowGrab(ctx->window, SDL_TRUE);
        }
        break;
    case 2:
        if (ctx->window) {
            SDL_SetWindowGrab(ctx->window, SDL_FALSE);
        }
        SDL_SetRelativeMouseMode(SDL_TRUE);
        break;
    default:
        log_limited(&invalid_counter, "Engine", LOG_LEVEL_ERROR,
                    "App tried to set an invalid mouse grab value of %d, ignoring", mode);
        break;
    }
}

int draw_stream_execute(render_context *ctx, threadstream *stream, int older, int repeat)
{
    if (!ctx || !stream) {
        return 0;
    }
    static draw_stream_handlers handlers;
    if (!handlers.pass_begin) {
        handlers.screenshot = on_screenshot;
        handlers.set_grid = on_set_grid;
        handlers.unload_sprite = on_unload_sprite;
        handlers.show_cursor = on_show_cursor;
        handlers.fullscreen = on_fullscreen;
        handlers.openurl = on_openurl;
        handlers.set_cursor = on_set_cursor;
        handlers.set_system_cursor = on_set_system_cursor;
        handlers.mouse_grab = on_mouse_grab;
        handlers.upload_pixels = on_upload_pixels;
        handlers.passes_begin = on_passes_begin;
        handlers.solid = on_solid;
        handlers.sprite = on_sprite;
        handlers.label = on_label;
        handlers.line = on_line;
        handlers.border = on_border;
        handlers.pass_end = on_pass_end;
        handlers.passes_end = on_passes_end;
        handlers.pass_begin = on_pass_begin;
    }
    executor ex;
    SDL_zero(ex);
    ex.ctx = ctx;
    ex.current = SDL_GetRenderTarget(ctx->renderer);
    ex.dest.screen_like = 1;
    const int mode = (older ? DRAW_READ_OLDER : 0) | (repeat ? DRAW_READ_REPEAT : 0);
    texture_cache_begin_read(ctx);
    draw_stream_read(stream, mode, &handlers, &ex);
    quad_batch_flush(ctx->quads);
    // A stream cut short inside a pass leaves its destination set.
    if (ex.current) {
        set_destination(&ex, NULL);
    }
    return ex.passes;
}

// ---------------------------------------------------------------- frame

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
    if (!s->failed && count > 0) {
        threadstreamqueue_putitem(ctx->input_queue, s);
    } else {
        threadstream_free(s);
    }
}

void draw_measure_render_rate(render_context *ctx, Uint32 now)
{
    SDL_AtomicSet(&ctx->render_fps, fps_iteration_at(&ctx->rate_meter, now));
}

// The kept stream holds the picture: the newest stream that drew passes.
static void keep_stream(render_context *ctx, threadstream *stream)
{
    if (ctx->kept_stream != stream) {
        threadstream_free(ctx->kept_stream);
    }
    stream->read_pos = 0;
    ctx->kept_stream = stream;
}

// Draws the kept stream again for a frame whose newest stream drew no pass
// (a tick that cleared its passes, such as the one completing a reload).
// The kept stream's grid op must not outlast this frame: the newer stream's
// grid stays in force.
static void show_kept_picture(render_context *ctx)
{
    const Sint32 origin_x = ctx->grid_origin_x, y_base = ctx->grid_y_base;
    const Sint32 grid_set = ctx->grid_set, centred = ctx->origin_centred;
    draw_stream_execute(ctx, ctx->kept_stream, 0, 1);
    ctx->grid_origin_x = origin_x;
    ctx->grid_y_base = y_base;
    ctx->grid_set = grid_set;
    ctx->origin_centred = centred;
    ctx->current_origin_x = origin_x;
    ctx->current_y_base = y_base_for(ctx, ctx->logical_height);
}

// Superseded streams are dropped unread when nothing in them is lost by
// that (draw_stream_one_shot): only the newest stream's picture is shown.
// Those beyond this many queued ones mean the render thread fell behind:
// they are counted in a warning.
#define DRAW_QUEUE_LIMIT 8

// At most one line a second, counting what was dropped since the last one.
static void log_dropped_streams(int dropped)
{
    static Uint32 pending = 0, total = 0, last_log = 0;
    pending += (Uint32)dropped;
    total += (Uint32)dropped;
    if (pending == 0) {
        return;
    }
    const Uint32 now = SDL_GetTicks();
    if (last_log == 0 || now - last_log >= 1000) {
        log_warn("Render", "The screen fell behind the simulation: dropped %u superseded draw streams (%u in all)",
                 (unsigned)pending, (unsigned)total);
        pending = 0;
        last_log = now ? now : 1;
    }
}

// Texture names redefined by newer streams, as the newest-first scan of
// mark_superseded_streams_to_keep sees them.
typedef struct upload_scan {
    std::unordered_set<std::string> replaced; // redefined before anything older could show
    std::vector<std::string> names;           // of the stream being looked at
    std::vector<std::string> before_passes;   // the same, those redefined before anything showed them
} upload_scan;

static void note_upload_name(void *user, const char *name, int before_passes)
{
    upload_scan *scan = (upload_scan *)user;
    scan->names.emplace_back(name ? name : "");
    if (before_passes) {
        scan->before_passes.emplace_back(name ? name : "");
    }
}

// Which superseded streams (all but the last) must be executed: those with
// a one-shot op (draw_stream_one_shot), except when their only ones are
// pixel uploads or render targets drawn anew that a newer stream redoes
// before anything executed in between could show them. Without that a game
// uploading a pixel array or drawing a target every tick would have every
// queued stream executed, and a screen slower than the ticks would fall
// further behind each frame.
static void mark_superseded_streams_to_keep(const std::vector<threadstream *> &queued, std::vector<char> &keep)
{
    const size_t count = queued.size();
    keep.assign(count, 0);
    if (count < 2) {
        return;
    }
    upload_scan scan;
    for (size_t k = count; k-- > 0;) {
        threadstream *s = queued[k];
        const int newest = k == count - 1;
        if (!newest && !draw_stream_one_shot(s)) {
            continue; // nothing uploaded, nothing executed
        }
        scan.names.clear();
        scan.before_passes.clear();
        const int other = draw_stream_uploads(s, note_upload_name, &scan, NULL, 0);
        int replaced = !newest && !other;
        for (size_t j = 0; replaced && j < scan.names.size(); j++) {
            replaced = scan.replaced.count(scan.names[j]) > 0;
        }
        if (!newest && replaced) {
            continue; // dropped: all it redefines is redone later
        }
        keep[k] = newest ? 0 : 1;
        // Executed: what it draws shows the textures of older streams,
        // except those it redefines itself first.
        scan.replaced.clear();
        scan.replaced.insert(scan.before_passes.begin(), scan.before_passes.end());
    }
}

int draw_frame_wanted_at(render_context *ctx, Uint64 now)
{
    // The simulation's first tick waits for a frame (atomic_draw_occurred
    // cleared): it gets one at once, as without pacing.
    if (!ctx || ctx->present_waits_for_vsync || ctx->last_present == 0 ||
        threadstreamqueue_getcount(ctx->draw_queue) > 0 || SDL_AtomicGet(&atomic_draw_occurred) == 0) {
        return 1;
    }
    SDL_PumpEvents();
    if (SDL_HasEvents(SDL_FIRSTEVENT, SDL_LASTEVENT)) {
        return 1;
    }
    const Uint64 period = SDL_GetPerformanceFrequency() / 60;
    return now < ctx->last_present || now - ctx->last_present >= period;
}

int draw_frame_wanted(render_context *ctx)
{
    return draw_frame_wanted_at(ctx, SDL_GetPerformanceCounter());
}

int draw_iteration(render_context *ctx)
{
    if (!ctx) {
        return 0;
    }
    ctx->frame_number++;
    fontatlas_set_frame(ctx->frame_number);
    poll_events_into_stream(ctx);
    const int n = threadstreamqueue_getcount(ctx->draw_queue);
    SDL_AtomicSet(&atomic_draw_occurred, 1);
    SDL_SetRenderTarget(ctx->renderer, NULL);
    int superseded = 0, dropped = 0;
    threadstream *newest = NULL;
    std::vector<threadstream *> queued;
    for (int i = 0; i < n; i++) {
        threadstream *s = threadstreamqueue_getitem(ctx->draw_queue);
        if (!s) {
            break;
        }
        queued.push_back(s);
    }
    std::vector<char> keep;
    mark_superseded_streams_to_keep(queued, keep);
    const int count = (int)queued.size();
    for (int i = 0; i < count; i++) {
        threadstream *s = queued[(size_t)i];
        ctx->tick_number++;
        if (i == count - 1) {
            newest = s;
            break;
        }
        if (!keep[(size_t)i]) {
            // Its picture is superseded and nothing else in it is lost.
            threadstream_free(s);
            if (count - i > DRAW_QUEUE_LIMIT) {
                dropped++;
            }
            continue;
        }
        superseded++;
        if (draw_stream_execute(ctx, s, 1, 0) > 0) {
            keep_stream(ctx, s);
        } else {
            threadstream_free(s);
        }
    }
    log_dropped_streams(dropped);
    ctx->screen_not_cleared = 1;
    if (newest) {
        if (draw_stream_execute(ctx, newest, 0, 0) > 0) {
            keep_stream(ctx, newest);
        } else {
            // A stream without passes keeps the picture: the screen shows
            // the last frame drawn until a tick draws again.
            threadstream_free(newest);
            if (ctx->kept_stream) {
                show_kept_picture(ctx);
            }
        }
    } else if (ctx->kept_stream) {
        draw_stream_execute(ctx, ctx->kept_stream, 0, 1);
    }
    quad_batch_flush(ctx->quads);
    if (ctx->screen_not_cleared) {
        // No screen pass cleared the screen: it shows the colour of the
        // last one that did (opaque black before any).
        SDL_SetRenderDrawColor(ctx->renderer, ctx->clear_r, ctx->clear_g, ctx->clear_b, 255);
        SDL_RenderClear(ctx->renderer);
    }
    if (ctx->kept_stream) {
        ctx->kept_stream->read_pos = 0;
    }
    if (n > 0) {
        // Targets a game stopped drawing and showing (often a new name every
        // tick) would otherwise hold their textures for the rest of the run.
        texture_cache_free_idle_targets(ctx, renderer_render_target_idle_ticks);
    }
    SDL_RenderPresent(ctx->renderer);
    const Uint64 presented = SDL_GetPerformanceCounter();
    if (ctx->present_waits_for_vsync && ctx->last_present) {
        // A renderer made with vsync whose presents keep coming far faster
        // than any display refreshes does not wait after all: from then on
        // repeated frames are paced like without vsync.
        const Uint64 quick = SDL_GetPerformanceFrequency() / 250;
        ctx->quick_presents = presented - ctx->last_present < quick ? ctx->quick_presents + 1 : 0;
        if (ctx->quick_presents >= 120) {
            ctx->present_waits_for_vsync = 0;
            log_info("Render", "Presenting does not wait for the display: frames that repeat the last one "
                               "are limited to the tick rate");
        }
    }
    ctx->last_present = presented;
    SDL_AtomicAdd(&ctx->presents, 1);
    if (newest) {
        SDL_AtomicAdd(&ctx->new_tick_presents, 1);
    }
    if (!ctx->keyboard_focus && renderer_background_sleep) {
        SDL_Delay(renderer_background_sleep);
    }
    draw_measure_render_rate(ctx, SDL_GetTicks());
    return superseded;
}
