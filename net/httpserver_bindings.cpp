#include "net/httpserver_bindings.h"

#include <fcntl.h>
#include <math.h>
#include <mruby/array.h>
#include <mruby/class.h>
#include <mruby/data.h>
#include <mruby/error.h>
#include <mruby/hash.h>
#include <mruby/string.h>
#include <string.h>
#include <physfs.h>
#include <sys/stat.h>
#include <unistd.h>

#include "bridge/engine_state.h"
#include "bridge/vm.h"
#include "host/file_utils.h"
#include "host/log.h"
#include "host/path_check.h"
#include "net/http_redact.h"
#include "net/http_ruby_lines.h"
#include "net/httpserver.h"
#include "net/local_address.h"

// Any number becomes a status; NaN reads as 0 and everything is clamped
// to 100-599 by the server.
static int status_from(mrb_state *mrb, mrb_value v)
{
    if (mrb_integer_p(v)) {
        const mrb_int i = mrb_integer(v);
        return i < 0 ? 0 : (i > 1000 ? 1000 : (int)i);
    }
    if (mrb_float_p(v)) {
        const double d = mrb_float(v);
        if (isnan(d) || d < 0) {
            return 0;
        }
        return d > 1000 ? 1000 : (int)d;
    }
    mrb_raise(mrb, E_TYPE_ERROR, "the status must be a number");
    return 0;
}

// The request an answer goes to, once its status and header lines have
// passed their checks (which raise); NULL for a handle that is no
// request's, or one answered already.
static HttpServerRequest *request_to_answer(mrb_state *mrb, mrb_value handle, mrb_value status_value,
                                            mrb_value headers, int *status)
{
    *status = status_from(mrb, status_value);
    http_check_lines(mrb, headers, 1);
    void *ptr = ffi_cptr_get(mrb, handle);
    return ptr ? httpserver_request_from_handle(ptr) : NULL;
}

static mrb_value misc_http_respond(mrb_state *mrb, mrb_value)
{
    mrb_value handle, status_value, body, headers;
    mrb_get_args(mrb, "ooS!A!", &handle, &status_value, &body, &headers);
    int status = 0;
    HttpServerRequest *req = request_to_answer(mrb, handle, status_value, headers, &status);
    if (!req) {
        return mrb_nil_value();
    }
    Uint32 count = 0;
    char **lines = http_copy_lines(headers, &count);
    if (!lines) {
        count = 0;
    }
    const char *bytes = mrb_nil_p(body) ? NULL : RSTRING_PTR(body);
    const size_t length = mrb_nil_p(body) ? 0 : (size_t)RSTRING_LEN(body);
    httpserver_respond(req, status, (const char *const *)lines, count, bytes, length);
    http_free_lines(lines);
    DATA_PTR(handle) = NULL;
    return mrb_nil_value();
}

// The file a read of path through the virtual file system would find, open
// for reading, when it lies in a folder on disk (not in an archive): -1
// otherwise. Its size goes to *size. The file system's own checks (no
// links on the way) have passed for path; nor does the opening follow one.
static int open_served_file(const char *path, size_t len, Uint64 *size)
{
    PHYSFS_Stat st;
    if (!path_is_safe_relative(path, len) || !PHYSFS_stat(path, &st) || st.filetype != PHYSFS_FILETYPE_REGULAR) {
        return -1;
    }
    const char *dir = PHYSFS_getRealDir(path);
    struct stat dir_st;
    if (!dir || stat(dir, &dir_st) != 0 || !S_ISDIR(dir_st.st_mode) || !path_resolves_inside(dir, path, 1)) {
        return -1;
    }
    const size_t full_len = SDL_strlen(dir) + 1 + len + 1;
    char *full = (char *)SDL_malloc(full_len);
    if (!full) {
        return -1;
    }
    SDL_snprintf(full, full_len, "%s/%s", dir, path);
    // Not waiting for a pipe put there since the check above.
    const int fd = file_open_regular(full, path, O_RDONLY | O_NOFOLLOW, 0, NULL);
    SDL_free(full);
    struct stat file_st;
    if (fd >= 0 && (fstat(fd, &file_st) != 0 || !S_ISREG(file_st.st_mode))) {
        close(fd);
        return -1;
    }
    if (fd >= 0) {
        *size = (Uint64)file_st.st_size;
    }
    return fd;
}

// FFI::Misc#http_respond_file(handle, status, path, headers): answers the
// request with the file a read of path would give (its length when
// opened), sent from the file as the socket takes it, so a long file is
// never held whole. true when answered so; false, with nothing answered,
// when the file cannot be sent that way (missing, in an archive): the
// caller then answers with its text. nil for a handle already answered.
static mrb_value misc_http_respond_file(mrb_state *mrb, mrb_value)
{
    mrb_value handle, status_value, path, headers;
    mrb_get_args(mrb, "ooSA!", &handle, &status_value, &path, &headers);
    int status = 0;
    HttpServerRequest *req = request_to_answer(mrb, handle, status_value, headers, &status);
    if (!req) {
        return mrb_nil_value();
    }
    // A path holding a NUL names no file (the route refuses it before);
    // any other is read as a C string.
    const size_t len = (size_t)RSTRING_LEN(path);
    if (memchr(RSTRING_PTR(path), '\0', len)) {
        return mrb_false_value();
    }
    Uint64 size = 0;
    const int fd = open_served_file(mrb_string_value_cstr(mrb, &path), len, &size);
    if (fd < 0) {
        return mrb_false_value();
    }
    Uint32 count = 0;
    char **lines = http_copy_lines(headers, &count);
    if (!lines) {
        count = 0;
    }
    httpserver_respond_file(req, status, (const char *const *)lines, count, fd, size);
    http_free_lines(lines);
    DATA_PTR(handle) = NULL;
    return mrb_true_value();
}

static mrb_value misc_httpserver_local_only(mrb_state *mrb, mrb_value)
{
    const char *method = NULL;
    const char *path = NULL;
    mrb_get_args(mrb, "z!z", &method, &path);
    return mrb_bool_value(httpserver_add_local_only_route(method, path) != 0);
}

// A request's checks, read while it is live (the runtime asks as the
// request arrives); false for anything that is no live request's handle.
static HttpServerRequest *live_request(mrb_state *mrb)
{
    mrb_value handle;
    mrb_get_args(mrb, "o", &handle);
    void *ptr = ffi_cptr_get(mrb, handle);
    return ptr ? httpserver_request_from_handle(ptr) : NULL;
}

static mrb_value misc_http_request_from_this_machine(mrb_state *mrb, mrb_value)
{
    const HttpServerRequest *req = live_request(mrb);
    return mrb_bool_value(req && httpserver_request_from_this_machine(req));
}

static mrb_value misc_http_request_same_origin(mrb_state *mrb, mrb_value)
{
    const HttpServerRequest *req = live_request(mrb);
    return mrb_bool_value(req && httpserver_request_same_origin(req));
}

struct owned_bytes {
    char *data;
    size_t len;
};

static mrb_value owned_to_string(mrb_state *mrb, void *userdata)
{
    const owned_bytes *bytes = (const owned_bytes *)userdata;
    return mrb_str_new(mrb, bytes->data, (mrb_int)bytes->len);
}

// A String of native bytes (SDL_malloc'd), which are freed also when the
// String cannot be made (the exception is raised afterwards).
static mrb_value string_of_owned(mrb_state *mrb, char *data, size_t len)
{
    owned_bytes bytes = {data, len};
    mrb_bool failed = FALSE;
    const mrb_value str = mrb_protect_error(mrb, owned_to_string, &bytes, &failed);
    SDL_free(data);
    if (failed) {
        mrb_exc_raise(mrb, str);
    }
    return str;
}

// FFI::Misc#httpserver_read_game_file(path): the text of a file a request
// names, only from the game's own directory: what every writer refuses
// (a link out of it, the executable and the engine's other files where
// the installation directory is the game, a path beyond the system's
// limits) is not shown either. nil when there is no such file; a refused
// path raises ArgumentError with the reason.
static mrb_value misc_httpserver_read_game_file(mrb_state *mrb, mrb_value)
{
    mrb_value path;
    mrb_get_args(mrb, "S", &path);
    const char *dir = g_engine.game_dir;
    if (!dir) {
        return mrb_nil_value();
    }
    if (!path_is_safe_relative(RSTRING_PTR(path), (size_t)RSTRING_LEN(path))) {
        mrb_raise(mrb, E_ARGUMENT_ERROR, SDL_GetError());
    }
    const char *name = mrb_string_value_cstr(mrb, &path);
    size_t len = 0;
    int missing = 0;
    char *text = (char *)file_read_under(dir, name, &len, &missing);
    if (!text) {
        if (missing) {
            return mrb_nil_value();
        }
        mrb_raise(mrb, E_ARGUMENT_ERROR, SDL_GetError());
    }
    return string_of_owned(mrb, text, len);
}

// Text about requests that is headed for a log, with its secrets (the
// values of credential headers, user-info in URLs) replaced.
static mrb_value misc_http_redact(mrb_state *mrb, mrb_value)
{
    mrb_value text;
    mrb_get_args(mrb, "S", &text);
    char *redacted = http_redact(RSTRING_PTR(text), (size_t)RSTRING_LEN(text));
    if (!redacted) {
        mrb_raise(mrb, E_RUNTIME_ERROR, "out of memory redacting a log line");
    }
    return string_of_owned(mrb, redacted, SDL_strlen(redacted));
}

// FFI::Misc#httpserver_routing_began and #httpserver_routing_ended(routed):
// around the router's work after the game's tick, so that the server hands
// the game no more requests in a tick than the budget has room to route.
static mrb_value misc_httpserver_routing_began(mrb_state *, mrb_value)
{
    httpserver_routing_began();
    return mrb_nil_value();
}

static mrb_value misc_httpserver_routing_ended(mrb_state *mrb, mrb_value)
{
    mrb_int routed;
    mrb_get_args(mrb, "i", &routed);
    httpserver_routing_ended(routed < 0 ? 0 : routed > 0xFFFFFFFF ? 0xFFFFFFFFu : (Uint32)routed);
    return mrb_nil_value();
}

static mrb_value misc_httpserver_init(mrb_state *mrb, mrb_value)
{
    mrb_int port;
    mrb_get_args(mrb, "i", &port);
    if (port < 1 || port > 65535) {
        log_error("HTTPServer", "Refusing to start the server on port %lld: a port is a number from 1 to 65535.",
                  (long long)port);
        return mrb_nil_value();
    }
    httpserver_init((Uint16)port);
    return mrb_nil_value();
}

static mrb_value misc_get_local_ip_address(mrb_state *mrb, mrb_value)
{
    char address[64];
    if (!network_get_local_address(address, sizeof(address))) {
        return mrb_nil_value();
    }
    return mrb_str_new_cstr(mrb, address);
}

void ffi_init_misc_httpserver(mrb_state *mrb, struct RClass *misc_class)
{
    mrb_define_method(mrb, misc_class, "httpserver_init", misc_httpserver_init, MRB_ARGS_REQ(1));
    mrb_define_method(mrb, misc_class, "get_local_ip_address", misc_get_local_ip_address, MRB_ARGS_NONE());
    mrb_define_method(mrb, misc_class, "http_respond", misc_http_respond, MRB_ARGS_REQ(4));
    mrb_define_method(mrb, misc_class, "http_respond_file", misc_http_respond_file, MRB_ARGS_REQ(4));
    mrb_define_method(mrb, misc_class, "httpserver_local_only", misc_httpserver_local_only, MRB_ARGS_REQ(2));
    mrb_define_method(mrb, misc_class, "http_redact", misc_http_redact, MRB_ARGS_REQ(1));
    mrb_define_method(mrb, misc_class, "http_request_from_this_machine", misc_http_request_from_this_machine,
                      MRB_ARGS_REQ(1));
    mrb_define_method(mrb, misc_class, "http_request_same_origin", misc_http_request_same_origin, MRB_ARGS_REQ(1));
    mrb_define_method(mrb, misc_class, "httpserver_read_game_file", misc_httpserver_read_game_file,
                      MRB_ARGS_REQ(1));
    mrb_define_method(mrb, misc_class, "httpserver_routing_began", misc_httpserver_routing_began, MRB_ARGS_NONE());
    mrb_define_method(mrb, misc_class, "httpserver_routing_ended", misc_httpserver_routing_ended, MRB_ARGS_REQ(1));
}

struct hand_off_job {
    engine_state *state;
    HttpServerRequest *req;
};

static mrb_value str_or_empty(mrb_state *mrb, const char *s)
{
    return mrb_str_new_cstr(mrb, s ? s : "");
}

static mrb_value header_hash(mrb_state *mrb, const HttpServerRequest *req)
{
    mrb_value hash = mrb_hash_new_capa(mrb, (mrb_int)req->header_count);
    for (Uint32 i = 0; i < req->header_count; i++) {
        const char *line = req->header_lines[i];
        const char *colon = SDL_strchr(line, ':');
        if (!colon) {
            mrb_hash_set(mrb, hash, mrb_str_new_cstr(mrb, line), mrb_str_new_lit(mrb, ""));
            continue;
        }
        const char *value = colon + 1;
        while (*value == ' ' || *value == '\t') {
            value++;
        }
        mrb_hash_set(mrb, hash, mrb_str_new(mrb, line, (mrb_int)(colon - line)), mrb_str_new_cstr(mrb, value));
    }
    return hash;
}

// Runs under mrb_protect_error: the request may be answered (and freed)
// inside the call, so nothing reads it afterwards.
static mrb_value hand_off_one(mrb_state *mrb, void *userdata)
{
    const hand_off_job *job = (const hand_off_job *)userdata;
    const HttpServerRequest *req = job->req;
    mrb_value args[6];
    args[0] = str_or_empty(mrb, req->address);
    args[1] = str_or_empty(mrb, req->method);
    args[2] = str_or_empty(mrb, req->uri);
    args[3] = header_hash(mrb, req);
    args[4] = mrb_str_new(mrb, req->body, (mrb_int)req->body_length);
    args[5] = ffi_cptr_new(mrb, httpserver_request_handle(req));
    static mrb_sym name = 0;
    if (!name) {
        name = mrb_intern_lit(mrb, "new_http_request");
    }
    return mrb_funcall_argv(mrb, job->state->runtime, name, 6, args);
}

void httpserver_hand_off(engine_state *state)
{
    mrb_state *mrb = state->mrb;
    HttpServerRequest *req = httpserver_tick();
    while (req) {
        HttpServerRequest *next = req->next;
        // While the poll's budget has room for handing it over and routing
        // it (one request a routing at least): the rest go to the game in
        // the next tick, first.
        if (!httpserver_hand_off_fits()) {
            httpserver_defer(req);
            break;
        }
        const Uint64 began = SDL_GetPerformanceCounter();
        const int arena = mrb_gc_arena_save(mrb);
        hand_off_job job = {state, req};
        mrb_bool failed = FALSE;
        mrb_value result = mrb_protect_error(mrb, hand_off_one, &job, &failed);
        if (failed) {
            // Unanswered, the request still gets its 503 when its time is up.
            http_report_exception(mrb, result);
            result = mrb_nil_value();
        }
        if (vm_gc_stress) {
            vm_gc_stress_collect(mrb, result);
        }
        mrb_gc_arena_restore(mrb, arena);
        httpserver_hand_off_took(SDL_GetPerformanceCounter() - began);
        req = next;
    }
}

void httpserver_poll_after_tick(void)
{
    httpserver_defer(httpserver_tick());
}
