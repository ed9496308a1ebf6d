#include "host/path_check.h"

#include <errno.h>
#include <limits.h>
#include <stdlib.h>
#include <string.h>
#include <sys/stat.h>
#include <unistd.h>

#include <new>
#include <string>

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
    return 1;
}

int path_is_safe_relative_cstr(const char *path)
{
    return path_is_safe_relative(path, path ? strlen(path) : 0);
}

// Links followed along one path before it counts as a loop (the system's
// own limit).
#define PATH_MAX_LINKS 40

// The last element of path and what comes before it ("." for a bare
// name, "/" at the root); false for the root itself.
static bool split_last(const std::string &path, std::string &parent, std::string &name)
{
    size_t end = path.size();
    while (end > 0 && path[end - 1] == '/') {
        end--;
    }
    if (end == 0) {
        return false;
    }
    const size_t slash = path.rfind('/', end - 1);
    const size_t start = slash == std::string::npos ? 0 : slash + 1;
    name = path.substr(start, end - start);
    if (slash == std::string::npos) {
        parent = ".";
        return true;
    }
    size_t p = slash;
    while (p > 0 && path[p - 1] == '/') {
        p--;
    }
    parent = p == 0 ? "/" : path.substr(0, p);
    return true;
}

// Where path really is: like realpath, but a part that does not exist yet
// is appended as written, and a link naming nothing yet leads to what it
// names. *links counts the links followed on the way.
static bool resolve_path(const std::string &path, bool follow_last, int *links, std::string &out)
{
    struct stat st;
    const bool present = lstat(path.c_str(), &st) == 0;
    const int lstat_errno = errno;
    if (present && (follow_last || !S_ISLNK(st.st_mode))) {
        char *real = realpath(path.c_str(), NULL);
        if (real) {
            out = real;
            free(real);
            return true;
        }
        if (errno != ENOENT) {
            SDL_SetError("Couldn't resolve %s: %s", path.c_str(), strerror(errno));
            return false;
        }
    } else if (!present && lstat_errno != ENOENT && lstat_errno != ENOTDIR) {
        SDL_SetError("Couldn't resolve %s: %s", path.c_str(), strerror(lstat_errno));
        return false;
    }
    std::string parent, name;
    if (!split_last(path, parent, name)) {
        out = "/";
        return true;
    }
    if (present && S_ISLNK(st.st_mode) && follow_last) {
        // A link to something that does not exist (yet): a write through
        // it creates what it names.
        if (++*links > PATH_MAX_LINKS) {
            SDL_SetError("Couldn't resolve %s: %s", path.c_str(), strerror(ELOOP));
            return false;
        }
        char target[PATH_MAX];
        const ssize_t n = readlink(path.c_str(), target, sizeof(target) - 1);
        if (n < 0) {
            SDL_SetError("Couldn't resolve %s: %s", path.c_str(), strerror(errno));
            return false;
        }
        target[n] = '\0';
        return resolve_path(target[0] == '/' ? std::string(target) : parent + "/" + target, true, links, out);
    }
    if (name == "..") {
        // Above something that does not exist: nothing can be made there.
        SDL_SetError("Couldn't resolve %s: %s", path.c_str(), strerror(ENOENT));
        return false;
    }
    std::string real_parent;
    if (!resolve_path(parent, true, links, real_parent)) {
        return false;
    }
    if (name == ".") {
        out = real_parent;
    } else {
        out = real_parent == "/" ? "/" + name : real_parent + "/" + name;
    }
    return true;
}

int path_resolves_inside(const char *base, const char *relpath, int follow_last)
{
    if (!base || !relpath) {
        SDL_SetError("No directory or no path to check");
        return 0;
    }
    // Nothing here may throw into the callers (bindings run under the VM).
    try {
        int links = 0;
        std::string real_base, real;
        if (!resolve_path(base, true, &links, real_base)) {
            return 0;
        }
        links = 0;
        if (!resolve_path(std::string(base) + "/" + relpath, follow_last != 0, &links, real)) {
            return 0;
        }
        if (real_base == "/" || real == real_base || real.compare(0, real_base.size() + 1, real_base + "/") == 0) {
            return 1;
        }
        SDL_SetError("Refused the path '%s': it leads to %s (through a symbolic link), outside %s", relpath,
                     real.c_str(), real_base.c_str());
        return 0;
    } catch (const std::bad_alloc &) {
        SDL_OutOfMemory();
        return 0;
    }
}
