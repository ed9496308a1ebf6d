// The render side's one record: window, renderer, stream queues, caches and
// the numbers that map the logical canvas onto the window's pixels.
#pragma once
#include <SDL.h>

#include "render/threadstream.h"

struct fontatlas;
struct texture_map;
struct cursor_map;
struct font_map;
struct touch_finger;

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
    // render-rate accounting
    Uint32 rate_total_ms, rate_total_frames, rate_last_sample_ms, rate_frames;
    Uint32 rate_ring_ms[8], rate_ring_frames[8];
    Sint32 rate_ring_index;
    SDL_atomic_t render_fps;
    // touch state
    struct touch_finger *primary_finger;
    struct touch_finger *fingers;
    Sint32 finger_counter;
    SDL_atomic_t sizes_changed;
} render_context;

extern render_context *g_render_context;

int register_renderer_cvars(void);
render_context *render_context_new(void);
void render_context_update_sizes(render_context *ctx);
void render_context_delete(render_context *ctx);

// Renderer settings (cvar storage).
extern Sint32 renderer_fullscreen;
extern Sint32 renderer_start_headless;
extern Sint32 renderer_vsync;
extern Uint32 renderer_background_sleep;
