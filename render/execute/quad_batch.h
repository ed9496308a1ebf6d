// Runs of textured quads (upright sprites, label glyphs) that share a
// texture and a blend mode, handed to the renderer together. Drawing order
// is kept: a quad of another texture or blend mode first draws the run
// before it, and every other renderer call (solids, lines, a new
// destination, a texture destroyed or replaced, present) must be preceded
// by quad_batch_flush.
//
// On SDL's OpenGL renderer a run is drawn with one vertex array: the first
// quad goes through SDL, which sets up the texture, blend mode, shader and
// viewport as for any copy, and the rest follow in the vertex layout SDL's
// own copies use, so the pixels are those of one SDL copy per quad. On any
// other renderer (the software renderer of the tests) each quad is one SDL
// copy.
#pragma once
#include <SDL.h>

typedef struct quad_batch quad_batch;

// NULL when out of memory.
quad_batch *quad_batch_new(SDL_Renderer *renderer);
// Draws what is pending first.
void quad_batch_delete(quad_batch *batch);

// Queues a copy of src (texture pixels) onto dst (the renderer's logical
// coordinates, as SDL_RenderCopyF takes them) with the colour and alpha
// modulation of colour. A different texture or blend mode than the run's
// draws the run first.
void quad_batch_add(quad_batch *batch, SDL_Texture *texture, SDL_BlendMode mode, const SDL_Rect *src,
                    const SDL_FRect *dst, SDL_Color colour);
// Draws the pending run; nothing when none.
void quad_batch_flush(quad_batch *batch);

// Whether runs go to OpenGL as vertex arrays (SDL's opengl renderer with
// what it needs), and a switch for tests comparing that with one SDL copy
// per quad; switching it on where OpenGL cannot be used leaves it off. The
// pending run is drawn first.
int quad_batch_uses_gl(const quad_batch *batch);
void quad_batch_set_gl(quad_batch *batch, int on);
// Runs drawn so far: for tests of where runs break.
Uint32 quad_batch_runs_drawn(const quad_batch *batch);
