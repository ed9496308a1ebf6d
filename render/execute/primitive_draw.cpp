#include "render/execute/primitive_draw.h"

#include <math.h>

#include "host/log.h"
#include "host/text_utils.h"
#include "render/execute/font_atlas.h"
#include "render/execute/quad_batch.h"
#include "render/execute/texture_cache.h"
#include "render/render_context.h"

// Far beyond any output: coordinates are cut to this box before they reach
// the renderer's integer arithmetic.
#define COORD_LIMIT 16777216.0

void primitive_transform_of(const render_context *ctx, int screen_like, primitive_transform *out)
{
    out->grid_set = ctx->grid_set;
    out->scale = ctx->render_scale;
    out->origin_x = (float)ctx->current_origin_x;
    out->y_base = (float)ctx->current_y_base;
    out->offset_x = screen_like ? (float)ctx->letterbox_x : 0.0f;
    out->offset_y = screen_like ? (float)ctx->letterbox_y : 0.0f;
}

SDL_FRect primitive_map_rect(const primitive_transform *t, float x, float y, float w, float h)
{
    SDL_FRect r = {0.0f, 0.0f, 0.0f, 0.0f};
    if (!t->grid_set) {
        return r;
    }
    const float s = t->scale;
    r.x = (x + t->origin_x + (w < 0 ? w : 0.0f)) * s + t->offset_x;
    r.y = (t->y_base - y - (h > 0 ? h : 0.0f)) * s + t->offset_y;
    r.w = fabsf(w) * s;
    r.h = fabsf(h) * s;
    return r;
}

void primitive_map_point(const primitive_transform *t, float x, float y, float *out_x, float *out_y)
{
    if (!t->grid_set) {
        *out_x = *out_y = 0.0f;
        return;
    }
    *out_x = (x + t->origin_x) * t->scale + t->offset_x;
    *out_y = (t->y_base - y) * t->scale + t->offset_y;
}

SDL_BlendMode primitive_blend_mode(int blend)
{
    switch (blend) {
    case DRAW_BLEND_NONE: return SDL_BLENDMODE_NONE;
    case DRAW_BLEND_ADD: return SDL_BLENDMODE_ADD;
    case DRAW_BLEND_MOD: return SDL_BLENDMODE_MOD;
    case DRAW_BLEND_MUL: return SDL_BLENDMODE_MUL;
    default: return SDL_BLENDMODE_BLEND;
    }
}

static Uint8 clamp_colour(int v)
{
    return (Uint8)(v < 0 ? 0 : v > 255 ? 255 : v);
}

static int trunc_to_int(float v)
{
    if (!(v == v)) {
        return 0;
    }
    if (v > (float)COORD_LIMIT) {
        return (int)COORD_LIMIT;
    }
    if (v < (float)-COORD_LIMIT) {
        return (int)-COORD_LIMIT;
    }
    return (int)v;
}

// Cuts a rectangle to the coordinate box; 0 when nothing of it is left.
static int cut_rect(SDL_FRect *r)
{
    double x0 = r->x, y0 = r->y, x1 = (double)r->x + r->w, y1 = (double)r->y + r->h;
    x0 = x0 < -COORD_LIMIT ? -COORD_LIMIT : x0;
    y0 = y0 < -COORD_LIMIT ? -COORD_LIMIT : y0;
    x1 = x1 > COORD_LIMIT ? COORD_LIMIT : x1;
    y1 = y1 > COORD_LIMIT ? COORD_LIMIT : y1;
    if (!(x1 > x0) || !(y1 > y0)) {
        return 0;
    }
    r->x = (float)x0;
    r->y = (float)y0;
    r->w = (float)(x1 - x0);
    r->h = (float)(y1 - y0);
    return 1;
}

// Every drawing call other than an upright sprite or a glyph first draws
// the quads batched before it.
static void set_draw_state(render_context *ctx, int cr, int cg, int cb, int ca, int blend)
{
    quad_batch_flush(ctx->quads);
    SDL_Renderer *r = ctx->renderer;
    SDL_SetRenderDrawColor(r, clamp_colour(cr), clamp_colour(cg), clamp_colour(cb), clamp_colour(ca));
    SDL_SetRenderDrawBlendMode(r, primitive_blend_mode(blend));
}

// Solids and borders of no area cover no pixel (the renderer would widen
// them to one).
static int rect_for(render_context *ctx, const primitive_target *dest, const draw_rect_op *op, SDL_FRect *out)
{
    primitive_transform t;
    primitive_transform_of(ctx, dest->screen_like, &t);
    *out = primitive_map_rect(&t, op->x, op->y, op->w, op->h);
    return cut_rect(out);
}

void primitive_draw_solid(render_context *ctx, const primitive_target *dest, const draw_rect_op *op)
{
    SDL_FRect r;
    if (!rect_for(ctx, dest, op, &r)) {
        return;
    }
    set_draw_state(ctx, op->r, op->g, op->b, op->a, op->blend);
    SDL_RenderFillRectF(ctx->renderer, &r);
}

void primitive_draw_border(render_context *ctx, const primitive_target *dest, const draw_rect_op *op)
{
    SDL_FRect r;
    if (!rect_for(ctx, dest, op, &r)) {
        return;
    }
    set_draw_state(ctx, op->r, op->g, op->b, op->a, op->blend);
    SDL_RenderDrawRectF(ctx->renderer, &r);
}

void primitive_draw_line(render_context *ctx, const primitive_target *dest, const draw_line_op *op)
{
    // Before the grid exists nothing has a position.
    if (!ctx->grid_set) {
        return;
    }
    primitive_transform t;
    primitive_transform_of(ctx, dest->screen_like, &t);
    float x1, y1, x2, y2;
    primitive_map_point(&t, op->x, op->y, &x1, &y1);
    primitive_map_point(&t, op->x2, op->y2, &x2, &y2);
    set_draw_state(ctx, op->r, op->g, op->b, op->a, op->blend);
    SDL_RenderDrawLine(ctx->renderer, trunc_to_int(x1), trunc_to_int(y1), trunc_to_int(x2), trunc_to_int(y2));
}

// ---------------------------------------------------------------- sprites

float primitive_sprite_texture_scale(int is_render_target, int scale_enum, float render_scale)
{
    if (is_render_target) {
        return render_scale;
    }
    switch (scale_enum) {
    case 100: return 1.0f;
    case 125: return 1.25f;
    case 150: return 1.5f;
    case 200: return 2.0f;
    case 250: return 2.5f;
    case 300: return 3.0f;
    case 400: return 4.0f;
    default: return render_scale;
    }
}

int primitive_sprite_source_rect(const draw_sprite_op *op, int tex_w, int tex_h, float f, SDL_FRect *out,
                                 int *out_overflows)
{
    const float TW = (float)tex_w, TH = (float)tex_h;
    SDL_FRect r;
    const int no_tile = op->tile_x == 0.0f && op->tile_y == 0.0f && op->tile_w == -1.0f && op->tile_h == -1.0f;
    if (no_tile) {
        // Measured from the image's bottom-left corner.
        const float sx = op->source_x * f;
        const float sy = op->source_y * f;
        const float sw = op->source_w == -1.0f ? -1.0f : op->source_w * f;
        const float sh = op->source_h == -1.0f ? -1.0f : op->source_h * f;
        if (sy == 0.0f && sh == -1.0f) {
            r = {sx, 0.0f, sw, -1.0f};
        } else {
            const float hh = sh < 0 ? TH : sh;
            // -1 runs to the image's right edge from sx.
            const float ww = sw < 0 ? (sx > 0 ? TW - sx : TW) : sw;
            r = {sx, TH - sy - hh, ww, hh};
        }
    } else {
        // Measured from the top-left corner.
        r.x = op->tile_x * f;
        r.y = op->tile_y * f;
        r.w = op->tile_w == -1.0f ? -1.0f : op->tile_w * f;
        r.h = op->tile_h == -1.0f ? -1.0f : op->tile_h * f;
    }
    if (r.x >= TW || r.y >= TH) {
        return 0;
    }
    if (r.w < 0) {
        r.w = r.x > 0 ? TW - r.x : TW;
    }
    if (r.h < 0) {
        r.h = r.y > 0 ? TH - r.y : TH;
    }
    if (r.w == 0.0f || r.h == 0.0f) {
        return 0;
    }
    *out = r;
    if (out_overflows) {
        *out_overflows = (r.y + r.h > TH) || (r.x + r.w > TW);
    }
    return 1;
}

void primitive_sprite_corners(const SDL_FRect *dst, const SDL_FPoint *centre, double turn, SDL_FPoint out[4])
{
    const double rad = turn * (M_PI / 180.0);
    const double c = cos(rad), s = sin(rad);
    const double cx = (double)dst->x + centre->x, cy = (double)dst->y + centre->y;
    const double local[4][2] = {{0, 0}, {dst->w, 0}, {dst->w, dst->h}, {0, dst->h}};
    for (int i = 0; i < 4; i++) {
        // Relative to the centre; y grows downwards, so this turns clockwise.
        const double dx = local[i][0] - centre->x, dy = local[i][1] - centre->y;
        out[i].x = (float)(cx + dx * c - dy * s);
        out[i].y = (float)(cy + dx * s + dy * c);
    }
}

int primitive_quad_reaches(const SDL_FPoint quad[4], float w, float h)
{
    float x0 = quad[0].x, x1 = quad[0].x, y0 = quad[0].y, y1 = quad[0].y;
    for (int i = 1; i < 4; i++) {
        x0 = SDL_min(x0, quad[i].x);
        x1 = SDL_max(x1, quad[i].x);
        y0 = SDL_min(y0, quad[i].y);
        y1 = SDL_max(y1, quad[i].y);
    }
    // NaN corners compare false everywhere and reach nothing.
    return x1 > 0.0f && y1 > 0.0f && x0 < w && y0 < h;
}

// One edge of the target as a half-plane: which coordinate, and the side
// kept (axis value >= limit when keep_above).
typedef struct clip_edge {
    int axis_y;
    float limit;
    int keep_above;
} clip_edge;

static int inside_edge(const clip_edge *e, SDL_FPoint p)
{
    const float v = e->axis_y ? p.y : p.x;
    return e->keep_above ? v >= e->limit : v <= e->limit;
}

int primitive_clip_quad(const SDL_FPoint quad[4], const SDL_FPoint uv[4], float w, float h,
                        SDL_FPoint out_pos[PRIMITIVE_CLIP_MAX], SDL_FPoint out_uv[PRIMITIVE_CLIP_MAX])
{
    // Sutherland-Hodgman against the four edges; a convex quad cut by a
    // rectangle keeps at most eight corners. Texture coordinates are
    // interpolated along each cut edge, which is exact for the affine
    // mapping of a parallelogram.
    SDL_FPoint pos[2][PRIMITIVE_CLIP_MAX + 4], tex[2][PRIMITIVE_CLIP_MAX + 4];
    int n = 4;
    for (int i = 0; i < 4; i++) {
        pos[0][i] = quad[i];
        tex[0][i] = uv[i];
    }
    const clip_edge edges[4] = {{0, 0.0f, 1}, {0, w, 0}, {1, 0.0f, 1}, {1, h, 0}};
    int from = 0;
    for (const clip_edge &e : edges) {
        const int to = 1 - from;
        int m = 0;
        for (int i = 0; i < n && m < PRIMITIVE_CLIP_MAX + 2; i++) {
            const SDL_FPoint a = pos[from][i], b = pos[from][(i + 1) % n];
            const SDL_FPoint ta = tex[from][i], tb = tex[from][(i + 1) % n];
            const int in_a = inside_edge(&e, a), in_b = inside_edge(&e, b);
            if (in_a) {
                pos[to][m] = a;
                tex[to][m++] = ta;
            }
            if (in_a != in_b) {
                const float va = e.axis_y ? a.y : a.x, vb = e.axis_y ? b.y : b.x;
                const float t = (e.limit - va) / (vb - va);
                pos[to][m] = {a.x + (b.x - a.x) * t, a.y + (b.y - a.y) * t};
                tex[to][m++] = {ta.x + (tb.x - ta.x) * t, ta.y + (tb.y - ta.y) * t};
            }
        }
        n = m;
        from = to;
        if (n < 3) {
            return 0;
        }
    }
    n = SDL_min(n, PRIMITIVE_CLIP_MAX);
    for (int i = 0; i < n; i++) {
        out_pos[i] = pos[from][i];
        out_uv[i] = tex[from][i];
    }
    return n;
}

// The target's size in the renderer's coordinates.
static void target_size(const render_context *ctx, const primitive_target *dest, float *w, float *h)
{
    int tw = ctx->output_width, th = ctx->output_height;
    if (dest->texture) {
        SDL_QueryTexture(dest->texture, NULL, NULL, &tw, &th);
    }
    *w = (float)tw;
    *h = (float)th;
}

// The part of a turned destination whose image can reach a w x h target,
// in the destination's own unturned pixels (0, 0 at its top-left corner):
// the target's corners turned back, boxed and cut to the destination.
static int visible_local_rect(const SDL_FRect *dst, const SDL_FPoint *centre, double turn, float w, float h,
                              double out[4])
{
    const double rad = turn * (M_PI / 180.0);
    const double c = cos(rad), s = sin(rad);
    const double cx = (double)dst->x + centre->x, cy = (double)dst->y + centre->y;
    const double corners[4][2] = {{0, 0}, {w, 0}, {w, h}, {0, h}};
    double u0 = HUGE_VAL, v0 = HUGE_VAL, u1 = -HUGE_VAL, v1 = -HUGE_VAL;
    for (const auto &p : corners) {
        const double dx = p[0] - cx, dy = p[1] - cy;
        const double u = centre->x + dx * c + dy * s, v = centre->y - dx * s + dy * c;
        u0 = SDL_min(u0, u);
        u1 = SDL_max(u1, u);
        v0 = SDL_min(v0, v);
        v1 = SDL_max(v1, v);
    }
    out[0] = SDL_max(u0, 0.0);
    out[1] = SDL_max(v0, 0.0);
    out[2] = SDL_min(u1, (double)dst->w);
    out[3] = SDL_min(v1, (double)dst->h);
    return out[2] > out[0] && out[3] > out[1];
}

// One axis of the destination against the source rectangle: local pixels
// [a, b) of a destination of length len showing texels from first for
// count (mirrored when flipped), widened to whole texels. The texels and
// the local span they cover.
typedef struct texel_span {
    int first, count;
    double local0, local1;
} texel_span;

static texel_span span_of(double a, double b, double len, int first, int count, int flipped)
{
    const double per_px = count / len;
    double t0 = (flipped ? len - b : a) * per_px, t1 = (flipped ? len - a : b) * per_px;
    texel_span span;
    const int i0 = (int)SDL_max(0.0, floor(t0)), i1 = (int)SDL_min((double)count, ceil(t1));
    span.first = first + i0;
    span.count = SDL_max(i1 - i0, 0);
    t0 = i0 / per_px;
    t1 = i1 / per_px;
    span.local0 = flipped ? len - t1 : t0;
    span.local1 = flipped ? len - t0 : t1;
    return span;
}

// Draws one texel of a sprite magnified so far that a texel is larger than
// the target could show: its turned square, cut to the target, filled from
// the texel.
static void draw_texel(render_context *ctx, SDL_Texture *tex, int tex_w, int tex_h, int tx, int ty,
                       const SDL_FRect *cell, const SDL_FPoint *centre, double turn, SDL_Color colour, float w,
                       float h)
{
    SDL_FPoint quad[4];
    primitive_sprite_corners(cell, centre, turn, quad);
    // The square maps onto a small part of the texel: the renderer rounds
    // texture positions one way or the other and either way stays in it
    // (and a mapping onto one point would leave it nothing to interpolate).
    const float u0 = ((float)tx + 0.1f) / (float)tex_w, u1 = ((float)tx + 0.4f) / (float)tex_w;
    const float v0 = ((float)ty + 0.1f) / (float)tex_h, v1 = ((float)ty + 0.4f) / (float)tex_h;
    const SDL_FPoint uv[4] = {{u0, v0}, {u1, v0}, {u1, v1}, {u0, v1}};
    SDL_FPoint pos[PRIMITIVE_CLIP_MAX], tc[PRIMITIVE_CLIP_MAX];
    const int n = primitive_clip_quad(quad, uv, w, h, pos, tc);
    if (n < 3) {
        return;
    }
    // Turned by a multiple of a quarter, the part is an upright rectangle:
    // a copy of the texel (the renderer's geometry would turn such
    // triangles into a copy of a rounded texture rectangle).
    float x0 = pos[0].x, x1 = pos[0].x, y0 = pos[0].y, y1 = pos[0].y;
    for (int i = 1; i < n; i++) {
        x0 = SDL_min(x0, pos[i].x);
        x1 = SDL_max(x1, pos[i].x);
        y0 = SDL_min(y0, pos[i].y);
        y1 = SDL_max(y1, pos[i].y);
    }
    // A quarter turn in floating point leaves corners a hair off the box.
    const float hair = 1.0f / 64;
    int upright = n == 4;
    for (int i = 0; i < n && upright; i++) {
        upright = (fabsf(pos[i].x - x0) < hair || fabsf(pos[i].x - x1) < hair) &&
                  (fabsf(pos[i].y - y0) < hair || fabsf(pos[i].y - y1) < hair);
    }
    if (upright) {
        const SDL_Rect texel = {tx, ty, 1, 1};
        const SDL_FRect part = {x0, y0, x1 - x0, y1 - y0};
        SDL_RenderCopyF(ctx->renderer, tex, &texel, &part);
        return;
    }
    SDL_Vertex vertices[PRIMITIVE_CLIP_MAX];
    int indices[(PRIMITIVE_CLIP_MAX - 2) * 3];
    for (int i = 0; i < n; i++) {
        vertices[i].position = pos[i];
        vertices[i].color = colour;
        vertices[i].tex_coord = tc[i];
    }
    for (int i = 0; i + 2 < n; i++) {
        indices[i * 3] = 0;
        indices[i * 3 + 1] = i + 1;
        indices[i * 3 + 2] = i + 2;
    }
    SDL_RenderGeometry(ctx->renderer, tex, vertices, n, indices, (n - 2) * 3);
}

// At most this many texels are drawn one by one.
#define SPRITE_TEXEL_LIMIT 65536

// A turned or flipped sprite far larger than its target, drawn as the part
// that can be seen: the whole texels under the visible part are copied as a
// smaller sprite turned about the same point, so the picture is the same.
// When even that part is too large (a texel larger than the target), each
// texel in view is drawn as its own turned square.
static void draw_sprite_part(render_context *ctx, SDL_Texture *tex, int tex_w, int tex_h, const SDL_Rect *src,
                             const SDL_FRect *dst, const SDL_FPoint *centre, double turn, int flip,
                             const draw_sprite_op *op, float w, float h)
{
    double vis[4];
    if (!visible_local_rect(dst, centre, turn, w, h, vis)) {
        return;
    }
    const texel_span xs = span_of(vis[0], vis[2], dst->w, src->x, src->w, flip & SDL_FLIP_HORIZONTAL);
    const texel_span ys = span_of(vis[1], vis[3], dst->h, src->y, src->h, flip & SDL_FLIP_VERTICAL);
    if (xs.count <= 0 || ys.count <= 0) {
        return;
    }
    const SDL_FRect part = {(float)(dst->x + xs.local0), (float)(dst->y + ys.local0),
                            (float)(xs.local1 - xs.local0), (float)(ys.local1 - ys.local0)};
    const SDL_FPoint part_centre = {(float)(centre->x - xs.local0), (float)(centre->y - ys.local0)};
    if ((double)part.w * part.h <= (double)PRIMITIVE_SPRITE_CLIP_FACTOR * w * h) {
        const SDL_Rect part_src = {xs.first, ys.first, xs.count, ys.count};
        SDL_RenderCopyExF(ctx->renderer, tex, &part_src, &part, turn, &part_centre, (SDL_RendererFlip)flip);
        return;
    }
    if ((Sint64)xs.count * ys.count > SPRITE_TEXEL_LIMIT) {
        return;
    }
    // Geometry takes its modulation from the vertices.
    const SDL_Color colour = {clamp_colour(op->r), clamp_colour(op->g), clamp_colour(op->b), clamp_colour(op->a)};
    const double cell_w = (xs.local1 - xs.local0) / xs.count, cell_h = (ys.local1 - ys.local0) / ys.count;
    for (int j = 0; j < ys.count; j++) {
        for (int i = 0; i < xs.count; i++) {
            // Cells run left to right in the destination; flipped, the texels
            // run the other way.
            const int tx = (flip & SDL_FLIP_HORIZONTAL) ? xs.first + xs.count - 1 - i : xs.first + i;
            const int ty = (flip & SDL_FLIP_VERTICAL) ? ys.first + ys.count - 1 - j : ys.first + j;
            const SDL_FRect cell = {(float)(part.x + i * cell_w), (float)(part.y + j * cell_h), (float)cell_w,
                                    (float)cell_h};
            const SDL_FPoint cell_centre = {(float)(part_centre.x - i * cell_w), (float)(part_centre.y - j * cell_h)};
            draw_texel(ctx, tex, tex_w, tex_h, tx, ty, &cell, &cell_centre, turn, colour, w, h);
        }
    }
}

void primitive_draw_sprite(render_context *ctx, const primitive_target *dest, const draw_sprite_op *op)
{
    int is_target = 0;
    texture_map_entry *entry = NULL;
    int tw = 0, th = 0;
    SDL_Texture *tex = texture_cache_sprite_texture(ctx, op->path, op->path_id, &is_target, &entry, &tw, &th);
    if (!tex || tw == 0 || th == 0) {
        return;
    }
    // A render target cannot be drawn into itself.
    if (tex == dest->texture) {
        return;
    }
    primitive_transform t;
    primitive_transform_of(ctx, dest->screen_like, &t);
    const SDL_FRect dst = primitive_map_rect(&t, op->x, op->y, op->w, op->h);
    if (dst.w == 0.0f || dst.h == 0.0f) {
        return;
    }
    if (!(fabs(dst.x) < COORD_LIMIT && fabs(dst.y) < COORD_LIMIT && dst.w < COORD_LIMIT && dst.h < COORD_LIMIT)) {
        return;
    }
    const float f = primitive_sprite_texture_scale(is_target, op->scale_enum, ctx->render_scale);
    SDL_FRect src;
    int overflows = 0;
    if (!primitive_sprite_source_rect(op, tw, th, f, &src, &overflows)) {
        return;
    }
    if (overflows && entry && !entry->boundary_warned) {
        const char *path = op->path ? op->path : "";
        log_warn("Engine",
                 "* WARNING: You are rendering passed the boundaries of the =%s=.\n"
                 "This will cause stretching of the sprite.\n"
                 "=%s='s ~w~ and ~h~ are: ~w: %d, h: %d~.\n"
                 "The ~rect~ you requested was: ~x: %f, y: %f, w: %f, h: %f]~.",
                 path, path, tw, th, src.x, src.y, src.w, src.h);
        entry->boundary_warned = 1;
    }
    const SDL_Rect isrc = {trunc_to_int(src.x), trunc_to_int(src.y), trunc_to_int(src.w), trunc_to_int(src.h)};
    const SDL_Color colour = {clamp_colour(op->r), clamp_colour(op->g), clamp_colour(op->b), clamp_colour(op->a)};
    const SDL_BlendMode mode = primitive_blend_mode(op->blend);

    // The renderer turns clockwise; whole turns are no turn at all.
    double turn = 0.0;
    if (op->angle != 0.0f) {
        turn = fmod(360.0 - (double)op->angle, 360.0);
        if (turn < 0) {
            turn += 360.0;
        }
    }
    const int flip = (op->flip_horizontally ? SDL_FLIP_HORIZONTAL : 0) | (op->flip_vertically ? SDL_FLIP_VERTICAL : 0);
    if (turn == 0.0 && flip == 0) {
        // The renderer cuts plain copies to the target itself.
        quad_batch_add(ctx->quads, tex, mode, &isrc, &dst, colour);
        return;
    }
    quad_batch_flush(ctx->quads);
    SDL_SetTextureColorMod(tex, colour.r, colour.g, colour.b);
    SDL_SetTextureAlphaMod(tex, colour.a);
    SDL_SetTextureBlendMode(tex, mode);
    float target_w = 0.0f, target_h = 0.0f;
    target_size(ctx, dest, &target_w, &target_h);
    const SDL_FPoint centre = {op->angle_anchor_x * dst.w, (1.0f - op->angle_anchor_y) * dst.h};
    SDL_FPoint quad[4];
    primitive_sprite_corners(&dst, &centre, turn, quad);
    // A turned sprite is turned as a whole image of its destination's size
    // before anything is cut: one wholly outside the target costs that too.
    if (!primitive_quad_reaches(quad, target_w, target_h)) {
        return;
    }
    if ((double)dst.w * dst.h > (double)PRIMITIVE_SPRITE_CLIP_FACTOR * target_w * target_h) {
        draw_sprite_part(ctx, tex, tw, th, &isrc, &dst, &centre, turn, flip, op, target_w, target_h);
        return;
    }
    SDL_RenderCopyExF(ctx->renderer, tex, &isrc, &dst, turn, &centre, (SDL_RendererFlip)flip);
}

// ---------------------------------------------------------------- labels

static int saturate_int(double v, int lo, int hi)
{
    if (!(v == v)) {
        return 0;
    }
    return v < lo ? lo : v > hi ? hi : (int)v;
}

int primitive_label_pixel_size(float size_enum)
{
    return saturate_int((double)(size_enum * 2.0f), -1000000, 1000000) + 22;
}

int primitive_label_draw_size(int pixel_size, float ry, float s)
{
    const float scaled = (float)pixel_size * ry;
    const unsigned u = scaled > 0 ? (unsigned)saturate_int(scaled, 0, 1000000) : 0u;
    return saturate_int((double)((float)u * s), 0, 1000000);
}

void primitive_label_place(const primitive_transform *t, const primitive_label_input *in,
                           primitive_label_layout *out)
{
    float X = 0.0f, Y = 0.0f;
    if (t->grid_set) {
        X = (t->origin_x + in->x) * t->scale + t->offset_x;
        Y = (t->y_base - in->y) * t->scale + t->offset_y;
    }
    if (in->alignment == 2) {
        X -= in->text_width * t->scale;
    } else if (in->alignment == 1) {
        X -= in->text_width * 0.5f * t->scale;
    }
    const float a = (float)trunc_to_int(in->ascent) * t->scale;
    const float rx = in->render_scale_x, ry = in->render_scale_y;
    const SDL_Rect vp = in->viewport;
    out->clip.x = trunc_to_int(vp.x * rx);
    out->clip.y = trunc_to_int(vp.y * ry);
    out->clip.w = trunc_to_int(vp.w * rx);
    out->clip.h = trunc_to_int(vp.h * ry);
    switch (in->vertical_alignment) {
    case 0: out->vertical_offset = -in->w_height; break;
    case 1: out->vertical_offset = -(in->w_height / 2); break;
    default: out->vertical_offset = 0; break;
    }
    out->pen_x = vp.x * rx + X * rx;
    out->baseline = vp.y * ry + (Y + a) * ry;
}

// The label's code points; malformed sequences show as U+FFFD. *out is
// local or a new buffer the caller frees.
#define LABEL_MAX_CODEPOINTS (1 << 24)
static int decode_text(const char *text, Uint32 *local, size_t local_cap, Uint32 **out)
{
    Uint32 *buf = local;
    size_t cap = local_cap, n = 0;
    for (const char *p = text; *p && n < LABEL_MAX_CODEPOINTS;) {
        const Uint32 c = utf8codepoint(&p);
        if (c == 0) {
            break;
        }
        if (n == cap) {
            Uint32 *bigger = (Uint32 *)SDL_malloc(cap * 2 * sizeof(Uint32));
            if (!bigger) {
                break;
            }
            SDL_memcpy(bigger, buf, n * sizeof(Uint32));
            if (buf != local) {
                SDL_free(buf);
            }
            buf = bigger;
            cap *= 2;
        }
        buf[n++] = c == UTF8_INVALID ? 0xFFFD : c;
    }
    *out = buf;
    return (int)n;
}

// The label's glyphs at one pixel size into out, as fontatlas_getglyph
// gives them: found without the lock when all are cached (the render
// thread is the only one that changes or reads the glyph caches), else
// cached first under the cache lock, since that changes the glyph pages.
static void label_glyphs(render_context *ctx, fontatlas *font, int size, const Uint32 *cps, int n,
                         const glyph **out)
{
    if (fontatlas_find_glyphs(font, size, cps, n, out)) {
        return;
    }
    if (ctx->cache_lock) {
        SDL_LockMutex(ctx->cache_lock);
    }
    fontatlas_cacheglyphs(font, size, cps, n);
    for (int i = 0; i < n; i++) {
        out[i] = fontatlas_getglyph(font, cps[i], size);
    }
    if (ctx->cache_lock) {
        SDL_UnlockMutex(ctx->cache_lock);
    }
}

// kern holds the font-unit kerning of each code point with the next.
static float measure_width(const glyph *const *glyphs, const float *kern, int n, float k)
{
    float width = 0.0f;
    for (int i = 0; i < n; i++) {
        const glyph *g = glyphs[i];
        if (!g) {
            continue;
        }
        width += g->advance;
        if (i + 1 < n) {
            width += kern[i] * k;
        }
    }
    return width;
}

static void draw_label_glyphs(render_context *ctx, fontatlas *font, const draw_label_op *op,
                              const primitive_target *dest, const Uint32 *cps, const float *kern,
                              const glyph **glyphs, int n, int p)
{
    fontatlas_size at_p, at_q;
    if (!fontatlas_size_of(font, p, &at_p)) {
        return;
    }
    SDL_Renderer *r = ctx->renderer;
    primitive_transform t;
    primitive_transform_of(ctx, dest->screen_like, &t);

    primitive_label_input in;
    SDL_zero(in);
    in.x = op->x;
    in.y = op->y;
    in.alignment = op->alignment;
    in.vertical_alignment = op->vertical_alignment;
    if (op->alignment == 1 || op->alignment == 2) {
        label_glyphs(ctx, font, p, cps, n, glyphs);
        in.text_width = measure_width(glyphs, kern, n, at_p.scale);
    }
    in.ascent = at_p.ascent;
    SDL_RenderGetScale(r, &in.render_scale_x, &in.render_scale_y);
    SDL_RenderGetViewport(r, &in.viewport);
    const int q = primitive_label_draw_size(p, in.render_scale_y, t.scale);
    if (q <= 0 || q > PRIMITIVE_LABEL_MAX_PIXEL_SIZE) {
        return;
    }
    // The height of "W" is the font's line height at the drawing size.
    if (q == p) {
        at_q = at_p;
    } else if (!fontatlas_size_of(font, q, &at_q)) {
        return;
    }
    in.w_height = at_q.line_height;
    const float kq = at_q.scale;
    primitive_label_layout lay;
    primitive_label_place(&t, &in, &lay);

    // Glyphs are placed in physical pixels. Where the destination's own
    // coordinates are those pixels already (no scale, no letterbox offset:
    // a render target, or a window the size of the canvas), the renderer's
    // state stays as it is, so the glyphs of consecutive labels join one
    // run of quads; any state change in between ends it.
    const int physical = in.render_scale_x == 1.0f && in.render_scale_y == 1.0f && in.viewport.x == 0 &&
                         in.viewport.y == 0;
    if (!physical) {
        quad_batch_flush(ctx->quads);
        SDL_RenderSetLogicalSize(r, 0, 0);
        SDL_RenderSetClipRect(r, &lay.clip);
    }

    label_glyphs(ctx, font, q, cps, n, glyphs);
    const SDL_Color colour = {clamp_colour(op->r), clamp_colour(op->g), clamp_colour(op->b), clamp_colour(op->a)};
    const SDL_BlendMode mode = primitive_blend_mode(op->blend);
    float pen = lay.pen_x;
    for (int i = 0; i < n; i++) {
        const glyph *g = glyphs[i];
        if (!g) {
            continue;
        }
        if (g->page && g->w > 0 && g->h > 0) {
            const SDL_Rect src = {g->x, g->y, g->w, g->h};
            const SDL_FRect dst = {pen + g->x0, lay.baseline + g->y0 + (float)lay.vertical_offset, (float)g->w,
                                   (float)g->h};
            quad_batch_add(ctx->quads, g->page, mode, &src, &dst, colour);
        }
        pen += g->advance;
        if (i + 1 < n) {
            pen += kern[i] * kq;
        }
    }

    if (physical) {
        return;
    }
    // Back to the destination's own coordinates, so later ops of the pass
    // draw as before.
    quad_batch_flush(ctx->quads);
    SDL_RenderSetClipRect(r, NULL);
    int lw = ctx->output_width, lh = ctx->output_height;
    if (dest->texture) {
        SDL_QueryTexture(dest->texture, NULL, NULL, &lw, &lh);
    }
    SDL_RenderSetLogicalSize(r, lw, lh);
}

void primitive_draw_label(render_context *ctx, const primitive_target *dest, const draw_label_op *op)
{
    const int p = primitive_label_pixel_size(op->size_enum);
    if (p <= 0 || p > PRIMITIVE_LABEL_MAX_PIXEL_SIZE || !op->text || !*op->text) {
        return;
    }
    Uint32 local[256];
    Uint32 *cps = local;
    const int n = decode_text(op->text, local, SDL_arraysize(local), &cps);
    // Kerning is looked up once per pair, for both measuring and placing.
    float local_kern[SDL_arraysize(local)];
    const glyph *local_glyphs[SDL_arraysize(local)];
    float *kern = local_kern;
    const glyph **glyphs = local_glyphs;
    if (n > (int)SDL_arraysize(local)) {
        kern = (float *)SDL_malloc((size_t)n * sizeof(float));
        glyphs = (const glyph **)SDL_malloc((size_t)n * sizeof(const glyph *));
    }
    // Nothing here holds the cache lock for long: the font map is searched
    // under it only for a font name other than the last label's, and the
    // glyph pages change under it only when a glyph is missing.
    fontatlas *font = lookup_font_for_drawing(ctx, op->font);
    if (font && n > 0 && kern && glyphs) {
        fontatlas_get_kerning_units(font, cps, n, kern);
        draw_label_glyphs(ctx, font, op, dest, cps, kern, glyphs, n, p);
    }
    if (kern != local_kern) {
        SDL_free(kern);
    }
    if (glyphs != local_glyphs) {
        SDL_free(glyphs);
    }
    if (cps != local) {
        SDL_free(cps);
    }
}
