#include "host/file_utils.h"
#include "host/path_check.h"
#include "host/text_utils.h"

#include <errno.h>
#include <dirent.h>
#include <fcntl.h>
#include <signal.h>
#include <physfs.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <sys/stat.h>
#include <unistd.h>

int file_open_regular(const char *full, const char *shown, int flags, mode_t mode, int *out_refused)
{
    if (out_refused) {
        *out_refused = 0;
    }
    // Without waiting: a named pipe would block the open until its other
    // end is opened too. Cleared again once the entry is known to be a file.
    const int fd = open(full, flags | O_NONBLOCK | O_NOCTTY | O_CLOEXEC, mode);
    struct stat st;
    if (fd < 0) {
        const int err = errno;
        // A socket cannot be opened at all; a pipe without a reader not
        // for writing: say what they are rather than the system's reason.
        if (stat(full, &st) == 0 && path_special_kind(st.st_mode)) {
            path_refuse_special(shown, st.st_mode);
            if (out_refused) {
                *out_refused = 1;
            }
        } else {
            SDL_SetError("Couldn't open %s: %s", full, strerror(err));
        }
        errno = err;
        return -1;
    }
    if (fstat(fd, &st) != 0) {
        const int err = errno;
        SDL_SetError("Couldn't open %s: %s", full, strerror(err));
        close(fd);
        errno = err;
        return -1;
    }
    if (path_special_kind(st.st_mode)) {
        path_refuse_special(shown, st.st_mode);
        if (out_refused) {
            *out_refused = 1;
        }
        close(fd);
        return -1;
    }
    const int status = fcntl(fd, F_GETFL);
    if (status >= 0) {
        fcntl(fd, F_SETFL, status & ~O_NONBLOCK);
    }
    return fd;
}

// The kind of an entry the virtual file system calls neither a file nor a
// folder, from its place on disk ("a special file" inside an archive).
static mode_t vfs_entry_mode(const char *path)
{
    const char *dir = PHYSFS_getRealDir(path);
    while (*path == '/') {
        path++;
    }
    char *full = dir ? sprintf_alloc("%s/%s", dir, path) : NULL;
    struct stat st;
    const int found = full && lstat(full, &st) == 0;
    SDL_free(full);
    return found && path_special_kind(st.st_mode) ? st.st_mode : 0;
}

// file_open_regular_vfs with the entry's stat taken already.
static PHYSFS_File *open_regular_vfs(const char *path, const PHYSFS_Stat &st, int *out_refused)
{
    // PhysicsFS opens without a check, and a named pipe's open waits for
    // a writer: refused before, as the writers refuse it.
    if (st.filetype == PHYSFS_FILETYPE_OTHER) {
        path_refuse_special(path, vfs_entry_mode(path));
        if (out_refused) {
            *out_refused = 1;
        }
        return NULL;
    }
    return PHYSFS_openRead(path);
}

PHYSFS_File *file_open_regular_vfs(const char *path, int *out_refused)
{
    if (out_refused) {
        *out_refused = 0;
    }
    PHYSFS_Stat st;
    if (!path || !PHYSFS_stat(path, &st)) {
        return NULL;
    }
    return open_regular_vfs(path, st, out_refused);
}

void *loadfile_checked(const char *path, size_t *out_len, int *out_refused)
{
    if (out_len) {
        *out_len = 0;
    }
    if (out_refused) {
        *out_refused = 0;
    }
    PHYSFS_Stat st;
    if (!path || !PHYSFS_stat(path, &st) || st.filesize < 0 || st.filetype == PHYSFS_FILETYPE_DIRECTORY) {
        return NULL;
    }
    PHYSFS_File *f = open_regular_vfs(path, st, out_refused);
    if (!f) {
        return NULL;
    }
    const size_t size = (size_t)st.filesize;
    char *buf = (char *)SDL_malloc(size + 1);
    if (!buf) {
        PHYSFS_close(f);
        return NULL;
    }
    const PHYSFS_sint64 got = PHYSFS_readBytes(f, buf, size);
    PHYSFS_close(f);
    if (got < 0 || (size_t)got != size) {
        SDL_free(buf);
        return NULL;
    }
    buf[size] = '\0';
    if (out_len) {
        *out_len = size;
    }
    return buf;
}

void *loadfile(const char *path, size_t *out_len)
{
    return loadfile_checked(path, out_len, NULL);
}

static PHYSFS_ErrorCode physfs_code_for_errno(int err)
{
    switch (err) {
    case EEXIST: return PHYSFS_ERR_DUPLICATE;
    case ENOENT: return PHYSFS_ERR_NOT_FOUND;
    case EACCES:
    case EPERM: return PHYSFS_ERR_PERMISSION;
    case ENOSPC: return PHYSFS_ERR_NO_SPACE;
    case EROFS: return PHYSFS_ERR_READ_ONLY;
    case ENAMETOOLONG: return PHYSFS_ERR_BAD_FILENAME;
    case ENOMEM: return PHYSFS_ERR_OUT_OF_MEMORY;
    case ENOTDIR: return PHYSFS_ERR_NOT_FOUND;
    default: return PHYSFS_ERR_OS_ERROR;
    }
}

static void make_parent_dirs(char *full)
{
    // Mostly the folder is there already: one stat instead of a mkdir per level.
    char *slash = SDL_strrchr(full, '/');
    if (slash && slash != full) {
        *slash = '\0';
        struct stat st;
        const int exists = stat(full, &st) == 0 && S_ISDIR(st.st_mode);
        *slash = '/';
        if (exists) {
            return;
        }
    }
    for (char *p = full; *p; p++) {
        if (*p != '/') {
            continue;
        }
        *p = '\0';
        // The error is recorded for PhysicsFS only while it is up: it has no
        // allocator for its error state before.
        if (mkdir(full, 0700) != 0 && PHYSFS_isInit()) {
            PHYSFS_setErrorCode(physfs_code_for_errno(errno));
        }
        *p = '/';
    }
}

static int write_all(int fd, const void *data, size_t len)
{
    const char *p = (const char *)data;
    while (len > 0) {
        const ssize_t n = write(fd, p, len);
        if (n < 0) {
            if (errno == EINTR) {
                continue;
            }
            return 0;
        }
        p += n;
        len -= (size_t)n;
    }
    return 1;
}

// Appends data whole or not at all: when the file system refuses part of
// it (a full disk), what did get written is cut off again, so a log never
// ends in half a line.
static int append_file(const char *full, const char *shown, const void *data, size_t len)
{
    const int fd = file_open_regular(full, shown, O_WRONLY | O_APPEND | O_CREAT, 0666, NULL);
    if (fd < 0) {
        return 0;
    }
    struct stat st;
    const off_t before = (fstat(fd, &st) == 0 && S_ISREG(st.st_mode)) ? st.st_size : -1;
    int ok = write_all(fd, data, len);
    const int err = errno;
    if (!ok && before >= 0 && ftruncate(fd, before) != 0) {
        // Nothing better to do: the error below still tells the caller.
    }
    if (close(fd) != 0 && ok) {
        ok = 0;
        SDL_SetError("Couldn't write %s: %s", full, strerror(errno));
    } else if (!ok) {
        SDL_SetError("Couldn't write %s: %s", full, strerror(err));
    }
    return ok;
}

// Truncates and writes the file in place, as a plain open for writing does.
static int overwrite_in_place(const char *full, const char *shown, const void *data, size_t len)
{
    const int fd = file_open_regular(full, shown, O_WRONLY | O_CREAT | O_TRUNC, 0666, NULL);
    if (fd < 0) {
        return 0;
    }
    int ok = write_all(fd, data, len);
    if (close(fd) != 0) {
        ok = 0;
    }
    if (!ok) {
        SDL_SetError("Couldn't write %s: %s", full, strerror(errno));
    }
    return ok;
}

// Creates a new file beside `full` under a name of its own, never through an
// existing entry. Its mode is 0666 less the umask, applied by the system: the
// umask is process-wide and cannot be read without setting it, which would
// give the wrong mode to files other threads create meanwhile.
static int open_temporary(const char *full, char **out_path)
{
    static SDL_atomic_t counter;
    for (int attempt = 0; attempt < 100; attempt++) {
        char *tmp = sprintf_alloc("%s.tmp-%ld-%d", full, (long)getpid(), SDL_AtomicIncRef(&counter));
        if (!tmp) {
            return -1;
        }
        const int fd = open(tmp, O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0666);
        if (fd >= 0) {
            *out_path = tmp;
            return fd;
        }
        const int err = errno;
        SDL_free(tmp);
        if (err != EEXIST) {
            errno = err;
            return -1;
        }
    }
    return -1;
}

// The PID in the name of a temporary that open_temporary made for a file
// named base (any name when base is NULL): "BASE.tmp-PID-N". 0 when name is
// not one.
static long temporary_owner(const char *name, const char *base)
{
    const char *mark = NULL;
    if (base) {
        const size_t n = SDL_strlen(base);
        if (SDL_strncmp(name, base, n) != 0 || SDL_strncmp(name + n, ".tmp-", 5) != 0) {
            return 0;
        }
        mark = name + n;
    } else {
        // The last one: the file's own name may hold the same text.
        for (const char *p = SDL_strstr(name, ".tmp-"); p; p = SDL_strstr(p + 1, ".tmp-")) {
            mark = p;
        }
        if (!mark || mark == name) {
            return 0;
        }
    }
    const char *p = mark + 5;
    long pid = 0;
    const char *digits = p;
    while (*p >= '0' && *p <= '9' && p - digits < 10) {
        pid = pid * 10 + (*p++ - '0');
    }
    if (p == digits || *p++ != '-' || pid <= 0 || pid > 0x7fffffffL) {
        return 0;
    }
    if (*p == '-') {
        p++;  // the counter, after it wrapped
    }
    const char *count = p;
    while (*p >= '0' && *p <= '9') {
        p++;
    }
    return (p > count && *p == '\0') ? pid : 0;
}

// Whether a temporary of that PID is left over: its process is gone (a
// process of another user still counts as running). own_is_stale: none of
// this process's own writes is under way (at start-up), so a temporary with
// this PID is one that an earlier process of the same number left.
static int temporary_is_stale(long pid, int own_is_stale)
{
    if (pid == (long)getpid()) {
        return own_is_stale;
    }
    return kill((pid_t)pid, 0) != 0 && errno == ESRCH;
}

// Deletes the stale temporaries of a file named base (of any file when base
// is NULL) in the directory dir, and with subfolders in every folder below
// it, as deep as a path may go (PATH_ELEMENTS_MAX): the folders still to
// look at wait in a list, so a deep tree costs no stack. Symlinked folders
// are not followed. The number deleted.
static int remove_stale_in(const char *dir, const char *base, int own_is_stale, int subfolders)
{
    struct pending {
        char *path;
        int depth;
    };
    pending *todo = NULL;
    size_t count = 0, capacity = 0;
    int removed = 0;
    char *current = SDL_strdup(dir);
    int depth = 0;
    while (current) {
        if (DIR *d = opendir(current)) {
            while (struct dirent *e = readdir(d)) {
                const char *name = e->d_name;
                if (name[0] == '.' && (name[1] == '\0' || (name[1] == '.' && name[2] == '\0'))) {
                    continue;
                }
                const long pid = temporary_owner(name, base);
                const int walk = subfolders && depth + 1 < PATH_ELEMENTS_MAX &&
                                 (e->d_type == DT_DIR || e->d_type == DT_UNKNOWN);
                if (!pid && !walk) {
                    continue;
                }
                char *path = sprintf_alloc("%s/%s", current, name);
                struct stat st;
                if (!path || lstat(path, &st) != 0) {
                    SDL_free(path);
                    continue;
                }
                if (pid && S_ISREG(st.st_mode) && temporary_is_stale(pid, own_is_stale) && unlink(path) == 0) {
                    removed++;
                } else if (walk && S_ISDIR(st.st_mode)) {
                    // lstat: a symlink to a directory is not followed.
                    if (count == capacity) {
                        const size_t grown = capacity ? capacity * 2 : 16;
                        pending *more = (pending *)SDL_realloc(todo, grown * sizeof(pending));
                        if (!more) {
                            SDL_free(path);
                            continue;
                        }
                        todo = more;
                        capacity = grown;
                    }
                    todo[count++] = {path, depth + 1};
                    path = NULL;
                }
                SDL_free(path);
            }
            closedir(d);
        }
        SDL_free(current);
        current = NULL;
        if (count > 0) {
            count--;
            current = todo[count].path;
            depth = todo[count].depth;
        }
    }
    SDL_free(todo);
    return removed;
}

// Before a replace of full: the temporaries of earlier writes of the same
// file that a killed process left beside it.
static void remove_stale_temporaries_of(const char *full)
{
    const char *slash = SDL_strrchr(full, '/');
    if (!slash || slash[1] == '\0') {
        return;
    }
    char *dir = sprintf_alloc("%.*s", (int)(slash == full ? 1 : slash - full), full);
    if (dir) {
        remove_stale_in(dir, slash + 1, 0, 0);
        SDL_free(dir);
    }
}

int file_remove_stale_temporaries(const char *dir, int subfolders)
{
    return dir ? remove_stale_in(dir, NULL, 1, subfolders) : 0;
}

// Makes a finished rename survive a power loss: the directory entry is on
// disk only once the directory itself is synced.
static int sync_parent_directory(const char *full)
{
    const char *slash = SDL_strrchr(full, '/');
    char *dir = slash ? sprintf_alloc("%.*s", (int)(slash == full ? 1 : slash - full), full) : SDL_strdup(".");
    if (!dir) {
        return 0;
    }
    const int fd = open(dir, O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    SDL_free(dir);
    if (fd < 0) {
        return 0;
    }
    const int ok = fsync(fd) == 0;
    close(fd);
    return ok;
}

// Replaces `path` by a new file holding data: written beside it and renamed
// into place, so a killed process never leaves it half written. A symlink
// stays a symlink (the file it names is replaced), a file the process may
// not write is refused as a plain write would refuse it, and the new file
// keeps the old one's permissions. Durable: the data and the rename reach
// the disk before this returns.
static int replace_file(const char *path, const char *shown, const void *data, size_t len, int durable)
{
    char *resolved = NULL;
    struct stat old;
    int replacing = lstat(path, &old) == 0;
    if (replacing && S_ISLNK(old.st_mode)) {
        resolved = realpath(path, NULL);
        if (!resolved) {
            if (errno == ENOENT) {
                // A dangling link: writing through it creates what it names.
                return overwrite_in_place(path, shown, data, len);
            }
            SDL_SetError("Couldn't resolve %s: %s", path, strerror(errno));
            return 0;
        }
    }
    const char *full = resolved ? resolved : path;
    if (resolved) {
        replacing = stat(full, &old) == 0;
    }
    if (replacing && !S_ISREG(old.st_mode)) {
        // Not a file a rename may replace (a directory fails here as a
        // plain open does, and the open refuses a pipe, a socket or a
        // device, without waiting).
        const int ok = overwrite_in_place(full, shown, data, len);
        free(resolved);
        return ok;
    }
    if (replacing && access(full, W_OK) != 0) {
        SDL_SetError("Couldn't write %s: %s", full, strerror(errno));
        free(resolved);
        return 0;
    }
    remove_stale_temporaries_of(full);
    char *tmp = NULL;
    const int fd = open_temporary(full, &tmp);
    if (fd < 0) {
        SDL_SetError("Couldn't open %s: %s", full, strerror(errno));
        free(resolved);
        return 0;
    }
    int ok = write_all(fd, data, len);
    ok = ok && (!replacing || fchmod(fd, old.st_mode & 07777) == 0);
    ok = ok && (!durable || fsync(fd) == 0);
    if (close(fd) != 0) {
        ok = 0;
    }
    if (ok && !durable && replacing && renameat2(AT_FDCWD, tmp, AT_FDCWD, full, RENAME_EXCHANGE) == 0) {
        // Swapped in atomically; the old content now has the temporary name.
        // Unlike a rename over the old file, this starts no write-back of
        // the new data (ext4 does that for a replace-by-rename, about a
        // millisecond), which only a durable write needs.
        unlink(tmp);
    } else if (ok && rename(tmp, full) != 0) {
        ok = 0;
    }
    if (!ok) {
        SDL_SetError("Couldn't write %s: %s", full, strerror(errno));
        unlink(tmp);
    } else if (durable && !sync_parent_directory(full)) {
        SDL_SetError("Couldn't sync the directory of %s: %s", full, strerror(errno));
        ok = 0;
    }
    SDL_free(tmp);
    free(resolved);
    return ok;
}

// The full path "base/relpath" of a write, its parent directories made;
// NULL (with the reason in SDL's error string) for a refused path.
static char *prepare_write(const char *base, const char *relpath)
{
    if (!base || !relpath) {
        SDL_SetError("No directory to write %s in", relpath ? relpath : "(null)");
        return NULL;
    }
    // Checked before any directory is made: a linked folder must not
    // receive new ones outside.
    if (!path_check_under(base, relpath, 1)) {
        return NULL;
    }
    char *full = sprintf_alloc("%s/%s", base, relpath);
    if (!full) {
        SDL_OutOfMemory();
        return NULL;
    }
    make_parent_dirs(full);
    return full;
}

static int write_under(int append, int durable, const char *base, const char *relpath, const void *data,
                       size_t len)
{
    if (len > 0 && !data) {
        return 0;
    }
    char *full = prepare_write(base, relpath);
    if (!full) {
        return 0;
    }
    const int ok = append ? append_file(full, relpath, data, len) : replace_file(full, relpath, data, len, durable);
    SDL_free(full);
    return ok;
}

int file_write_override(int append, const char *base, const char *relpath, const void *data, size_t len)
{
    return write_under(append, 0, base, relpath, data, len);
}

int storefile_write_override(const char *base, const char *relpath, const void *data, size_t len)
{
    return write_under(0, 0, base, relpath, data, len);
}

int storefile_write_durable(const char *base, const char *relpath, const void *data, size_t len)
{
    return write_under(0, 1, base, relpath, data, len);
}

int appendfile_write_override(const char *base, const char *relpath, const void *data, size_t len)
{
    return write_under(1, 0, base, relpath, data, len);
}

int file_delete_override(const char *base, const char *relpath, int *out_code)
{
    if (out_code) {
        *out_code = PHYSFS_ERR_OK;
    }
    // A link itself may go; what a linked folder holds outside may not.
    if (!base || !path_check_under(base, relpath, 0)) {
        if (out_code) {
            *out_code = PHYSFS_ERR_BAD_FILENAME;
        }
        return 0;
    }
    char *full = sprintf_alloc("%s/%s", base, relpath);
    if (!full) {
        if (out_code) {
            *out_code = PHYSFS_ERR_OUT_OF_MEMORY;
        }
        return 0;
    }
    // A file or an empty directory, as the virtual file system deletes.
    const int ok = remove(full) == 0;
    const int err = errno;
    if (!ok) {
        SDL_SetError("Couldn't delete %s: %s", full, strerror(err));
        if (out_code) {
            *out_code = (err == ENOTEMPTY || err == EEXIST) ? PHYSFS_ERR_DIR_NOT_EMPTY : physfs_code_for_errno(err);
        }
    }
    SDL_free(full);
    return ok;
}

Sint64 lastmodtime(const char *path)
{
    PHYSFS_Stat st;
    if (!path || !PHYSFS_stat(path, &st)) {
        return -1;
    }
    return (Sint64)st.modtime;
}

void file_stamp_of(const char *path, file_stamp *out)
{
    SDL_zerop(out);
    PHYSFS_Stat st;
    if (!path || !PHYSFS_stat(path, &st) || st.filetype == PHYSFS_FILETYPE_DIRECTORY) {
        return;
    }
    out->exists = 1;
    out->size = st.filesize;
    out->modified_s = st.modtime;
    // The virtual file system counts whole seconds; a file rewritten within
    // the same second differs in its nanoseconds.
    const char *dir = PHYSFS_getRealDir(path);
    if (dir) {
        char *real = NULL;
        if (SDL_asprintf(&real, "%s/%s", dir, path) >= 0 && real) {
            struct stat posix;
            if (stat(real, &posix) == 0) {
                out->modified_ns = (Sint64)posix.st_mtim.tv_nsec;
            }
        }
        SDL_free(real);
    }
}

int file_stamps_equal(const file_stamp *a, const file_stamp *b)
{
    return a->exists == b->exists && a->size == b->size && a->modified_s == b->modified_s &&
           a->modified_ns == b->modified_ns;
}

int path_exists(const char *path)
{
    return (path && PHYSFS_exists(path)) ? 1 : 0;
}

char **split_textfile_into_lines(const char *path, unsigned int *out_count)
{
    if (out_count) {
        *out_count = 0;
    }
    size_t capacity = 1024;
    char **lines = (char **)SDL_malloc(capacity * sizeof(char *));
    if (!lines) {
        return NULL;
    }
    size_t len = 0;
    char *text = (char *)loadfile(path, &len);
    if (!text) {
        SDL_free(lines);
        return NULL;
    }
    size_t count = 0;
    lines[count++] = text;
    for (size_t i = 0; i < len; i++) {
        const char c = text[i];
        if (c != '\n' && c != '\r') {
            continue;
        }
        text[i] = '\0';
        if (c == '\r' && i + 1 < len && text[i + 1] == '\n') {
            text[++i] = '\0';
        }
        if (count + 1 >= capacity) {
            char **grown = (char **)SDL_realloc(lines, capacity * 2 * sizeof(char *));
            if (!grown) {
                SDL_free(text);
                SDL_free(lines);
                return NULL;
            }
            lines = grown;
            capacity *= 2;
        }
        lines[count++] = text + i + 1;
    }
    char **shrunk = (char **)SDL_realloc(lines, (count + 1) * sizeof(char *));
    if (shrunk) {
        lines = shrunk;
    }
    lines[count] = NULL;
    if (out_count) {
        *out_count = (unsigned int)count;
    }
    return lines;
}

void free_split_textfile(char **lines)
{
    if (!lines) {
        return;
    }
    SDL_free(lines[0]);
    SDL_free(lines);
}

void *file_read_under(const char *base, const char *relpath, size_t *out_len, int *out_missing)
{
    if (out_len) {
        *out_len = 0;
    }
    if (out_missing) {
        *out_missing = 0;
    }
    if (!base || !path_check_under(base, relpath, 1)) {
        return NULL;
    }
    char *full = sprintf_alloc("%s/%s", base, relpath);
    if (!full) {
        SDL_OutOfMemory();
        return NULL;
    }
    int refused = 0;
    const int fd = file_open_regular(full, relpath, O_RDONLY, 0, &refused);
    const int err = errno;
    struct stat st;
    const int opened = fd >= 0 && fstat(fd, &st) == 0;
    if (!opened || !S_ISREG(st.st_mode)) {
        if (refused) {
            // Said by file_open_regular: a pipe or a socket in the folder.
        } else if (!opened && err != ENOENT && err != ENOTDIR) {
            SDL_SetError("Couldn't read %s: %s", full, strerror(err));
        } else {
            // A folder is no file to read, as for loadfile.
            SDL_SetError("%s does not exist", relpath);
            if (out_missing) {
                *out_missing = 1;
            }
        }
        if (fd >= 0) {
            close(fd);
        }
        SDL_free(full);
        return NULL;
    }
    const size_t size = (size_t)st.st_size;
    char *buf = (char *)SDL_malloc(size + 1);
    size_t got = 0;
    while (buf && got < size) {
        const ssize_t n = read(fd, buf + got, size - got);
        if (n < 0 && errno == EINTR) {
            continue;
        }
        if (n <= 0) {
            break;
        }
        got += (size_t)n;
    }
    close(fd);
    if (!buf || got != size) {
        SDL_SetError(buf ? "Couldn't read all of %s" : "Out of memory reading %s", full);
        SDL_free(buf);
        SDL_free(full);
        return NULL;
    }
    SDL_free(full);
    buf[size] = '\0';
    if (out_len) {
        *out_len = size;
    }
    return buf;
}
