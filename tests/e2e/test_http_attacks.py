# ctest: LABELS=asan TIMEOUT=400
"""The embedded server stays answerable under the two attacks that kept it
busy: connections that trickle a request head a byte at a time
(slowloris, from 127.0.0.2) and a flood of connections that send nothing
(from 127.0.0.3). A legitimate GET from 127.0.0.1 is answered during both,
and the engine keeps ticking. How fast it is answered is measured by
bench/http_attack.py, not here."""
import os
import resource
import socket
import sys

sys.path.insert(0, os.path.join(os.path.dirname(__file__), "..", "harness"))
import harness
import net_support as net
from net_support import raw_request, split_response


def allow_many_open_files(test):
    """Raises this process's open-file limit for the attacks' connections
    until test ends."""
    soft, hard = resource.getrlimit(resource.RLIMIT_NOFILE)
    wanted = min(hard, 8192) if hard != resource.RLIM_INFINITY else 8192
    if soft < wanted:
        resource.setrlimit(resource.RLIMIT_NOFILE, (wanted, hard))
        test.addCleanup(resource.setrlimit, resource.RLIMIT_NOFILE, (soft, hard))


class Attacks(harness.GameTestCase):
    def setUp(self):
        super().setUp()
        allow_many_open_files(self)

    def get(self, engine, path):
        response = raw_request(engine.port, b"GET %s HTTP/1.0\r\n\r\n" % path.encode(), timeout=net.DEADLINE)
        status, _, body = split_response(response)
        self.assertEqual(status, "HTTP/1.0 200 happy face", response[:500])
        return body

    def test_a_legitimate_request_is_answered_under_attack(self):
        engine = net.ServingEngine(self.inst, "http_server", log_name="httpserver.log")
        self.addCleanup(engine.stop)
        engine.start()
        ticks_before = int(self.get(engine, "/tick"))

        slow = net.Slowloris(engine.port, "127.0.0.2", connections=200).start()
        self.addCleanup(slow.stop)
        # Past its share, the attacker's slowest connections make room for
        # its new ones.
        engine.wait_log("to make room for a new connection (httpserver.max_connections_per_peer)")
        for n in range(3):
            with self.subTest("during the slowloris", n=n):
                self.assertIn(b"uri=/echo?during=slowloris\n", self.get(engine, "/echo?during=slowloris"))

        flood = net.ConnectFlood(engine.port, "127.0.0.3", rate=270).start()
        self.addCleanup(flood.stop)
        net.wait_for(lambda: flood.opened >= 2700, "ten seconds of the connection flood")
        for n in range(3):
            with self.subTest("during the slowloris and the flood", n=n):
                self.assertIn(b"uri=/echo?during=both\n", self.get(engine, "/echo?during=both"))
        self.assertTrue(slow.running and flood.running, "the attacks went on throughout")
        self.assertGreater(slow.dropped, 0)
        self.assertGreater(int(self.get(engine, "/tick")), ticks_before, "the engine kept ticking")

        flood.stop()
        slow.stop()
        self.assertEqual(engine.stop(), 0, engine.err)
        self.assertNotIn("ERROR: AddressSanitizer", engine.err)


class Shedding(harness.GameTestCase):
    """When the server is at a limit, the connection that has sent the
    least of its head for the longest makes room; one whose head is in is
    never shed. The head and idle deadlines are an hour here, so nothing
    but shedding frees a slot: a complete GET answered at all proves it."""

    HOUR = "3600000"

    def setUp(self):
        super().setUp()
        allow_many_open_files(self)
        self.engine = net.ServingEngine(self.inst, "http_server",
                                        ["--set", "httpserver.head_timeout_ms", self.HOUR,
                                         "--set", "httpserver.idle_timeout_ms", self.HOUR],
                                        log_name="httpserver.log")
        self.addCleanup(self.engine.stop)
        self.engine.start()

    def connect(self, source="127.0.0.1"):
        s = socket.socket(socket.AF_INET, socket.SOCK_STREAM)
        self.addCleanup(s.close)
        s.settimeout(net.DEADLINE)
        net.bind_source(s, source)
        s.connect(("127.0.0.1", self.engine.port))
        return s

    def read_by_server(self, s):
        """Waits until the server has taken s and read all it sent."""
        port = s.getsockname()[1]
        net.wait_for(lambda: net.unread_by_server(self.engine.port, port) == 0, "the server to read it all")

    def complete_heads(self):
        """Two connections whose head is in, opened before the attack: a
        request the game answers late, and a body on its way."""
        late = self.connect()
        late.sendall(b"GET /late HTTP/1.0\r\n\r\n")
        self.engine.wait_log("holding /late")
        body = self.connect()
        body.sendall(b"POST /echo?body HTTP/1.0\r\nContent-Length: 10\r\n\r\n12345")
        self.read_by_server(body)
        return late, body

    def whole_get_during(self, flood, expect_shed_for):
        """With the flood running, a complete GET from 127.0.0.1 sent
        while the engine stands still (so that its bytes are all there
        when it is taken), then answered."""
        engine = self.engine
        status, _, body = split_response(raw_request(engine.port, b"GET /freeze HTTP/1.0\r\n\r\n"))
        self.assertEqual((status, body), ("HTTP/1.0 200 happy face", b"freezing"))
        frozen = os.path.join(engine.game, "frozen.txt")
        net.wait_for(lambda: os.path.exists(frozen), "the engine to stand still")
        whole = self.connect()
        request = b"GET /echo?whole HTTP/1.0\r\n\r\n"
        whole.sendall(request)
        port = whole.getsockname()[1]
        net.wait_for(lambda: net.unread_by_server(engine.port, port) == len(request),
                     "the GET to wait whole for the server")
        # The attack goes on meanwhile: its connections queue up too.
        opened = flood.opened
        net.wait_for(lambda: flood.opened >= opened + 20, "more of the flood")
        with open(os.path.join(engine.game, "thaw.txt"), "w") as f:
            f.write("thaw")
        status, _, body = split_response(net.recv_all(whole))
        self.assertEqual(status, "HTTP/1.0 200 happy face")
        self.assertIn(b"uri=/echo?whole\n", body)
        engine.wait_log("to make room for a new connection (%s)" % expect_shed_for)

    def held_ones_answered(self, late, body):
        body.sendall(b"67890")
        status, _, answer = split_response(net.recv_all(body))
        self.assertEqual(status, "HTTP/1.0 200 happy face")
        self.assertTrue(answer.endswith(b"\n\n1234567890"), answer[-100:])
        status, _, answer = split_response(raw_request(self.engine.port, b"GET /release HTTP/1.0\r\n\r\n"))
        self.assertEqual(answer, b"released")
        self.assertEqual(split_response(net.recv_all(late))[2], b"late answer to /late")

    def test_a_peer_past_its_share(self):
        """80 half heads and a flood, all from 127.0.0.1 like every local
        process: the developer's GET from 127.0.0.1 is answered."""
        late, body = self.complete_heads()
        half = net.HalfHeads(self.engine.port, "127.0.0.1", connections=80, reopen=False).start()
        self.addCleanup(half.stop)
        net.wait_for(lambda: half.opened == 80, "80 half heads")
        flood = net.ConnectFlood(self.engine.port, "127.0.0.1", rate=100, hold=3600).start()
        self.addCleanup(flood.stop)
        self.whole_get_during(flood, "httpserver.max_connections_per_peer")
        net.wait_for(lambda: half.closed_by_server > 0, "half heads to make room")
        self.held_ones_answered(late, body)
        flood.stop()
        half.stop()
        self.assertEqual(self.engine.stop(), 0, self.engine.err)
        self.assertNotIn("ERROR: AddressSanitizer", self.engine.err)

    def test_a_full_server(self):
        """Every one of the server's 64 connections taken by half heads
        from five other addresses (16 each, their share), and a flood from
        a sixth: the GET from 127.0.0.1 is answered."""
        late, body = self.complete_heads()
        halves = [net.HalfHeads(self.engine.port, "127.0.0.%d" % n, connections=16, reopen=False).start()
                  for n in range(2, 7)]
        for h in halves:
            self.addCleanup(h.stop)
        net.wait_for(lambda: all(h.opened == 16 for h in halves), "80 half heads")
        net.wait_for(lambda: net.server_connections(self.engine.pid, self.engine.port) == 64, "a full server")
        flood = net.ConnectFlood(self.engine.port, "127.0.0.7", rate=100, hold=3600).start()
        self.addCleanup(flood.stop)
        self.whole_get_during(flood, "httpserver.max_connections")
        net.wait_for(lambda: sum(h.closed_by_server for h in halves) > 0, "half heads to make room")
        self.held_ones_answered(late, body)
        flood.stop()
        for h in halves:
            h.stop()
        self.assertEqual(self.engine.stop(), 0, self.engine.err)
        self.assertNotIn("ERROR: AddressSanitizer", self.engine.err)


if __name__ == "__main__":
    harness.main()
