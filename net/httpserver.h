// The embedded HTTP/1.0 server for development tools: one non-blocking
// listening socket and its connections, polled by the simulation tick, no
// thread of its own. Every response closes its connection.
#pragma once
#include <SDL.h>
#include <sys/socket.h>

#include "net/http_head.h"
#include "net/httpserver_judge.h"

typedef struct HttpServerConnection HttpServerConnection;

// One complete request, handed out by httpserver_tick. Its strings point
// into the connection's buffer and stay valid until it is answered.
typedef struct HttpServerRequest {
    const char *address;  // the peer's numeric address
    const char *method;
    const char *uri;
    char **header_lines;
    Uint32 header_count;
    const char *body;
    Uint32 body_length;
    HttpServerConnection *connection;
    struct HttpServerRequest *next;  // in the list one poll returns
    Uint64 handle;                   // identity given to Ruby, never reused
} HttpServerRequest;

// The limits and timeouts (cvars "httpserver.*"); start-up registers them.
int httpserver_register_cvars(void);

// Opens the listening socket on every interface; 1 on success, 0 when it
// could not (logged). Refused while the server already runs.
int httpserver_init(Uint16 port);
// The port the server listens on, 0 when it is not running.
Uint16 httpserver_port(void);
// Connections the server holds open (in any state).
Uint32 httpserver_connection_count(void);
// One poll, within the time budget of httpserver.tick_budget_ms: keeps
// every connection's deadlines (the head's, the body's and the whole
// answer's, each at least its size at httpserver.min_transfer_rate), answers
// requests that waited too long, closes those that are done, then, while
// the first half of the budget lasts, accepts waiting connections (each
// read at once) and gives the others their turns in rotation: reading what
// they sent, sending a piece of their answer (at most
// httpserver.max_send_bytes_per_poll in all). At a limit
// (httpserver.max_connections, or a peer's share of
// httpserver.max_connections_per_peer, counting its connections in every
// state) the slowest is shed to make room (httpserver_sheds_before): a
// head on its way, a body below the fair rate, an answer its peer takes
// below it (httpserver_pace_behind); never one waiting for the game's
// answer, nor a request taken or gone into its state in this poll or the
// one before. With none to shed, new connections wait to be accepted (a
// peer past its share is let in, within the server's limit). A connection
// ended with answer bytes its peer has not taken is reset; what waits in a
// socket not sent yet is capped (the cap grows while the socket runs dry).
// A connection that sends nothing is held back by the kernel for its
// first second. Returns the
// requests that are in and not handed out before, oldest connection first,
// or NULL; each is the caller's to answer (exactly once, with
// httpserver_respond) or to give back with httpserver_defer.
HttpServerRequest *httpserver_tick(void);
// Waits at most timeout_ms (between two polls, when the caller would
// sleep) for room in the sockets of answers with bytes left, and sends
// into each as room appears, for a bounded share of time: a download need
// not wait for the next poll. 0 at once when no answer has bytes left
// (nothing to wait for: the caller sleeps as it would).
int httpserver_wait(Uint32 timeout_ms);
// Whether one more request may go to the game now: its hand-off, and the
// routing of it and of those handed before it since the router last ran
// (each at what they took lately), fit in the poll's budget. The first
// request since the router ran always fits.
int httpserver_hand_off_fits(void);
// Performance-counter ticks one hand-off took (httpserver_hand_off_fits).
void httpserver_hand_off_took(Uint64 ticks);
// Around the routing of the requests handed to the game, after its tick:
// what each of them took is what the next polls reckon with.
void httpserver_routing_began(void);
void httpserver_routing_ended(Uint32 routed);
// Gives back requests of the last poll that were not handed on (the list
// through their next links): the next poll returns them again, first.
void httpserver_defer(HttpServerRequest *list);
// Formats a response into a connection waiting for one; nothing for a
// connection in any other state. The status is clamped to 100-599 and a
// header line holding CR or LF is left out.
void httpserver_queue_response(HttpServerConnection *connection, int status, const char *const *header_lines,
                               Uint32 header_count, const void *body, size_t body_length);
// Answers a live request and frees it.
void httpserver_respond(HttpServerRequest *request, int status, const char *const *header_lines, Uint32 header_count,
                        const void *body, size_t body_length);
// Answers a live request with the first body_length bytes of an open file
// as its body, read from the file as the socket takes them (the answer is
// never held whole), and frees the request. The server owns fd from here
// on and closes it.
void httpserver_respond_file(HttpServerRequest *request, int status, const char *const *header_lines,
                             Uint32 header_count, int fd, Uint64 body_length);
// Stops the server: answers every pending request with 503 (a request on
// its way has 300 ms to come in), and finishes the answers that their
// clients take at httpserver.min_transfer_rate or faster, each within its
// own deadline and all within httpserver.quit_wait_ms. An answer whose
// client takes nothing for 300 ms, or takes it slower, is ended at once
// (reset); with nothing being taken it returns at once.
void httpserver_quit(void);

// Requests are named to Ruby by a tagged handle, never by their address: a
// handle of another kind, or of a request already answered, finds nothing.
void *httpserver_request_handle(const HttpServerRequest *request);
HttpServerRequest *httpserver_request_from_handle(void *handle);

// Marks a route that only this machine may use: a request for it whose
// peer is not a loopback address, or whose Host header does not name this
// machine, is answered 403 by the server itself and never reaches Ruby.
// method NULL or "*" matches every method, "GET" also HEAD; path is
// compared without its query, with a final "/" added when missing. 0 when
// the list is full.
int httpserver_add_local_only_route(const char *method, const char *path);
// Whether a request from this peer, with this Host header value (NULL when
// absent), counts as coming from this machine.
int httpserver_is_local_request(const struct sockaddr *peer, socklen_t peer_len, const char *host);
// Whether an Origin header value names this server: plain HTTP, a host
// naming this machine and own_port (80 when it names no port).
int httpserver_origin_is_own(const char *origin, Uint16 own_port);
// The same two checks for a live request: its peer and its only Host line;
// no Origin line, or one naming this server (the port it listens on).
int httpserver_request_from_this_machine(const HttpServerRequest *request);
int httpserver_request_same_origin(const HttpServerRequest *request);
