// Size-capped log files under the base directory: FFI::File#size_root and
// #rotate_root, used by the Ruby logger and tracer so that "logs/log.txt"
// and "logs/trace.txt" never fill the disk over a long session.
#include <errno.h>
#include <mruby.h>
#include <mruby/class.h>
#include <mruby/string.h>
#include <stdio.h>
#include <string.h>
#include <sys/stat.h>

#include <SDL.h>

#include "bridge/engine_state.h"
#include "bridge/ffi.h"
#include "host/cvar.h"
#include "host/log.h"
#include "host/text_utils.h"

static Uint32 g_ruby_file_max_bytes = 10u * 1024u * 1024u;

// Only plain relative names below the base directory.
static int rotate_path_ok(const char *path, size_t len)
{
    if (len == 0 || path[0] == '/' || memchr(path, '\0', len) || memchr(path, '\\', len)) {
        return 0;
    }
    const char *p = path;
    while (*p) {
        const char *end = strchr(p, '/');
        const size_t n = end ? (size_t)(end - p) : strlen(p);
        if ((n == 2 && p[0] == '.' && p[1] == '.') || (n == 1 && p[0] == '.')) {
            return 0;
        }
        p = end ? end + 1 : p + n;
    }
    return 1;
}

// The full path under the base directory, or NULL (SDL_free the result).
static char *rotate_full_path(mrb_state *mrb, mrb_value path_value)
{
    const char *path = RSTRING_PTR(path_value);
    const size_t len = (size_t)RSTRING_LEN(path_value);
    if (!g_engine.base_dir || !rotate_path_ok(path, len)) {
        (void)mrb;
        return NULL;
    }
    return sprintf_alloc("%s/%.*s", g_engine.base_dir, (int)len, path);
}

static mrb_value ffi_file_m_size_root(mrb_state *mrb, mrb_value self)
{
    (void)self;
    mrb_value path_value;
    mrb_get_args(mrb, "S", &path_value);
    char *full = rotate_full_path(mrb, path_value);
    if (!full) {
        return mrb_nil_value();
    }
    struct stat st;
    const int found = stat(full, &st) == 0 && S_ISREG(st.st_mode);
    SDL_free(full);
    return found ? mrb_int_value(mrb, (mrb_int)st.st_size) : mrb_nil_value();
}

// Moves the file to "<path>.1" (replacing an older one) once it holds at
// least max bytes: true when moved, false when not needed, nil on failure.
static mrb_value ffi_file_m_rotate_root(mrb_state *mrb, mrb_value self)
{
    (void)self;
    mrb_value path_value;
    mrb_int max = 0;
    mrb_get_args(mrb, "Si", &path_value, &max);
    char *full = rotate_full_path(mrb, path_value);
    if (!full) {
        return mrb_nil_value();
    }
    struct stat st;
    if (stat(full, &st) != 0 || !S_ISREG(st.st_mode) || max <= 0 || (mrb_int)st.st_size < max) {
        SDL_free(full);
        return mrb_false_value();
    }
    char *older = sprintf_alloc("%s.1", full);
    const int moved = older && rename(full, older) == 0;
    if (!moved) {
        static int warned = 0;
        log_limited(&warned, "Engine", LOG_LEVEL_WARN, "Couldn't move %s aside: %s", full, strerror(errno));
    }
    SDL_free(older);
    SDL_free(full);
    return moved ? mrb_true_value() : mrb_nil_value();
}

void ffi_init_file_rotate(mrb_state *mrb, struct RClass *ffi_module)
{
    cvar_register_uint("log.ruby_file_max_bytes",
                       "Size at which logs/log.txt and logs/trace.txt are moved aside to a .1 file.",
                       &g_ruby_file_max_bytes, 10u * 1024u * 1024u);
    struct RClass *c = mrb_class_get_under(mrb, ffi_module, "File");
    mrb_define_method(mrb, c, "size_root", ffi_file_m_size_root, MRB_ARGS_REQ(1));
    mrb_define_method(mrb, c, "rotate_root", ffi_file_m_rotate_root, MRB_ARGS_REQ(2));
}
