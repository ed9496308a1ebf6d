#include <arpa/inet.h>
#include <errno.h>
#include <fcntl.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <sys/socket.h>
#include <unistd.h>

#include <string>
#include <vector>

#include "host/cvar.h"
#include "log_test_support.h"
#include "net/httpserver.h"

namespace {

// A loopback client of the in-process server; the test drives the server
// by polling it while it waits for what it expects.
struct Client {
    int fd = -1;
    std::string received;
    bool closed = false;
    bool keep = true;     // false: received bytes are only counted
    size_t received_bytes = 0;

    // From source (a loopback address of its own, "127.0.0.2" say) when given.
    explicit Client(Uint16 port, const char *source = nullptr)
    {
        fd = socket(AF_INET, SOCK_STREAM, 0);
        if (source) {
            sockaddr_in from = {};
            from.sin_family = AF_INET;
            inet_pton(AF_INET, source, &from.sin_addr);
            EXPECT_EQ(bind(fd, (sockaddr *)&from, sizeof(from)), 0);
        }
        sockaddr_in addr = {};
        addr.sin_family = AF_INET;
        addr.sin_port = htons(port);
        addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        EXPECT_EQ(connect(fd, (sockaddr *)&addr, sizeof(addr)), 0);
        fcntl(fd, F_SETFL, O_NONBLOCK);
    }
    ~Client()
    {
        if (fd >= 0) {
            close(fd);
        }
    }
    void send_text(const std::string &s) { ASSERT_EQ(send(fd, s.data(), s.size(), 0), (ssize_t)s.size()); }
    Uint16 local_port() const
    {
        sockaddr_in addr = {};
        socklen_t len = sizeof(addr);
        getsockname(fd, (sockaddr *)&addr, &len);
        return ntohs(addr.sin_port);
    }
    void read_some()
    {
        char buf[4096];
        ssize_t n;
        while ((n = recv(fd, buf, sizeof(buf), 0)) > 0) {
            received_bytes += (size_t)n;
            if (keep) {
                received.append(buf, (size_t)n);
            }
        }
        if (n == 0 || (n < 0 && errno == ECONNRESET)) {
            closed = true;
        }
    }
};

class HttpServerTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        static bool registered = false;
        if (!registered) {
            ASSERT_EQ(log_init(), 1);
            ASSERT_EQ(httpserver_register_cvars(), 1);
            registered = true;
        }
        ASSERT_EQ(httpserver_init(0), 1);
        port = httpserver_port();
        ASSERT_NE(port, 0);
        testsupport::take_log_entries();
    }
    void TearDown() override
    {
        httpserver_quit();
        cvar_set("httpserver.answer_timeout_ms", "10000");
        cvar_set("httpserver.head_timeout_ms", "10000");
        cvar_set("httpserver.max_connections_per_peer", "16");
        cvar_set("httpserver.max_connections", "64");
        cvar_set("httpserver.tick_budget_ms", "4");
    }

    static bool logged(const char *text)
    {
        for (const auto &e : testsupport::take_log_entries()) {
            if (e.text.find(text) != std::string::npos) {
                return true;
            }
        }
        return false;
    }

    // Polls until a request completes (they are answered by the caller).
    std::vector<HttpServerRequest *> wait_requests(size_t want)
    {
        std::vector<HttpServerRequest *> got;
        const Uint32 until = SDL_GetTicks() + 10000;
        while (got.size() < want && SDL_GetTicks() < until) {
            for (HttpServerRequest *r = httpserver_tick(); r; r = r->next) {
                got.push_back(r);
            }
            SDL_Delay(1);
        }
        return got;
    }
    // Polls until the client has the whole response and the server closed.
    void wait_closed(Client &c)
    {
        const Uint32 until = SDL_GetTicks() + 10000;
        while (!c.closed && SDL_GetTicks() < until) {
            httpserver_tick();
            c.read_some();
            SDL_Delay(1);
        }
        EXPECT_TRUE(c.closed);
    }
    Uint16 port = 0;
};

const char *const text_type[1] = {"Content-Type: text/plain; charset=utf-8"};

std::string head_of(const std::string &response)
{
    return response.substr(0, response.find("\r\n\r\n") + 4);
}

TEST_F(HttpServerTest, ResponseText)
{
    struct Case {
        int status;
        std::vector<const char *> lines;
        std::string request_method;
        std::string expected_head_lines;  // after the Server line
        std::string expected_body;
    } cases[] = {
        {200, {}, "GET", "Content-Type: text/html; charset=utf-8\r\nContent-Length: 5\r\nConnection: close\r\n\r\n",
         "hello"},
        {399, {"content-type: text/plain", "Content-Length: 999", "connection: keep-alive", "X-A: 1"}, "GET",
         "Content-Length: 5\r\nConnection: close\r\ncontent-type: text/plain\r\nX-A: 1\r\n\r\n", "hello"},
        {404, {"X-Bad: a\r\nInjected: 1", "X-Good: 2"}, "HEAD",
         "Content-Type: text/html; charset=utf-8\r\nContent-Length: 5\r\nConnection: close\r\nX-Good: 2\r\n\r\n", ""},
    };
    const char *words[] = {"HTTP/1.0 200 happy face\r\n", "HTTP/1.0 399 happy face\r\n", "HTTP/1.0 404 sad face\r\n"};
    int i = 0;
    for (const Case &c : cases) {
        Client client(port);
        client.send_text(c.request_method + " /x HTTP/1.0\r\n\r\n");
        std::vector<HttpServerRequest *> reqs = wait_requests(1);
        ASSERT_EQ(reqs.size(), 1u);
        httpserver_respond(reqs[0], c.status, c.lines.data(), (Uint32)c.lines.size(), "hello", 5);
        wait_closed(client);
        const std::string head = head_of(client.received);
        EXPECT_EQ(head.substr(0, head.find("\r\n") + 2), words[i]);
        const size_t server_end = head.find("\r\n", head.find("Server: tarnwick-httpd/")) + 2;
        EXPECT_EQ(head.substr(server_end), c.expected_head_lines);
        EXPECT_EQ(client.received.substr(head.size()), c.expected_body);
        i++;
    }
}

TEST_F(HttpServerTest, StatusIsClamped)
{
    for (auto [given, sent] : {std::pair<int, const char *>{42, "HTTP/1.0 100 happy face"}, {1000, "HTTP/1.0 599 sad face"}}) {
        Client client(port);
        client.send_text("GET / HTTP/1.0\r\n\r\n");
        std::vector<HttpServerRequest *> reqs = wait_requests(1);
        ASSERT_EQ(reqs.size(), 1u);
        httpserver_respond(reqs[0], given, nullptr, 0, nullptr, 0);
        wait_closed(client);
        EXPECT_EQ(client.received.substr(0, client.received.find("\r\n")), sent);
    }
}

// A file of n bytes (a repeating pattern, so a misplaced piece shows),
// open for reading and already unlinked.
// Polls until the server holds want connections (none handing out a request).
static void poll_until_held(Uint32 want)
{
    const Uint32 until = SDL_GetTicks() + 10000;
    while (httpserver_connection_count() != want && SDL_GetTicks() < until) {
        EXPECT_EQ(httpserver_tick(), nullptr);
        SDL_Delay(1);
    }
    ASSERT_EQ(httpserver_connection_count(), want);
}

static int pattern_file(size_t n, std::string *bytes)
{
    char name[] = "/tmp/tarnwick-httpserver-XXXXXX";
    const int fd = mkstemp(name);
    EXPECT_GE(fd, 0);
    unlink(name);
    bytes->clear();
    for (size_t i = 0; i < n; i++) {
        bytes->push_back((char)('a' + (i * 7 + i / 4096) % 26));
    }
    EXPECT_EQ(write(fd, bytes->data(), n), (ssize_t)n);
    lseek(fd, 0, SEEK_SET);
    return fd;
}

TEST_F(HttpServerTest, BodySentFromAFile)
{
    struct Case {
        const char *method;
        size_t file_bytes;
        size_t cut_to;  // the file is cut to this length once answered (SIZE_MAX: never)
        bool body_expected;
    } cases[] = {
        {"GET", 1024 * 1024 + 123, SIZE_MAX, true},  // many pieces, the last one short
        {"GET", 100, SIZE_MAX, true},
        {"GET", 0, SIZE_MAX, true},
        {"HEAD", 300000, SIZE_MAX, false},
        {"GET", 3 * 1024 * 1024, 100000, false},  // the file shrank while it was sent: dropped
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(std::string(c.method) + " " + std::to_string(c.file_bytes));
        std::string bytes;
        const int fd = pattern_file(c.file_bytes, &bytes);
        Client client(port);
        client.send_text(std::string(c.method) + " /log HTTP/1.0\r\n\r\n");
        std::vector<HttpServerRequest *> reqs = wait_requests(1);
        ASSERT_EQ(reqs.size(), 1u);
        httpserver_respond_file(reqs[0], 200, text_type, 1, fd, c.file_bytes);
        if (c.cut_to != SIZE_MAX) {
            ASSERT_EQ(truncate(("/proc/self/fd/" + std::to_string(fd)).c_str(), (off_t)c.cut_to), 0);
        }
        wait_closed(client);
        const std::string head = head_of(client.received);
        EXPECT_NE(head.find("Content-Length: " + std::to_string(c.file_bytes) + "\r\n"), std::string::npos) << head;
        EXPECT_NE(head.find("Content-Type: text/plain; charset=utf-8\r\n"), std::string::npos) << head;
        const std::string body = client.received.substr(head.size());
        if (c.body_expected) {
            EXPECT_TRUE(body == bytes) << body.size() << " of " << bytes.size() << " bytes";
        } else if (c.cut_to != SIZE_MAX) {
            EXPECT_LT(body.size(), c.file_bytes);
            EXPECT_TRUE(logged("ended early"));
        } else {
            EXPECT_EQ(body, "");
        }
        // The server closed the file once it was done with it.
        poll_until_held(0);
        EXPECT_EQ(fcntl(fd, F_GETFD), -1);
    }
}

// The largest single request to SDL's allocator while alive, forwarded
// to the allocator in place.
struct LargestAllocation {
    static inline SDL_malloc_func malloc_fn;
    static inline SDL_calloc_func calloc_fn;
    static inline SDL_realloc_func realloc_fn;
    static inline SDL_free_func free_fn;
    static inline size_t largest;

    static void note(size_t n) { largest = n > largest ? n : largest; }
    LargestAllocation()
    {
        SDL_GetMemoryFunctions(&malloc_fn, &calloc_fn, &realloc_fn, &free_fn);
        largest = 0;
        SDL_SetMemoryFunctions(
            [](size_t n) { note(n); return malloc_fn(n); },
            [](size_t n, size_t size) { note(n * size); return calloc_fn(n, size); },
            [](void *p, size_t n) { note(n); return realloc_fn(p, n); }, free_fn);
    }
    ~LargestAllocation() { SDL_SetMemoryFunctions(malloc_fn, calloc_fn, realloc_fn, free_fn); }
};

TEST_F(HttpServerTest, FileBodyIsNeverHeldWhole)
{
    std::string bytes;
    const size_t n = 16 * 1024 * 1024;
    const int fd = pattern_file(n, &bytes);
    Client client(port);
    client.keep = false;
    client.send_text("GET /log HTTP/1.0\r\n\r\n");
    std::vector<HttpServerRequest *> reqs = wait_requests(1);
    ASSERT_EQ(reqs.size(), 1u);
    // The server allocates through SDL: none of its buffers, while the
    // answer goes out (the client reads as it comes), may hold the file.
    size_t largest = 0;
    {
        LargestAllocation watch;
        httpserver_respond_file(reqs[0], 200, text_type, 1, fd, n);
        const Uint32 until = SDL_GetTicks() + 60000;
        while (!client.closed && SDL_GetTicks() < until) {
            httpserver_tick();
            client.read_some();
        }
        largest = LargestAllocation::largest;
    }
    ASSERT_TRUE(client.closed);
    EXPECT_GT(client.received_bytes, n);  // the head, then every byte of the file
    EXPECT_GT(largest, 0u);
    EXPECT_LT(largest, (size_t)1024 * 1024);
}

// A client that resets its connection before its answer has gone out
// gives its slot back: the failed send ends the connection, from a text
// body and from one read from a file alike.
TEST_F(HttpServerTest, AClientGoneMidAnswerGivesItsSlotBack)
{
    const size_t n = 4 * 1024 * 1024;
    for (const bool from_file : {false, true}) {
        SCOPED_TRACE(from_file ? "from a file" : "text");
        std::string bytes;
        const int fd = pattern_file(from_file ? n : 0, &bytes);
        Client client(port);
        client.send_text("GET /big HTTP/1.0\r\n\r\n");
        std::vector<HttpServerRequest *> reqs = wait_requests(1);
        ASSERT_EQ(reqs.size(), 1u);
        const struct linger reset = {1, 0};
        ASSERT_EQ(setsockopt(client.fd, SOL_SOCKET, SO_LINGER, &reset, sizeof(reset)), 0);
        close(client.fd);
        client.fd = -1;
        if (from_file) {
            httpserver_respond_file(reqs[0], 200, text_type, 1, fd, n);
        } else {
            close(fd);
            const std::string body(n, 'x');
            httpserver_respond(reqs[0], 200, text_type, 1, body.data(), body.size());
        }
        poll_until_held(0);
        EXPECT_TRUE(logged("socket write error"));
    }
}

TEST_F(HttpServerTest, HandlesNameOnlyLiveRequests)
{
    Client client(port);
    client.send_text("GET / HTTP/1.0\r\n\r\n");
    std::vector<HttpServerRequest *> reqs = wait_requests(1);
    ASSERT_EQ(reqs.size(), 1u);
    void *handle = httpserver_request_handle(reqs[0]);
    EXPECT_EQ(httpserver_request_from_handle(handle), reqs[0]);
    int other_kind = 0;  // what a sound source's handle would hold: a real address
    EXPECT_EQ(httpserver_request_from_handle(&other_kind), nullptr);
    EXPECT_EQ(httpserver_request_from_handle(reqs[0]), nullptr);
    EXPECT_EQ(httpserver_request_from_handle(nullptr), nullptr);
    httpserver_respond(reqs[0], 200, text_type, 1, "x", 1);
    EXPECT_EQ(httpserver_request_from_handle(handle), nullptr);
    wait_closed(client);

    // A later request never gets the handle of an earlier one.
    Client again(port);
    again.send_text("GET / HTTP/1.0\r\n\r\n");
    reqs = wait_requests(1);
    ASSERT_EQ(reqs.size(), 1u);
    EXPECT_NE(httpserver_request_handle(reqs[0]), handle);
    EXPECT_EQ(httpserver_request_from_handle(handle), nullptr);
    httpserver_respond(reqs[0], 200, nullptr, 0, nullptr, 0);
}

TEST_F(HttpServerTest, UnansweredRequestGets503AfterItsTime)
{
    ASSERT_EQ(cvar_set("httpserver.answer_timeout_ms", "200"), 1);
    Client client(port);
    client.send_text("GET /slow HTTP/1.0\r\n\r\n");
    std::vector<HttpServerRequest *> reqs = wait_requests(1);
    ASSERT_EQ(reqs.size(), 1u);
    void *handle = httpserver_request_handle(reqs[0]);
    wait_closed(client);
    EXPECT_EQ(client.received.substr(0, client.received.find("\r\n")), "HTTP/1.0 503 sad face");
    // The game's late answer finds nothing.
    EXPECT_EQ(httpserver_request_from_handle(handle), nullptr);
    bool logged = false;
    for (const auto &e : testsupport::take_log_entries()) {
        logged = logged || e.text.find("waited") != std::string::npos;
    }
    EXPECT_TRUE(logged);
}

TEST_F(HttpServerTest, QuitAnswersWaitingRequestsWith503)
{
    Client client(port);
    client.send_text("GET / HTTP/1.0\r\n\r\n");
    ASSERT_EQ(wait_requests(1).size(), 1u);
    httpserver_quit();
    const Uint32 until = SDL_GetTicks() + 5000;
    while (!client.closed && SDL_GetTicks() < until) {
        client.read_some();
        SDL_Delay(1);
    }
    EXPECT_EQ(client.received.substr(0, client.received.find("\r\n")), "HTTP/1.0 503 sad face");
    EXPECT_EQ(client.received.substr(client.received.find("\r\n\r\n") + 4), "This server is shutting down, sorry.\n");
    EXPECT_EQ(httpserver_port(), 0);
}

TEST_F(HttpServerTest, SecondInitIsRefused)
{
    EXPECT_EQ(httpserver_init(0), 0);
    EXPECT_NE(httpserver_port(), 0);
}

// The whole head must arrive within its time from the connection's start:
// a byte now and then does not keep the connection.
TEST_F(HttpServerTest, HeadDeadlineCountsFromTheStart)
{
    ASSERT_EQ(cvar_set("httpserver.head_timeout_ms", "300"), 1);
    Client slow(port);
    slow.send_text("GET / HTTP/1.0\r\n");
    const Uint32 until = SDL_GetTicks() + 10000;
    Uint32 next_byte = 0;
    bool saw_drop = false;
    while (!slow.closed && SDL_GetTicks() < until) {
        if (SDL_GetTicks() >= next_byte) {
            send(slow.fd, "X", 1, MSG_NOSIGNAL);  // well within the idle timeout
            next_byte = SDL_GetTicks() + 20;
        }
        EXPECT_EQ(httpserver_tick(), nullptr);
        slow.read_some();
        saw_drop = saw_drop || logged("sent no complete request head within 300 ms");
        SDL_Delay(1);
    }
    EXPECT_TRUE(slow.closed);
    EXPECT_EQ(slow.received, "");
    EXPECT_TRUE(saw_drop || logged("sent no complete request head within 300 ms"));

    // A head that comes in time is taken as ever.
    Client quick(port);
    quick.send_text("GET /in-time HTTP/1.0\r\n\r\n");
    std::vector<HttpServerRequest *> reqs = wait_requests(1);
    ASSERT_EQ(reqs.size(), 1u);
    EXPECT_STREQ(reqs[0]->uri, "/in-time");
    httpserver_respond(reqs[0], 200, nullptr, 0, nullptr, 0);
    wait_closed(quick);
}

// Which connection goes first when the server must make room: the one
// that has sent the least of its head for the longest.
TEST(HttpServerShedding, Order)
{
    struct Case {
        Uint32 bytes_a, age_a, bytes_b, age_b;
        int a_first;
    } cases[] = {
        {0, 1000, 0, 10, 1},       // both sent nothing: the older
        {0, 10, 0, 1000, 0},
        {0, 100, 16, 100, 1},      // as old: the one that sent less
        {16, 100, 0, 100, 0},
        {16, 9000, 0, 5, 1},       // half a head long ago before a newcomer that has not sent yet
        {0, 5, 16, 9000, 0},
        {16, 9000, 40, 10000, 1},  // a trickle: bytes per millisecond
        {5, 50, 5, 50, 0},         // alike: neither
        {0, 0, 0, 0, 0},
        {65535, 0xFFFFFFFFu, 0, 0xFFFFFFFFu, 0},
        {0, 0xFFFFFFFFu, 65535, 0xFFFFFFFFu, 1},
    };
    for (const Case &c : cases) {
        EXPECT_EQ(httpserver_sheds_before(c.bytes_a, c.age_a, c.bytes_b, c.age_b), c.a_first)
            << c.bytes_a << "/" << c.age_a << " against " << c.bytes_b << "/" << c.age_b;
    }
}

// A peer at its share sheds its slowest connection for the new one: the
// one that sent nothing goes before the one that sent half a head, and a
// complete request from the same peer is taken.
TEST_F(HttpServerTest, APeerAtItsShareShedsItsSlowest)
{
    ASSERT_EQ(cvar_set("httpserver.max_connections_per_peer", "2"), 1);
    ASSERT_EQ(cvar_set("httpserver.head_timeout_ms", "600000"), 1);
    Client idle(port);
    poll_until_held(1);
    Client half(port);
    half.send_text("GET / HTTP/1.1\r\n");
    poll_until_held(2);
    Client whole(port);
    whole.send_text("GET /whole HTTP/1.0\r\n\r\n");
    std::vector<HttpServerRequest *> got = wait_requests(1);
    ASSERT_EQ(got.size(), 1u);
    EXPECT_STREQ(got[0]->uri, "/whole");
    idle.read_some();
    half.read_some();
    EXPECT_TRUE(idle.closed);
    EXPECT_FALSE(half.closed);
    EXPECT_EQ(httpserver_connection_count(), 2u);
    EXPECT_TRUE(logged("sent 0 bytes of its request head in"));
    httpserver_respond(got[0], 200, nullptr, 0, nullptr, 0);
    wait_closed(whole);
}

// Connections whose request is in take no part in their peer's share, and
// one whose head is in is never shed: a peer whose share is all bodies on
// their way gets its new connection in all the same.
TEST_F(HttpServerTest, ACompleteHeadIsNeverShed)
{
    ASSERT_EQ(cvar_set("httpserver.max_connections_per_peer", "1"), 1);
    ASSERT_EQ(cvar_set("httpserver.head_timeout_ms", "600000"), 1);
    Client first(port), second(port);
    first.send_text("GET /first HTTP/1.0\r\n\r\n");
    second.send_text("GET /second HTTP/1.0\r\n\r\n");
    std::vector<HttpServerRequest *> held = wait_requests(2);
    ASSERT_EQ(held.size(), 2u);

    Client body(port);
    body.send_text("POST /body HTTP/1.0\r\nContent-Length: 10\r\n\r\n12345");
    poll_until_held(3);
    Client late(port);
    poll_until_held(4);
    late.send_text("GET /late HTTP/1.0\r\n\r\n");
    std::vector<HttpServerRequest *> got = wait_requests(1);
    ASSERT_EQ(got.size(), 1u);
    EXPECT_STREQ(got[0]->uri, "/late");
    body.send_text("67890");
    std::vector<HttpServerRequest *> more = wait_requests(1);
    ASSERT_EQ(more.size(), 1u);
    EXPECT_STREQ(more[0]->uri, "/body");
    EXPECT_EQ(std::string(more[0]->body, more[0]->body_length), "1234567890");
    for (HttpServerRequest *r : {held[0], held[1], got[0], more[0]}) {
        httpserver_respond(r, 200, nullptr, 0, nullptr, 0);
    }
    for (Client *c : {&first, &second, &body, &late}) {
        wait_closed(*c);
        EXPECT_EQ(c->received.substr(0, 21), "HTTP/1.0 200 happy fa");
    }
}

// From the kernel's tables of TCP sockets, for the server on port: with
// client_port 0 the connections waiting to be accepted, else the bytes the
// server's side of the connection from client_port holds unread (also
// before it is accepted). -1 when there is no such socket.
static long kernel_queue(Uint16 port, Uint16 client_port)
{
    for (const char *table : {"/proc/net/tcp", "/proc/net/tcp6"}) {
        FILE *f = fopen(table, "r");
        if (!f) {
            continue;
        }
        char line[512];
        long found = -1;
        bool heading = true;
        while (found < 0 && fgets(line, sizeof(line), f)) {
            char local[64], remote[64];
            unsigned state = 0, tx = 0, rx = 0;
            if (heading || sscanf(line, "%*d: %63s %63s %x %x:%x", local, remote, &state, &tx, &rx) != 5) {
                heading = false;
                continue;
            }
            const char *lp = strrchr(local, ':'), *rp = strrchr(remote, ':');
            if (!lp || !rp || strtoul(lp + 1, NULL, 16) != port) {
                continue;
            }
            const bool listening = state == 0x0A;
            if (client_port == 0 ? listening : (state == 0x01 && strtoul(rp + 1, NULL, 16) == client_port)) {
                found = (long)rx;
            }
        }
        fclose(f);
        if (found >= 0) {
            return found;
        }
    }
    return -1;
}

// Waits until the kernel holds what a single poll is to find: a connection
// is waiting to be accepted, or its bytes are in, only once the kernel has
// handled the client's packets, which a busy machine may leave for later.
static void wait_in_kernel(Uint16 port, Uint16 client_port, long want)
{
    const Uint32 until = SDL_GetTicks() + 10000;
    while (kernel_queue(port, client_port) != want && SDL_GetTicks() < until) {
        SDL_Delay(1);
    }
    ASSERT_EQ(kernel_queue(port, client_port), want);
}

// A connection is not shed by the poll that took it, nor the next (its
// client may not have sent yet); later it may be, and a peer past its
// share is brought back to it.
TEST_F(HttpServerTest, NotShedByThePollThatTookIt)
{
    ASSERT_EQ(cvar_set("httpserver.max_connections_per_peer", "1"), 1);
    ASSERT_EQ(cvar_set("httpserver.head_timeout_ms", "600000"), 1);
    ASSERT_EQ(cvar_set("httpserver.tick_budget_ms", "0"), 1);  // one poll takes every waiting connection
    Client a(port), b(port);
    wait_in_kernel(port, 0, 2);
    EXPECT_EQ(httpserver_tick(), nullptr);
    EXPECT_EQ(httpserver_connection_count(), 2u);
    Client early(port);
    const std::string request = "GET /early HTTP/1.0\r\n\r\n";
    early.send_text(request);
    wait_in_kernel(port, 0, 1);
    wait_in_kernel(port, early.local_port(), (long)request.size());
    HttpServerRequest *first = httpserver_tick();
    ASSERT_NE(first, nullptr);
    EXPECT_STREQ(first->uri, "/early");
    EXPECT_EQ(httpserver_connection_count(), 3u);
    a.read_some();
    b.read_some();
    EXPECT_FALSE(a.closed || b.closed);
    Client c(port);
    c.send_text("GET /c HTTP/1.0\r\n\r\n");
    std::vector<HttpServerRequest *> got = wait_requests(1);
    ASSERT_EQ(got.size(), 1u);
    EXPECT_STREQ(got[0]->uri, "/c");
    EXPECT_EQ(httpserver_connection_count(), 2u);  // early's answer is still to go
    wait_closed(a);
    wait_closed(b);
    httpserver_respond(first, 200, nullptr, 0, nullptr, 0);
    httpserver_respond(got[0], 200, nullptr, 0, nullptr, 0);
    wait_closed(early);
    wait_closed(c);
}

// At the limit of all connections the slowest of any peer makes room; with
// none that may be shed, newcomers wait to be accepted (never closed).
TEST_F(HttpServerTest, AtTheLimitTheSlowestOfAnyPeerMakesRoom)
{
    ASSERT_EQ(cvar_set("httpserver.max_connections", "2"), 1);
    ASSERT_EQ(cvar_set("httpserver.head_timeout_ms", "600000"), 1);
    Client idle(port, "127.0.0.2");
    poll_until_held(1);
    Client half(port, "127.0.0.3");
    half.send_text("GET / HTTP/1.1\r\n");
    poll_until_held(2);
    Client whole(port);
    whole.send_text("GET /whole HTTP/1.0\r\n\r\n");
    std::vector<HttpServerRequest *> got = wait_requests(1);
    ASSERT_EQ(got.size(), 1u);
    EXPECT_STREQ(got[0]->uri, "/whole");
    idle.read_some();
    EXPECT_TRUE(idle.closed);
    EXPECT_TRUE(logged("(httpserver.max_connections)"));

    // Now the half head makes room, and then nothing can.
    half.send_text("\r\n");
    std::vector<HttpServerRequest *> more = wait_requests(1);
    ASSERT_EQ(more.size(), 1u);
    Client waiting(port);
    waiting.send_text("GET /waiting HTTP/1.0\r\n\r\n");
    for (int i = 0; i < 20; i++) {
        EXPECT_EQ(httpserver_tick(), nullptr);
        waiting.read_some();
    }
    EXPECT_FALSE(waiting.closed);
    EXPECT_EQ(httpserver_connection_count(), 2u);
    httpserver_respond(got[0], 200, nullptr, 0, nullptr, 0);
    std::vector<HttpServerRequest *> last = wait_requests(1);
    ASSERT_EQ(last.size(), 1u);
    EXPECT_STREQ(last[0]->uri, "/waiting");
    httpserver_respond(more[0], 200, nullptr, 0, nullptr, 0);
    httpserver_respond(last[0], 200, nullptr, 0, nullptr, 0);
    wait_closed(waiting);
    EXPECT_EQ(waiting.received.substr(0, 21), "HTTP/1.0 200 happy fa");
}

// Requests given back (the game's share of the tick was spent) come out of
// the next poll again, first, and each goes out only once otherwise.
TEST_F(HttpServerTest, DeferredRequestsComeAgain)
{
    Client a(port), b(port);
    a.send_text("GET /a HTTP/1.0\r\n\r\n");
    b.send_text("GET /b HTTP/1.0\r\n\r\n");
    std::vector<HttpServerRequest *> got = wait_requests(2);
    ASSERT_EQ(got.size(), 2u);
    EXPECT_EQ(httpserver_tick(), nullptr);
    httpserver_defer(got[1]);  // its next link is NULL: b alone
    HttpServerRequest *again = httpserver_tick();
    ASSERT_NE(again, nullptr);
    EXPECT_EQ(again, got[1]);
    EXPECT_EQ(again->next, nullptr);
    EXPECT_EQ(httpserver_tick(), nullptr);
    httpserver_respond(got[0], 200, nullptr, 0, nullptr, 0);
    httpserver_respond(got[1], 200, nullptr, 0, nullptr, 0);
    wait_closed(a);
    wait_closed(b);
}

// What the development routes ask of a live request: its peer and Host,
// and its Origin.
TEST_F(HttpServerTest, RequestChecks)
{
    const std::string own = "http://localhost:" + std::to_string(port);
    struct Case {
        std::string head_lines;
        bool local, same_origin;
    } cases[] = {
        {"Host: localhost\r\n", true, true},
        {"Host: 127.0.0.1:" + std::to_string(port) + "\r\nOrigin: " + own + "\r\n", true, true},
        {"Host: evil.example\r\nOrigin: " + own + "\r\n", false, true},
        {"Host: localhost\r\nOrigin: http://evil.example\r\n", true, false},
        {"Host: localhost\r\nOrigin: " + own + "\r\norigin: " + own + "\r\n", true, false},
        {"", false, true},
    };
    for (const Case &c : cases) {
        Client client(port);
        client.send_text("POST /x HTTP/1.0\r\n" + c.head_lines + "\r\n");
        std::vector<HttpServerRequest *> reqs = wait_requests(1);
        ASSERT_EQ(reqs.size(), 1u);
        EXPECT_EQ(httpserver_request_from_this_machine(reqs[0]) != 0, c.local) << c.head_lines;
        EXPECT_EQ(httpserver_request_same_origin(reqs[0]) != 0, c.same_origin) << c.head_lines;
        httpserver_respond(reqs[0], 200, nullptr, 0, nullptr, 0);
        wait_closed(client);
    }
}

TEST(HttpServerLocal, OriginNamesThisServer)
{
    struct Case {
        const char *origin;
        int own;
    } cases[] = {
        {"http://localhost:9001", 1},
        {"HTTP://LocalHost:9001", 1},
        {" http://127.0.0.1:9001", 1},
        {"http://[::1]:9001", 1},
        {"http://localhost:9002", 0},
        {"http://localhost", 0},  // port 80
        {"https://localhost:9001", 0},
        {"http://localhost:9001/", 0},
        {"http://evil.example:9001", 0},
        {"http://localhost.evil.example:9001", 0},
        {"null", 0},
        {"", 0},
        {nullptr, 0},
    };
    for (const Case &c : cases) {
        EXPECT_EQ(httpserver_origin_is_own(c.origin, 9001), c.own) << (c.origin ? c.origin : "(none)");
    }
    EXPECT_EQ(httpserver_origin_is_own("http://localhost", 80), 1);
}

// Every runtime made in a process marks the development routes again; the
// list must not fill up with the same routes.
TEST(HttpServerLocal, MarkingARouteAgainTakesNoSlot)
{
    for (int i = 0; i < 500; i++) {
        ASSERT_EQ(httpserver_add_local_only_route("POST", "/again/"), 1) << i;
        ASSERT_EQ(httpserver_add_local_only_route("post", "/again"), 1) << i;
        ASSERT_EQ(httpserver_add_local_only_route("*", "/again/any?x=1"), 1) << i;
    }
    int added = 0;
    char path[32];
    while (added < 100) {
        SDL_snprintf(path, sizeof(path), "/distinct/%d/", added);
        if (!httpserver_add_local_only_route("POST", path)) {
            break;
        }
        added++;
    }
    EXPECT_GT(added, 40);
    EXPECT_LT(added, 64) << "the list is bounded";
}

TEST(HttpServerLocal, PeerAndHost)
{
    sockaddr_in v4 = {};
    v4.sin_family = AF_INET;
    inet_pton(AF_INET, "127.0.0.1", &v4.sin_addr);
    sockaddr_in v4_other = v4;
    inet_pton(AF_INET, "127.1.2.3", &v4_other.sin_addr);
    sockaddr_in remote = v4;
    inet_pton(AF_INET, "192.0.2.77", &remote.sin_addr);
    sockaddr_in6 v6 = {};
    v6.sin6_family = AF_INET6;
    inet_pton(AF_INET6, "::1", &v6.sin6_addr);
    sockaddr_in6 mapped = v6;
    inet_pton(AF_INET6, "::ffff:127.0.0.1", &mapped.sin6_addr);
    sockaddr_in6 mapped_remote = v6;
    inet_pton(AF_INET6, "::ffff:192.0.2.77", &mapped_remote.sin6_addr);
    struct Case {
        const sockaddr *peer;
        socklen_t len;
        const char *host;
        int local;
    } cases[] = {
        {(sockaddr *)&v4, sizeof(v4), "localhost:9001", 1},
        {(sockaddr *)&v4, sizeof(v4), " LocalHost", 1},
        {(sockaddr *)&v4, sizeof(v4), "127.0.0.1", 1},
        {(sockaddr *)&v4_other, sizeof(v4), "127.0.0.1:80", 1},
        {(sockaddr *)&v6, sizeof(v6), "[::1]:9001", 1},
        {(sockaddr *)&mapped, sizeof(mapped), "[::1]", 1},
        {(sockaddr *)&v4, sizeof(v4), "evil.example", 0},
        {(sockaddr *)&v4, sizeof(v4), "localhost.evil.example", 0},
        {(sockaddr *)&v4, sizeof(v4), "[::1", 0},
        {(sockaddr *)&v4, sizeof(v4), "[::1]x", 0},
        {(sockaddr *)&v4, sizeof(v4), "localhost:", 0},
        {(sockaddr *)&v4, sizeof(v4), "localhost:abc", 0},
        {(sockaddr *)&v4, sizeof(v4), "localhost:99999", 0},
        {(sockaddr *)&v4, sizeof(v4), "localhost:9001 ", 1},
        {(sockaddr *)&v4, sizeof(v4), "", 0},
        {(sockaddr *)&v4, sizeof(v4), nullptr, 0},
        {(sockaddr *)&remote, sizeof(remote), "localhost", 0},
        {(sockaddr *)&mapped_remote, sizeof(mapped_remote), "127.0.0.1", 0},
    };
    for (const Case &c : cases) {
        EXPECT_EQ(httpserver_is_local_request(c.peer, c.len, c.host), c.local) << (c.host ? c.host : "(no host)");
    }
}

} // namespace
