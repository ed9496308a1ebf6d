// The one check for paths that game code (or anything from outside the
// engine) hands to a native writer: a path joined to one of the game's
// directories must stay inside it.
#pragma once
#include <SDL.h>

// 1 when the len bytes at path form a relative path that cannot leave the
// directory it is joined to: not empty, not absolute, no ".." element, no
// backslash (another system's separator) and no NUL (which would cut the
// path short). Otherwise 0, with the reason in SDL's error string.
int path_is_safe_relative(const char *path, size_t len);

// The same for a NUL-terminated path.
int path_is_safe_relative_cstr(const char *path);
