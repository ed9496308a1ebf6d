// The embedded server's side in Ruby: the FFI::Misc methods that start the
// server, answer requests, mark local-only routes and tell the machine's
// address, and the per-tick hand-off of complete requests to the runtime's
// new_http_request.
#pragma once
#include <mruby.h>

#include "bridge/engine_state.h"

// Defines httpserver_init, http_respond, httpserver_local_only, http_redact,
// the routing measure (httpserver_routing_began and _ended) and
// get_local_ip_address on FFI::Misc.
void ffi_init_misc_httpserver(mrb_state *mrb, struct RClass *misc_class);
// Polls the server once and passes the requests that are in to the
// runtime object, oldest first, as long as the poll's budget has room for
// handing each over and routing it after the game's tick (one at least);
// the rest go in the next tick, first.
void httpserver_hand_off(engine_state *state);
// The server's second poll of a tick, after the game's: what the answers
// of the tick have left to send goes out, the connections that are done
// make room, and what arrived meanwhile is read, so that the work of
// reading never holds up the game's next tick. The requests it completes
// are handed off in the next tick.
void httpserver_poll_after_tick(void);
