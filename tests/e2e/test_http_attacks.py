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


# The attacks that hold a connection without moving: half a head, a body
# that stops after three bytes, and a reader of a large answer that reads
# nothing (with a small receive buffer, most of the answer stays with the
# server). Each made with (port, source, connections), opening them once.
SLOW_KINDS = [
    ("half heads", "bytes of its request head in",
     lambda port, source, n: net.HalfHeads(port, source, connections=n, reopen=False)),
    ("slow bodies", "bytes of its request body in",
     lambda port, source, n: net.HalfHeads(port, source, connections=n, reopen=False,
                                           line=b"POST /echo HTTP/1.0\r\nContent-Length: 1000\r\n\r\nabc")),
    ("slow readers", "bytes of its answer in",
     lambda port, source, n: net.SlowReaders(port, source, connections=n, request=b"GET /big HTTP/1.0\r\n\r\n",
                                             interval=None, reopen=False, receive_buffer=4096)),
]


class Shedding(harness.GameTestCase):
    """When the server is at a limit, the connection that has moved the
    least in its state for the longest makes room: a head on its way, a
    body or an answer below the fair rate; one waiting for the game's
    answer is never shed. The head, idle and transfer deadlines are an hour
    here, so nothing but shedding frees a slot: a complete GET answered at
    all proves it."""

    HOUR = "3600000"

    def setUp(self):
        super().setUp()
        allow_many_open_files(self)

    def serve(self):
        self.engine = net.ServingEngine(self.installation(), "http_server",
                                        ["--set", "httpserver.head_timeout_ms", self.HOUR,
                                         "--set", "httpserver.idle_timeout_ms", self.HOUR,
                                         "--set", "httpserver.transfer_floor_ms", self.HOUR],
                                        log_name="httpserver.log")
        self.addCleanup(self.engine.stop)
        self.engine.start()
        return self.engine

    def connect(self, source="127.0.0.1"):
        s = socket.socket(socket.AF_INET, socket.SOCK_STREAM)
        self.addCleanup(s.close)
        s.settimeout(net.DEADLINE)
        net.bind_source(s, source)
        s.connect(("127.0.0.1", self.engine.port))
        return s

    def waiting_for_the_game(self):
        """A connection opened before the attack whose request the game
        answers late: it waits for the game's answer throughout."""
        late = self.connect()
        late.sendall(b"GET /late HTTP/1.0\r\n\r\n")
        self.engine.wait_log("holding /late")
        return late

    def whole_get_during(self, flood):
        """With the flood running, a complete GET from 127.0.0.1 sent
        while the engine stands still (so that its bytes are all there
        when it is taken), then answered."""
        engine = self.engine
        engine.freeze()
        whole = self.connect()
        request = b"GET /echo?whole HTTP/1.0\r\n\r\n"
        whole.sendall(request)
        net.wait_for(lambda: net.unread_by_server(engine.port, whole.getsockname()) == len(request),
                     "the GET to wait whole for the server")
        # The attack goes on meanwhile: its connections queue up too.
        opened = flood.opened
        net.wait_for(lambda: flood.opened >= opened + 20, "more of the flood")
        engine.thaw()
        status, _, body = split_response(net.recv_all(whole))
        self.assertEqual(status, "HTTP/1.0 200 happy face")
        self.assertIn(b"uri=/echo?whole\n", body)

    def late_one_answered(self, late):
        status, _, answer = split_response(raw_request(self.engine.port, b"GET /release HTTP/1.0\r\n\r\n"))
        self.assertEqual(answer, b"released")
        self.assertEqual(split_response(net.recv_all(late))[2], b"late answer to /late")

    def attack(self, make, sources, each, flood_source, limit, shed_text):
        """each connections of an attack from every one of sources, then a
        flood from flood_source: the GET from 127.0.0.1 is answered, the
        attack's connections make room, the request waiting for the game
        is answered in the end."""
        engine = self.serve()
        late = self.waiting_for_the_game()
        attacks = [make(engine.port, source, each).start() for source in sources]
        for a in attacks:
            self.addCleanup(a.stop)
        net.wait_for(lambda: all(a.opened == each for a in attacks), "the attack's connections")
        if len(sources) > 1:
            net.wait_for(lambda: net.server_connections(engine.pid, engine.port) == 64, "a full server")
        flood = net.ConnectFlood(engine.port, flood_source, rate=100, hold=3600).start()
        self.addCleanup(flood.stop)
        self.whole_get_during(flood)
        engine.wait_log("to make room for a new connection (%s)" % limit)
        self.assertIn(shed_text, engine.log())
        net.wait_for(lambda: sum(a.closed_by_server for a in attacks) > 0, "the attack's connections to make room")
        self.late_one_answered(late)
        flood.stop()
        for a in attacks:
            a.stop()
        self.assertEqual(engine.stop(), 0, engine.err)
        self.assertNotIn("ERROR: AddressSanitizer", engine.err)

    def test_a_peer_past_its_share(self):
        """80 slow connections and a flood, all from 127.0.0.1 like every
        local process: the developer's GET from 127.0.0.1 is answered."""
        for kind, shed_text, make in SLOW_KINDS:
            with self.subTest(kind):
                self.attack(make, ["127.0.0.1"], 80, "127.0.0.1", "httpserver.max_connections_per_peer", shed_text)

    def test_a_full_server(self):
        """Every one of the server's 64 connections taken by slow ones from
        five other addresses (16 each, their share), and a flood from a
        sixth: the GET from 127.0.0.1 is answered."""
        for kind, shed_text, make in SLOW_KINDS:
            with self.subTest(kind):
                self.attack(make, ["127.0.0.%d" % n for n in range(2, 7)], 16, "127.0.0.7",
                            "httpserver.max_connections", shed_text)


if __name__ == "__main__":
    harness.main()
