# ctest: LABELS=asan TIMEOUT=600 RUN_SERIAL
"""A bounded load on the embedded server: 1,000 requests from 50
concurrent loopback clients, each on a loopback address of its own (as 50
machines would be). Every request is answered, no descriptor is
left open afterwards, and by the engine's own tick timing
(engine.tick_timing) no tick spends more than a frame's 16.7 ms in the
server and client steps."""
import os
import re
import sys
import threading

sys.path.insert(0, os.path.join(os.path.dirname(__file__), "..", "harness"))
import harness
import net_support as net
from net_support import raw_request, split_response

CLIENTS = 50
REQUESTS_EACH = 20
FRAME_MS = 1000.0 / 60


def descriptors(pid):
    """The process's open descriptors, as (number, what it names)."""
    found = set()
    for fd in os.listdir("/proc/%d/fd" % pid):
        try:
            found.add((fd, os.readlink("/proc/%d/fd/%s" % (pid, fd))))
        except OSError:
            pass
    return found


class Load(harness.GameTestCase):
    def test_thousand_requests(self):
        engine = net.ServingEngine(self.inst, "http_server", ["--set", "engine.tick_timing", "true"],
                                   log_name="httpserver.log")
        self.addCleanup(engine.stop)
        engine.start()
        pid, port = engine.pid, engine.port
        net.wait_for(lambda: net.server_connections(pid, port) == 0, "the start-up probe to close")
        fds_before = descriptors(pid)
        timing_lines_before = engine.log().count("Tick timing:")

        failures = []
        answered = [0]
        lock = threading.Lock()

        def client(c):
            for n in range(REQUESTS_EACH):
                uri = "/echo?client=%d&n=%d" % (c, n)
                try:
                    status, _, body = split_response(raw_request(port, b"GET %s HTTP/1.0\r\n\r\n" % uri.encode(),
                                                                 source="127.0.0.%d" % (10 + c)))
                    ok = status == "HTTP/1.0 200 happy face" and (b"uri=" + uri.encode() + b"\n") in body
                except OSError as e:
                    ok, status = False, repr(e)
                with lock:
                    if ok:
                        answered[0] += 1
                    else:
                        failures.append((uri, status))

        threads = [threading.Thread(target=client, args=(c,)) for c in range(CLIENTS)]
        for t in threads:
            t.start()
        for t in threads:
            t.join()
        self.assertEqual(failures, [])
        self.assertEqual(answered[0], CLIENTS * REQUESTS_EACH)

        net.wait_for(lambda: net.server_connections(pid, port) == 0, "every connection to close")
        # Nothing opened during the load is left (other parts of the engine
        # may have closed something of theirs meanwhile).
        net.wait_for(lambda: descriptors(pid) <= fds_before, "the descriptors of the load to close")

        # One timing line a second: those written during the load. The
        # server and client steps are measured in the thread's CPU time (a
        # busy machine may keep the thread waiting, which no step causes).
        engine.wait_log("Tick timing:", timing_lines_before + 2)
        lines = [l for l in engine.log().splitlines() if "Tick timing:" in l][timing_lines_before:]
        self.assertTrue(lines)
        for line in lines:
            http_max = float(re.search(r"http_cpu_max ([0-9.]+) ms", line).group(1))
            self.assertLess(http_max, FRAME_MS, line)
        self.assertEqual(engine.stop(), 0, engine.err)


if __name__ == "__main__":
    harness.main()
