// The HTTP client's side in Ruby: FFI::Misc#http_get and friends, and the
// record callbacks that write a request's progress into its Ruby Hash and
// call its callbacks object.
#pragma once
#include <mruby.h>

#include "net/http_client.h"

// Defines http_get, http_head, http_post, http_post_body and http_put.
void ffi_init_misc_http(mrb_state *mrb, struct RClass *misc_class);

// A new record for a request made from Ruby: its progress Hash (initial
// values written) and the callbacks object stay reachable until it
// completes or fails to start. NULL when out of memory; raises only for
// lack of memory inside the VM.
HttpClientRequest *ffi_http_request_new(mrb_state *mrb, mrb_value callbacks);
// Releases what ffi_http_request_new kept and frees the record (a start
// that failed, a transfer dropped at shutdown).
void ffi_http_request_free(HttpClientRequest *request);

void ffi_http_update_progress(HttpClientRequest *request);
int ffi_http_on_header(HttpClientRequest *request);
int ffi_http_on_data(HttpClientRequest *request);
void ffi_http_on_done(HttpClientRequest *request);
