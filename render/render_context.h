// The render side's one record: window, renderer, stream queues, caches and
// the numbers that map the logical canvas onto the window's pixels. Shared
// by both threads: the main thread owns it and writes the sizes, the
// simulation thread reads the sizes and measures text and images through it.
#pragma once
#include <SDL.h>

#include "host/fps_meter.h"
#include "render/stream/threadstream.h"

struct fontatlas;
struct texture_map;
struct cursor_map;
struct font_map;
struct quad_batch;
struct sprite_texture_slot;

// One finger on a touch device, from its down event to its up event. The
// event step keeps them in a list, newest first.
typedef struct touch_finger {
    Sint64 touch_id;
    Sint64 finger_id;
    Uint32 number;
    struct touch_finger *previous;
    struct touch_finger *next;
} touch_finger;

typedef struct render_context {
    threadstreamqueue *draw_queue;
    threadstreamqueue *input_queue;
    threadstream *kept_stream;
    SDL_Window *window;
    SDL_Renderer *renderer;
    SDL_Texture *fallback_texture;
    SDL_Texture *screenshot_canvas;
    struct cursor_map *cursors;
    struct texture_map *textures;
    struct fontatlas *default_font;
    struct font_map *fonts;
    SDL_mutex *cache_lock;
    Uint32 window_id;
    Sint32 letterbox_x, letterbox_y;
    Sint32 logical_width, logical_height;
    Sint32 output_width, output_height;
    float render_scale;
    Sint32 render_scale_class;
    Sint32 game_width, game_height;
    Sint32 keyboard_focus, mouse_focus;
    Sint32 screen_not_cleared;
    Sint32 landscape;
    Uint8 clear_r, clear_g, clear_b;
    Sint32 grid_origin_x, grid_y_base;
    Sint32 current_origin_x, current_y_base;
    Sint32 grid_set;
    Sint32 origin_centred;
    // render-rate accounting: the main thread's frame-rate meter
    fps_meter rate_meter;
    SDL_atomic_t render_fps;
    // touch state
    struct touch_finger *primary_finger;
    struct touch_finger *fingers;
    Sint32 finger_counter;
    SDL_atomic_t sizes_changed;
    // Render thread clocks: frames presented, and draw streams taken from
    // the queue (one per tick), for the caches' bookkeeping.
    Uint32 frame_number;
    Uint32 tick_number;
    // Present pacing: whether presenting waits for the display, and when
    // the last frame was presented (performance counter, 0 before any).
    Sint32 present_waits_for_vsync;
    Uint64 last_present;
    Sint32 quick_presents;  // presents in a row far sooner than a refresh after the last
    // Frames presented, and those that showed a new tick's stream: read by
    // the simulation's tick timing.
    SDL_atomic_t presents, new_tick_presents;
    // Upright sprites and label glyphs waiting to be drawn as one run
    // (quad_batch.h); everything else the executor draws flushes it first.
    struct quad_batch *quads;
    // The sprite textures of the stream being read, by the path ids of its
    // compact sprites (texture_cache_sprite_texture), valid for the read
    // numbered stream_reads.
    struct sprite_texture_slot *sprite_slots;
    Uint32 stream_reads;
    // Counts the textures of the texture map and the canvas destroyed
    // (texture_cache_destroy): a size read of a texture before is stale.
    Uint32 texture_epoch;
} render_context;

extern render_context *g_render_context;

int register_renderer_cvars(void);
// Window, renderer, fallback texture, default font "font.ttf" and sizes;
// NULL with the reason in SDL_GetError.
render_context *render_context_new(void);
// Recomputes the sizes from the window and the renderer's output, sets the
// renderer's logical size and raises the sizes-changed flag.
void render_context_update_sizes(render_context *ctx);
void render_context_delete(render_context *ctx);

// What the size computation looks at. Window in points, output in pixels.
typedef struct render_size_inputs {
    int window_width, window_height;
    int output_width, output_height;
    int game_width, game_height;
    int hd;
    int allscreen;
    int allscreen_max_scale;
} render_size_inputs;

typedef struct render_sizes {
    int logical_width, logical_height;
    int output_width, output_height;
    float render_scale;
    int render_scale_class;
    int letterbox_x, letterbox_y;
    // The renderer's logical size: drawing coordinates on the screen.
    int renderer_logical_width, renderer_logical_height;
} render_sizes;

// The pure size computation (HD steps, scale class, letterbox). Zero or
// negative window or output sizes never divide by zero: the density is
// then 1 and a missing output counts as the game size.
void render_sizes_compute(const render_size_inputs *in, render_sizes *out);
// Stores computed sizes into the context (not the renderer) and raises the
// sizes-changed flag.
void render_context_apply_sizes(render_context *ctx, const render_sizes *sizes);
// The starting window size: the game size fit into a display of the given
// size (a display size of 0 leaves the game size).
void render_window_fit(int game_width, int game_height, int display_width, int display_height,
                       int *out_width, int *out_height);
// The density-independent fit step for a fit factor: one of 0.1 ... 4, or
// the fit itself below 0.1; *out_percent gets 100 for steps up to 1.
double render_fit_step(double fit, int *out_percent);

// The largest texture the main thread makes (a render target, the
// screenshot canvas), in output pixels: each side 1 to
// RENDER_TEXTURE_MAX_SIDE, at most RENDER_TEXTURE_MAX_PIXELS in all (8192 x
// 8192 RGBA). The simulation thread checks the render targets it sends by
// the same rule.
#define RENDER_TEXTURE_MAX_SIDE 16384
#define RENDER_TEXTURE_MAX_PIXELS ((Uint64)8192 * 8192)
int render_texture_size_allowed(double w, double h);

// Measuring for the simulation thread. Its bindings never reach into the
// main thread's font and texture caches themselves: these two look under the
// cache lock and hand back plain sizes.
// The size of text (NUL-terminated) in the font loaded from font_path (NULL:
// the default font) at a pixel height; 0 with the sizes untouched when the
// context or the font is missing.
int render_context_measure_text(render_context *ctx, const char *font_path, const char *text, int pixel_size,
                                int *out_w, int *out_h);
// The size an image is drawn at: the cached texture's, else the file's own,
// unless the render thread failed to load it and it has not changed since;
// 0 with the sizes untouched when there is none. Decodes a file only to
// read its size: no texture or cache entry is made.
int render_context_image_size(render_context *ctx, const char *path, int *out_w, int *out_h);
// A pixel array the game asked for that the simulation did not upload, and
// why: the render thread tells a sprite that shows it so.
void render_context_note_unmade_pixel_array(render_context *ctx, const char *name, const char *reason);

// Renderer settings (cvar storage).
extern Sint32 renderer_fullscreen;
extern Sint32 renderer_start_headless;
extern Sint32 renderer_vsync;
extern Uint32 renderer_background_sleep;
extern Uint32 renderer_glyph_cache_mb;
extern Uint32 renderer_render_target_idle_ticks;
