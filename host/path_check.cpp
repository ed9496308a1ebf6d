#include "host/path_check.h"

#include <string.h>

static int path_refuse(const char *path, size_t len, const char *reason)
{
    // The path is shown up to a NUL it may hold; the reason says so.
    SDL_SetError("Refused the path '%.*s': %s; paths must be relative and stay inside the game's directories",
                 (int)(len > 512 ? 512 : len), path ? path : "", reason);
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
