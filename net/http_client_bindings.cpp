/*
 * Starts HTTP requests for Ruby code and carries their progress and results back into the VM. The
 * bound methods parse their arguments and hand them to start_from_ruby, which checks them, makes a
 * record, copies the texts into C strings and starts the transfer. Ruby gets the record's progress
 * Hash back; the functions stored in the record later refresh that Hash and call the callbacks
 * object. ffi_init_misc_http has to run first, because it fills the shared symbols in names. A
 * record ends in ffi_http_request_free, reached after the done callback or after a failed start.
 */
#include "net/http_client_bindings.h"

#include <mruby/array.h>
#include <mruby/class.h>
#include <mruby/error.h>
#include <mruby/hash.h>
#include <mruby/string.h>
#include <string.h>

#include "bridge/gc_keep.h"
#include "bridge/vm.h"
#include "host/log.h"
#include "net/http_ruby_lines.h"

// Zero until ffi_init_misc_http interns them. After that the callbacks use the symbols directly,
// with no lookup by text for each chunk.
static struct {
    mrb_sym complete, http_response_code, request_written, request_total, response_read, response_total, cancel;
    mrb_sym error;
    mrb_sym http_response_header, http_response_data, http_done;
} names;

static int wants_cancel(HttpClientRequest *req);

// Runs one callback body under protection: libcurl's frames and the
// client's lists are below it, so no exception may unwind through them.
// An exception is logged and counts as "go on".
static mrb_value protected_call(mrb_state *mrb, mrb_protect_error_func *body, HttpClientRequest *req)
{
    mrb_bool failed = FALSE;
    mrb_value result = mrb_protect_error(mrb, body, req, &failed);
    if (failed) {
        http_report_exception(mrb, result);
        result = mrb_true_value();
    }
    if (vm_gc_stress) {
        vm_gc_stress_collect(mrb, result);
    }
    return result;
}

// Runs under mrb_protect_error, so an exception raised while releasing comes back to
// ffi_http_request_free instead of skipping the free of the record.
static mrb_value release_body(mrb_state *mrb, void *userdata)
{
    HttpClientRequest *req = (HttpClientRequest *)userdata;
    gc_release(mrb, req->progress);
    gc_release(mrb, req->callbacks);
    return mrb_nil_value();
}

// NULL is accepted. The record's memory goes even when releasing raised, and that exception is
// dropped without a log line. No callback of the game is called from here.
void ffi_http_request_free(HttpClientRequest *req)
{
    if (!req) {
        return;
    }
    mrb_state *mrb = req->mrb;
    const int arena = mrb_gc_arena_save(mrb);
    mrb_bool failed = FALSE;
    mrb_protect_error(mrb, release_body, req, &failed);
    mrb_gc_arena_restore(mrb, arena);
    SDL_free(req);
}

static mrb_value uint_value(Uint32 v)
{
    return mrb_fixnum_value((mrb_int)v);
}

// Rewrites the full set of counters on each call, so Ruby finds all these keys from the start.
// :cancel is left alone, so a value set by the game survives the updates. Setting a Hash entry can
// raise, which is why the callbacks call this inside their protected bodies.
void ffi_http_update_progress(HttpClientRequest *req)
{
    mrb_state *mrb = req->mrb;
    mrb_value h = req->progress;
    mrb_hash_set(mrb, h, mrb_symbol_value(names.complete), mrb_bool_value(req->complete != 0));
    mrb_hash_set(mrb, h, mrb_symbol_value(names.http_response_code), mrb_fixnum_value(req->response_code));
    mrb_hash_set(mrb, h, mrb_symbol_value(names.request_written), uint_value(req->request_written));
    mrb_hash_set(mrb, h, mrb_symbol_value(names.request_total), uint_value(req->request_total));
    mrb_hash_set(mrb, h, mrb_symbol_value(names.response_read), uint_value(req->response_read));
    mrb_hash_set(mrb, h, mrb_symbol_value(names.response_total), uint_value(req->response_total));
    // Only a failed request has :error, the reason as text.
    if (req->complete && req->response_code == -1 && req->failure[0]) {
        mrb_hash_set(mrb, h, mrb_symbol_value(names.error), mrb_str_new_cstr(mrb, req->failure));
    }
}

HttpClientRequest *ffi_http_request_new(mrb_state *mrb, mrb_value callbacks)
{
    mrb_value progress = mrb_hash_new(mrb);
    // The garbage collector does not look into SDL memory, so a Hash or callbacks object referred
    // to only by the record would be collected while the transfer runs.
    gc_keep(mrb, progress);
    gc_keep(mrb, callbacks);
    // Zeroed memory matters: the first progress update below reads complete, the response code and
    // the four counts from it, and so writes false and zeros.
    HttpClientRequest *req = (HttpClientRequest *)SDL_calloc(1, sizeof(*req));
    if (!req) {
        gc_release(mrb, progress);
        gc_release(mrb, callbacks);
        return NULL;
    }
    req->mrb = mrb;
    req->progress = progress;
    req->callbacks = callbacks;
    // This address lies inside the record, so it is valid exactly as long as the record is.
    req->user = &req->mrb;
    req->on_header = ffi_http_on_header;
    req->on_data = ffi_http_on_data;
    req->on_done = ffi_http_on_done;
    req->wants_cancel = wants_cancel;
    ffi_http_update_progress(req);
    return req;
}

// The Hash is refreshed before the Ruby method is called, so the method already sees the current
// numbers. data_body and done_body keep the same order.
static mrb_value header_body(mrb_state *mrb, void *userdata)
{
    HttpClientRequest *req = (HttpClientRequest *)userdata;
    ffi_http_update_progress(req);
    // Without a name or a value there is no header to report; true lets the transfer go on.
    if (!req->header_name || !req->data) {
        return mrb_true_value();
    }
    // The lengths are passed along, so the C texts need no NUL at their end, and mrb_str_new
    // copies them, so Ruby may keep the Strings.
    mrb_value args[2] = {mrb_str_new(mrb, req->header_name, (mrb_int)req->header_name_length),
                         mrb_str_new(mrb, req->data, (mrb_int)req->data_length)};
    return mrb_funcall_argv(mrb, req->callbacks, names.http_response_header, 2, args);
}

static mrb_value data_body(mrb_state *mrb, void *userdata)
{
    HttpClientRequest *req = (HttpClientRequest *)userdata;
    ffi_http_update_progress(req);
    // NULL data with length 0 reaches the callback as an empty String, not as nil.
    mrb_value chunk = mrb_str_new(mrb, req->data ? req->data : "", (mrb_int)req->data_length);
    return mrb_funcall_argv(mrb, req->callbacks, names.http_response_data, 1, &chunk);
}

static mrb_value done_body(mrb_state *mrb, void *userdata)
{
    HttpClientRequest *req = (HttpClientRequest *)userdata;
    ffi_http_update_progress(req);
    return mrb_funcall_argv(mrb, req->callbacks, names.http_done, 0, NULL);
}

// The game asks for a stop by setting :cancel in the progress Hash. While the key is missing this
// gives false.
static mrb_value cancel_body(mrb_state *mrb, void *userdata)
{
    HttpClientRequest *req = (HttpClientRequest *)userdata;
    // fetch, not get: a default proc the game gave the Hash is not run.
    return mrb_hash_fetch(mrb, req->progress, mrb_symbol_value(names.cancel), mrb_false_value());
}

// Truth is Ruby's: nil and false give 0, while a callback returning 0 or an empty String gives 1.
// The arena is put back so that the Strings made for one chunk do not pile up over a long
// transfer.
static int call_truthy(HttpClientRequest *req, mrb_protect_error_func *body)
{
    mrb_state *mrb = req->mrb;
    const int arena = mrb_gc_arena_save(mrb);
    // Reduced to an int before the arena is restored, since after that the Ruby value may no
    // longer be protected from collection.
    const int truthy = mrb_test(protected_call(mrb, body, req));
    mrb_gc_arena_restore(mrb, arena);
    return truthy;
}

int ffi_http_on_header(HttpClientRequest *req)
{
    return call_truthy(req, header_body);
}

int ffi_http_on_data(HttpClientRequest *req)
{
    return call_truthy(req, data_body);
}

// Does not use protected_call, which turns an exception into true: here that would cancel the
// request. An exception is logged and the answer is 0.
static int wants_cancel(HttpClientRequest *req)
{
    mrb_state *mrb = req->mrb;
    const int arena = mrb_gc_arena_save(mrb);
    mrb_bool failed = FALSE;
    mrb_value v = mrb_protect_error(mrb, cancel_body, req, &failed);
    if (failed) {
        http_report_exception(mrb, v);
    }
    const int cancel = !failed && mrb_test(v);
    mrb_gc_arena_restore(mrb, arena);
    return cancel;
}

// The last use of the record. It is freed after the Ruby call, because done_body still needs the
// Hash and the callbacks object; the caller must not touch req afterwards.
void ffi_http_on_done(HttpClientRequest *req)
{
    mrb_state *mrb = req->mrb;
    const int arena = mrb_gc_arena_save(mrb);
    protected_call(mrb, done_body, req);
    mrb_gc_arena_restore(mrb, arena);
    ffi_http_request_free(req);
}

// --- FFI::Misc ---

static void refuse_nul(mrb_state *mrb, mrb_value s, const char *what)
{
    // A C string ends at its first NUL, so "a\0b" would be cut to "a" without a word. A value that
    // is not a String, such as a nil url, passes.
    if (mrb_string_p(s) && memchr(RSTRING_PTR(s), '\0', (size_t)RSTRING_LEN(s))) {
        mrb_raisef(mrb, E_ARGUMENT_ERROR, "the %s holds a NUL byte", what);
    }
}

// NULL has two meanings, no String or no memory. start_from_ruby tells them apart by testing the
// url with mrb_string_p again.
static char *copy_text(mrb_value s)
{
    if (!mrb_string_p(s)) {
        return NULL;
    }
    const size_t len = (size_t)RSTRING_LEN(s);
    char *copy = (char *)SDL_malloc(len + 1);
    if (copy) {
        memcpy(copy, RSTRING_PTR(s), len);
        copy[len] = '\0';
    }
    return copy;
}

// Checks everything that can raise first; from the record's making on,
// nothing raises until the progress Hash is handed back.
static mrb_value start_from_ruby(mrb_state *mrb, Uint32 kind, const char *label, mrb_value callbacks, mrb_value url,
                                 mrb_value headers, mrb_value data)
{
    // A header must stay one line, so line breaks are refused (1); in form fields they are allowed
    // (0).
    http_check_lines(mrb, headers, 1);
    if (kind == HTTP_KIND_FORM_POST) {
        http_check_lines(mrb, data, 0);
    }
    refuse_nul(mrb, url, "url");
    // A body post is not checked for NUL bytes: it is passed with its length, so it may hold any
    // byte.
    if (kind == HTTP_KIND_PUT) {
        refuse_nul(mrb, data, "file path");
    }
    // Stands before the copies because it can still raise for lack of memory in the VM, and a
    // raise after them would leak the SDL memory.
    HttpClientRequest *req = ffi_http_request_new(mrb, callbacks);
    if (!req) {
        log_error("HTTP", "Out of memory!");
        return mrb_nil_value();
    }
    char *url_text = copy_text(url);
    char **lines = http_copy_lines(headers, NULL);
    char **fields = kind == HTTP_KIND_FORM_POST ? http_copy_lines(data, NULL) : NULL;
    char *path = kind == HTTP_KIND_PUT ? copy_text(data) : NULL;
    int ok = 0;
    // A nil url goes on as NULL; only a String that could not be copied counts as out of memory.
    // Nil headers give an empty array, so a NULL in lines means a failed allocation.
    if ((mrb_string_p(url) && !url_text) || !lines || (kind == HTTP_KIND_FORM_POST && !fields) ||
        (kind == HTTP_KIND_PUT && !path)) {
        log_error("HTTP", "Out of memory!");
    } else {
        // What bytes points at depends on kind: a NULL-ended array of fields, a file path, or the
        // Ruby String's own bytes. GET and HEAD have none. Only the body post has a length other
        // than 0.
        const void *bytes = kind == HTTP_KIND_FORM_POST ? (const void *)fields
                            : kind == HTTP_KIND_PUT     ? (const void *)path
                            : kind == HTTP_KIND_BODY_POST ? (const void *)RSTRING_PTR(data)
                                                          : NULL;
        const Uint64 length = kind == HTTP_KIND_BODY_POST ? (Uint64)RSTRING_LEN(data) : 0;
        ok = http_start_request(kind, label, url_text, lines, bytes, length, req);
    }
    // The copies last only until here, whether or not the start worked.
    SDL_free(url_text);
    http_free_lines(lines);
    http_free_lines(fields);
    SDL_free(path);
    // After a failed start the record still belongs to this function. After a successful one it
    // stays alive for the transfer's callbacks.
    if (!ok) {
        ffi_http_request_free(req);
        return mrb_nil_value();
    }
    return req->progress;
}

static mrb_value misc_http_get(mrb_state *mrb, mrb_value)
{
    mrb_value callbacks, url, headers;
    // The "!" lets nil through for url and headers; callbacks may be any object.
    mrb_get_args(mrb, "oS!A!", &callbacks, &url, &headers);
    return start_from_ruby(mrb, HTTP_KIND_GET, "GET", callbacks, url, headers, mrb_nil_value());
}

static mrb_value misc_http_head(mrb_state *mrb, mrb_value)
{
    mrb_value callbacks, url, headers;
    mrb_get_args(mrb, "oS!A!", &callbacks, &url, &headers);
    return start_from_ruby(mrb, HTTP_KIND_HEAD, "HEAD", callbacks, url, headers, mrb_nil_value());
}

static mrb_value misc_http_post(mrb_state *mrb, mrb_value)
{
    mrb_value callbacks, url, headers, fields;
    // Nil fields are accepted and become a form without fields.
    mrb_get_args(mrb, "oS!A!A!", &callbacks, &url, &headers, &fields);
    return start_from_ruby(mrb, HTTP_KIND_FORM_POST, "POST", callbacks, url, headers, fields);
}

static mrb_value misc_http_post_body(mrb_state *mrb, mrb_value)
{
    mrb_value callbacks, url, headers, body;
    // The body has no "!", so nil raises TypeError before a record exists. The path of http_put is
    // held to the same rule.
    mrb_get_args(mrb, "oS!A!S", &callbacks, &url, &headers, &body);
    return start_from_ruby(mrb, HTTP_KIND_BODY_POST, "POST (with body)", callbacks, url, headers, body);
}

static mrb_value misc_http_put(mrb_state *mrb, mrb_value)
{
    mrb_value callbacks, url, headers, path;
    mrb_get_args(mrb, "oS!A!S", &callbacks, &url, &headers, &path);
    return start_from_ruby(mrb, HTTP_KIND_PUT, "PUT", callbacks, url, headers, path);
}

void ffi_init_misc_http(mrb_state *mrb, struct RClass *misc_class)
{
    names.complete = mrb_intern_lit(mrb, "complete");
    names.http_response_code = mrb_intern_lit(mrb, "http_response_code");
    names.request_written = mrb_intern_lit(mrb, "request_written");
    names.request_total = mrb_intern_lit(mrb, "request_total");
    names.response_read = mrb_intern_lit(mrb, "response_read");
    names.response_total = mrb_intern_lit(mrb, "response_total");
    names.cancel = mrb_intern_lit(mrb, "cancel");
    names.error = mrb_intern_lit(mrb, "error");
    names.http_response_header = mrb_intern_lit(mrb, "http_response_header");
    names.http_response_data = mrb_intern_lit(mrb, "http_response_data");
    names.http_done = mrb_intern_lit(mrb, "http_done");
    // A record dropped through this pointer is released without http_done being called.
    http_drop_callback = ffi_http_request_free;
    mrb_define_method(mrb, misc_class, "http_get", misc_http_get, MRB_ARGS_REQ(3));
    mrb_define_method(mrb, misc_class, "http_head", misc_http_head, MRB_ARGS_REQ(3));
    mrb_define_method(mrb, misc_class, "http_post", misc_http_post, MRB_ARGS_REQ(4));
    mrb_define_method(mrb, misc_class, "http_post_body", misc_http_post_body, MRB_ARGS_REQ(4));
    mrb_define_method(mrb, misc_class, "http_put", misc_http_put, MRB_ARGS_REQ(4));
}
