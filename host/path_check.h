// The one check for paths that game code (or anything from outside the
// engine) hands to a native file service: a path joined to one of the
// game's directories must stay inside it, within what the system can open,
// and never name the engine's own files, nor a pipe or a socket whose open
// would wait.
#pragma once
#include <SDL.h>
#include <sys/types.h>

// The most elements a path may have ("." elements not counted). The system
// sets no such limit, but no game nests its folders anywhere near this
// deep, and every walk over a folder tree the engine makes stops here.
#define PATH_ELEMENTS_MAX 256

// 1 when the len bytes at path form a relative path that cannot leave the
// directory it is joined to: not empty, not absolute, no ".." element, no
// backslash (another system's separator) and no NUL (which would cut the
// path short); within the system's limits, too: shorter than PATH_MAX,
// no element longer than NAME_MAX and at most PATH_ELEMENTS_MAX elements.
// Otherwise 0, with the reason in SDL's error string.
int path_is_safe_relative(const char *path, size_t len);

// The same for a NUL-terminated path.
int path_is_safe_relative_cstr(const char *path);

// Where path really is, every symbolic link along it followed (the last
// element's too when follow_last, also a link that names nothing yet); the
// part that does not exist yet counts as written. Any length or depth, in
// constant stack. A new string (SDL_free it), or NULL with the reason in
// SDL's error string.
char *path_resolve(const char *path, int follow_last);

// 1 when "base/relpath" is short enough for the system to open and leads
// (path_resolve) to a place inside base. Otherwise 0, with the reason (and
// where the path leads) in SDL's error string. relpath should have passed
// path_is_safe_relative.
int path_resolves_inside(const char *base, const char *relpath, int follow_last);

// 1 when "base/relpath" (resolved as above) is the engine's executable or
// one of the files the build installs beside it (the font, the engine's
// pictures, the sample game's sprites and sounds, the documentation's style
// sheet and images), with the reason in SDL's error string; else 0. Those
// are in the game's directory where the installation directory is the
// game, and anywhere as a hard link to them; they are not the game's.
int path_is_engine_file(const char *base, const char *relpath, int follow_last);

// What an entry of that mode is when no file service may open it: "a named
// pipe", "a socket", "a character device", "a block device" (opening one
// can wait for its other end, or read without end); NULL for a regular
// file, a directory or a link.
const char *path_special_kind(mode_t mode);

// Says in SDL's error string that the path shown (as the game wrote it)
// names such an entry: "Refused the path 'P': it is a named pipe, not a
// regular file". 0, for returning.
int path_refuse_special(const char *shown, mode_t mode);

// Everything above, as every native writer, every deletion and every read
// of a path from outside the game checks it before touching "base/relpath";
// with follow_last (a write or a read) also an existing entry that is no
// regular file or directory (path_special_kind). 1 when it may, else 0
// with the reason in SDL's error string.
int path_check_under(const char *base, const char *relpath, int follow_last);
