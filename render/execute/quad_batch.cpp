#include "render/execute/quad_batch.h"

#include <SDL_opengl.h>

// Quads held before a run is drawn even without a change of texture or
// blend mode: bounds the memory, and llvmpipe's work per draw call grows
// faster than its size.
#define QUAD_BATCH_RUN_MAX 2048

typedef struct batch_quad {
    SDL_Rect src;
    SDL_FRect dst;
    SDL_Color colour;
} batch_quad;

// One vertex as SDL's OpenGL renderer lays out those of its copies:
// position in output pixels, colour bytes, texture coordinates.
typedef struct gl_vertex {
    float x, y;
    SDL_Color colour;
    float u, v;
} gl_vertex;
static_assert(sizeof(gl_vertex) == 20, "the vertex layout of SDL's OpenGL renderer");

typedef void(APIENTRY *gl_push_client_attrib_fn)(GLbitfield);
typedef void(APIENTRY *gl_pop_client_attrib_fn)(void);
typedef void(APIENTRY *gl_enable_client_state_fn)(GLenum);
typedef void(APIENTRY *gl_pointer_fn)(GLint, GLenum, GLsizei, const void *);
typedef void(APIENTRY *gl_draw_elements_fn)(GLenum, GLsizei, GLenum, const void *);

typedef struct gl_functions {
    gl_push_client_attrib_fn push_client_attrib;
    gl_pop_client_attrib_fn pop_client_attrib;
    gl_enable_client_state_fn enable_client_state;
    gl_pointer_fn vertex_pointer;
    gl_pointer_fn color_pointer;
    gl_pointer_fn tex_coord_pointer;
    gl_draw_elements_fn draw_elements;
} gl_functions;

// Each quad is four vertices drawn as two triangles through an index list,
// as GL drivers like them: six vertices a quad would go through the vertex
// stage half as often again.
static GLushort quad_indices[QUAD_BATCH_RUN_MAX * 6];
static_assert(QUAD_BATCH_RUN_MAX * 4 <= 65536, "vertex indices of a run fit 16 bits");

struct quad_batch {
    SDL_Renderer *renderer;
    SDL_Texture *texture;   // of the pending run; NULL when none
    SDL_BlendMode mode;
    batch_quad *quads;
    int count, capacity;
    int gl_possible;        // the renderer is SDL's OpenGL one and the functions were found
    int gl;                 // runs are drawn as vertex arrays
    gl_functions fn;
    gl_vertex *vertices;
    int vertex_capacity;
    Uint32 runs;
};

// SDL's OpenGL renderer with textures addressed from 0 to 1 (no
// power-of-two padding, no rectangle textures): the coordinates computed
// here are then the ones SDL computes.
static int find_gl(quad_batch *b)
{
    SDL_RendererInfo info;
    if (SDL_GetRendererInfo(b->renderer, &info) != 0 || SDL_strcmp(info.name, "opengl") != 0) {
        return 0;
    }
    if (!SDL_GL_GetCurrentContext() || !SDL_GL_ExtensionSupported("GL_ARB_texture_non_power_of_two")) {
        return 0;
    }
    gl_functions *f = &b->fn;
    f->push_client_attrib = (gl_push_client_attrib_fn)SDL_GL_GetProcAddress("glPushClientAttrib");
    f->pop_client_attrib = (gl_pop_client_attrib_fn)SDL_GL_GetProcAddress("glPopClientAttrib");
    f->enable_client_state = (gl_enable_client_state_fn)SDL_GL_GetProcAddress("glEnableClientState");
    f->vertex_pointer = (gl_pointer_fn)SDL_GL_GetProcAddress("glVertexPointer");
    f->color_pointer = (gl_pointer_fn)SDL_GL_GetProcAddress("glColorPointer");
    f->tex_coord_pointer = (gl_pointer_fn)SDL_GL_GetProcAddress("glTexCoordPointer");
    f->draw_elements = (gl_draw_elements_fn)SDL_GL_GetProcAddress("glDrawElements");
    if (!quad_indices[1]) {
        for (int q = 0; q < QUAD_BATCH_RUN_MAX; q++) {
            const GLushort v = (GLushort)(q * 4);
            GLushort *i = &quad_indices[q * 6];
            i[0] = v;
            i[1] = (GLushort)(v + 1);
            i[2] = (GLushort)(v + 2);
            i[3] = (GLushort)(v + 1);
            i[4] = (GLushort)(v + 2);
            i[5] = (GLushort)(v + 3);
        }
    }
    return f->push_client_attrib && f->pop_client_attrib && f->enable_client_state && f->vertex_pointer &&
           f->color_pointer && f->tex_coord_pointer && f->draw_elements;
}

quad_batch *quad_batch_new(SDL_Renderer *renderer)
{
    quad_batch *b = (quad_batch *)SDL_calloc(1, sizeof(quad_batch));
    if (!b) {
        SDL_OutOfMemory();
        return NULL;
    }
    b->renderer = renderer;
    b->gl_possible = renderer ? find_gl(b) : 0;
    b->gl = b->gl_possible;
    return b;
}

void quad_batch_delete(quad_batch *b)
{
    if (!b) {
        return;
    }
    quad_batch_flush(b);
    SDL_free(b->quads);
    SDL_free(b->vertices);
    SDL_free(b);
}

int quad_batch_uses_gl(const quad_batch *b)
{
    return b && b->gl;
}

void quad_batch_set_gl(quad_batch *b, int on)
{
    if (!b) {
        return;
    }
    quad_batch_flush(b);
    b->gl = on && b->gl_possible;
}

Uint32 quad_batch_runs_drawn(const quad_batch *b)
{
    return b ? b->runs : 0;
}

static void set_modulation(SDL_Texture *tex, SDL_Color c)
{
    SDL_SetTextureColorMod(tex, c.r, c.g, c.b);
    SDL_SetTextureAlphaMod(tex, c.a);
}

static int same_colour(SDL_Color a, SDL_Color b)
{
    return a.r == b.r && a.g == b.g && a.b == b.b && a.a == b.a;
}

// One SDL copy per quad, from the quad at first on.
static void flush_copies(quad_batch *b, int first)
{
    SDL_SetTextureBlendMode(b->texture, b->mode);
    SDL_Color current = b->quads[first].colour;
    set_modulation(b->texture, current);
    for (int i = first; i < b->count; i++) {
        const batch_quad *q = &b->quads[i];
        if (!same_colour(q->colour, current)) {
            current = q->colour;
            set_modulation(b->texture, current);
        }
        SDL_RenderCopyF(b->renderer, b->texture, &q->src, &q->dst);
    }
}

// What SDL_RenderCopyF draws of a quad, by its own tests: the source cut to
// the texture, and a destination reaching into the viewport (here the one
// SDL_RenderGetViewport gives, whole units within SDL's own, so a quad it
// passes SDL passes too). 0 when SDL would draw nothing.
static int drawn_part(const batch_quad *q, int tex_w, int tex_h, const SDL_FRect *view, SDL_Rect *src)
{
    const SDL_Rect whole = {0, 0, tex_w, tex_h};
    if (!SDL_IntersectRect(&q->src, &whole, src)) {
        return 0;
    }
    return SDL_HasIntersectionF(&q->dst, view);
}

static int reserve_vertices(quad_batch *b, int n)
{
    if (n <= b->vertex_capacity) {
        return 1;
    }
    gl_vertex *grown = (gl_vertex *)SDL_realloc(b->vertices, (size_t)n * sizeof(gl_vertex));
    if (!grown) {
        return 0;
    }
    b->vertices = grown;
    b->vertex_capacity = n;
    return 1;
}

// The four corners of SDL's copy of src onto dst, top-left, top-right,
// bottom-left, bottom-right: the index list makes them SDL's two triangles
// (top-left, top-right, bottom-left and top-right, bottom-left,
// bottom-right); positions scaled by the renderer's scale as SDL scales them.
static gl_vertex *put_quad(gl_vertex *v, const SDL_Rect *src, const SDL_FRect *dst, SDL_Color c, float tex_w,
                           float tex_h, float sx, float sy)
{
    const float x0 = dst->x * sx, y0 = dst->y * sy;
    const float x1 = (dst->x + dst->w) * sx, y1 = (dst->y + dst->h) * sy;
    const float u0 = (float)src->x / tex_w, v0 = (float)src->y / tex_h;
    const float u1 = (float)(src->x + src->w) / tex_w, v1 = (float)(src->y + src->h) / tex_h;
    v[0] = {x0, y0, c, u0, v0};
    v[1] = {x1, y0, c, u1, v0};
    v[2] = {x0, y1, c, u0, v1};
    v[3] = {x1, y1, c, u1, v1};
    return v + 4;
}

static void flush_gl(quad_batch *b)
{
    SDL_Renderer *r = b->renderer;
    int tw = 0, th = 0;
    if (SDL_QueryTexture(b->texture, NULL, NULL, &tw, &th) != 0 || tw <= 0 || th <= 0) {
        return;
    }
    SDL_Rect vp;
    SDL_RenderGetViewport(r, &vp);
    const SDL_FRect view = {0.0f, 0.0f, (float)vp.w, (float)vp.h};
    float sx = 1.0f, sy = 1.0f;
    SDL_RenderGetScale(r, &sx, &sy);

    // The first quad SDL draws sets up its state for this texture and
    // blend mode; those it would not draw are left out.
    int first = 0;
    SDL_Rect src;
    while (first < b->count && !drawn_part(&b->quads[first], tw, th, &view, &src)) {
        first++;
    }
    if (first == b->count) {
        return;
    }
    SDL_SetTextureBlendMode(b->texture, b->mode);
    set_modulation(b->texture, b->quads[first].colour);
    SDL_RenderCopyF(r, b->texture, &src, &b->quads[first].dst);
    if (first == b->count - 1) {
        return;
    }
    if (!reserve_vertices(b, (b->count - first - 1) * 4)) {
        flush_copies(b, first + 1); // no room for the vertices: the rest as copies
        return;
    }
    // The rest are not culled: what lies outside the viewport is clipped
    // away as SDL's own copies would be, and SDL's culling works on its
    // exact viewport, of which the one above may be a unit short.
    gl_vertex *end = b->vertices;
    const SDL_Rect whole = {0, 0, tw, th};
    for (int i = first + 1; i < b->count; i++) {
        const batch_quad *q = &b->quads[i];
        if (SDL_IntersectRect(&q->src, &whole, &src)) {
            end = put_quad(end, &src, &q->dst, q->colour, (float)tw, (float)th, sx, sy);
        }
    }
    // SDL's queue ends with that copy: once it has run, the context is set
    // for this run. The vertex arrays are SDL's to set for its own draws,
    // so they are given back as they were.
    SDL_RenderFlush(r);
    const gl_functions *f = &b->fn;
    f->push_client_attrib(GL_CLIENT_VERTEX_ARRAY_BIT);
    f->enable_client_state(GL_VERTEX_ARRAY);
    f->enable_client_state(GL_COLOR_ARRAY);
    f->enable_client_state(GL_TEXTURE_COORD_ARRAY);
    const gl_vertex *v = b->vertices;
    f->vertex_pointer(2, GL_FLOAT, sizeof(gl_vertex), &v->x);
    f->color_pointer(4, GL_UNSIGNED_BYTE, sizeof(gl_vertex), &v->colour);
    f->tex_coord_pointer(2, GL_FLOAT, sizeof(gl_vertex), &v->u);
    f->draw_elements(GL_TRIANGLES, (GLsizei)((end - b->vertices) / 4 * 6), GL_UNSIGNED_SHORT, quad_indices);
    f->pop_client_attrib();
}

void quad_batch_flush(quad_batch *b)
{
    if (!b || b->count == 0) {
        return;
    }
    if (b->gl) {
        flush_gl(b);
    } else {
        flush_copies(b, 0);
    }
    b->count = 0;
    b->texture = NULL;
    b->runs++;
}

void quad_batch_add(quad_batch *b, SDL_Texture *texture, SDL_BlendMode mode, const SDL_Rect *src,
                    const SDL_FRect *dst, SDL_Color colour)
{
    if (!b || !texture) {
        return;
    }
    if (b->count > 0 && (texture != b->texture || mode != b->mode || b->count == QUAD_BATCH_RUN_MAX)) {
        quad_batch_flush(b);
    }
    if (b->count == b->capacity) {
        const int grown = b->capacity ? b->capacity * 2 : 256;
        batch_quad *quads = (batch_quad *)SDL_realloc(b->quads, (size_t)grown * sizeof(batch_quad));
        if (!quads) {
            // Without room the quad is drawn on its own.
            quad_batch_flush(b);
            SDL_SetTextureBlendMode(texture, mode);
            set_modulation(texture, colour);
            SDL_RenderCopyF(b->renderer, texture, src, dst);
            return;
        }
        b->quads = quads;
        b->capacity = grown;
    }
    b->texture = texture;
    b->mode = mode;
    b->quads[b->count++] = {*src, *dst, colour};
}
