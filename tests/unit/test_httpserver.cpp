#include <arpa/inet.h>
#include <errno.h>
#include <fcntl.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <poll.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <sys/socket.h>
#include <unistd.h>

#include <memory>
#include <string>
#include <thread>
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

    // From source (a loopback address of its own, "127.0.0.2" say) when
    // given; a small receive_buffer keeps most of an answer on the server's
    // side while the client reads nothing.
    explicit Client(Uint16 port, const char *source = nullptr, int receive_buffer = 0)
    {
        fd = socket(AF_INET, SOCK_STREAM, 0);
        if (receive_buffer) {
            EXPECT_EQ(setsockopt(fd, SOL_SOCKET, SO_RCVBUF, &receive_buffer, sizeof(receive_buffer)), 0);
        }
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
    sockaddr_in local_address() const
    {
        sockaddr_in addr = {};
        socklen_t len = sizeof(addr);
        getsockname(fd, (sockaddr *)&addr, &len);
        return addr;
    }
    // Whether the server reset the connection, seen without reading (a
    // client that reads nothing sees no close behind its unread answer).
    bool was_reset() const
    {
        pollfd p = {fd, POLLIN, 0};
        return poll(&p, 1, 0) == 1 && (p.revents & (POLLERR | POLLHUP));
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
        cvar_set("httpserver.min_transfer_rate", "65536");
        cvar_set("httpserver.transfer_floor_ms", "10000");
        cvar_set("httpserver.max_send_bytes_per_poll", "4194304");
        cvar_set("httpserver.max_head_bytes", "65536");
        cvar_set("httpserver.max_request_bytes", "524288");
        cvar_set("httpserver.quit_wait_ms", "5000");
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
    // Polls that must complete no request.
    static void quiet_polls(int n)
    {
        for (int i = 0; i < n; i++) {
            EXPECT_EQ(httpserver_tick(), nullptr);
        }
    }
    // Polls that must complete no request, for at least ms (what the server
    // waits for is time itself).
    static void quiet_polls_for(Uint32 ms)
    {
        const Uint32 from = SDL_GetTicks();
        do {
            EXPECT_EQ(httpserver_tick(), nullptr);
            SDL_Delay(1);
        } while (SDL_GetTicks() - from <= ms);
        EXPECT_EQ(httpserver_tick(), nullptr);
    }
    // Polls until the server has reset the client's connection (which reads nothing).
    static void wait_reset(const Client &c)
    {
        const Uint32 until = SDL_GetTicks() + 10000;
        while (!c.was_reset() && SDL_GetTicks() < until) {
            httpserver_tick();
            SDL_Delay(1);
        }
        EXPECT_TRUE(c.was_reset());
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
    // The client asks for an answer of n bytes, which is given from a file
    // or as text; *body is what it holds.
    void answer_big(Client &client, bool from_file, size_t n, std::string *body);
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

// At quit, an answer its client takes at the fair rate is finished, in a
// quit that waits for it; one whose client takes nothing is ended with a
// reset, without waiting for the quit's bound.
TEST_F(HttpServerTest, QuitFinishesAnswersTakenAtTheFairRate)
{
    ASSERT_EQ(cvar_set("httpserver.min_transfer_rate", "1024"), 1);  // any pace of the reader below is fair
    ASSERT_EQ(cvar_set("httpserver.quit_wait_ms", "600000"), 1);
    Client reader(port, nullptr, 8192);
    Client idle(port, "127.0.0.2", 4096);
    reader.send_text("GET /read HTTP/1.0\r\n\r\n");
    idle.send_text("GET /idle HTTP/1.0\r\n\r\n");
    std::vector<HttpServerRequest *> got = wait_requests(2);
    ASSERT_EQ(got.size(), 2u);
    const std::string answer(2 * 1024 * 1024, 'q');
    for (HttpServerRequest *r : got) {
        httpserver_respond(r, 200, text_type, 1, answer.data(), answer.size());
    }
    // The reader reads on while the quit runs, at about 800 KB/s: for
    // seconds.
    std::thread reading([&] {
        char piece[8192];
        while (!reader.closed) {
            pollfd p = {reader.fd, POLLIN, 0};
            poll(&p, 1, 100);
            const ssize_t n = recv(reader.fd, piece, sizeof(piece), 0);
            if (n > 0) {
                reader.received.append(piece, (size_t)n);
            } else if (n == 0 || errno != EAGAIN) {
                reader.closed = true;
            }
            SDL_Delay(10);
        }
    });
    httpserver_quit();
    reading.join();
    EXPECT_EQ(reader.received.substr(0, reader.received.find("\r\n")), "HTTP/1.0 200 happy face");
    EXPECT_TRUE(reader.received.substr(head_of(reader.received).size()) == answer);
    EXPECT_TRUE(idle.was_reset());
    EXPECT_TRUE(logged("ending it at quit: its client"));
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
    quiet_polls_for(HTTPSERVER_SILENT_JUDGE_AFTER_MS + 1);  // the idle one may be judged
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

// Whether an address of the kernel's TCP tables (hex "ADDR:PORT", ADDR the
// 32-bit word in the kernel's byte order, or an IPv6 one that maps it) is
// this IPv4 client.
static bool table_address_is(const char *address, const sockaddr_in &client)
{
    const char *colon = strrchr(address, ':');
    const size_t host = colon ? (size_t)(colon - address) : 0;
    if (!colon || (host != 8 && host != 32) ||
        (host == 32 && strncmp(address, "0000000000000000FFFF0000", 24) != 0)) {
        return false;
    }
    const std::string word(colon - 8, 8);
    return strtoul(word.c_str(), NULL, 16) == client.sin_addr.s_addr &&
           strtoul(colon + 1, NULL, 16) == ntohs(client.sin_port);
}

// From the kernel's tables of TCP sockets, for the server on port: with no
// client the connections waiting to be accepted, else the bytes the
// server's side of the connection from client holds unread (also before
// it is accepted; clients from different source addresses may have the
// same port). -1 when there is no such socket.
static long kernel_queue(Uint16 port, const Client *client, bool sending = false)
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
            const char *lp = strrchr(local, ':');
            if (!lp || strtoul(lp + 1, NULL, 16) != port) {
                continue;
            }
            const bool listening = state == 0x0A;
            if (sending) {
                // Any state: a socket the server closed may linger, still sending.
                if (!listening && table_address_is(remote, client->local_address())) {
                    found = (long)tx;
                }
            } else if (!client ? listening
                               : (state == 0x01 && table_address_is(remote, client->local_address()))) {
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
static void wait_in_kernel(Uint16 port, const Client *client, long want)
{
    const Uint32 until = SDL_GetTicks() + 10000;
    while (kernel_queue(port, client) != want && SDL_GetTicks() < until) {
        SDL_Delay(1);
    }
    ASSERT_EQ(kernel_queue(port, client), want);
}

// Which connections count in a peer's share and which make room, at the
// peer's share and at the server's limit alike: a request waiting for the
// game's answer counts and is never shed; a body and an answer moving too
// slowly count and go (the slowest first: the order itself is
// HttpServerShedding.Order); with nothing left to shed, a peer past its
// share is let in, while at the server's limit a newcomer waits.
TEST_F(HttpServerTest, EveryStateCountsAndTheSlowestMakesRoom)
{
    struct Case {
        const char *limit, *value, *usual;
        const char *sources[6];  // waiting, body, reader, then three newcomers
        bool third_let_in;
    } cases[] = {
        {"httpserver.max_connections_per_peer", "3", "16", {nullptr, nullptr, nullptr, nullptr, nullptr, nullptr},
         true},
        {"httpserver.max_connections", "3", "64",
         {"127.0.0.2", "127.0.0.3", "127.0.0.4", "127.0.0.5", "127.0.0.6", "127.0.0.7"}, false},
    };
    // Nothing but shedding closes a connection here, and any pace a client
    // of this test can keep is too slow.
    ASSERT_EQ(cvar_set("httpserver.head_timeout_ms", "600000"), 1);
    ASSERT_EQ(cvar_set("httpserver.transfer_floor_ms", "600000"), 1);
    ASSERT_EQ(cvar_set("httpserver.min_transfer_rate", "1000000000"), 1);
    const std::string big(1024 * 1024, 'b');
    for (const Case &c : cases) {
        SCOPED_TRACE(c.limit);
        ASSERT_EQ(cvar_set(c.limit, c.value), 1);
        Client waiting(port, c.sources[0]);
        waiting.send_text("GET /waiting HTTP/1.0\r\n\r\n");
        std::vector<HttpServerRequest *> held = wait_requests(1);
        ASSERT_EQ(held.size(), 1u);
        Client body(port, c.sources[1]);
        body.send_text("POST /body HTTP/1.0\r\nContent-Length: 100\r\n\r\n12345");
        poll_until_held(2);
        quiet_polls(3);
        Client reader(port, c.sources[2], 4096);
        reader.send_text("GET /reader HTTP/1.0\r\n\r\n");
        std::vector<HttpServerRequest *> got = wait_requests(1);
        ASSERT_EQ(got.size(), 1u);
        httpserver_respond(got[0], 200, text_type, 1, big.data(), big.size());
        // An answer is judged once its peer has had bytes waiting for it a
        // while beyond a round trip (a few milliseconds here).
        quiet_polls_for(2 * HTTPSERVER_JUDGE_AFTER_MS);

        // The body and the answer go, one for each newcomer.
        std::string shed_lines;
        auto take_shed_lines = [&] {
            for (const auto &e : testsupport::take_log_entries()) {
                shed_lines += e.text + "\n";
            }
        };
        auto body_gone = [&] {
            body.read_some();
            return body.closed;
        };
        Client first(port, c.sources[3]);
        first.send_text("GET /first HTTP/1.0\r\n\r\n");
        got = wait_requests(1);
        ASSERT_EQ(got.size(), 1u);
        held.push_back(got[0]);
        EXPECT_EQ((int)body_gone() + (int)reader.was_reset(), 1);
        take_shed_lines();
        Client second(port, c.sources[4]);
        second.send_text("GET /second HTTP/1.0\r\n\r\n");
        got = wait_requests(1);
        ASSERT_EQ(got.size(), 1u);
        held.push_back(got[0]);
        EXPECT_TRUE(body_gone());
        EXPECT_EQ(body.received, "");
        EXPECT_TRUE(reader.was_reset());
        take_shed_lines();
        EXPECT_NE(shed_lines.find("sent 5 bytes of its request body in"), std::string::npos) << shed_lines;
        EXPECT_NE(shed_lines.find("bytes of its answer in"), std::string::npos) << shed_lines;

        // Only requests waiting for the game's answer are left.
        Client third(port, c.sources[5]);
        third.send_text("GET /third HTTP/1.0\r\n\r\n");
        if (c.third_let_in) {
            got = wait_requests(1);
            ASSERT_EQ(got.size(), 1u);
            EXPECT_EQ(httpserver_connection_count(), 4u);
        } else {
            wait_in_kernel(port, &third, (long)strlen("GET /third HTTP/1.0\r\n\r\n"));
            quiet_polls(20);
            EXPECT_EQ(httpserver_connection_count(), 3u);
            httpserver_respond(held[0], 200, nullptr, 0, nullptr, 0);
            held.erase(held.begin());
            wait_closed(waiting);
            got = wait_requests(1);
            ASSERT_EQ(got.size(), 1u);
        }
        EXPECT_STREQ(got[0]->uri, "/third");
        held.push_back(got[0]);
        for (HttpServerRequest *r : held) {
            httpserver_respond(r, 200, nullptr, 0, nullptr, 0);
        }
        for (Client *client : {&waiting, &first, &second, &third}) {
            wait_closed(*client);
            EXPECT_EQ(client->received.substr(0, 21), "HTTP/1.0 200 happy fa");
        }
        poll_until_held(0);
        ASSERT_EQ(cvar_set(c.limit, c.usual), 1);
    }
}

// A body on its way at the fair rate takes no part in its peer's share and
// keeps its slot: the peer's new connection comes in beside it.
TEST_F(HttpServerTest, AFairBodyKeepsItsSlot)
{
    ASSERT_EQ(cvar_set("httpserver.max_connections_per_peer", "1"), 1);
    ASSERT_EQ(cvar_set("httpserver.min_transfer_rate", "1"), 1);
    Client body(port);
    body.send_text("POST /body HTTP/1.0\r\nContent-Length: 2000\r\n\r\n" + std::string(1000, 'a'));
    poll_until_held(1);
    quiet_polls(3);
    Client late(port);
    late.send_text("GET /late HTTP/1.0\r\n\r\n");
    std::vector<HttpServerRequest *> got = wait_requests(1);
    ASSERT_EQ(got.size(), 1u);
    EXPECT_STREQ(got[0]->uri, "/late");
    body.send_text(std::string(1000, 'b'));
    std::vector<HttpServerRequest *> more = wait_requests(1);
    ASSERT_EQ(more.size(), 1u);
    EXPECT_EQ(std::string(more[0]->body, more[0]->body_length), std::string(1000, 'a') + std::string(1000, 'b'));
    for (HttpServerRequest *r : {got[0], more[0]}) {
        httpserver_respond(r, 200, nullptr, 0, nullptr, 0);
    }
    wait_closed(body);
    wait_closed(late);
}

// A connection is not shed by the poll that took it, nor the next, nor
// while it has sent nothing for a short while (its client may not have sent
// yet); later it may be, and a peer past its share is brought back to it.
TEST_F(HttpServerTest, NotShedByThePollThatTookIt)
{
    ASSERT_EQ(cvar_set("httpserver.max_connections_per_peer", "1"), 1);
    ASSERT_EQ(cvar_set("httpserver.head_timeout_ms", "600000"), 1);
    ASSERT_EQ(cvar_set("httpserver.tick_budget_ms", "0"), 1);  // one poll takes every waiting connection
    Client a(port), b(port);
    wait_in_kernel(port, nullptr, 2);
    EXPECT_EQ(httpserver_tick(), nullptr);
    EXPECT_EQ(httpserver_connection_count(), 2u);
    Client early(port);
    const std::string request = "GET /early HTTP/1.0\r\n\r\n";
    early.send_text(request);
    wait_in_kernel(port, nullptr, 1);
    wait_in_kernel(port, &early, (long)request.size());
    HttpServerRequest *first = httpserver_tick();
    ASSERT_NE(first, nullptr);
    EXPECT_STREQ(first->uri, "/early");
    EXPECT_EQ(httpserver_connection_count(), 3u);
    a.read_some();
    b.read_some();
    EXPECT_FALSE(a.closed || b.closed);
    quiet_polls_for(HTTPSERVER_SILENT_JUDGE_AFTER_MS + 1);  // silent so long, they may be judged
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
    quiet_polls_for(HTTPSERVER_SILENT_JUDGE_AFTER_MS + 1);  // the idle one may be judged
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

// What an answer's peer has taken, and over how long: the bytes sent less
// those still in the server's socket (judged: those taken since bytes first
// waited there), over the time bytes waited there for the peer (from the
// first send on; not while the socket was empty). Each case is a run of
// sends and looks, then what it comes to at 64 KiB/s (a peer is given one
// step of its window, here 64 KiB as on loopback).
TEST(HttpServerJudging, PaceOfAnAnswer)
{
    struct Step {
        Uint32 at, sent, unsent;  // sent 0: a look only
    };
    struct Case {
        const char *what;
        std::vector<Step> steps;
        Uint64 taken;
        Uint32 offered_ms;
        bool behind;
        Uint32 window = 0;  // the largest the peer offered (0: not told)
        Uint32 round_trip_ms = 0;
        Uint32 step = 65536;  // the connection's segment
    } cases[] = {
        {"not served yet, however long", {{0, 0, 0}, {60000, 0, 0}}, 0, 0, false},
        {"the time before the first send is not its",
         {{0, 0, 0}, {5000, 0, 0}, {5000, 65536, 65536}, {5600, 0, 65536}}, 0, 600, false},
        {"judged once bytes waited for it long enough",
         {{5000, 65536, 65536}, {5600, 0, 65536}, {7000, 0, 65536}}, 0, 2000, true},
        {"its socket full, the peer at the fair rate",
         {{0, 262144, 262144}, {1000, 65536, 262144}, {2000, 65536, 262144}, {3000, 65536, 262144},
          {4000, 65536, 262144}},
         262144, 4000, false},
        {"below the fair rate by more than a step", {{0, 262144, 262144}, {2000, 0, 196609}}, 65535, 2000, true},
        {"below it by a step: its window may not have opened yet", {{0, 262144, 262144}, {2000, 0, 196608}},
         65536, 2000, false},
        {"what the server's kernel holds is not taken",
         {{0, 2000000, 1995904}, {2000, 0, 1995904}}, 4096, 2000, true},
        {"an empty socket waits for the server",
         {{0, 65536, 65536}, {100, 0, 0}, {9000, 0, 0}, {9000, 65536, 65536}, {9500, 0, 0}}, 131072, 600,
         false},
        {"the peer has it all", {{0, 1000, 1000}, {30000, 0, 0}, {90000, 0, 0}}, 1000, 30000, true},
        {"what the peer's kernel took at once is no credit",
         {{0, 524288, 262144}, {3000, 0, 196608}}, 327680, 3000, true},
        {"nor what it took at once of a later piece",
         {{0, 65536, 0}, {10, 262144, 131072}, {2010, 0, 0}}, 327680, 2000, false},
        // A peer whose kernel holds little shows its pace soon: it is
        // judged once bytes waited for it as long as its window takes at
        // the fair rate (at least a quarter second, at most a second).
        // Its segment, and so its step, is at most half its window.
        {"a small window, judged after a quarter second", {{0, 131072, 131072}, {300, 0, 129024}}, 2048, 300, true,
         4096, 0, 2048},
        {"not before", {{0, 131072, 131072}, {240, 0, 131072}}, 0, 240, false, 4096, 0, 2048},
        {"a small window at the fair rate", {{0, 131072, 131072}, {300, 0, 110592}}, 20480, 300, false, 4096, 0,
         2048},
        {"a window in between", {{0, 131072, 131072}, {600, 0, 131072}}, 0, 600, true, 32768, 0, 16384},
        {"a window in between, not yet", {{0, 131072, 131072}, {450, 0, 131072}}, 0, 450, false, 32768, 0, 16384},
        {"the usual window is given a second", {{0, 131072, 131072}, {900, 0, 131072}}, 0, 900, false, 65536},
        {"a network's segments, the usual window", {{0, 131072, 131072}, {900, 0, 131072}}, 0, 900, false, 65536,
         0, 1448},
        {"a network's segments, after a second", {{0, 131072, 131072}, {1100, 0, 131072}}, 0, 1100, true, 65536, 0,
         1448},
        // Bytes sent are taken a round trip later at the soonest.
        {"the round trip is not the peer's time", {{0, 131072, 131072}, {400, 0, 131072}}, 0, 400, false, 4096,
         200, 2048},
        {"beyond it, the peer is judged", {{0, 131072, 131072}, {600, 0, 131072}}, 0, 600, true, 4096, 200, 2048},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.what);
        HttpServerPace pace = {};
        pace.step = c.step;
        httpserver_pace_peer(&pace, c.window, c.round_trip_ms);
        for (const Step &step : c.steps) {
            if (step.sent) {
                httpserver_pace_sent(&pace, step.sent, step.unsent, step.at);
            } else {
                httpserver_pace_look(&pace, step.unsent, step.at);
            }
        }
        EXPECT_EQ(httpserver_pace_taken(&pace), c.taken);
        EXPECT_EQ(pace.offered_ms, c.offered_ms);
        EXPECT_EQ(httpserver_pace_behind(&pace, 65536), c.behind);
        EXPECT_FALSE(httpserver_pace_behind(&pace, 0));  // no fair rate: nothing is behind
    }
}

// Whether an answer's client has taken nothing for a while, with bytes
// waiting for it: what the quit ends an answer for.
TEST(HttpServerJudging, StalledPeer)
{
    struct Step {
        Uint32 at, sent, unsent;
    };
    struct Case {
        const char *what;
        std::vector<Step> steps;
        Uint32 now;
        bool stalled;
    } cases[] = {
        {"not served yet", {}, 5000, false},
        {"nothing taken since its first send", {{0, 65536, 65536}, {200, 0, 65536}}, 300, true},
        {"not for long enough", {{0, 65536, 65536}, {200, 0, 65536}}, 299, false},
        {"it took bytes lately", {{0, 65536, 65536}, {200, 0, 60000}, {400, 0, 60000}}, 450, false},
        {"it took bytes, then nothing", {{0, 65536, 65536}, {200, 0, 60000}, {600, 0, 60000}}, 500, true},
        {"it has everything", {{0, 65536, 65536}, {200, 0, 0}}, 5000, false},
        {"a new piece waits for it", {{0, 65536, 0}, {100, 65536, 65536}}, 399, false},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.what);
        HttpServerPace pace = {};
        pace.step = 65536;
        for (const Step &step : c.steps) {
            if (step.sent) {
                httpserver_pace_sent(&pace, step.sent, step.unsent, step.at);
            } else {
                httpserver_pace_look(&pace, step.unsent, step.at);
            }
        }
        EXPECT_EQ(httpserver_pace_stalled(&pace, c.now, 300), c.stalled);
    }
}

// The time a body or an answer has: its size at the rate, at least the
// floor; no deadline without a rate.
TEST(HttpServerPacing, TransferTime)
{
    struct Case {
        Uint64 bytes;
        Uint32 rate, floor_ms, ms;
    } cases[] = {
        {1000, 65536, 10000, 10000},                 // small: the floor
        {2000000, 65536, 10000, 30517},              // a 2 MB log at 64 KiB/s
        {524288, 1000, 0, 524288},                   // no floor
        {0, 1, 0, 0},
        {1, 3, 0, 333},
        {~(Uint64)0, 1, 0, 0x7FFFFFFFu},             // never wraps round the clock
        {(Uint64)1 << 40, 1000, 10000, 0x7FFFFFFFu},
        {5000, 0, 10000, 0},                         // no rate: no deadline
    };
    for (const Case &c : cases) {
        EXPECT_EQ(httpserver_transfer_time_ms(c.bytes, c.rate, c.floor_ms), c.ms)
            << c.bytes << " bytes at " << c.rate << " with a floor of " << c.floor_ms;
    }
}

// A body that stalls, and an answer its client does not take, are dropped
// when their time (their size at the rate, at least the floor) is up, well
// before the idle timeout; the answer's connection is reset.
TEST_F(HttpServerTest, SlowBodiesAndAnswersHaveTheirTime)
{
    ASSERT_EQ(cvar_set("httpserver.min_transfer_rate", "4194304"), 1);
    ASSERT_EQ(cvar_set("httpserver.transfer_floor_ms", "300"), 1);
    {
        Client body(port);
        body.send_text("POST /body HTTP/1.0\r\nContent-Length: 100\r\n\r\n12345");
        wait_closed(body);
        EXPECT_EQ(body.received, "");
        EXPECT_TRUE(logged("sent 5 of its 100 body bytes in"));
    }
    {
        Client reader(port, nullptr, 4096);
        reader.send_text("GET /reader HTTP/1.0\r\n\r\n");
        std::vector<HttpServerRequest *> got = wait_requests(1);
        ASSERT_EQ(got.size(), 1u);
        const std::string big(1024 * 1024, 'b');
        httpserver_respond(got[0], 200, text_type, 1, big.data(), big.size());
        wait_reset(reader);
        EXPECT_TRUE(logged("answer bytes in"));
    }
    poll_until_held(0);
}

// An answer its peer does not take holds the kernel's memory only until its
// deadline, whichever way the server ends it: the whole answer in the
// socket (waiting for the peer to take it and close) or only part of it
// (still sending). Then the connection is reset and the server's socket,
// with what it held, is gone. Both answers here have the floor of 2 s,
// longer than the wait for a peer's close once it has taken an answer
// whole.
TEST_F(HttpServerTest, AnAnswerNotTakenIsResetAtItsDeadline)
{
    ASSERT_EQ(cvar_set("httpserver.min_transfer_rate", "1048576"), 1);
    ASSERT_EQ(cvar_set("httpserver.transfer_floor_ms", "2000"), 1);
    struct Case {
        const char *what;
        size_t size;
    } cases[] = {
        {"whole in the socket", 48 * 1024},
        {"still sending", 1024 * 1024},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.what);
        Client reader(port, nullptr, 4096);
        reader.send_text("GET /reader HTTP/1.0\r\n\r\n");
        std::vector<HttpServerRequest *> got = wait_requests(1);
        ASSERT_EQ(got.size(), 1u);
        const std::string body(c.size, 'u');
        httpserver_respond(got[0], 200, text_type, 1, body.data(), body.size());
        httpserver_tick();
        EXPECT_GT(kernel_queue(port, &reader, true), 0);  // waiting in the server's socket
        wait_reset(reader);
        EXPECT_TRUE(logged("answer bytes in"));
        EXPECT_EQ(kernel_queue(port, &reader, true), -1);
        EXPECT_EQ(httpserver_connection_count(), 0u);
    }
}

// A request too large to read is answered with the reason, and the rest of
// what the client sends is read away, so the answer arrives whole.
TEST_F(HttpServerTest, OversizedRequestsAreAnswered)
{
    ASSERT_EQ(cvar_set("httpserver.max_head_bytes", "2048"), 1);
    ASSERT_EQ(cvar_set("httpserver.max_request_bytes", "8192"), 1);
    struct Case {
        std::string sent;
        const char *status, *body, *logged;
    } cases[] = {
        {"GET / HTTP/1.0\r\nX-Long: " + std::string(100000, 'a'), "HTTP/1.0 431 sad face",
         "This request's head is larger than the 2048 bytes this server reads.\n",
         "sent a request head over 2048 bytes: 431."},
        {"POST / HTTP/1.0\r\nContent-Length: 100000\r\n\r\n" + std::string(100000, 'b'), "HTTP/1.0 413 sad face",
         "This request is larger than the 8192 bytes this server reads.\n", "wants to send more than 8192 bytes: 413."},
        {"POST / HTTP/1.0\r\nContent-Length: 99999999999999999999999\r\n\r\n", "HTTP/1.0 413 sad face",
         "This request is larger than the 8192 bytes this server reads.\n", "wants to send more than 8192 bytes: 413."},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.status);
        Client client(port);
        size_t sent = 0;
        const Uint32 until = SDL_GetTicks() + 10000;
        while (!client.closed && SDL_GetTicks() < until) {
            if (sent < c.sent.size()) {
                const ssize_t n = send(client.fd, c.sent.data() + sent, c.sent.size() - sent, MSG_NOSIGNAL);
                sent += n > 0 ? (size_t)n : 0;
            }
            EXPECT_EQ(httpserver_tick(), nullptr);
            client.read_some();
            SDL_Delay(1);
        }
        ASSERT_TRUE(client.closed);
        EXPECT_EQ(sent, c.sent.size());
        EXPECT_EQ(client.received.substr(0, client.received.find("\r\n")), c.status);
        EXPECT_NE(client.received.find("Content-Type: text/plain; charset=utf-8\r\n"), std::string::npos);
        EXPECT_EQ(client.received.substr(client.received.find("\r\n\r\n") + 4), c.body);
        EXPECT_TRUE(logged(c.logged));
    }
}

// Polls until the client has what the server sent without a poll (no poll
// may run, so only what the answer sent as it was given arrives).
static void wait_received(Client &c, size_t at_least)
{
    const Uint32 until = SDL_GetTicks() + 10000;
    while (c.received.size() < at_least && SDL_GetTicks() < until) {
        c.read_some();
        SDL_Delay(1);
    }
    ASSERT_GE(c.received.size(), at_least);
}

void HttpServerTest::answer_big(Client &client, bool from_file, size_t n, std::string *body)
{
    const int fd = pattern_file(from_file ? n : 0, body);
    client.send_text("GET /big HTTP/1.0\r\n\r\n");
    std::vector<HttpServerRequest *> got = wait_requests(1);
    ASSERT_EQ(got.size(), 1u);
    if (from_file) {
        httpserver_respond_file(got[0], 200, text_type, 1, fd, n);
    } else {
        close(fd);
        *body = std::string(n, 't');
        httpserver_respond(got[0], 200, text_type, 1, body->data(), body->size());
    }
}

// Between two polls, a wait sends into an answer's socket as it makes
// room: a download never waits for the next poll.
TEST_F(HttpServerTest, AWaitSendsAsTheSocketMakesRoom)
{
    EXPECT_EQ(httpserver_wait(0), 0);  // no answer to send: nothing to wait for
    for (const bool from_file : {true, false}) {
        SCOPED_TRACE(from_file ? "from a file" : "text");
        const size_t n = 8 * 1024 * 1024;
        Client client(port);
        std::string body;
        answer_big(client, from_file, n, &body);
        // No poll from here until the whole answer is in: the waits send it.
        const Uint32 until = SDL_GetTicks() + 30000;
        auto whole = [&] {
            const size_t end = client.received.find("\r\n\r\n");
            return end != std::string::npos && client.received.size() - end - 4 >= n;
        };
        while (!whole() && SDL_GetTicks() < until) {
            httpserver_wait(10);
            client.read_some();
        }
        ASSERT_TRUE(whole());
        EXPECT_TRUE(client.received.substr(head_of(client.received).size()) == body);
        wait_closed(client);
    }
}

// An answer given inside the game's tick sends at once only a bounded part
// of what it holds, never a piece of its file: the rest goes in the polls.
TEST_F(HttpServerTest, AnAnswerSendsLittleUntilThePolls)
{
    for (const bool from_file : {true, false}) {
        SCOPED_TRACE(from_file ? "from a file" : "text");
        const size_t n = 4 * 1024 * 1024;
        Client client(port);
        std::string body;
        answer_big(client, from_file, n, &body);
        wait_received(client, from_file ? 1 : 65536);
        client.read_some();
        if (from_file) {
            EXPECT_EQ(client.received, head_of(client.received));  // the head alone
        } else {
            EXPECT_EQ(client.received.size(), 65536u);
        }
        wait_closed(client);
        EXPECT_TRUE(client.received.substr(head_of(client.received).size()) == body);
    }
}

// What a poll sends is capped in all (httpserver.max_send_bytes_per_poll),
// and the connection that goes first moves on from poll to poll: every
// answer gets its share, none waits for the others to end.
TEST_F(HttpServerTest, SendingGoesInTurns)
{
    const Uint32 cap = 65536;
    ASSERT_EQ(cvar_set("httpserver.max_send_bytes_per_poll", std::to_string(cap).c_str()), 1);
    const size_t n = 1024 * 1024;
    std::vector<std::unique_ptr<Client>> clients;
    for (int i = 0; i < 4; i++) {
        clients.push_back(std::make_unique<Client>(port));
        clients.back()->send_text("GET /file HTTP/1.0\r\n\r\n");
    }
    std::vector<HttpServerRequest *> got = wait_requests(clients.size());
    ASSERT_EQ(got.size(), clients.size());
    std::vector<std::string> files(clients.size());
    for (size_t i = 0; i < clients.size(); i++) {
        httpserver_respond_file(got[i], 200, text_type, 1, pattern_file(n, &files[i]), n);
    }
    for (auto &c : clients) {
        wait_received(*c, 1);
        wait_received(*c, head_of(c->received).size());
    }
    std::vector<size_t> heads;
    for (auto &c : clients) {
        heads.push_back(c->received.size());
    }
    auto body_bytes = [&](size_t i) { return clients[i]->received.size() - heads[i]; };
    for (Uint32 poll = 1; poll <= clients.size(); poll++) {
        EXPECT_EQ(httpserver_tick(), nullptr);
        size_t total = 0;
        for (size_t i = 0; i < clients.size(); i++) {
            clients[i]->read_some();
            total += body_bytes(i);
        }
        EXPECT_LE(total, (size_t)poll * cap) << "after poll " << poll;
    }
    // Each connection had its turn in those polls: what they sent arrives.
    const Uint32 until = SDL_GetTicks() + 10000;
    auto all_served = [&] {
        for (size_t i = 0; i < clients.size(); i++) {
            clients[i]->read_some();
            if (body_bytes(i) == 0) {
                return false;
            }
        }
        return true;
    };
    while (!all_served() && SDL_GetTicks() < until) {
        SDL_Delay(1);
    }
    EXPECT_TRUE(all_served());
    for (size_t i = 0; i < clients.size(); i++) {
        wait_closed(*clients[i]);
        EXPECT_TRUE(clients[i]->received.substr(heads[i]) == files[i]) << i;
    }
}

// When the routing of a request took most of the budget, the first
// request since the router ran goes to the game and a second waits for the
// next routing, in this poll and in the polls before that routing.
TEST_F(HttpServerTest, RoutingThatFillsTheBudgetDefersTheRest)
{
    httpserver_routing_began();
    const Uint64 freq = SDL_GetPerformanceFrequency(), began = SDL_GetPerformanceCounter();
    while (SDL_GetPerformanceCounter() - began < freq * 3 / 1000) {
    }
    httpserver_routing_ended(1);
    EXPECT_EQ(httpserver_tick(), nullptr);
    EXPECT_EQ(httpserver_hand_off_fits(), 1);  // the first since the routing
    httpserver_hand_off_took(0);
    EXPECT_EQ(httpserver_hand_off_fits(), 0);  // two routings of 3 ms do not fit in 4
    EXPECT_EQ(httpserver_tick(), nullptr);     // a poll more, the router not run
    EXPECT_EQ(httpserver_hand_off_fits(), 0);
    httpserver_routing_began();
    httpserver_routing_ended(1);
    EXPECT_EQ(httpserver_tick(), nullptr);
    EXPECT_EQ(httpserver_hand_off_fits(), 1);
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
