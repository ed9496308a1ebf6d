// Whole-file reads through the virtual file system, file writes under a real
// directory, and line splitting of text files.
#pragma once
#include <SDL.h>

// The whole file plus a NUL, from SDL_malloc; NULL when it is missing or
// cannot be read completely (*out_len is then 0).
void *loadfile(const char *path, size_t *out_len);

// Writes (or appends) "base/relpath", creating missing parent directories
// with mode 0700. A replaced file is written beside its target and renamed
// into place, so a failed or interrupted write never destroys the old one.
// 1 when every byte was written and the file closed without error.
int file_write_override(int append, const char *base, const char *relpath, const void *data, size_t len);
int storefile_write_override(const char *base, const char *relpath, const void *data, size_t len);
int appendfile_write_override(const char *base, const char *relpath, const void *data, size_t len);

// Modification time in seconds since the epoch, or -1 when the path is missing.
Sint64 lastmodtime(const char *path);
int path_exists(const char *path);

// A NULL-terminated array of lines; entry 0 also owns the text buffer.
char **split_textfile_into_lines(const char *path, unsigned int *out_count);
void free_split_textfile(char **lines);
