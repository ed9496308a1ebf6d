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

// 1 when "base/relpath" leads to a place inside base once every symbolic
// link along it is followed (the last element's too when follow_last,
// also a link that names nothing yet); the part that does not exist yet
// counts as written. Otherwise 0, with the reason (and where the path
// leads) in SDL's error string. relpath should have passed the check above.
int path_resolves_inside(const char *base, const char *relpath, int follow_last);
