# ctest: LABELS=asan TIMEOUT=400
"""The embedded HTTP server against curl and raw sockets on loopback: the
fixture game answers each request by its path (tests/games/http_server);
every run listens on a port the test picked."""
import os
import resource
import socket
import subprocess
import sys

sys.path.insert(0, os.path.join(os.path.dirname(__file__), "..", "harness"))
import harness
import net_support as net
from net_support import raw_request, split_response


def echo_fields(body):
    """The echo route's text: {name: value} and [(header, value)], then the body."""
    text, _, raw = body.partition(b"\n\n")
    fields, headers = {}, []
    for line in text.decode("latin-1").split("\n"):
        key, _, value = line.partition("=")
        if key == "header":
            name, _, hvalue = value.partition("=")
            headers.append((name, hvalue))
        else:
            fields[key] = value
    return fields, headers, raw


class ServerCase(harness.GameTestCase):
    def serve(self, extra_args=(), stress=False, inst=None):
        inst = inst or self.inst
        if stress:
            inst.extra_env["TARNWICK_GC_STRESS"] = "1"
        engine = net.ServingEngine(inst, "http_server", extra_args, log_name="httpserver.log")
        self.addCleanup(engine.stop)
        return engine.start()

    def get(self, engine, path, method="GET", headers="", body=b"", **kw):
        data = ("%s %s HTTP/1.0\r\n%s\r\n" % (method, path, headers)).encode() + body
        return split_response(raw_request(engine.port, data, **kw))

    def curl(self, engine, *args):
        out = subprocess.run(["curl", "-s", "-i", "--max-time", "60"] + list(args), capture_output=True, timeout=90)
        return split_response(out.stdout)


class Requests(ServerCase):
    def test_requests_and_answers(self):
        engine = self.serve()
        port = engine.port
        url = "http://127.0.0.1:%d" % port

        with self.subTest("curl GET with headers"):
            status, headers, body = self.curl(engine, url + "/echo?q=1", "-H", "X-NoBlank:v", "-H", "X-Blank: v",
                                              "-H", "X-End;")
            self.assertEqual(status, "HTTP/1.0 200 happy face")
            self.assertEqual(headers["content-type"], ["application/octet-stream"])
            self.assertEqual(headers["connection"], ["close"])
            self.assertTrue(headers["server"][0].startswith("tarnwick-httpd/"))
            fields, hdrs, raw = echo_fields(body)
            self.assertEqual((fields["method"], fields["uri"], fields["address"]), ("GET", "/echo?q=1", "127.0.0.1"))
            self.assertIn(("X-NoBlank", "v"), hdrs)
            self.assertIn(("X-Blank", "v"), hdrs)
            self.assertIn(("X-End", ""), hdrs)

        with self.subTest("curl POST body"):
            status, _, body = self.curl(engine, url + "/echo", "--data-binary", "a=1&b=2")
            fields, _, raw = echo_fields(body)
            self.assertEqual((fields["method"], fields["body_length"], raw), ("POST", "7", b"a=1&b=2"))

        with self.subTest("head ending in two line feeds"):
            data = b"GET /echo HTTP/1.0\nX-A: 1\n\n"
            status, _, body = split_response(raw_request(port, data))
            self.assertEqual(status, "HTTP/1.0 200 happy face")
            self.assertIn(("X-A", "1"), echo_fields(body)[1])

        with self.subTest("header lines"):
            _, _, body = self.get(engine, "/echo", headers="X-C:\r\nX-D:d\r\nX-D: later\r\nX-T:\t t\r\n")
            hdrs = echo_fields(body)[1]
            self.assertIn(("X-C", ""), hdrs)
            self.assertIn(("X-D", "later"), hdrs)
            self.assertNotIn(("X-D", "d"), hdrs)
            self.assertIn(("X-T", "t"), hdrs)

        with self.subTest("no Content-Length: empty body"):
            _, _, body = self.get(engine, "/echo", method="POST", body=b"ignored bytes")
            self.assertEqual(echo_fields(body)[0]["body_length"], "0")

        with self.subTest("HEAD"):
            data = b"HEAD /echo HTTP/1.0\r\n\r\n"
            response = raw_request(port, data)
            status, headers, body = split_response(response)
            self.assertEqual(status, "HTTP/1.0 200 happy face")
            self.assertGreater(int(headers["content-length"][0]), 0)
            self.assertEqual(body, b"")
            self.assertTrue(response.endswith(b"\r\n\r\n"))

        with self.subTest("status words and clamping"):
            for asked, line in (("399", "HTTP/1.0 399 happy face"), ("400", "HTTP/1.0 400 sad face"),
                                ("42", "HTTP/1.0 100 happy face"), ("1000", "HTTP/1.0 599 sad face")):
                self.assertEqual(self.get(engine, "/status/" + asked)[0], line)

        with self.subTest("the game's header lines"):
            _, headers, body = self.get(engine, "/types")
            self.assertEqual(headers["content-type"], ["text/plain"])
            self.assertEqual(headers["content-length"], ["5"])
            self.assertEqual(headers["connection"], ["close"])
            self.assertEqual(body, b"typed")

        with self.subTest("answered once"):
            status, _, body = self.get(engine, "/twice")
            self.assertEqual((status, body), ("HTTP/1.0 200 happy face", b"first"))
            engine.wait_log("twice: nil nil")

        with self.subTest("handles of another kind"):
            self.assertEqual(self.get(engine, "/wrongcptr")[2], b"wrong handle: nil nil")

        with self.subTest("header line with a line break"):
            _, headers, body = self.get(engine, "/crlf")
            self.assertEqual(body, b"refused ArgumentError")
            self.assertNotIn("x-injected", headers)

        with self.subTest("a large answer"):
            _, headers, body = self.get(engine, "/big")
            self.assertEqual(len(body), 1048576)
            self.assertEqual(body[:32], b"0123456789abcdef" * 2)

        with self.subTest("a large answer to a request with unread bytes after it"):
            # The server reads only the declared request; closing with the
            # rest unread would reset the connection under the answer.
            data = b"GET /big HTTP/1.0\r\n\r\n" + b"x" * 300000
            _, _, body = split_response(raw_request(port, data, receive_buffer=4096))
            self.assertEqual(len(body), 1048576)

        with self.subTest("IPv6"):
            if socket.has_ipv6 and os.path.exists("/proc/net/if_inet6"):
                _, _, body = self.get(engine, "/echo", host="::1", family=socket.AF_INET6)
                self.assertEqual(echo_fields(body)[0]["address"], "::1")

        # A SIGTERM while a request waits for an answer: the runtime's quit
        # rejects it, and the answer still reaches the client.
        holder = socket.create_connection(("127.0.0.1", port), timeout=net.DEADLINE)
        self.addCleanup(holder.close)
        holder.sendall(b"GET /hold HTTP/1.0\r\n\r\n")
        engine.wait_log("holding /hold")
        code = engine.stop()
        status, headers, body = split_response(net.recv_all(holder))
        self.assertEqual(status, "HTTP/1.0 400 sad face")
        self.assertEqual(body, b"This request was rejected, sorry.\n")
        self.assertEqual(code, 0, engine.err)
        self.assertNotIn("ERROR: AddressSanitizer", engine.err)


class MalformedRequests(ServerCase):
    def test_dropped_without_an_answer(self):
        engine = self.serve()
        port = engine.port
        limit = 524288
        cases = [
            ("leading line feed", b"\nGET /echo HTTP/1.0\r\n\r\n", "sent a bogus request line, dropping."),
            ("no space", b"GARBAGE\r\n\r\n", "sent a bogus request line, dropping."),
        ]
        head = b"POST /echo HTTP/1.0\r\nContent-Length: %d\r\n\r\n"
        for name, data, message in cases:
            with self.subTest(name):
                before = engine.log().count(message)
                self.assertEqual(raw_request(port, data), b"")
                engine.wait_log(message, before + 1)

        with self.subTest("exactly the limit, in pieces"):
            length = limit
            while len(head % length) + length != limit:
                length = limit - len(head % length)
            data = head % length
            body = bytes(i % 251 for i in range(length))
            status, _, reply = split_response(raw_request(port, data + body, pieces=37))
            self.assertEqual(status, "HTTP/1.0 200 happy face")
            fields, _, raw = echo_fields(reply)
            self.assertEqual(fields["body_length"], str(length))
            self.assertEqual(raw, body)
        # The server goes on after every dropped request.
        self.assertEqual(self.get(engine, "/echo")[0], "HTTP/1.0 200 happy face")

    def test_requests_that_cannot_be_read_are_answered(self):
        """A body whose length the head does not say plainly, and a request
        larger than the server reads, are answered with the reason (plain
        text), never handed to the game; what the client still sends is
        read away, so the answer arrives whole."""
        engine = self.serve()
        two = "This request has more than one Content-Length header.\n"
        bogus = "This request's Content-Length is not a number of bytes.\n"
        chunked = ("This server reads a request body only when a Content-Length header gives its length; "
                   "send it without Transfer-Encoding.\n")
        both = "This request has both a Content-Length and a Transfer-Encoding header.\n"
        large_head = "This request's head is larger than the 65536 bytes this server reads.\n"
        large = "This request is larger than the 524288 bytes this server reads.\n"

        def post(headers, body):
            return ("POST /echo HTTP/1.0\r\n%s\r\n" % headers).encode() + body

        limit = 524288
        over = post("Content-Length: %d\r\n" % (limit + 1 - len(post("Content-Length: 524288\r\n", b""))), b"")
        cases = [
            ("two lengths", post("Content-Length: 1\r\ncontent-length: 1\r\n", b"x"), 400, two,
             "sent more than one Content-Length header: 400."),
            ("two different lengths", post("Content-Length: 1\r\nContent-Length: 2\r\n", b"xy"), 400, two,
             "sent more than one Content-Length header: 400."),
            ("length 12abc", post("Content-Length: 12abc\r\n", b"123456789012"), 400, bogus,
             "sent a bogus Content-Length: 400."),
            ("negative length", post("Content-Length: -5\r\n", b"12345"), 400, bogus,
             "sent a bogus Content-Length: 400."),
            ("empty length", post("Content-Length:\r\n", b""), 400, bogus, "sent a bogus Content-Length: 400."),
            ("a list of lengths", post("Content-Length: 5, 5\r\n", b"12345"), 400, bogus,
             "sent a bogus Content-Length: 400."),
            ("chunked", post("Transfer-Encoding: chunked\r\n", b"5\r\nhello\r\n0\r\n\r\n"), 411, chunked,
             "instead of a Content-Length: 411."),
            ("chunked in lower case", post("transfer-encoding: chunked\r\n", b"5\r\nhello\r\n0\r\n\r\n"), 411,
             chunked, "instead of a Content-Length: 411."),
            ("another coding", post("Transfer-Encoding: gzip\r\n", b"\x1f\x8b"), 411, chunked,
             "instead of a Content-Length: 411."),
            ("length and chunked", post("Content-Length: 5\r\nTransfer-Encoding: chunked\r\n",
                                        b"5\r\nhello\r\n0\r\n\r\n"), 400, both,
             "sent both Content-Length and Transfer-Encoding: 400."),
            ("head over 64 KiB", b"GET /echo HTTP/1.0\r\nX-Long: " + b"a" * 200000, 431, large_head,
             "sent a request head over 65536 bytes: 431."),
            ("enormous length", post("Content-Length: 99999999999999999999999\r\n", b"x" * 100000), 413, large,
             "wants to send more than 524288 bytes: 413."),
            ("one byte over the limit", over + b"x" * (limit + 1 - len(over)), 413, large,
             "wants to send more than 524288 bytes: 413."),
        ]
        for name, data, status, text, message in cases:
            with self.subTest(name):
                before = engine.log().count(message)
                line, hdrs, reply = split_response(raw_request(engine.port, data))
                self.assertEqual(line.split(" ")[1:2], [str(status)])
                self.assertEqual(hdrs["content-type"], ["text/plain; charset=utf-8"])
                self.assertEqual(reply.decode(), text)
                engine.wait_log(message, before + 1)
        with self.subTest("curl's chunked upload"):
            status, headers, body = self.curl(engine, "http://127.0.0.1:%d/echo" % engine.port, "-H",
                                              "Transfer-Encoding: chunked", "--data-binary", "a=1")
            self.assertEqual(status, "HTTP/1.0 411 sad face")
            self.assertEqual(body.decode(), chunked)
        self.assertEqual(self.get(engine, "/echo")[0], "HTTP/1.0 200 happy face")


    def test_heads_that_are_not_http_are_refused(self):
        """A head with bytes or lines HTTP does not have is answered 400
        with the reason before the game or any check reads it: a NUL would
        cut the value a check reads, an odd line would reach the game as a
        header of some other name."""
        engine = self.serve()
        origin = "Origin: http://127.0.0.1:%d" % engine.port
        cases = [
            # (name, request line, header lines, body, the reason)
            ("a NUL in the Host", "GET /local/host", ["Host: 127.0.0.1\0.evil.example"], b"",
             "line 2 has a NUL byte"),
            ("a NUL in the Origin", "POST /local/origin", [origin + "\0.evil", "Content-Length: 2"], b"{}",
             "line 2 has a NUL byte"),
            ("a NUL in the path", "GET /echo?case=nul-path\0.evil", [], b"", "line 1 has a NUL byte"),
            ("a blank before the colon", "POST /echo?case=blank-colon", ["Content-Length : 5"], b"hello",
             "line 2 has a blank in its header name (before the colon)"),
            ("a tab before the colon", "POST /echo?case=tab-colon", ["Content-Length\t: 5"], b"hello",
             "line 2 has a blank in its header name (before the colon)"),
            ("a bare CR in a value", "GET /echo?case=bare-cr", ["X-A: 1\rX-B: 2"], b"",
             "line 2 has a carriage return that does not end it"),
            ("a folded line", "GET /echo?case=folded", ["X-A: 1", "  more of it"], b"",
             "line 3 starts with a blank: a header folded onto a line of its own"),
            ("a line without a colon", "GET /echo?case=no-colon", ["X-A: 1", "Weird"], b"",
             "line 3 has no colon: it is no header"),
            ("no name before the colon", "GET /echo?case=no-name", [": v"], b"",
             "line 2 has no header name before its colon"),
            ("a control character in a value", "GET /echo?case=control", ["X-A: a\x01b"], b"",
             "line 2 has the control character 0x01"),
            ("a tab in the path", "GET /echo?case=tab\tpath", [], b"", "line 1 has the control character 0x09"),
            ("doubled spaces", "GET  /echo?case=doubled ", [], b"",
             "line 1 has two spaces in a row (a request line is a method, a path and a version, one space "
             "between each)"),
            ("a space in the path", "GET /echo?case=space in-path", [], b"",
             "line 1 has more than three words (a space in a path is written %20)"),
        ]
        for name, request_line, headers, body, why in cases:
            with self.subTest(name):
                message = "sent a head that is not HTTP (%s): 400." % why
                before = engine.log().count(message)
                head = "\r\n".join([request_line + " HTTP/1.0"] + headers) + "\r\n\r\n"
                line, hdrs, reply = split_response(raw_request(engine.port, head.encode("latin-1") + body))
                self.assertEqual(line, "HTTP/1.0 400 sad face")
                self.assertEqual(hdrs["content-type"], ["text/plain; charset=utf-8"])
                self.assertEqual(reply.decode(), "This request's head is not HTTP: %s.\n" % why)
                engine.wait_log(message, before + 1)
        # The same requests made well reach the game; none of the others did.
        _, _, body = self.get(engine, "/echo?case=blank-colon-mended", method="POST",
                              headers="Content-Length: 5\r\n", body=b"hello")
        self.assertEqual(echo_fields(body)[2], b"hello")
        self.assertEqual(self.get(engine, "/echo?case=tab%20path")[0], "HTTP/1.0 200 happy face")
        _, _, seen = self.get(engine, "/seen")
        self.assertEqual(seen.decode("latin-1").split("\n"),
                         ["/echo?case=blank-colon-mended", "/echo?case=tab%20path"])


class LocalOnlyRoutes(ServerCase):
    def test_marked_routes_answer_this_machine_only(self):
        engine = self.serve()
        cases = [
            ("POST", "/local/", "Host: localhost:1\r\n", 200),
            ("POST", "/local/", "Host: 127.0.0.1\r\n", 200),
            ("POST", "/local/", "Host: [::1]:9001\r\n", 200),
            ("POST", "/local/", "Host: evil.example\r\n", 403),
            ("POST", "/local/", "", 403),
            ("POST", "/local/", "Host: localhost\r\nHost: evil.example\r\n", 403),
            ("POST", "/local", "Host: evil.example\r\n", 403),
            ("post", "/local/?a=1", "Host: evil.example\r\n", 403),
            ("GET", "/local/", "Host: evil.example\r\n", 200),
            ("GET", "/anylocal/x", "Host: evil.example\r\n", 200),
            ("GET", "/anylocal", "Host: evil.example\r\n", 403),
            ("PUT", "/anylocal/", "Host: evil.example\r\n", 403),
            # HEAD is GET without the body: marked with it.
            ("GET", "/getlocal/", "Host: evil.example\r\n", 403),
            ("HEAD", "/getlocal/", "Host: evil.example\r\n", 403),
            ("head", "/getlocal?a=1", "Host: evil.example\r\n", 403),
            ("HEAD", "/getlocal/", "Host: localhost\r\n", 200),
            ("HEAD", "/local/", "Host: evil.example\r\n", 200),
            ("HEAD", "/anylocal/", "Host: evil.example\r\n", 403),
        ]
        refusal = b"This route answers only requests made on this machine.\n"
        for method, path, headers, expected in cases:
            with self.subTest(method=method, path=path, headers=headers):
                status, hdrs, body = self.get(engine, path, method=method, headers=headers)
                self.assertEqual(status.split(" ")[1], str(expected))
                if expected == 403:
                    head = method.upper() == "HEAD"
                    self.assertEqual(body, b"" if head else refusal)
                    self.assertEqual(hdrs["content-length"], [str(len(refusal))])
                    self.assertEqual(hdrs["content-type"], ["text/plain; charset=utf-8"])

        with self.subTest("a peer that is not loopback"):
            address = net.outgoing_address()
            if address is None:
                self.skipTest("no address besides loopback")
            status, _, _ = self.get(engine, "/local/", method="POST", headers="Host: localhost\r\n", host=address,
                                    source=address)
            self.assertEqual(status.split(" ")[1], "403")
            # Read-only routes stay open to other devices.
            status, _, body = self.get(engine, "/echo", host=address, source=address)
            self.assertEqual(status, "HTTP/1.0 200 happy face")
            self.assertEqual(echo_fields(body)[0]["address"], address)


class Limits(ServerCase):
    def test_timeouts_connection_limit_and_accept_errors(self):
        # At spam level the log tells every connection's close.
        engine = self.serve(["--set", "httpserver.answer_timeout_ms", "500", "--set", "httpserver.idle_timeout_ms",
                             "1500", "--set", "httpserver.max_connections", "4", "--set", "log.level", "spam"])
        port = engine.port

        with self.subTest("unanswered request gets 503"):
            status, _, body = self.get(engine, "/hold")
            self.assertEqual(status, "HTTP/1.0 503 sad face")
            self.assertEqual(body, b"The game did not answer this request in time, sorry.\n")
            engine.wait_log("for an answer that never came: 503.")

        with self.subTest("at most 4 connections"):
            held = lambda: net.server_connections(engine.pid, port)
            net.wait_for(lambda: held() == 0, "earlier connections to close")
            idle = [socket.create_connection(("127.0.0.1", port), timeout=net.DEADLINE) for _ in range(4)]
            net.wait_for(lambda: held() == 4, "4 connections accepted")
            # Counted before the busy ones connect: the server may shed for
            # them at once.
            shed_before = engine.log().count("to make room for a new connection (httpserver.max_connections)")
            busy = []
            for _ in range(2):
                s = socket.socket()
                s.settimeout(net.DEADLINE)
                s.connect(("127.0.0.1", port))
                s.sendall(b"GET /echo HTTP/1.0\r\n\r\n")
                busy.append(s)
            most = 0
            # The server is full of connections that sent nothing: the
            # oldest of them make room for those that bring a request.

            def room_made():
                nonlocal most
                most = max(most, held())
                return engine.log().count("to make room for a new connection (httpserver.max_connections)") >= \
                    shed_before + 2
            net.wait_for(room_made, "two idle connections to make room")
            answers = [net.recv_all(s) for s in busy]
            self.assertLessEqual(most, 4)
            for a in answers:
                self.assertEqual(split_response(a)[0], "HTTP/1.0 200 happy face")
            for s in idle + busy:
                s.close()

        with self.subTest("out of descriptors: accept fails, the server listens on"):
            pid = engine.pid
            # The limit goes just above the highest descriptor: read it only
            # once the server has closed every connection it took. (The
            # kernel's table stops listing a socket the peer has finished
            # with while the server still holds its descriptor.)
            def server_holds_none():
                log = engine.log()
                closed = log.count("Socket closed for") + log.count("Error closing socket for")
                return log.count("New HTTP connection from") == closed
            net.wait_for(server_holds_none, "the server to close every connection")
            soft, hard = resource.prlimit(pid, resource.RLIMIT_NOFILE)
            highest = max(int(fd) for fd in os.listdir("/proc/%d/fd" % pid))
            resource.prlimit(pid, resource.RLIMIT_NOFILE, (highest + 2, hard))
            try:
                socks = []
                for _ in range(6):
                    s = socket.socket()
                    s.settimeout(net.DEADLINE)
                    s.connect(("127.0.0.1", port))
                    s.sendall(b"GET /echo HTTP/1.0\r\n\r\n")
                    socks.append(s)
                engine.wait_log("Error in accept(), still listening. (Too many open files)")
                for s in socks:
                    self.assertEqual(split_response(net.recv_all(s))[0], "HTTP/1.0 200 happy face")
                    s.close()
            finally:
                resource.prlimit(pid, resource.RLIMIT_NOFILE, (soft, hard))
            self.assertEqual(self.get(engine, "/echo")[0], "HTTP/1.0 200 happy face")
        self.assertEqual(engine.stop(), 0, engine.err)


class Budget(ServerCase):
    def test_requests_past_the_budget_wait_for_the_next_tick(self):
        """Eight requests in at once: when handing each to the runtime, or
        routing each after the game's tick, takes longer than the poll's
        budget has room for, one goes to the game each tick, the others in
        the ticks after, in their order, none lost."""
        cases = [
            ("a slow hand-off", ["--set", "httpserver.tick_budget_ms", "1", "--set", "test.slow_hand_off", "1"]),
            ("slow routing", ["--set", "test.slow_routing", "1"]),
        ]
        for name, args in cases:
            with self.subTest(name):
                engine = self.serve(args, inst=self.installation())
                # Routed like the others, the freeze's own request tells the
                # server what routing takes.
                engine.freeze()
                clients = []
                for n in range(8):
                    s = socket.create_connection(("127.0.0.1", engine.port), timeout=net.DEADLINE)
                    self.addCleanup(s.close)
                    request = b"GET /echo?n=%d HTTP/1.0\r\n\r\n" % n
                    s.sendall(request)
                    clients.append(s)
                for s in clients:
                    net.wait_for(lambda: net.unread_by_server(engine.port, s.getsockname()) == len(request),
                                 "the request to wait whole for the server")
                engine.thaw()
                ticks = []
                for n, s in enumerate(clients):
                    status, _, body = split_response(net.recv_all(s))
                    self.assertEqual(status, "HTTP/1.0 200 happy face")
                    fields = echo_fields(body)[0]
                    self.assertEqual(fields["uri"], "/echo?n=%d" % n)
                    ticks.append(int(fields["tick"]))
                self.assertEqual(ticks, sorted(set(ticks)))
                self.assertEqual(engine.stop(), 0, engine.err)


class Stressed(ServerCase):
    def test_under_gc_stress(self):
        engine = self.serve(stress=True)
        for path, method, headers in (("/echo?x=1", "POST", "Content-Length: 3\r\nX-A: b\r\n"), ("/twice", "GET", ""),
                                      ("/wrongcptr", "GET", ""), ("/crlf", "GET", ""),
                                      ("/local/", "POST", "Host: evil.example\r\n"), ("/types", "GET", "")):
            with self.subTest(path):
                status = self.get(engine, path, method=method, headers=headers,
                                  body=b"abc" if method == "POST" else b"")[0]
                self.assertIn(status.split(" ")[1], ("200", "403"))
        self.assertEqual(engine.stop(), 0, engine.err)
        self.assertNotIn("Error: signal", engine.err)


if __name__ == "__main__":
    harness.main()
