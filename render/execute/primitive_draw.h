// Drawing of the in-pass ops (solids, borders, lines, sprites, labels) with
// the platform renderer: the mapping of logical coordinates (origin at the
// grid origin, y upwards) onto the destination's pixels, sprite texture
// rectangles, and label layout in physical pixels.
#pragma once
#include <SDL.h>

#include "render/stream/draw_stream.h"

struct render_context;

// Where the current pass draws.
typedef struct primitive_target {
    int screen_like;       // the screen or the screenshot canvas: letterbox offsets apply
    SDL_Texture *texture;  // the destination texture, NULL for the screen
} primitive_target;

// The numbers of the coordinate rule.
typedef struct primitive_transform {
    int grid_set;
    float scale;
    float origin_x;
    float y_base;
    float offset_x, offset_y;  // letterbox offsets on screen-like destinations, else 0
} primitive_transform;

void primitive_transform_of(const struct render_context *ctx, int screen_like, primitive_transform *out);
// The rectangle (x, y, w, h) in destination pixels; all zero while the
// grid is not set. Negative sizes extend left and down from (x, y).
SDL_FRect primitive_map_rect(const primitive_transform *t, float x, float y, float w, float h);
void primitive_map_point(const primitive_transform *t, float x, float y, float *out_x, float *out_y);
SDL_BlendMode primitive_blend_mode(int blend);

void primitive_draw_solid(struct render_context *ctx, const primitive_target *dest, const draw_rect_op *op);
void primitive_draw_border(struct render_context *ctx, const primitive_target *dest, const draw_rect_op *op);
void primitive_draw_line(struct render_context *ctx, const primitive_target *dest, const draw_line_op *op);
void primitive_draw_sprite(struct render_context *ctx, const primitive_target *dest, const draw_sprite_op *op);
void primitive_draw_label(struct render_context *ctx, const primitive_target *dest, const draw_label_op *op);

// Texture pixels per logical unit of a sprite.
float primitive_sprite_texture_scale(int is_render_target, int scale_enum, float render_scale);
// The sprite's texture rectangle in texture pixels for a texture of
// tex_w x tex_h and texture scale f. 0 when nothing is to be drawn; else 1,
// with *out_overflows set when the rectangle reaches past the texture.
int primitive_sprite_source_rect(const draw_sprite_op *op, int tex_w, int tex_h, float f, SDL_FRect *out,
                                 int *out_overflows);

// The corners of the destination rectangle turned clockwise by turn degrees
// about dst's top-left plus centre, as the renderer turns a sprite: top-left,
// top-right, bottom-right, bottom-left of the unturned rectangle.
void primitive_sprite_corners(const SDL_FRect *dst, const SDL_FPoint *centre, double turn, SDL_FPoint out[4]);
// Whether the box around the four corners reaches into a w x h target.
int primitive_quad_reaches(const SDL_FPoint quad[4], float w, float h);
// The part of a convex quad (corners in order, each with its texture
// coordinates) inside the w x h target, as a convex polygon of at most
// PRIMITIVE_CLIP_MAX vertices whose texture coordinates follow the quad's
// affine mapping; the vertex count (0: nothing inside).
#define PRIMITIVE_CLIP_MAX 8
int primitive_clip_quad(const SDL_FPoint quad[4], const SDL_FPoint uv[4], float w, float h,
                        SDL_FPoint out_pos[PRIMITIVE_CLIP_MAX], SDL_FPoint out_uv[PRIMITIVE_CLIP_MAX]);
// Sprites turned or flipped whose destination exceeds this many times the
// target's area are drawn as their visible part only: the platform's
// software renderer would otherwise make images of the whole destination.
#define PRIMITIVE_SPRITE_CLIP_FACTOR 4

// Label layout. The font pixel size of a size step, and the size glyphs are
// drawn at for the renderer's vertical scale ry and the render scale s.
int primitive_label_pixel_size(float size_enum);
int primitive_label_draw_size(int pixel_size, float ry, float s);

typedef struct primitive_label_input {
    float x, y;                 // logical
    int alignment;              // 1 centre, 2 right, else left
    int vertical_alignment;     // 0 bottom at y, 1 centred on y, else top at y
    float text_width;           // width at the font pixel size
    float ascent;               // the font's ascender at the font pixel size
    int w_height;               // height of "W" at the drawing size
    float render_scale_x, render_scale_y;  // the renderer's current scale
    SDL_Rect viewport;          // the renderer's current viewport
} primitive_label_input;

typedef struct primitive_label_layout {
    float pen_x;                // physical pixels
    float baseline;
    int vertical_offset;        // added to every glyph's y
    SDL_Rect clip;              // physical pixels
} primitive_label_layout;

void primitive_label_place(const primitive_transform *t, const primitive_label_input *in,
                           primitive_label_layout *out);

// Labels above this pixel size draw nothing: no atlas page can hold them.
#define PRIMITIVE_LABEL_MAX_PIXEL_SIZE 2048
