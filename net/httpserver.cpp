#include "net/httpserver.h"

#include <errno.h>
#include <ifaddrs.h>
#include <netdb.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <poll.h>
#include <string.h>
#include <sys/socket.h>
#include <unistd.h>

#include "build_info.h"
#include "host/cvar.h"
#include "host/log.h"
#include "host/sys_utils.h"
#include "net/tcp_peek.h"

#define SUB "HTTPServer"

enum {
    CONN_READING_HEAD,
    CONN_READING_BODY,
    CONN_WAITING_FOR_RESPONSE,
    CONN_WRITING,
    CONN_DRAINING,  // response sent and our side shut: reading what the peer still sends
    CONN_CLOSING,
    CONN_CLOSED,
};

struct HttpServerConnection {
    int socket;
    Uint32 state;
    char *buffer;
    Uint32 size;            // allocated bytes of buffer
    Uint32 count;           // bytes received; while writing, bytes of the buffer sent
    Uint32 response_total;  // bytes of the answer in the buffer
    Uint32 deadline;        // dropped when it would block after this (stalled)
    Uint32 started;  // accepted at; the whole head must be in by started + head_timeout_ms
    Uint32 waiting_since;
    Uint32 line_count;
    Uint32 expected_total;
    Uint32 head_flag;
    Uint32 head_bytes;  // of the request, through its blank line
    // Since when, and since which poll, it has been in its state (for a
    // head: since it was taken); what it moved since is its pace.
    Uint32 state_since;
    Uint64 state_poll;
    // A body or an answer must be through by transfer_deadline (when
    // has_transfer_deadline): its size at httpserver.min_transfer_rate.
    Uint32 transfer_deadline;
    Uint32 has_transfer_deadline;
    Uint32 answer_since;  // the answer was queued at
    Uint64 answer_total;  // bytes of the whole answer, head and body
    HttpServerPace pace;  // of the answer: what the peer took, in how long
    Uint32 segment;       // the connection's segment size: the step its peer takes bytes in
    Uint32 not_sent_cap;  // bytes the kernel may hold for it that it has not sent yet
    Uint32 first_window;  // the window its peer offered when it connected: what its kernel holds
    Uint32 handed_out;  // its request went out of httpserver_tick (deferred ones go out again)
    Uint64 serial;      // accepted as the serial-th connection: oldest first
    Uint64 accepted_in; // the poll that accepted it
    Uint64 read_in;     // the poll that last read it
    int body_file;     // descriptor + 1 of the file the answer's body is read from as it goes out; 0: none
    Uint64 body_left;  // bytes of that file still to send
    http_head_scan scan;
    HttpServerRequest *request;  // handed out, not yet answered
    char address[64];
    struct sockaddr_storage peer;
    socklen_t peer_len;
    HttpServerConnection *next;
};

static int listen_socket = -1;
static int running = 0;
static Uint16 listen_port = 0;
static HttpServerConnection *connections = NULL;
static Uint32 connection_count = 0;
static Uint64 next_handle_serial = 1;
static Uint64 next_connection_serial = 1;
static Uint64 poll_serial = 0;  // counts the polls
// The performance-counter time by which this poll's work is to be done.
static Uint64 poll_begin = 0, poll_deadline = 0;
// Answer bytes this poll may still send (max_send_bytes_per_poll).
static Uint64 send_allowance = 0;
// The serial of the connection whose turn comes first in the next poll
// (the list runs from the newest to the oldest; 0: from the newest).
static Uint64 next_turn = 0;
// Performance-counter ticks one request took lately to hand to the game,
// and to route after the game's tick: an estimate that rises at once with a
// dearer request and comes down a quarter of the way a sample.
static Uint64 hand_off_cost = 0, route_cost = 0;
static Uint64 routing_began = 0;
// Requests handed to the game since its router last ran, and when the
// first of them went: the sim may poll several times between two game
// ticks (catching up after a late one), and they are all routed in one.
static Uint32 unrouted = 0;
static Uint32 unrouted_since = 0;
// A router that has not run for this long is not running (a game whose
// tick raises skips it): the requests go on to the game regardless.
#define ROUTER_GONE_MS 250
// Ticks the game's own answers took since the routing before (the server
// formats each into its buffer, copying its body): they count with the
// routing's.
static Uint64 answering_outside_routing = 0;

static Uint32 max_head_bytes = 64 * 1024;
static Uint32 max_request_bytes = 512 * 1024;
static Uint32 max_connections = 64;
static Uint32 answer_timeout_ms = 10000;
static Uint32 idle_timeout_ms = 60000;
static Uint32 head_timeout_ms = 10000;
static Uint32 max_connections_per_peer = 16;
static Uint32 tick_budget_ms = 4;
static Uint32 min_transfer_rate = 64 * 1024;
static Uint32 transfer_floor_ms = 10000;
static Uint32 max_send_bytes_per_poll = 4 * 1024 * 1024;
static Uint32 quit_wait_ms = 5000;

// How long a connection whose answer its peer has taken whole keeps
// reading what the peer still sends, so that closing it never resets the
// answer away.
#define DRAIN_MS 1000
// At quit: how long a request on its way has to come in (and be answered
// 503), and how long an answer's client may take nothing before its
// answer is ended.
#define QUIT_MS 300
// A body sent from a file goes out in pieces of this size, so a long file
// (the engine log late in a session) is never held whole. A connection's
// turn in a poll sends at most one piece.
#define BODY_PIECE_BYTES (256 * 1024)
// What an answer sends as it is given, from inside the game's tick: a
// small answer leaves whole, the rest goes out in the polls' turns.
#define SEND_AT_ONCE_BYTES (64 * 1024)
// The kernel sizes each connection's send buffer to what is on its way to
// the peer (its window and round trip); what waits in it not yet sent is
// capped, so an answer whose peer takes nothing holds little of the
// kernel's memory. The cap starts small and doubles each time the server
// finds the socket has sent everything it had, up to the largest: a fast
// download then keeps going between two refills.
#define NOT_SENT_FIRST_BYTES (128 * 1024)
#define NOT_SENT_MOST_BYTES (4 * 1024 * 1024)
// A silent connection waits in the kernel this long (seconds) before the
// server is told of it: a connection that sends its request at once is
// taken at once, and one that is slow to send is never in the server's
// way while it makes up its mind.
#define DEFER_ACCEPT_SECONDS 1
// Answers with bytes left are sent into as room appears between ticks,
// for at most this long a wait.
#define WAIT_SEND_BUDGET_US 500
// The largest segment a connection has (loopback's); also taken when the
// system does not tell.
#define LARGEST_SEGMENT_BYTES (64 * 1024)

// The limits whose 0 would leave the server answering nothing (no
// connection taken, every request too large, every connection stalled at
// once) take no 0; for the others 0 means no limit.
int httpserver_register_cvars(void)
{
    return cvar_register_uint_at_least("httpserver.max_head_bytes",
                                       "Largest request head (request line and headers) the development server "
                                       "reads; a larger one is answered 431",
                                       &max_head_bytes, 64 * 1024, 1) &&
           cvar_register_uint_at_least("httpserver.max_request_bytes",
                                       "Largest request (head and body) the development server accepts; a larger "
                                       "one is answered 413",
                                       &max_request_bytes, 512 * 1024, 1) &&
           cvar_register_uint_at_least("httpserver.max_connections",
                                       "Most connections the development server keeps open; more wait to be "
                                       "accepted",
                                       &max_connections, 64, 1) &&
           cvar_register_uint("httpserver.answer_timeout_ms",
                              "Milliseconds a request waits for the game's answer before the server sends 503",
                              &answer_timeout_ms, 10000) &&
           cvar_register_uint_at_least("httpserver.idle_timeout_ms",
                                       "Milliseconds a connection may stall while sending or receiving before it "
                                       "is dropped",
                                       &idle_timeout_ms, 60000, 1) &&
           cvar_register_uint("httpserver.head_timeout_ms",
                              "Milliseconds a connection has from its start to send its whole request head",
                              &head_timeout_ms, 10000) &&
           cvar_register_uint("httpserver.max_connections_per_peer",
                              "Connections one peer address may hold (in any state); past that its slowest make "
                              "room for its new ones",
                              &max_connections_per_peer, 16) &&
           cvar_register_uint("httpserver.tick_budget_ms",
                              "Milliseconds one poll of the development server may take: the first half for reading, "
                              "sending and taking connections, the rest for handing requests to the game and "
                              "routing them (0: no limit)",
                              &tick_budget_ms, 4) &&
           cvar_register_uint("httpserver.min_transfer_rate",
                              "Bytes a second below which a request body, or an answer as its client takes it, "
                              "is too slow: such a connection makes room for a new one when slots run out, and "
                              "each must be through "
                              "within the time its size takes at this rate (at least httpserver.transfer_floor_ms), "
                              "else its connection is dropped (0: neither)",
                              &min_transfer_rate, 64 * 1024) &&
           cvar_register_uint("httpserver.transfer_floor_ms",
                              "Milliseconds a request body or an answer has at least, however small (see "
                              "httpserver.min_transfer_rate)",
                              &transfer_floor_ms, 10000) &&
           cvar_register_uint("httpserver.max_send_bytes_per_poll",
                              "Most answer bytes the development server sends in one poll, across all its "
                              "connections in turn (httpserver.tick_budget_ms may stop it sooner; 0: no limit)",
                              &max_send_bytes_per_poll, 4 * 1024 * 1024) &&
           cvar_register_uint("httpserver.quit_wait_ms",
                              "Milliseconds the development server goes on sending, at quit, the answers their "
                              "clients take at httpserver.min_transfer_rate or faster; one whose client takes "
                              "nothing for 300 ms, or takes it slower, is ended at once",
                              &quit_wait_ms, 5000);
}

// --- local-only routes ---

#define LOCAL_ONLY_ROUTES 64
static struct {
    char method[16];  // empty: any method
    char path[256];   // with its final "/"
} local_only_routes[LOCAL_ONLY_ROUTES];
static int local_only_count = 0;

// The path a route is compared by: the uri before its query, ending in "/".
static int route_path(const char *uri, char *out, size_t size)
{
    size_t n = strcspn(uri, "?");
    if (n + 2 > size) {
        return 0;
    }
    memcpy(out, uri, n);
    if (n == 0 || out[n - 1] != '/') {
        out[n++] = '/';
    }
    out[n] = '\0';
    return 1;
}

int httpserver_add_local_only_route(const char *method, const char *path)
{
    if (!path) {
        return 0;
    }
    if (method && SDL_strcmp(method, "*") == 0) {
        method = NULL;
    }
    if (method && SDL_strlen(method) >= sizeof(local_only_routes[0].method)) {
        return 0;
    }
    // A route marked again (a runtime made anew in the same process) is
    // marked already.
    char wanted[sizeof(local_only_routes[0].path)];
    if (!route_path(path, wanted, sizeof(wanted))) {
        return 0;
    }
    for (int i = 0; i < local_only_count; i++) {
        if (SDL_strcasecmp(local_only_routes[i].method, method ? method : "") == 0 &&
            SDL_strcmp(local_only_routes[i].path, wanted) == 0) {
            return 1;
        }
    }
    if (local_only_count >= LOCAL_ONLY_ROUTES) {
        return 0;
    }
    SDL_strlcpy(local_only_routes[local_only_count].path, wanted, sizeof(local_only_routes[0].path));
    SDL_strlcpy(local_only_routes[local_only_count].method, method ? method : "",
                sizeof(local_only_routes[0].method));
    local_only_count++;
    return 1;
}

// HEAD is GET without the body: a route marked for GET is marked for HEAD
// too, or a HEAD would tell another machine what the GET refuses it.
static int route_is_local_only(const char *method, const char *uri)
{
    char path[sizeof(local_only_routes[0].path)];
    if (!route_path(uri, path, sizeof(path))) {
        return 0;  // longer than any marked route
    }
    const int head = SDL_strcasecmp(method, "HEAD") == 0;
    for (int i = 0; i < local_only_count; i++) {
        const char *marked = local_only_routes[i].method;
        const int method_matches = !marked[0] || SDL_strcasecmp(marked, method) == 0 ||
                                   (head && SDL_strcasecmp(marked, "GET") == 0);
        if (method_matches && SDL_strcmp(local_only_routes[i].path, path) == 0) {
            return 1;
        }
    }
    return 0;
}

static int peer_is_loopback(const struct sockaddr *peer, socklen_t len)
{
    if (peer->sa_family == AF_INET && len >= (socklen_t)sizeof(struct sockaddr_in)) {
        const Uint8 *a = (const Uint8 *)&((const struct sockaddr_in *)peer)->sin_addr;
        return a[0] == 127;
    }
    if (peer->sa_family == AF_INET6 && len >= (socklen_t)sizeof(struct sockaddr_in6)) {
        const struct in6_addr *a = &((const struct sockaddr_in6 *)peer)->sin6_addr;
        if (IN6_IS_ADDR_LOOPBACK(a)) {
            return 1;
        }
        return IN6_IS_ADDR_V4MAPPED(a) && a->s6_addr[12] == 127;
    }
    return 0;
}

static int host_is_own_address(const char *host)
{
    struct ifaddrs *list = NULL;
    if (getifaddrs(&list) != 0) {
        return 0;
    }
    int found = 0;
    for (struct ifaddrs *it = list; it && !found; it = it->ifa_next) {
        if (!it->ifa_addr || (it->ifa_addr->sa_family != AF_INET && it->ifa_addr->sa_family != AF_INET6)) {
            continue;
        }
        char text[NI_MAXHOST];
        const socklen_t len = it->ifa_addr->sa_family == AF_INET ? sizeof(struct sockaddr_in)
                                                                  : sizeof(struct sockaddr_in6);
        if (getnameinfo(it->ifa_addr, len, text, sizeof(text), NULL, 0, NI_NUMERICHOST) == 0 &&
            SDL_strcasecmp(text, host) == 0) {
            found = 1;
        }
    }
    freeifaddrs(list);
    return found;
}

// Splits "name", "name:port", "[v6]" or "[v6]:port" (blanks around it
// allowed) into the name without brackets and the port (-1 when none).
// 0 for anything else.
static int split_host(const char *host, char *name, size_t size, long *port)
{
    while (*host == ' ' || *host == '\t') {
        host++;
    }
    size_t n = strlen(host);
    while (n > 0 && (host[n - 1] == ' ' || host[n - 1] == '\t')) {
        n--;
    }
    const char *end = host + n;
    const char *name_start = host, *name_end, *rest;
    if (*host == '[') {
        const char *close = (const char *)memchr(host, ']', n);
        if (!close) {
            return 0;
        }
        name_start = host + 1;
        name_end = close;
        rest = close + 1;
    } else {
        name_end = host;
        while (name_end < end && *name_end != ':') {
            name_end++;
        }
        rest = name_end;
    }
    *port = -1;
    if (rest < end) {
        if (*rest != ':' || rest + 1 == end || end - rest > 6) {
            return 0;
        }
        long value = 0;
        for (const char *p = rest + 1; p < end; p++) {
            if (*p < '0' || *p > '9') {
                return 0;
            }
            value = value * 10 + (*p - '0');
        }
        if (value > 65535) {
            return 0;
        }
        *port = value;
    }
    const size_t len = (size_t)(name_end - name_start);
    if (len == 0 || len >= size) {
        return 0;
    }
    memcpy(name, name_start, len);
    name[len] = '\0';
    return 1;
}

static int name_is_this_machine(const char *name)
{
    if (SDL_strcasecmp(name, "localhost") == 0 || SDL_strcmp(name, "127.0.0.1") == 0 ||
        SDL_strcmp(name, "::1") == 0) {
        return 1;
    }
    return host_is_own_address(name);
}

int httpserver_is_local_request(const struct sockaddr *peer, socklen_t peer_len, const char *host)
{
    if (!peer || !peer_is_loopback(peer, peer_len) || !host) {
        return 0;
    }
    char name[NI_MAXHOST];
    long port;
    return split_host(host, name, sizeof(name), &port) && name_is_this_machine(name);
}

int httpserver_origin_is_own(const char *origin, Uint16 own_port)
{
    if (!origin) {
        return 0;
    }
    while (*origin == ' ' || *origin == '\t') {
        origin++;
    }
    // An origin is a scheme, a host and maybe a port: this server speaks
    // plain HTTP only.
    if (SDL_strncasecmp(origin, "http://", 7) != 0) {
        return 0;
    }
    char name[NI_MAXHOST];
    long port;
    if (!split_host(origin + 7, name, sizeof(name), &port) || SDL_strchr(name, '/')) {
        return 0;
    }
    return (port < 0 ? 80 : port) == own_port && name_is_this_machine(name);
}

// The value of the request's header line named name (any case); NULL when
// there is none. *count tells how many there are.
static const char *request_header(const HttpServerRequest *req, const char *name, int *count)
{
    const char *found = NULL;
    *count = 0;
    for (Uint32 i = 0; i < req->header_count; i++) {
        const char *line = req->header_lines[i];
        const char *value = http_header_value(line, SDL_strlen(line), name);
        if (value) {
            if (!found) {
                found = value;
            }
            ++*count;
        }
    }
    return found;
}

// The value of the request's only Host line; NULL when there is none, or
// more than one.
static const char *request_host(const HttpServerRequest *req)
{
    int count;
    const char *host = request_header(req, "Host", &count);
    return count == 1 ? host : NULL;
}

int httpserver_request_from_this_machine(const HttpServerRequest *req)
{
    const HttpServerConnection *c = req->connection;
    return httpserver_is_local_request((const struct sockaddr *)&c->peer, c->peer_len, request_host(req));
}

int httpserver_request_same_origin(const HttpServerRequest *req)
{
    int count;
    const char *origin = request_header(req, "Origin", &count);
    return count == 0 || (count == 1 && httpserver_origin_is_own(origin, listen_port));
}

// --- handles ---

#define HANDLE_TAG ((Uint64)0x48 << 56)  // 'H': never a user-space address
#define HANDLE_SERIAL_MASK (((Uint64)1 << 56) - 1)

void *httpserver_request_handle(const HttpServerRequest *request)
{
    return (void *)(uintptr_t)(HANDLE_TAG | request->handle);
}

HttpServerRequest *httpserver_request_from_handle(void *handle)
{
    const Uint64 value = (Uint64)(uintptr_t)handle;
    if ((value & ~HANDLE_SERIAL_MASK) != HANDLE_TAG) {
        return NULL;
    }
    const Uint64 serial = value & HANDLE_SERIAL_MASK;
    for (HttpServerConnection *c = connections; c; c = c->next) {
        if (c->request && c->request->handle == serial && c->state == CONN_WAITING_FOR_RESPONSE) {
            return c->request;
        }
    }
    return NULL;
}

// --- listening ---

static int try_listen(const struct addrinfo *ai)
{
    int s = socket(ai->ai_family, ai->ai_socktype | SOCK_NONBLOCK | SOCK_CLOEXEC, ai->ai_protocol);
    if (s < 0) {
        log_error(SUB, "socket() didn't create a listen socket! Will try other options! (%s)", strerror(errno));
        return -1;
    }
    const int one = 1, zero = 0;
    const char *failed = NULL;
    if (setsockopt(s, SOL_SOCKET, SO_REUSEADDR, &one, sizeof(one)) != 0) {
        failed = "Failed to setsockopt(SO_REUSEADDR) the listen socket! Will try other options! (%s)";
    } else if (ai->ai_family == AF_INET6 && setsockopt(s, IPPROTO_IPV6, IPV6_V6ONLY, &zero, sizeof(zero)) != 0) {
        failed = "Failed to setsockopt(IPV6_V6ONLY, 0) the listen socket! Will try other options! (%s)";
    } else if (bind(s, ai->ai_addr, ai->ai_addrlen) != 0) {
        failed = "Failed to bind() the listen socket! Will try other options! (%s)";
    } else if (listen(s, SOMAXCONN) != 0) {  // room for those waiting while max_connections are open
        failed = "Failed to listen() on the listen socket! Will try other options! (%s)";
    }
    if (failed) {
        log_error(SUB, failed, strerror(errno));
        close(s);
        return -1;
    }
    const int defer = DEFER_ACCEPT_SECONDS;
    if (setsockopt(s, IPPROTO_TCP, TCP_DEFER_ACCEPT, &defer, sizeof(defer)) != 0) {
        log_warn(SUB, "Connections that send nothing are taken at once (TCP_DEFER_ACCEPT: %s).", strerror(errno));
    }
    return s;
}

static Uint16 bound_port(int s)
{
    struct sockaddr_storage ss;
    socklen_t len = sizeof(ss);
    if (getsockname(s, (struct sockaddr *)&ss, &len) != 0) {
        return 0;
    }
    if (ss.ss_family == AF_INET6) {
        return ntohs(((struct sockaddr_in6 *)&ss)->sin6_port);
    }
    return ntohs(((struct sockaddr_in *)&ss)->sin_port);
}

Uint32 httpserver_connection_count(void)
{
    return connection_count;
}

int httpserver_init(Uint16 port)
{
    if (running) {
        log_error(SUB, "The server already listens on port %u; not starting another.", (unsigned)listen_port);
        return 0;
    }
    ignore_sigpipe();
    char service[8];
    SDL_snprintf(service, sizeof(service), "%u", (unsigned)port);
    // IPv6 first (it also takes IPv4 clients); when no IPv6 address can be
    // used at all - no IPv6 in the kernel, say - plain IPv4.
    static const int families[2] = {AF_INET6, AF_INET};
    int lookups_failed = 0;
    const char *lookup_error = "";
    for (int f = 0; f < 2; f++) {
        struct addrinfo hints;
        SDL_zero(hints);
        hints.ai_family = families[f];
        hints.ai_socktype = SOCK_STREAM;
        hints.ai_flags = AI_PASSIVE | AI_NUMERICSERV;
        struct addrinfo *results = NULL;
        const int rc = getaddrinfo(NULL, service, &hints, &results);
        if (rc != 0) {
            lookups_failed++;
            lookup_error = gai_strerror(rc);
            continue;
        }
        for (struct addrinfo *ai = results; ai; ai = ai->ai_next) {
            const int s = try_listen(ai);
            if (s >= 0) {
                freeaddrinfo(results);
                listen_socket = s;
                listen_port = bound_port(s);
                running = 1;
                // What an earlier server learnt of its requests is not this one's.
                hand_off_cost = route_cost = routing_began = answering_outside_routing = 0;
                unrouted = 0;
                next_turn = 0;
                log_info(SUB, "Listening for HTTP requests on port %u.", (unsigned)listen_port);
                return 1;
            }
        }
        freeaddrinfo(results);
    }
    if (lookups_failed == 2) {
        log_error(SUB, "getaddrinfo() failed to find where we should bind! (%s)", lookup_error);
    } else {
        log_error(SUB, "Failed to create a listen socket on any reasonable interface.");
    }
    listen_socket = -1;
    return 0;
}

Uint16 httpserver_port(void)
{
    return running ? listen_port : 0;
}

// --- connections ---

static int deadline_passed(Uint32 deadline, Uint32 now)
{
    return (Sint32)(deadline - now) <= 0;
}

// Errors after which Linux says to treat accept like "try again": the
// connection at hand is lost, the listening socket is fine.
static int accept_error_is_transient(int err)
{
    switch (err) {
    case EAGAIN:
#if EWOULDBLOCK != EAGAIN
    case EWOULDBLOCK:
#endif
    case EINTR:
    case ECONNABORTED:
    case EMFILE:
    case ENFILE:
    case ENOBUFS:
    case ENOMEM:
    case EPERM:
    case EPROTO:
    case ENETDOWN:
    case ENOPROTOOPT:
    case EHOSTDOWN:
    case ENONET:
    case EHOSTUNREACH:
    case EOPNOTSUPP:
    case ENETUNREACH:
    case ETIMEDOUT:
        return 1;
    default:
        return 0;
    }
}

static void free_request(HttpServerConnection *c)
{
    if (c->request) {
        SDL_free(c->request);
        c->request = NULL;
    }
}

static void close_body_file(HttpServerConnection *c)
{
    if (c->body_file) {
        close(c->body_file - 1);
        c->body_file = 0;
    }
    c->body_left = 0;
}

static void drop(HttpServerConnection *c)
{
    free_request(c);
    c->state = CONN_CLOSING;
}

static void enter_state(HttpServerConnection *c, Uint32 state, Uint32 now)
{
    c->state = state;
    c->state_since = now;
    c->state_poll = poll_serial;
}

// A body or answer of this size must be through by the time its size takes
// at the slowest fair rate.
static void set_transfer_deadline(HttpServerConnection *c, Uint64 bytes, Uint32 now)
{
    c->has_transfer_deadline = min_transfer_rate > 0;
    c->transfer_deadline = now + httpserver_transfer_time_ms(bytes, min_transfer_rate, transfer_floor_ms);
}

static int transfer_overdue(const HttpServerConnection *c, Uint32 now)
{
    return c->has_transfer_deadline && deadline_passed(c->transfer_deadline, now);
}

// Looks at an answer's socket: what its peer has taken, the window it
// offers and the round trip (the answer's pace).
static void look_at_answer(HttpServerConnection *c, Uint32 now)
{
    Uint32 window, round_trip_ms;
    if (tcp_peek_peer(c->socket, &window, &round_trip_ms)) {
        httpserver_pace_peer(&c->pace, window, round_trip_ms);
    }
    httpserver_pace_look(&c->pace, tcp_peek_untaken(c->socket), now);
}

// The socket has sent all it held: the peer waited for the server. Its
// cap of bytes not sent yet doubles, up to the largest.
static void widen_when_dry(HttpServerConnection *c)
{
    if (c->pace.sent == 0 || c->not_sent_cap >= NOT_SENT_MOST_BYTES || tcp_peek_not_sent(c->socket) > 0) {
        return;
    }
    const int cap = (int)(c->not_sent_cap * 2);
    if (setsockopt(c->socket, IPPROTO_TCP, TCP_NOTSENT_LOWAT, &cap, sizeof(cap)) == 0) {
        c->not_sent_cap = (Uint32)cap;
    }
}

// Closes a connection's socket. Bytes its peer has not taken are thrown
// away with a reset: a plain close would leave them in the kernel, sent on
// for minutes after the server is done with the connection. Every path
// that ends a connection comes here, so an answer's kernel memory ends
// with it. 0 when close reported an error.
static int close_socket(int s)
{
    if (tcp_peek_untaken(s) > 0) {
        const struct linger reset = {1, 0};
        setsockopt(s, SOL_SOCKET, SO_LINGER, &reset, sizeof(reset));
    }
    return close(s) == 0;
}

// Room for at least want more bytes (plus a final NUL), never above cap.
static int ensure_room(HttpServerConnection *c, Uint32 want, Uint32 cap)
{
    if (c->size - c->count >= want + 1) {
        return 1;
    }
    Uint64 size = c->size ? (Uint64)c->size * 2 : 1024;
    if (size < (Uint64)c->count + want + 1) {
        size = (Uint64)c->count + want + 1;
    }
    if (size > (Uint64)cap + 1) {
        size = (Uint64)cap + 1;
    }
    if (size <= c->size) {
        return 1;
    }
    char *grown = (char *)SDL_realloc(c->buffer, (size_t)size);
    if (!grown) {
        return 0;
    }
    c->buffer = grown;
    c->size = (Uint32)size;
    return 1;
}

static void queue_refusal(HttpServerConnection *c, int status, const char *body)
{
    static const char *const type[1] = {"Content-Type: text/plain; charset=utf-8"};
    httpserver_queue_response(c, status, type, 1, body, SDL_strlen(body));
}

static void step_close(HttpServerConnection *c)
{
    // Linux releases the descriptor even when close reports an error, so
    // it is never closed twice.
    if (close_socket(c->socket)) {
        log_spam(SUB, "Socket closed for %s.", c->address);
    } else {
        log_error(SUB, "Error closing socket for %s: %s", c->address, strerror(errno));
    }
    c->socket = -1;
    c->state = CONN_CLOSED;
}

// The bytes a request's head or body moved (read, or waiting to be read:
// *unread) and the milliseconds it has been on its way. 0 for the other
// states.
static int moved_in_request(const HttpServerConnection *c, Uint32 now, Uint64 *moved, Uint32 *unread, Uint32 *age)
{
    switch (c->state) {
    case CONN_READING_HEAD:
        *unread = tcp_peek_unread(c->socket);
        *moved = (Uint64)c->count + *unread;
        *age = now - c->started;
        return 1;
    case CONN_READING_BODY:
        *unread = tcp_peek_unread(c->socket);
        *moved = (Uint64)(c->count - c->head_bytes) + *unread;
        *age = now - c->state_since;
        return 1;
    default:
        return 0;
    }
}

// Whether a connection holds its slot too slowly, with its pace (what it
// moved, in how long) for shedding to compare. An answer is judged by what
// its peer has taken over the time it had bytes waiting for it, from the
// server's first send on (httpserver_pace_behind): one not served yet, or
// taking it at httpserver.min_transfer_rate or faster, is never slow,
// however full its socket. A request on its way is not judged in the poll
// that took it, or it went into its state, nor in the next (the server
// polls twice a tick), nor while it has bytes the server has not read yet
// (the server owes it its turn), nor, when it has sent nothing at all,
// before HTTPSERVER_SILENT_JUDGE_AFTER_MS: its client may not have had the
// time to send (a busy machine runs it late), while one that sent part of
// a head and nothing for a whole tick has had it. A head that is not in is
// slow by its nature; a body is slow below the fair rate (never when that
// is 0).
static int judged_slow(const HttpServerConnection *c, Uint32 now, Uint32 *bytes, Uint32 *age)
{
    Uint64 moved = 0;
    Uint32 unread = 0;
    if (c->state == CONN_WRITING || c->state == CONN_DRAINING) {
        if (!httpserver_pace_behind(&c->pace, min_transfer_rate)) {
            return 0;
        }
        moved = httpserver_pace_taken_while_offered(&c->pace);
        *age = c->pace.offered_ms;
    } else if (c->accepted_in + 2 > poll_serial || c->state_poll + 2 > poll_serial ||
               !moved_in_request(c, now, &moved, &unread, age) || unread > 0 ||
               (moved == 0 && *age < HTTPSERVER_SILENT_JUDGE_AFTER_MS)) {
        return 0;
    } else if (c->state == CONN_READING_BODY && moved * 1000 >= (Uint64)min_transfer_rate * (*age + 1ull)) {
        return 0;  // (its age counts one millisecond more, as in the shedding order)
    }
    *bytes = moved > 0xFFFFFFFFu ? 0xFFFFFFFFu : (Uint32)moved;
    return 1;
}

// The connections of this peer address (as shown in the log) that hold
// part of its share: a head on its way, a request waiting for the game's
// answer, a body or an answer moving too slowly. A body or an answer at
// the fair rate holds its slot without counting against the peer (a local
// tool may download many files at once).
static Uint32 connections_of(const char *address, Uint32 now)
{
    Uint32 n = 0;
    for (const HttpServerConnection *c = connections; c; c = c->next) {
        if (c->state >= CONN_CLOSING || SDL_strcmp(c->address, address) != 0) {
            continue;
        }
        Uint32 bytes = 0, age = 0;
        n += c->state == CONN_READING_HEAD || c->state == CONN_WAITING_FOR_RESPONSE || judged_slow(c, now, &bytes, &age);
    }
    return n;
}

typedef struct shed_choice {
    HttpServerConnection *victim;
    Uint32 bytes, age;
} shed_choice;

// The connection to shed when the server is at a limit: of this peer's
// (every peer's when address is NULL) connections judged slow, the one
// that has moved the least in its state for the longest (a request waiting
// for the game's answer is never shed: the game owes it, and its 503 comes
// with httpserver.answer_timeout_ms). victim NULL when none may be shed.
static shed_choice shed_candidate(const char *address, Uint32 now)
{
    shed_choice worst = {NULL, 0, 0};
    for (HttpServerConnection *c = connections; c; c = c->next) {
        Uint32 bytes = 0, age = 0;
        if ((address && SDL_strcmp(c->address, address) != 0) || !judged_slow(c, now, &bytes, &age)) {
            continue;
        }
        // Alike (taken in the same millisecond, say): the one taken first.
        if (!worst.victim || httpserver_sheds_before(bytes, age, worst.bytes, worst.age) ||
            (!httpserver_sheds_before(worst.bytes, worst.age, bytes, age) && c->serial < worst.victim->serial)) {
            worst = {c, bytes, age};
        }
    }
    return worst;
}

static void free_connection(HttpServerConnection *c)
{
    log_spam(SUB, "%s cleaned up.", c->address);
    free_request(c);
    close_body_file(c);
    SDL_free(c->buffer);
    SDL_free(c);
    connection_count--;
}

static void unlink_connection(HttpServerConnection *c)
{
    for (HttpServerConnection **link = &connections; *link; link = &(*link)->next) {
        if (*link == c) {
            *link = c->next;
            return;
        }
    }
}

// Closes the chosen connection to make room for a newcomer, and forgets it
// at once (its slot is the newcomer's). Each limit logs through a counter
// of its own.
static void shed(shed_choice choice, const char *limit, int *log_counter)
{
    HttpServerConnection *victim = choice.victim;
    const int answer = victim->state == CONN_WRITING || victim->state == CONN_DRAINING;
    log_limited(log_counter, SUB, LOG_LEVEL_WARN,
                "%s %s %u bytes of its %s in %u ms: closing it to make room for a new connection (%s).",
                victim->address, answer ? "took" : "sent", (unsigned)choice.bytes,
                answer ? "answer" : victim->state == CONN_READING_HEAD ? "request head" : "request body",
                (unsigned)choice.age, limit);
    // (An answer cut short goes with a reset: step_close.)
    unlink_connection(victim);
    step_close(victim);
    free_connection(victim);
}

// Whether this poll may go on with work that the budget bounds, up to this
// many quarters of it: reading, sending and taking connections stop at
// two, handing requests to the game at four.
static int within_budget(int quarters)
{
    if (poll_deadline == poll_begin) {
        return 1;  // no budget set
    }
    const Uint64 now = SDL_GetPerformanceCounter();
    return now < poll_begin + (poll_deadline - poll_begin) * (Uint64)quarters / 4;
}

// --- handing requests to the game within the budget ---

static void answer_took(Uint64 began)
{
    if (!routing_began) {
        answering_outside_routing += SDL_GetPerformanceCounter() - began;
    }
}

static Uint64 next_estimate(Uint64 estimate, Uint64 sample)
{
    return sample >= estimate ? sample : estimate - (estimate - sample) / 4;
}

void httpserver_hand_off_took(Uint64 ticks)
{
    hand_off_cost = next_estimate(hand_off_cost, ticks);
    if (unrouted++ == 0) {
        unrouted_since = SDL_GetTicks();
    }
}

int httpserver_hand_off_fits(void)
{
    if (unrouted > 0 && SDL_GetTicks() - unrouted_since >= ROUTER_GONE_MS) {
        unrouted = 0;
    }
    if (unrouted == 0 || poll_deadline == poll_begin) {
        return 1;
    }
    // This one handed, then it and those handed before it since the last
    // routing routed.
    const Uint64 now = SDL_GetPerformanceCounter();
    return now + hand_off_cost + ((Uint64)unrouted + 1) * route_cost <= poll_deadline;
}

void httpserver_routing_began(void)
{
    routing_began = SDL_GetPerformanceCounter();
    unrouted = 0;
}

void httpserver_routing_ended(Uint32 routed)
{
    if (routing_began && routed > 0) {
        const Uint64 took = SDL_GetPerformanceCounter() - routing_began + answering_outside_routing;
        route_cost = next_estimate(route_cost, took / routed);
    }
    routing_began = 0;
    answering_outside_routing = 0;
}

// --- reading ---

static void step_read(HttpServerConnection *c, Uint32 now, Uint32 refreshed);

// Takes one waiting connection: 1 when one was taken, 0 when none waits,
// accept failed, or the server is full of connections none of which may be
// shed (the newcomers wait to be accepted).
static int accept_one(Uint32 now, Uint32 refreshed)
{
    static int transient_counter = 0, total_shed_counter = 0, peer_shed_counter = 0;
    // Shed only for a newcomer that is there, and before it is taken: the
    // server never holds more than its limit.
    if (connection_count >= max_connections) {
        const shed_choice make_room = shed_candidate(NULL, now);
        struct pollfd waiting = {listen_socket, POLLIN, 0};
        if (!make_room.victim || poll(&waiting, 1, 0) != 1 || !(waiting.revents & POLLIN)) {
            return 0;
        }
        shed(make_room, "httpserver.max_connections", &total_shed_counter);
    }
    struct sockaddr_storage peer;
    socklen_t peer_len = sizeof(peer);
    const int s = accept4(listen_socket, (struct sockaddr *)&peer, &peer_len, SOCK_NONBLOCK | SOCK_CLOEXEC);
    if (s < 0) {
        const int err = errno;
        if (err == EAGAIN || err == EWOULDBLOCK || err == EINTR) {
            return 0;
        }
        if (accept_error_is_transient(err)) {
            log_limited(&transient_counter, SUB, LOG_LEVEL_ERROR, "Error in accept(), still listening. (%s)",
                        strerror(err));
            return 0;
        }
        log_error(SUB, "Error in accept()!! Closing listen socket. No more HTTP requests! (%s)", strerror(err));
        close(listen_socket);
        listen_socket = -1;
        return 0;
    }
    char address[64];
    if (getnameinfo((struct sockaddr *)&peer, peer_len, address, sizeof(address), NULL, 0, NI_NUMERICHOST) != 0) {
        SDL_strlcpy(address, "???", sizeof(address));
    }
    const char *shown = SDL_strncasecmp(address, "::ffff:", 7) == 0 ? address + 7 : address;
    // One peer may not take every connection from the others: at its share,
    // its slowest connections make room for the new one. Those it opened
    // lately, and those waiting for the game's answer, are not shed, so it
    // may go over its share (within the server's limit). One past its
    // share is brought back to it as the poll's budget lasts: closing a
    // connection with an answer in its socket takes the kernel a while, so
    // past the first, the rest go in later polls.
    for (int shed_here = 0;
         max_connections_per_peer > 0 && connections_of(shown, now) >= max_connections_per_peer &&
         (shed_here == 0 || within_budget(2));
         shed_here++) {
        const shed_choice victim = shed_candidate(shown, now);
        if (!victim.victim) {
            break;
        }
        shed(victim, "httpserver.max_connections_per_peer", &peer_shed_counter);
    }
    log_debug(SUB, "New HTTP connection from %s!", shown);
    HttpServerConnection *c = (HttpServerConnection *)SDL_calloc(1, sizeof(*c));
    if (!c) {
        log_error(SUB, "out of memory setting up new connection for %s", shown);
        close(s);
        return 1;
    }
    const int not_sent = NOT_SENT_FIRST_BYTES;
    setsockopt(s, IPPROTO_TCP, TCP_NOTSENT_LOWAT, &not_sent, sizeof(not_sent));
    c->not_sent_cap = NOT_SENT_FIRST_BYTES;
    int segment = 0;
    socklen_t segment_len = sizeof(segment);
    if (getsockopt(s, IPPROTO_TCP, TCP_MAXSEG, &segment, &segment_len) != 0 || segment <= 0 ||
        segment > LARGEST_SEGMENT_BYTES) {
        segment = LARGEST_SEGMENT_BYTES;
    }
    c->segment = (Uint32)segment;
    // Before the answer fills it: a window seen later may be what is left
    // of it.
    Uint32 round_trip_ms;
    tcp_peek_peer(s, &c->first_window, &round_trip_ms);
    c->socket = s;
    c->deadline = now + idle_timeout_ms;
    c->started = now;
    enter_state(c, CONN_READING_HEAD, now);
    c->serial = next_connection_serial++;
    c->accepted_in = poll_serial;
    c->read_in = poll_serial;
    SDL_strlcpy(c->address, shown, sizeof(c->address));
    memcpy(&c->peer, &peer, peer_len <= sizeof(peer) ? peer_len : sizeof(peer));
    c->peer_len = peer_len;
    c->next = connections;
    connections = c;
    connection_count++;
    // What the client sent with its connection is read at once: a request
    // that is in can no longer be shed by the next newcomer.
    step_read(c, now, refreshed);
    if (c->state == CONN_CLOSING) {
        step_close(c);
        connections = c->next;
        free_connection(c);
    }
    return 1;
}

// Takes waiting connections, the first of the poll always, more while
// this many quarters of the budget last.
static void accept_while(int quarters, int *first, Uint32 now, Uint32 refreshed)
{
    while (listen_socket >= 0 && (*first || within_budget(quarters))) {
        *first = 0;
        if (!accept_one(now, refreshed)) {
            break;
        }
    }
}

// The request in the buffer is complete: split it and keep it for the
// poll's result, unless it asks a local-only route from elsewhere.
static void complete_request(HttpServerConnection *c, Uint32 now)
{
    c->buffer[c->count] = '\0';
    enter_state(c, CONN_WAITING_FOR_RESPONSE, now);
    c->waiting_since = now;
    c->handed_out = 0;
    const size_t head_end = (size_t)c->scan.scanned;
    const Uint32 slots = c->line_count ? c->line_count : 1;
    HttpServerRequest *req = (HttpServerRequest *)SDL_calloc(1, sizeof(*req) + slots * sizeof(char *));
    if (!req) {
        log_error(SUB, "Out of memory allocating a HttpServerRequest!");
        drop(c);
        return;
    }
    http_head_fields fields;
    if (!http_head_split(c->buffer, head_end, (char **)(req + 1), slots, &fields)) {
        log_error(SUB, "%s sent a bogus request line, dropping.", c->address);
        SDL_free(req);
        drop(c);
        return;
    }
    req->address = c->address;
    req->method = fields.method;
    req->uri = fields.uri;
    req->header_lines = fields.lines;
    req->header_count = fields.line_count;
    req->body = c->buffer + fields.body_offset;
    req->body_length = c->expected_total - (Uint32)fields.body_offset;
    req->connection = c;
    req->handle = next_handle_serial++ & HANDLE_SERIAL_MASK;
    c->head_flag = SDL_strcasecmp(req->method, "HEAD") == 0;
    c->request = req;
    if (route_is_local_only(req->method, req->uri) &&
        !httpserver_is_local_request((struct sockaddr *)&c->peer, c->peer_len, request_host(req))) {
        log_warn(SUB, "%s asked for %s %s, which only this machine may use: 403.", c->address, req->method, req->uri);
        free_request(c);
        queue_refusal(c, 403, "This route answers only requests made on this machine.\n");
    }
}

// A request the server will not read on: answered with the reason, never
// handed to the game (the answer's drain reads what still comes, so that
// closing does not reset the answer away).
static void refuse(HttpServerConnection *c, int status, const char *body)
{
    c->state = CONN_WAITING_FOR_RESPONSE;
    queue_refusal(c, status, body);
}

static void refuse_framing(HttpServerConnection *c, int status, const char *logged, const char *body)
{
    log_error(SUB, logged, c->address);
    refuse(c, status, body);
}

// logged takes the peer's address and the limit, told the limit.
static void refuse_over_limit(HttpServerConnection *c, int status, Uint32 limit, const char *logged, const char *told)
{
    log_error(SUB, logged, c->address, (unsigned)limit);
    char body[128];
    SDL_snprintf(body, sizeof(body), told, (unsigned)limit);
    refuse(c, status, body);
}

static void refuse_large_head(HttpServerConnection *c)
{
    refuse_over_limit(c, 431, max_head_bytes, "%s sent a request head over %u bytes: 431.",
                      "This request's head is larger than the %u bytes this server reads.\n");
}

static void refuse_large_request(HttpServerConnection *c)
{
    refuse_over_limit(c, 413, max_request_bytes, "%s wants to send more than %u bytes: 413.",
                      "This request is larger than the %u bytes this server reads.\n");
}

static void refuse_malformed_head(HttpServerConnection *c, const char *why)
{
    log_error(SUB, "%s sent a head that is not HTTP (%s): 400.", c->address, why);
    char body[192];
    SDL_snprintf(body, sizeof(body), "This request's head is not HTTP: %s.\n", why);
    refuse(c, 400, body);
}

// The head is in: read how its body is framed and size the buffer for it.
static void head_found(HttpServerConnection *c, long end, Uint32 now)
{
    // Nothing reads a head that is not HTTP: a NUL would cut a value the
    // checks read, an odd line would reach the game as a header.
    char why[128];
    if (!http_head_check(c->buffer, (size_t)end, why, sizeof(why))) {
        refuse_malformed_head(c, why);
        return;
    }
    uint64_t body_length = 0;
    switch (http_head_framing(c->buffer, (size_t)end, &body_length)) {
    case HTTP_HEAD_LENGTH_TWICE:
        refuse_framing(c, 400, "%s sent more than one Content-Length header: 400.",
                       "This request has more than one Content-Length header.\n");
        return;
    case HTTP_HEAD_LENGTH_BOGUS:
        refuse_framing(c, 400, "%s sent a bogus Content-Length: 400.",
                       "This request's Content-Length is not a number of bytes.\n");
        return;
    case HTTP_HEAD_TRANSFER_ENCODING:
        refuse_framing(c, 411, "%s sent a body with Transfer-Encoding instead of a Content-Length: 411.",
                       "This server reads a request body only when a Content-Length header gives its length; "
                       "send it without Transfer-Encoding.\n");
        return;
    case HTTP_HEAD_LENGTH_AND_ENCODING:
        refuse_framing(c, 400, "%s sent both Content-Length and Transfer-Encoding: 400.",
                       "This request has both a Content-Length and a Transfer-Encoding header.\n");
        return;
    default:
        break;
    }
    const uint64_t head = (uint64_t)end + 1;
    if (head > max_request_bytes || body_length > (uint64_t)max_request_bytes - head) {
        refuse_large_request(c);
        return;
    }
    c->line_count = c->scan.lines;
    c->head_bytes = (Uint32)head;
    c->expected_total = (Uint32)(head + body_length);
    enter_state(c, CONN_READING_BODY, now);
    set_transfer_deadline(c, body_length, now);
    if (c->count >= c->expected_total) {
        c->count = c->expected_total;  // bytes past the declared body are ignored
        complete_request(c, now);
        return;
    }
    if (!ensure_room(c, c->expected_total - c->count, c->expected_total)) {
        log_error(SUB, "%s out of memory on read, dropping.", c->address);
        drop(c);
    }
}

// Reads what the socket holds, until it holds no more, the request is in,
// or something ends the connection.
static void step_read(HttpServerConnection *c, Uint32 now, Uint32 refreshed)
{
    while (c->state == CONN_READING_HEAD || c->state == CONN_READING_BODY) {
        const int head = c->state == CONN_READING_HEAD;
        // The limit counts bytes received: a head may not pass max_head_bytes
        // and nothing is read past the declared end of the request.
        const Uint32 cap = head ? max_head_bytes : c->expected_total;
        if (c->count > max_request_bytes) {
            refuse_large_request(c);
            return;
        }
        if (head && c->count >= cap) {
            refuse_large_head(c);
            return;
        }
        if (!ensure_room(c, 1024 < cap - c->count ? 1024 : cap - c->count, cap)) {
            log_error(SUB, "%s out of memory on read, dropping.", c->address);
            drop(c);
            return;
        }
        Uint32 want = c->size - c->count - 1;
        if (want > cap - c->count) {
            want = cap - c->count;
        }
        const ssize_t n = recv(c->socket, c->buffer + c->count, want, 0);
        if (n > 0) {
            log_spam(SUB, "Read %d more bytes from %s.", (int)n, c->address);
            c->deadline = refreshed;
            c->count += (Uint32)n;
        } else if (n == 0) {
            log_error(SUB, "%s appears to have dropped us.", c->address);
            drop(c);
            return;
        } else if (errno == EAGAIN || errno == EWOULDBLOCK || errno == EINTR) {
            if (deadline_passed(c->deadline, now)) {
                log_error(SUB, "%s appears to have stalled out, dropping.", c->address);
                drop(c);
            }
            return;
        } else {
            log_error(SUB, "%s socket read error (%s), dropping.", c->address, strerror(errno));
            drop(c);
            return;
        }
        if (c->state == CONN_READING_HEAD) {
            const long end = http_head_find_end(c->buffer, c->count, &c->scan);
            if (end < 0) {
                if (c->count >= max_head_bytes) {
                    refuse_large_head(c);
                }
                continue;
            }
            head_found(c, end, now);
        } else if (c->count >= c->expected_total) {
            complete_request(c, now);
        }
    }
}

// --- writing ---

// The buffer is sent: the next piece of a body read from a file takes its
// place. 0 when the file gives less than it had when it was opened.
static int next_body_piece(HttpServerConnection *c)
{
    if (c->size < BODY_PIECE_BYTES) {
        char *grown = (char *)SDL_realloc(c->buffer, BODY_PIECE_BYTES);
        if (!grown) {
            log_error(SUB, "%s out of memory on write, dropping.", c->address);
            return 0;
        }
        c->buffer = grown;
        c->size = BODY_PIECE_BYTES;
    }
    const size_t want = c->body_left < c->size ? (size_t)c->body_left : c->size;
    ssize_t got;
    do {
        got = read(c->body_file - 1, c->buffer, want);
    } while (got < 0 && errno == EINTR);
    if (got <= 0) {
        log_error(SUB, "The file answering %s ended early (%s), dropping.", c->address,
                  got < 0 ? strerror(errno) : "it was cut short");
        close_body_file(c);
        return 0;
    }
    c->count = 0;
    c->response_total = (Uint32)got;
    c->body_left -= (Uint64)got;
    if (c->body_left == 0) {
        close_body_file(c);
    }
    return 1;
}

// The whole answer is in the socket. Closing with unread request bytes
// would reset the connection and could destroy the answer on its way: end
// our side, then read until the peer has taken the answer and closes too
// (or a short while passes once it has taken it).
static void whole_answer_in_socket(HttpServerConnection *c, Uint32 now, Uint32 refreshed)
{
    log_spam(SUB, "We've written the whole response to %s! Moving to close.", c->address);
    shutdown(c->socket, SHUT_WR);
    enter_state(c, CONN_DRAINING, now);
    c->deadline = c->pace.unsent > 0 ? refreshed : now + DRAIN_MS;
}

// One send of at most limit bytes of what the answer has left (the next
// piece of its file first, when the buffer is out); the bytes sent.
// refill 0: only what the buffer holds.
static Uint32 send_some(HttpServerConnection *c, Uint32 now, Uint32 refreshed, Uint32 limit, int refill)
{
    if (c->count >= c->response_total && c->body_left > 0) {
        if (!refill) {
            return 0;
        }
        if (!next_body_piece(c)) {
            c->state = CONN_CLOSING;
            return 0;
        }
    }
    Uint32 want = c->response_total - c->count;
    if (want > limit) {
        want = limit;
    }
    widen_when_dry(c);
    const ssize_t n = send(c->socket, c->buffer + c->count, want, MSG_NOSIGNAL);
    if (n > 0) {
        log_spam(SUB, "Wrote %d more bytes to %s.", (int)n, c->address);
        c->deadline = refreshed;
        c->count += (Uint32)n;
        httpserver_pace_sent(&c->pace, (Uint32)n, tcp_peek_untaken(c->socket), now);
        if (c->count >= c->response_total && c->body_left == 0) {
            whole_answer_in_socket(c, now, refreshed);
        }
        return (Uint32)n;
    }
    if (n < 0 && (errno == EAGAIN || errno == EWOULDBLOCK || errno == EINTR)) {
        if (deadline_passed(c->deadline, now)) {
            log_error(SUB, "%s appears to have stalled out, dropping.", c->address);
            c->state = CONN_CLOSING;
        }
    } else if (n < 0) {
        log_error(SUB, "%s socket write error (%s), dropping.", c->address, strerror(errno));
        c->state = CONN_CLOSING;
    }
    return 0;
}

// An answer past its time: what the peer took of it is told, the rest
// thrown away.
static void drop_slow_answer(HttpServerConnection *c, Uint32 now)
{
    log_error(SUB, "%s took %llu of its %llu answer bytes in %u ms, slower than httpserver.min_transfer_rate: "
                   "dropping.",
              c->address, (unsigned long long)httpserver_pace_taken(&c->pace),
              (unsigned long long)c->answer_total, (unsigned)(now - c->answer_since));
    drop(c);  // with a reset (step_close)
}

// While its answer leaves the socket, a draining connection has the time
// a writing one has: each piece the peer takes puts off its idle deadline,
// within the whole answer's time. Once the peer has it all, its close is
// awaited a short while.
static void step_drain(HttpServerConnection *c, Uint32 now)
{
    char scratch[4096];
    ssize_t n = 0;
    // A bounded share a poll: a client that keeps sending cannot hold it.
    for (int reads = 0; reads < 16 && (n = recv(c->socket, scratch, sizeof(scratch), 0)) > 0; reads++) {
    }
    if (n < 0 && errno != EAGAIN && errno != EWOULDBLOCK && errno != EINTR) {
        c->state = CONN_CLOSING;
        return;
    }
    // A peer done sending (n == 0) may still be reading the answer.
    const Uint32 before = c->pace.unsent;
    look_at_answer(c, now);
    const Uint32 unsent = c->pace.unsent;
    if (unsent < before) {
        c->deadline = now + (unsent > 0 ? idle_timeout_ms : DRAIN_MS);
    }
    if (unsent == 0) {
        if (n == 0 || deadline_passed(c->deadline, now)) {
            c->state = CONN_CLOSING;
        }
    } else if (transfer_overdue(c, now)) {
        drop_slow_answer(c, now);
    } else if (deadline_passed(c->deadline, now)) {
        log_error(SUB, "%s appears to have stalled out, dropping.", c->address);
        drop(c);
    }
}

// --- one poll ---

static void answer_overdue(HttpServerConnection *c, Uint32 now)
{
    if (answer_timeout_ms == 0 || now - c->waiting_since < answer_timeout_ms) {
        return;
    }
    log_warn(SUB, "%s waited %u ms for an answer that never came: 503.", c->address, (unsigned)(now - c->waiting_since));
    free_request(c);
    queue_refusal(c, 503, "The game did not answer this request in time, sorry.\n");
}

// What every connection gets in every poll, whatever the budget: its
// deadlines, the 503 of an answer the game owes too long, the drain's
// reads, the close of one that is done.
static void keep_time(HttpServerConnection *c, Uint32 now)
{
    switch (c->state) {
    case CONN_READING_HEAD:
        // Counted from the start, not from the last byte: a client that
        // sends a byte now and then cannot keep its connection for ever.
        if (head_timeout_ms > 0 && now - c->started >= head_timeout_ms) {
            log_error(SUB, "%s sent no complete request head within %u ms, dropping.", c->address,
                      (unsigned)head_timeout_ms);
            drop(c);
        }
        break;
    case CONN_READING_BODY:
        if (transfer_overdue(c, now)) {
            log_error(SUB, "%s sent %u of its %u body bytes in %u ms, slower than httpserver.min_transfer_rate: "
                           "dropping.",
                      c->address, (unsigned)(c->count - c->head_bytes), (unsigned)(c->expected_total - c->head_bytes),
                      (unsigned)(now - c->state_since));
            drop(c);
        }
        break;
    case CONN_WAITING_FOR_RESPONSE:
        answer_overdue(c, now);
        break;
    case CONN_WRITING:
        look_at_answer(c, now);
        if (transfer_overdue(c, now)) {
            drop_slow_answer(c, now);
        }
        break;
    case CONN_DRAINING:
        step_drain(c, now);
        break;
    default:
        break;
    }
    if (c->state == CONN_CLOSING) {
        step_close(c);
    }
}

// Frees the connections that are closed.
static void sweep(void)
{
    HttpServerConnection **link = &connections;
    while (*link) {
        HttpServerConnection *c = *link;
        if (c->state == CONN_CLOSING) {
            step_close(c);
        }
        if (c->state == CONN_CLOSED) {
            *link = c->next;
            free_connection(c);
            continue;
        }
        link = &c->next;
    }
}

// One connection's turn: a reading one reads what it sent (once a poll),
// one being answered sends a piece. 1 when it moved bytes.
static int take_turn(HttpServerConnection *c, Uint32 now, Uint32 refreshed)
{
    if (c->state == CONN_READING_HEAD || c->state == CONN_READING_BODY) {
        if (c->read_in == poll_serial) {
            return 0;
        }
        c->read_in = poll_serial;
        const Uint32 count = c->count, state = c->state;
        step_read(c, now, refreshed);
        return c->count != count || c->state != state;
    }
    if (c->state != CONN_WRITING || send_allowance == 0) {
        return 0;
    }
    const Uint32 limit = send_allowance < BODY_PIECE_BYTES ? (Uint32)send_allowance : BODY_PIECE_BYTES;
    const Uint32 sent = send_some(c, now, refreshed, limit, 1);
    send_allowance -= sent;
    return sent > 0;
}

// Turns round the connections, the first where the last poll stopped, for
// as long as the first half of the budget lasts (one turn at least) and
// someone still moves bytes: what the budget leaves out comes first next
// time, so no connection starves.
static void take_turns(Uint32 now, Uint32 refreshed)
{
    Uint32 length = 0;
    HttpServerConnection *c = NULL;
    for (HttpServerConnection *it = connections; it; it = it->next) {
        length++;
        if (!c && it->serial <= next_turn) {
            c = it;
        }
    }
    if (length == 0) {
        return;
    }
    if (!c) {
        c = connections;
    }
    for (Uint32 idle = 0, turns = 0; idle < length && (turns == 0 || within_budget(2)); turns++) {
        idle = take_turn(c, now, refreshed) ? 0 : idle + 1;
        c = c->next ? c->next : connections;
    }
    next_turn = c->serial;
}

// The sockets httpserver_wait watches, and their connections (grown as
// needed, never shrunk).
static struct pollfd *wait_fds = NULL;
static HttpServerConnection **wait_connections = NULL;
static Uint32 wait_room = 0;
static Uint32 wait_turn = 0;  // where the sending of the next wait begins

int httpserver_wait(Uint32 timeout_ms)
{
    Uint32 n = 0;
    for (HttpServerConnection *c = connections; c; c = c->next) {
        if (c->state != CONN_WRITING) {
            continue;
        }
        if (n == wait_room) {
            const Uint32 room = wait_room ? wait_room * 2 : 64;
            struct pollfd *fds = (struct pollfd *)SDL_realloc(wait_fds, room * sizeof(*fds));
            if (fds) {
                wait_fds = fds;
            }
            HttpServerConnection **list =
                (HttpServerConnection **)SDL_realloc(wait_connections, room * sizeof(*list));
            if (list) {
                wait_connections = list;
            }
            if (!fds || !list) {
                break;  // the polls send to the rest
            }
            wait_room = room;
        }
        wait_fds[n] = {c->socket, POLLOUT, 0};
        wait_connections[n] = c;
        n++;
    }
    if (n == 0) {
        return 0;
    }
    if (poll(wait_fds, n, (int)timeout_ms) <= 0) {
        return 1;
    }
    // Each socket with room takes what it will, in turns that begin where
    // the last wait stopped, while the budget lasts.
    const Uint64 until = SDL_GetPerformanceCounter() + SDL_GetPerformanceFrequency() * WAIT_SEND_BUDGET_US / 1000000;
    const Uint32 now = SDL_GetTicks();
    const Uint32 refreshed = now + idle_timeout_ms;
    const Uint32 first = wait_turn % n;
    for (Uint32 k = 0; k < n; k++) {
        const Uint32 i = (first + k) % n;
        if (!(wait_fds[i].revents & (POLLOUT | POLLERR | POLLHUP))) {
            continue;
        }
        if (SDL_GetPerformanceCounter() >= until) {
            wait_turn = i;
            return 1;
        }
        HttpServerConnection *c = wait_connections[i];
        while (c->state == CONN_WRITING && send_some(c, now, refreshed, BODY_PIECE_BYTES, 1) > 0 &&
               SDL_GetPerformanceCounter() < until) {
        }
    }
    wait_turn = first + 1;
    return 1;
}

HttpServerRequest *httpserver_tick(void)
{
    const Uint64 freq = SDL_GetPerformanceFrequency();
    poll_serial++;
    poll_begin = SDL_GetPerformanceCounter();
    poll_deadline = poll_begin + freq * tick_budget_ms / 1000;
    send_allowance = max_send_bytes_per_poll ? max_send_bytes_per_poll : ~(Uint64)0;
    const Uint32 now = SDL_GetTicks();
    const Uint32 refreshed = now + idle_timeout_ms;
    // Every connection first: its deadlines and, for those that are done,
    // their slots, which the newcomers below may take.
    for (HttpServerConnection *c = connections; c; c = c->next) {
        keep_time(c, now);
    }
    sweep();
    // Then the newcomers (each read at once), the turns of reading and
    // sending, and newcomers again, while the first half of the budget
    // lasts (what is left waits for the next poll).
    int first_accept = 1;
    accept_while(1, &first_accept, now, refreshed);
    take_turns(now, refreshed);
    accept_while(2, &first_accept, now, refreshed);
    sweep();
    // The requests that are in and not yet handed out, oldest connection
    // first (the list holds the newest first).
    HttpServerRequest *result = NULL;
    for (HttpServerConnection *c = connections; c; c = c->next) {
        if (c->state == CONN_WAITING_FOR_RESPONSE && c->request && !c->handed_out) {
            c->handed_out = 1;
            c->request->next = result;
            result = c->request;
        }
    }
    return result;
}

void httpserver_defer(HttpServerRequest *list)
{
    for (HttpServerRequest *req = list; req; req = req->next) {
        req->connection->handed_out = 0;
    }
}

// --- responses ---

static int line_starts_with(const char *line, const char *prefix)
{
    return SDL_strncasecmp(line, prefix, SDL_strlen(prefix)) == 0;
}

// The response's head with Content-Length body_length, followed by the
// first `copied` bytes of body (the rest, if any, comes from a file). 1
// when it is queued.
static int queue_response(HttpServerConnection *c, int status, const char *const *lines, Uint32 count,
                          const void *body, size_t copied, Uint64 body_length)
{
    if (!c || c->state != CONN_WAITING_FOR_RESPONSE) {
        return 0;
    }
    if (status < 100) {
        status = 100;
    } else if (status > 599) {
        status = 599;
    }
    int has_type = 0;
    size_t head_size = 256 + SDL_strlen(TARNWICK_GIT_HASH);
    for (Uint32 i = 0; i < count; i++) {
        if (!lines[i] || strpbrk(lines[i], "\r\n")) {
            continue;
        }
        has_type = has_type || line_starts_with(lines[i], "Content-Type:");
        head_size += SDL_strlen(lines[i]) + 2;
    }
    const size_t send_length = c->head_flag ? 0 : copied;
    if (send_length > 0xFFFFFFFFu - head_size) {
        log_error(SUB, "Out of memory allocating response buffer!");
        drop(c);
        return 0;
    }
    char *out = (char *)SDL_malloc(head_size + send_length + 1);
    if (!out) {
        log_error(SUB, "Out of memory allocating response buffer!");
        drop(c);
        return 0;
    }
    size_t n = (size_t)SDL_snprintf(out, head_size, "HTTP/1.0 %d %s\r\nServer: tarnwick-httpd/%s\r\n%s",
                                    status, status < 400 ? "happy face" : "sad face", TARNWICK_GIT_HASH,
                                    has_type ? "" : "Content-Type: text/html; charset=utf-8\r\n");
    n += (size_t)SDL_snprintf(out + n, head_size - n, "Content-Length: %llu\r\nConnection: close\r\n",
                              (unsigned long long)body_length);
    for (Uint32 i = 0; i < count; i++) {
        if (!lines[i]) {
            continue;
        }
        if (strpbrk(lines[i], "\r\n")) {
            log_error(SUB, "Leaving out a response header line holding a line break.");
            continue;
        }
        if (line_starts_with(lines[i], "Content-Length:") || line_starts_with(lines[i], "Connection:")) {
            continue;
        }
        const size_t len = SDL_strlen(lines[i]);
        memcpy(out + n, lines[i], len);
        n += len;
        out[n++] = '\r';
        out[n++] = '\n';
    }
    out[n++] = '\r';
    out[n++] = '\n';
    if (send_length) {
        memcpy(out + n, body, send_length);
        n += send_length;
    }
    // The body may point into the old buffer: replace it only now.
    SDL_free(c->buffer);
    c->buffer = out;
    c->size = (Uint32)(head_size + send_length + 1);
    c->response_total = (Uint32)n;
    c->count = 0;
    const Uint32 now = SDL_GetTicks();
    c->deadline = now + idle_timeout_ms;
    c->answer_since = now;
    SDL_zero(c->pace);
    c->pace.step = c->segment;
    c->pace.window = c->first_window;
    c->answer_total = (Uint64)n + (c->head_flag ? 0 : body_length - copied);
    enter_state(c, CONN_WRITING, now);
    set_transfer_deadline(c, c->answer_total, now);
    return 1;
}

// What the buffer holds goes out at once, as far as the socket takes it and
// up to SEND_AT_ONCE_BYTES: a small answer leaves in the tick that made it,
// and its slot is free by the next poll; the rest (a file's pieces above
// all) goes out in the polls' turns, within their budget.
static void send_at_once(HttpServerConnection *c)
{
    if (c->state == CONN_WRITING) {
        send_some(c, SDL_GetTicks(), c->deadline, SEND_AT_ONCE_BYTES, 0);
    }
}

void httpserver_queue_response(HttpServerConnection *c, int status, const char *const *lines, Uint32 count,
                               const void *body, size_t body_length)
{
    if (queue_response(c, status, lines, count, body, body_length, body_length)) {
        send_at_once(c);
    }
}

void httpserver_respond(HttpServerRequest *request, int status, const char *const *lines, Uint32 count,
                        const void *body, size_t body_length)
{
    const Uint64 began = SDL_GetPerformanceCounter();
    HttpServerConnection *c = request->connection;
    // The request's strings live in the buffer the response replaces.
    c->request = NULL;
    httpserver_queue_response(c, status, lines, count, body, body_length);
    SDL_free(request);
    answer_took(began);
}

void httpserver_respond_file(HttpServerRequest *request, int status, const char *const *lines, Uint32 count, int fd,
                             Uint64 body_length)
{
    const Uint64 began = SDL_GetPerformanceCounter();
    HttpServerConnection *c = request->connection;
    c->request = NULL;
    if (queue_response(c, status, lines, count, NULL, 0, body_length) && !c->head_flag && body_length > 0) {
        c->body_file = fd + 1;
        c->body_left = body_length;
    } else {
        close(fd);
    }
    send_at_once(c);
    SDL_free(request);
    answer_took(began);
}

static void answer_all_shutting_down(HttpServerRequest *list)
{
    while (list) {
        HttpServerRequest *next = list->next;
        static const char *const type[1] = {"Content-Type: text/plain; charset=utf-8"};
        static const char body[] = "This server is shutting down, sorry.\n";
        httpserver_respond(list, 503, type, 1, body, sizeof(body) - 1);
        list = next;
    }
}

// At quit, why an answer is ended now rather than finished; NULL while
// its client takes it at the fair rate and the quit may still wait.
static const char *quit_ends_answer(const HttpServerConnection *c, Uint32 now, Uint32 quit_began)
{
    // A client that takes nothing for as long as its window (or a step)
    // takes at the fair rate, at least QUIT_MS, is not taking its answer.
    const Uint32 held = c->pace.window > c->pace.step ? c->pace.window : c->pace.step;
    const Uint64 held_ms = min_transfer_rate > 0 ? (Uint64)held * 1000 / min_transfer_rate : 0;
    const Uint32 stall_ms = (Uint32)SDL_clamp(held_ms, (Uint64)QUIT_MS, (Uint64)SDL_max(quit_wait_ms, QUIT_MS));
    if (httpserver_pace_stalled(&c->pace, now, stall_ms)) {
        return "its client has taken nothing lately";
    }
    if (httpserver_pace_behind(&c->pace, min_transfer_rate)) {
        return "its client takes it slower than httpserver.min_transfer_rate";
    }
    if (now - quit_began >= quit_wait_ms) {
        return "the quit has waited httpserver.quit_wait_ms";
    }
    return NULL;
}

// One round of the quit for a connection: a request on its way has
// QUIT_MS to come in (and be answered 503); an answer its client has
// whole is closed; one its client takes at the fair rate goes on, within
// the quit's wait; the rest are ended (reset, by step_close).
static void quit_round(HttpServerConnection *c, Uint32 now, Uint32 quit_began)
{
    switch (c->state) {
    case CONN_READING_HEAD:
    case CONN_READING_BODY:
        if (now - quit_began >= QUIT_MS) {
            drop(c);
        }
        break;
    case CONN_DRAINING:
        if (c->pace.unsent == 0) {
            c->state = CONN_CLOSING;  // its client has it all; what it sent was read
            break;
        }
        // fall through
    case CONN_WRITING: {
        const char *why = quit_ends_answer(c, now, quit_began);
        if (why) {
            log_info(SUB, "%s took %llu of its %llu answer bytes in %u ms; ending it at quit: %s.", c->address,
                     (unsigned long long)httpserver_pace_taken(&c->pace), (unsigned long long)c->answer_total,
                     (unsigned)(now - c->answer_since), why);
            drop(c);
        }
        break;
    }
    default:
        break;
    }
}

void httpserver_quit(void)
{
    if (!running) {
        return;
    }
    if (listen_socket >= 0) {
        close(listen_socket);
        listen_socket = -1;
    }
    const Uint32 began = SDL_GetTicks();
    while (connections) {
        answer_all_shutting_down(httpserver_tick());
        for (HttpServerConnection *c = connections; c; c = c->next) {
            if (c->state == CONN_WAITING_FOR_RESPONSE) {
                free_request(c);
                queue_refusal(c, 503, "This server is shutting down, sorry.\n");
            }
        }
        const Uint32 now = SDL_GetTicks();
        for (HttpServerConnection *c = connections; c; c = c->next) {
            quit_round(c, now, began);
        }
        sweep();
        // Past every bound (a clock that jumped): nothing more is sent.
        if (connections && (Uint64)(now - began) >= (Uint64)quit_wait_ms + QUIT_MS + 1000) {
            while (connections) {
                HttpServerConnection *c = connections;
                connections = c->next;
                if (c->socket >= 0) {
                    close_socket(c->socket);
                }
                free_request(c);
                close_body_file(c);
                SDL_free(c->buffer);
                SDL_free(c);
            }
            break;
        }
        if (connections && !httpserver_wait(10)) {
            SDL_Delay(10);
        }
    }
    connection_count = 0;
    running = 0;
    listen_port = 0;
}
