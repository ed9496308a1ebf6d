#include "host/path_check.h"

#include <errno.h>
#include <limits.h>
#include <stdarg.h>
#include <stdlib.h>
#include <string.h>
#include <sys/stat.h>
#include <unistd.h>

#include <new>
#include <string>

#include "engine_assets.h"

static int path_refuse(const char *path, size_t len, const char *reason)
{
    // The path as the game wrote it, a NUL it holds shown as \0 (printed
    // as it is, it would cut the path short at it); at most 512 bytes.
    char shown[2 * 512 + 1];
    size_t n = 0;
    for (size_t i = 0; path && i < len && i < 512; i++) {
        if (path[i] == '\0') {
            shown[n++] = '\\';
            shown[n++] = '0';
        } else {
            shown[n++] = path[i];
        }
    }
    shown[n] = '\0';
    SDL_SetError("Refused the path '%s': %s; paths must be relative and stay inside the game's directories", shown,
                 reason);
    return 0;
}

// A path refused for its size: its start is enough to recognise it.
static int path_refuse_size(const char *path, size_t len, const char *format, ...)
{
    char reason[1024];
    va_list ap;
    va_start(ap, format);
    SDL_vsnprintf(reason, sizeof(reason), format, ap);
    va_end(ap);
    const int shown = len > 64 ? 64 : (int)len;
    SDL_SetError("Refused the path '%.*s%s' (%zu bytes): %s", shown, path, len > (size_t)shown ? "..." : "", len,
                 reason);
    return 0;
}

// What the system can open (PATH_MAX, NAME_MAX) and how deep a game's
// folders may go.
static int path_within_limits(const char *path, size_t len)
{
    if (len >= PATH_MAX) {
        return path_refuse_size(path, len, "it is longer than the system allows (%d bytes)", PATH_MAX - 1);
    }
    size_t elements = 0;
    size_t start = 0;
    while (start < len) {
        const char *slash = (const char *)memchr(path + start, '/', len - start);
        const size_t end = slash ? (size_t)(slash - path) : len;
        const size_t n = end - start;
        if (n > NAME_MAX) {
            return path_refuse_size(path, len, "its element '%.24s...' is %zu bytes long, longer than a name may "
                                    "be (%d bytes)", path + start, n, NAME_MAX);
        }
        if (n > 0 && !(n == 1 && path[start] == '.')) {
            elements++;
        }
        start = end + 1;
    }
    if (elements > PATH_ELEMENTS_MAX) {
        return path_refuse_size(path, len, "it is %zu elements deep, deeper than a path may be (%d)", elements,
                                PATH_ELEMENTS_MAX);
    }
    return 1;
}

int path_is_safe_relative(const char *path, size_t len)
{
    if (!path || len == 0) {
        return path_refuse(path, 0, "it is empty");
    }
    if (memchr(path, '\0', len)) {
        return path_refuse(path, len, "it holds a NUL byte");
    }
    if (path[0] == '/') {
        return path_refuse(path, len, "it is absolute");
    }
    if (memchr(path, '\\', len)) {
        return path_refuse(path, len, "it holds a backslash");
    }
    size_t start = 0;
    while (start <= len) {
        const char *slash = (const char *)memchr(path + start, '/', len - start);
        const size_t end = slash ? (size_t)(slash - path) : len;
        if (end - start == 2 && path[start] == '.' && path[start + 1] == '.') {
            return path_refuse(path, len, "it has a \"..\" element");
        }
        start = end + 1;
    }
    return path_within_limits(path, len);
}

int path_is_safe_relative_cstr(const char *path)
{
    return path_is_safe_relative(path, path ? strlen(path) : 0);
}

// Links followed along one path before it counts as a loop (the system's
// own limit).
#define PATH_MAX_LINKS 40

static bool resolve_fail(const std::string &path, int err)
{
    SDL_SetError("Couldn't resolve %s: %s", path.c_str(), strerror(err));
    return false;
}

// Where path really is: like realpath, but a part that does not exist yet
// is appended as written, and a link naming nothing yet leads to what it
// names. One element at a time, with what is left to walk in a string (a
// link's target goes in front of it), so neither the length nor the depth
// of a path costs stack.
static bool resolve_path(const std::string &path, bool follow_last, std::string &out)
{
    struct stat st;
    // Mostly the whole path is there: the system resolves it in one call.
    if (lstat(path.c_str(), &st) == 0 && (follow_last || !S_ISLNK(st.st_mode))) {
        if (char *real = realpath(path.c_str(), NULL)) {
            out = real;
            free(real);
            return true;
        }
    }
    std::string done;  // resolved so far, without links; "" is the root
    if (path.empty() || path[0] != '/') {
        char *cwd = getcwd(NULL, 0);
        if (!cwd) {
            return resolve_fail(path, errno);
        }
        done = cwd;
        free(cwd);
        if (done == "/") {
            done.clear();
        }
    }
    std::string rest = path;
    size_t pos = 0;
    int links = 0;
    bool missing = false;  // an element did not exist: nothing below it does
    bool in_folder = true;  // done names a folder (not a file one cannot go through)
    std::string element;
    char target[PATH_MAX];
    for (;;) {
        while (pos < rest.size() && rest[pos] == '/') {
            pos++;
        }
        if (pos >= rest.size()) {
            break;
        }
        size_t end = rest.find('/', pos);
        if (end == std::string::npos) {
            end = rest.size();
        }
        element.assign(rest, pos, end - pos);
        pos = end;
        if (element == ".") {
            continue;
        }
        if (element == "..") {
            if (missing) {
                // Above something that does not exist: nothing can be made there.
                return resolve_fail(path, ENOENT);
            }
            if (!in_folder) {
                return resolve_fail(path, ENOTDIR);
            }
            const size_t slash = done.rfind('/');
            done.resize(slash == std::string::npos ? 0 : slash);
            continue;
        }
        const size_t at = done.size();
        done += '/';
        done += element;
        if (missing) {
            continue;
        }
        if (lstat(done.c_str(), &st) != 0) {
            if (errno != ENOENT && errno != ENOTDIR) {
                return resolve_fail(path, errno);
            }
            missing = true;
            continue;
        }
        const bool last = rest.find_first_not_of('/', pos) == std::string::npos;
        in_folder = S_ISDIR(st.st_mode);
        if (!S_ISLNK(st.st_mode) || (last && !follow_last)) {
            continue;
        }
        if (++links > PATH_MAX_LINKS) {
            return resolve_fail(path, ELOOP);
        }
        const ssize_t n = readlink(done.c_str(), target, sizeof(target) - 1);
        if (n < 0) {
            return resolve_fail(path, errno);
        }
        // The target is walked in place of the link, from the folder that
        // holds the link (or from the root).
        done.resize(target[0] == '/' ? 0 : at);
        in_folder = true;
        rest = std::string(target, (size_t)n) + "/" + rest.substr(pos);
        pos = 0;
    }
    out = done.empty() ? "/" : done;
    return true;
}

char *path_resolve(const char *path, int follow_last)
{
    if (!path) {
        SDL_SetError("No path to resolve");
        return NULL;
    }
    // Nothing here may throw into the callers (bindings run under the VM).
    try {
        std::string real;
        if (!resolve_path(path, follow_last != 0, real)) {
            return NULL;
        }
        char *out = (char *)SDL_malloc(real.size() + 1);
        if (!out) {
            SDL_OutOfMemory();
            return NULL;
        }
        memcpy(out, real.c_str(), real.size() + 1);
        return out;
    } catch (const std::bad_alloc &) {
        SDL_OutOfMemory();
        return NULL;
    }
}

// Where "base/relpath" leads, when that is inside base.
static bool resolve_inside(const char *base, const char *relpath, bool follow_last, std::string &real)
{
    const size_t joined = strlen(base) + 1 + strlen(relpath);
    if (joined >= PATH_MAX) {
        path_refuse_size(relpath, strlen(relpath), "inside %s it is %zu bytes long, longer than the system allows "
                         "(%d bytes)", base, joined, PATH_MAX - 1);
        return false;
    }
    std::string real_base;
    if (!resolve_path(base, true, real_base) || !resolve_path(std::string(base) + "/" + relpath, follow_last, real)) {
        return false;
    }
    if (real_base == "/" || real == real_base || real.compare(0, real_base.size() + 1, real_base + "/") == 0) {
        return true;
    }
    SDL_SetError("Refused the path '%s': it leads to %s (through a symbolic link), outside %s", relpath, real.c_str(),
                 real_base.c_str());
    return false;
}

int path_resolves_inside(const char *base, const char *relpath, int follow_last)
{
    if (!base || !relpath) {
        SDL_SetError("No directory or no path to check");
        return 0;
    }
    try {
        std::string real;
        return resolve_inside(base, relpath, follow_last != 0, real) ? 1 : 0;
    } catch (const std::bad_alloc &) {
        SDL_OutOfMemory();
        return 0;
    }
}

// The running executable and the files the build installs beside it (their
// real paths and their identities on disk, found once: they never move
// while the process runs), and its folder, the installation directory. A
// hard link anywhere to one of them is that file, whatever its name.
struct engine_file_id {
    bool identified;
    dev_t dev;
    ino_t ino;
};

// The files the build installs beside the executable, relative to it.
static const char *const engine_asset_files[] = {ENGINE_ASSET_FILES NULL};
#define ENGINE_ASSET_COUNT (sizeof(engine_asset_files) / sizeof(engine_asset_files[0]) - 1)

struct engine_files {
    char *exe;  // NULL when /proc/self/exe cannot be read
    size_t dir_len;
    engine_file_id exe_id;
    engine_file_id asset_ids[ENGINE_ASSET_COUNT + 1];  // + 1: the build may install none
};

static engine_file_id engine_file_identify(const char *path)
{
    struct stat st;
    if (!path || stat(path, &st) != 0) {
        return {false, 0, 0};
    }
    return {true, st.st_dev, st.st_ino};
}

static engine_files engine_files_find()
{
    engine_files files = {};
    files.exe = realpath("/proc/self/exe", NULL);
    if (files.exe) {
        const char *slash = strrchr(files.exe, '/');
        files.dir_len = slash ? (size_t)(slash - files.exe) : 0;
    }
    files.exe_id = engine_file_identify("/proc/self/exe");
    for (size_t i = 0; files.exe && i < ENGINE_ASSET_COUNT; i++) {
        const std::string asset = std::string(files.exe, files.dir_len) + "/" + engine_asset_files[i];
        files.asset_ids[i] = engine_file_identify(asset.c_str());
    }
    return files;
}

static const engine_files &engine_files_get()
{
    static const engine_files files = engine_files_find();
    return files;
}

static bool engine_file_is(const engine_file_id &id, int found, const struct stat &st)
{
    return found == 0 && id.identified && st.st_dev == id.dev && st.st_ino == id.ino;
}

// Whether the real path real (the last element not followed unless
// follow_last) is one of the engine's own files, by name or by identity;
// says which.
static bool is_engine_file(const std::string &real, bool follow_last, const char *relpath)
{
    const engine_files &files = engine_files_get();
    struct stat st;
    const int found = follow_last ? stat(real.c_str(), &st) : lstat(real.c_str(), &st);
    if (engine_file_is(files.exe_id, found, st) || (files.exe && real == files.exe)) {
        SDL_SetError("Refused the path '%s': it is the engine's executable", relpath);
        return true;
    }
    const bool in_installation = files.exe && real.size() > files.dir_len + 1 &&
                                 real.compare(0, files.dir_len, files.exe, files.dir_len) == 0 &&
                                 real[files.dir_len] == '/';
    const char *inside = in_installation ? real.c_str() + files.dir_len + 1 : NULL;
    for (size_t i = 0; i < ENGINE_ASSET_COUNT; i++) {
        if (engine_file_is(files.asset_ids[i], found, st) || (inside && strcmp(inside, engine_asset_files[i]) == 0)) {
            SDL_SetError("Refused the path '%s': it is one of the engine's own files (%s, installed beside its "
                         "executable), not the game's", relpath, engine_asset_files[i]);
            return true;
        }
    }
    return false;
}

int path_is_engine_file(const char *base, const char *relpath, int follow_last)
{
    if (!base || !relpath) {
        return 0;
    }
    try {
        std::string real;
        return resolve_path(std::string(base) + "/" + relpath, follow_last != 0, real) &&
                       is_engine_file(real, follow_last != 0, relpath)
                   ? 1
                   : 0;
    } catch (const std::bad_alloc &) {
        return 0;
    }
}

const char *path_special_kind(mode_t mode)
{
    if (S_ISFIFO(mode)) {
        return "a named pipe";
    }
    if (S_ISSOCK(mode)) {
        return "a socket";
    }
    if (S_ISCHR(mode)) {
        return "a character device";
    }
    if (S_ISBLK(mode)) {
        return "a block device";
    }
    if (S_ISREG(mode) || S_ISDIR(mode) || S_ISLNK(mode)) {
        return NULL;
    }
    return "a special file";
}

int path_refuse_special(const char *shown, mode_t mode)
{
    const char *kind = path_special_kind(mode);
    SDL_SetError("Refused the path '%s': it is %s, not a regular file", shown ? shown : "",
                 kind ? kind : "a special file");
    return 0;
}

int path_check_under(const char *base, const char *relpath, int follow_last)
{
    if (!base || !relpath) {
        SDL_SetError("No directory or no path to check");
        return 0;
    }
    if (!path_is_safe_relative_cstr(relpath)) {
        return 0;
    }
    try {
        std::string real;
        if (!resolve_inside(base, relpath, follow_last != 0, real) || is_engine_file(real, follow_last != 0, relpath)) {
            return 0;
        }
        // What would be opened: a pipe, a socket or a device is no file
        // to read or write (its link may go, as any other).
        struct stat st;
        if (follow_last && stat(real.c_str(), &st) == 0 && path_special_kind(st.st_mode)) {
            return path_refuse_special(relpath, st.st_mode);
        }
        return 1;
    } catch (const std::bad_alloc &) {
        SDL_OutOfMemory();
        return 0;
    }
}
