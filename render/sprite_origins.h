// Where the game first gave each sprite path: the line of the << that
// added the first primitive drawn with it, and whether the path was a
// Symbol (a render target's name). An image is opened on the render thread
// frames after the game's tick, where no line of the game is known; the
// simulation thread notes each path here before the stream that first
// holds it is queued, and the render thread's report of an image that
// cannot be drawn reads it.
//
// Both threads may call every function; each holds a lock only briefly.
#pragma once
#include <SDL.h>

// 1 when a note of the path (len bytes) is wanted: none was made yet, and
// there is room for it.
int sprite_origin_wanted(const char *path, size_t len);
// Notes where the path was given: site as "app/main.rb:3:in tick", or NULL
// when no line is known. The first note of a path stands; once as many
// paths as are kept were noted, others are not.
void sprite_origin_note(const char *path, size_t len, const char *site, int given_as_symbol);
// What was noted of the path: 1 when it was, with a copy of its line in
// *site (NULL when none; freed with SDL_free) and whether it was given as
// a Symbol.
int sprite_origin_of(const char *path, char **site, int *given_as_symbol);
// Forgets every path (at quit, and between unit tests).
void sprite_origins_quit(void);
