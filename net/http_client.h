// Outgoing HTTP requests over libcurl's multi interface, loaded at run time
// on the first request. Everything runs on the simulation thread: requests
// start from Ruby during the tick and advance once per tick in http_tick.
#pragma once
#include <SDL.h>
#include <mruby.h>
#include <physfs.h>

enum {
    HTTP_KIND_GET = 0,
    HTTP_KIND_FORM_POST = 1,
    HTTP_KIND_BODY_POST = 2,
    HTTP_KIND_PUT = 3,
    HTTP_KIND_HEAD = 4,
};

typedef struct HttpClientRequest HttpClientRequest;
typedef int (*http_request_callback)(HttpClientRequest *request);
typedef void (*http_done_callback)(HttpClientRequest *request);

// One outgoing request, zero-initialised by its maker and owned by the
// client from its start until the done callback, which frees it.
struct HttpClientRequest {
    void *user;  // the maker's (the Ruby binding: the references below)
    http_request_callback on_header;  // 0 aborts the transfer
    http_request_callback on_data;    // 0 aborts the transfer
    http_done_callback on_done;       // last call; frees the record
    http_request_callback wants_cancel;  // asked every tick; 1 aborts

    Uint32 complete;
    Sint32 response_code;  // 0 before a status line, -1 after a failure
    Uint32 request_written, request_total, response_read, response_total;
    const char *data;  // the current body chunk, or header value
    Uint32 data_length;
    const char *header_name;
    Uint32 header_name_length;
    Uint32 kind;

    PHYSFS_File *upload_file;
    void *easy;
    void *header_list;
    void *form;
    char *body_copy;
    Uint64 body_offset, body_length;
    Uint64 response_bytes;  // body bytes received, against the cap
    HttpClientRequest *next_active;
    // Why the transfer failed, once it has (libcurl's words, or the
    // client's own when it aborted the transfer itself); "" otherwise.
    char failure[256];  // libcurl's CURL_ERROR_SIZE
    const char *abort_reason;

    mrb_state *mrb;
    mrb_value progress;
    mrb_value callbacks;
};

// The timeouts, redirect limit and response cap (cvars "http.*").
int http_register_cvars(void);

// Starts a transfer: 1 when it runs, 0 when it could not start (logged;
// no callback will run and the caller frees the record). data is the
// field list (form POST: name, value, ..., NULL), the body (body POST,
// length bytes, NULs included) or the file path (PUT).
int http_start_request(Uint32 kind, const char *label, const char *url, char *const *header_lines, const void *data,
                       Uint64 length, HttpClientRequest *request);
int http_get(const char *url, char *const *header_lines, HttpClientRequest *request);
int http_head(const char *url, char *const *header_lines, HttpClientRequest *request);
int http_post(const char *url, char *const *header_lines, char *const *fields, HttpClientRequest *request);
int http_post_body(const char *url, char *const *header_lines, const void *body, Uint64 length,
                   HttpClientRequest *request);
int http_put(const char *url, char *const *header_lines, const char *path, HttpClientRequest *request);

// Advances every transfer once, never waiting; completes finished and
// cancelled ones (their done callbacks may start new requests).
void http_tick(void);
// Releases libcurl; transfers still running are dropped without their
// callbacks (each record goes to http_drop_callback, if set).
void http_unload_curl(void);
void http_quit(void);
// Called for each request dropped by http_unload_curl, so its maker can
// release what it holds (the Ruby binding's GC roots) and free it.
extern http_done_callback http_drop_callback;
