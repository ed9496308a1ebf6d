# ctest: LABELS=asan TIMEOUT=400
"""The embedded server stays answerable under the two attacks that kept it
busy: connections that trickle a request head a byte at a time
(slowloris, from 127.0.0.2) and a flood of connections that send nothing
(from 127.0.0.3). A legitimate GET from 127.0.0.1 is answered during both,
and the engine keeps ticking. How fast it is answered is measured by
bench/http_attack.py, not here."""
import os
import resource
import sys

sys.path.insert(0, os.path.join(os.path.dirname(__file__), "..", "harness"))
import harness
import net_support as net
from net_support import raw_request, split_response


class Attacks(harness.GameTestCase):
    def setUp(self):
        super().setUp()
        soft, hard = resource.getrlimit(resource.RLIMIT_NOFILE)
        wanted = min(hard, 8192) if hard != resource.RLIM_INFINITY else 8192
        if soft < wanted:
            resource.setrlimit(resource.RLIMIT_NOFILE, (wanted, hard))
            self.addCleanup(resource.setrlimit, resource.RLIMIT_NOFILE, (soft, hard))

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
        # The attacker holds as many connections as one peer may and is
        # refused the rest; those it holds are cut once their head is late.
        engine.wait_log("127.0.0.2 already holds 16 connections")
        engine.wait_log("127.0.0.2 sent no complete request head within 10000 ms")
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


if __name__ == "__main__":
    harness.main()
