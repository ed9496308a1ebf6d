// The embedded server's side in Ruby: the FFI::Misc methods that start the
// server, answer requests, mark local-only routes and tell the machine's
// address, and the per-tick hand-off of complete requests to the runtime's
// new_http_request.
#pragma once
#include <mruby.h>

#include "bridge/engine_state.h"

// Defines httpserver_init, http_respond, httpserver_local_only, http_redact
// and get_local_ip_address on FFI::Misc.
void ffi_init_misc_httpserver(mrb_state *mrb, struct RClass *misc_class);
// Polls the server once and passes every request completed in that poll
// to the runtime object, oldest first.
void httpserver_hand_off(engine_state *state);
