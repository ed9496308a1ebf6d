// The embedded HTTP/1.0 server for development tools: one non-blocking
// listening socket and its connections, polled by the simulation tick, no
// thread of its own. Every response closes its connection.
#pragma once
#include <SDL.h>
#include <sys/socket.h>

#include "net/http_head.h"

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
// One poll: accepts every waiting connection there is room for (a peer at
// its own limit has its new ones closed), reads, writes, closes, answers
// requests that waited too long. Returns the requests completed during this poll, oldest
// connection first, or NULL; each is the caller's to answer (exactly once,
// with httpserver_respond).
HttpServerRequest *httpserver_tick(void);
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
// Answers every pending request with 503, writes out what it can for up to
// 300 ms, then closes everything.
void httpserver_quit(void);

// Requests are named to Ruby by a tagged handle, never by their address: a
// handle of another kind, or of a request already answered, finds nothing.
void *httpserver_request_handle(const HttpServerRequest *request);
HttpServerRequest *httpserver_request_from_handle(void *handle);

// Marks a route that only this machine may use: a request for it whose
// peer is not a loopback address, or whose Host header does not name this
// machine, is answered 403 by the server itself and never reaches Ruby.
// method NULL or "*" matches every method; path is compared without its
// query, with a final "/" added when missing. 0 when the list is full.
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
