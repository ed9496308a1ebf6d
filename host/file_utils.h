// Whole-file reads through the virtual file system, file writes under a real
// directory, and line splitting of text files.
#pragma once
#include <SDL.h>
#include <physfs.h>
#include <sys/types.h>

// The whole file plus a NUL, from SDL_malloc; NULL when it is missing or
// cannot be read completely (*out_len is then 0), or when it is no regular
// file (file_open_regular_vfs).
void *loadfile(const char *path, size_t *out_len);
// loadfile that tells a refusal apart: *out_refused is 1, with the reason
// in SDL's error string, for an entry that is no regular file.
void *loadfile_checked(const char *path, size_t *out_len, int *out_refused);

// Opens path through the virtual file system for reading, as
// PHYSFS_openRead does, unless it is a named pipe, a socket or a device
// (whose open could wait for a writer forever): NULL then, *out_refused 1
// and the reason in SDL's error string. Every read of a file through the
// search path opens it here.
PHYSFS_File *file_open_regular_vfs(const char *path, int *out_refused);

// open(2) of the host path full with flags (O_CLOEXEC added) and mode, for
// a regular file or a directory only: a named pipe, a socket or a device
// is refused without waiting (shown, the path as the game wrote it, names
// it in the reason; *out_refused is 1). -1 with the reason in SDL's error
// string, errno kept from a failed open. Every native open of a game's
// file on disk goes through here.
int file_open_regular(const char *full, const char *shown, int flags, mode_t mode, int *out_refused);

// Writes (or appends) "base/relpath", creating missing parent directories
// with mode 0700. relpath must pass path_check_under (host/path_check.h):
// relative, within the system's limits, inside base with its symbolic
// links followed, none of the engine's own files, and no pipe, socket or
// device (file_open_regular). Every native write of
// a path from game code goes through here, so none leaves the directory it
// names. A replaced file is written beside its
// target and renamed into place, so a failed or killed write never destroys
// the old one; a symlink stays a symlink, a read-only file is refused and
// the file's mode is kept; temporaries that killed processes left beside it
// go first (file_remove_stale_temporaries). An append is written whole or
// not at all: bytes a full disk let through are cut off again. 1 when every
// byte was written and the file closed without error; 0 with the reason in
// SDL's error string.
int file_write_override(int append, const char *base, const char *relpath, const void *data, size_t len);
int storefile_write_override(const char *base, const char *relpath, const void *data, size_t len);
int appendfile_write_override(const char *base, const char *relpath, const void *data, size_t len);
// storefile_write_override that also waits until the data and the rename are
// on disk, for saves that must survive a power loss (two syncs: milliseconds).
int storefile_write_durable(const char *base, const char *relpath, const void *data, size_t len);

// Deletes the temporaries that replace writes of processes killed midway
// left in dir, and with subfolders in every folder below it ("NAME.tmp-PID-N"
// files whose process is no longer running; symlinked directories are not
// followed; no deeper than a path may go). For start-up, before this process
// writes anything: temporaries named with its own PID are from an earlier
// process of that number. Replace writes do the same beside the file they
// write. The number deleted.
int file_remove_stale_temporaries(const char *dir, int subfolders);

// Deletes the file or empty directory "base/relpath" (a relpath that
// path_check_under refuses, its last link not followed, deletes nothing).
// 1 on success; 0 with the reason in SDL's error string and the matching
// PhysicsFS error code in *out_code (NOT_FOUND, DIR_NOT_EMPTY, PERMISSION,
// BAD_FILENAME for a refused path, ...).
int file_delete_override(const char *base, const char *relpath, int *out_code);

// The whole file "base/relpath" plus a NUL, read from the host file system
// rather than the search path, for a path from outside the game: relpath
// must pass path_check_under, as for a write. NULL with the reason in
// SDL's error string when it is refused or unreadable, or when there is no
// such file (then *out_missing is 1).
void *file_read_under(const char *base, const char *relpath, size_t *out_len, int *out_missing);

// What a file looked like when it was last read: enough to tell that it
// changed since (appeared, vanished, rewritten).
typedef struct file_stamp {
    Sint32 exists;
    Sint64 size;
    Sint64 modified_s, modified_ns;
} file_stamp;

// The stamp of path in the virtual file system now (exists 0 when it is
// not there). The nanoseconds come from the real file where there is one.
void file_stamp_of(const char *path, file_stamp *out);
int file_stamps_equal(const file_stamp *a, const file_stamp *b);

// Modification time in seconds since the epoch, or -1 when the path is missing.
Sint64 lastmodtime(const char *path);
int path_exists(const char *path);

// A NULL-terminated array of lines; entry 0 also owns the text buffer.
char **split_textfile_into_lines(const char *path, unsigned int *out_count);
void free_split_textfile(char **lines);
