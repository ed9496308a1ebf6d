# ctest: LABELS=asan TIMEOUT=400
"""Clients that take their answers keep their connections, however many
they open: parallel downloads at full speed from one address, more than
its share of connections and more than the server holds at once, are all
answered whole (the newcomers wait to be accepted). And an answer nobody
takes holds the kernel's memory only until its deadline: then its
connection is reset and nothing of it is left in the server's sockets."""
import os
import multiprocessing
import select
import shutil
import signal
import socket
import sys
import threading
import time

sys.path.insert(0, os.path.join(os.path.dirname(__file__), "..", "harness"))
import harness
import net_support as net

BIG = 16 * 65536  # the fixture's /big
# More parallel downloads than one address's share (16) and than the
# server's connections (here 24), each several times.
DOWNLOADERS = 40
DOWNLOADS_EACH = 4


def download(port, results):
    """A download tool of its own process: GETs /big DOWNLOADS_EACH times,
    one after the other, each read in pieces of 64 KiB with a pause after
    each (a client busy with what it read), far faster than the fair rate
    all the same. Puts (status, body bytes) of each in results; (0, bytes)
    for one cut short."""
    outcomes = []
    for _ in range(DOWNLOADS_EACH):
        received = b""
        try:
            with socket.create_connection(("127.0.0.1", port), timeout=net.DEADLINE) as s:
                s.sendall(b"GET /big HTTP/1.0\r\n\r\n")
                while True:
                    chunk = s.recv(65536)
                    if not chunk:
                        break
                    received += chunk
                    time.sleep(0.01)
        except OSError:
            outcomes.append((0, len(received)))
            continue
        head, _, body = received.partition(b"\r\n\r\n")
        outcomes.append((int(head.split(b" ")[1]) if head.startswith(b"HTTP/1.0 ") else 0, len(body)))
    results.put(outcomes)


def unsent_by_server(port):
    """Bytes the server's sockets on port hold that their peers have not
    taken, closed sockets still sending included, from the kernel's table."""
    return sum(int(parts[4].split(":")[0], 16) for parts in net.tcp_table()
               if net.table_port(parts[1]) == port and parts[3] != "0A")


def reset_seen(s):
    """Whether the server has reset s (which reads nothing: a close would
    wait behind its unread answer)."""
    watch = select.poll()
    watch.register(s, select.POLLERR | select.POLLHUP)
    return bool(watch.poll(0))


class FairClients(harness.GameTestCase):
    def serve(self, *settings):
        """The fixture game http_server served with these cvar settings
        (pairs of name and value)."""
        args = []
        for name, value in settings:
            args += ["--set", name, value]
        engine = net.ServingEngine(self.inst, "http_server", args, log_name="httpserver.log")
        self.addCleanup(engine.stop)
        return engine.start()

    def test_parallel_downloads_are_never_cut(self):
        # Far below what any client here keeps: only a cut could fail one.
        engine = self.serve(("httpserver.max_connections", "24"), ("httpserver.min_transfer_rate", "16384"))
        results = multiprocessing.Queue()
        clients = [multiprocessing.Process(target=download, args=(engine.port, results)) for _ in range(DOWNLOADERS)]
        for c in clients:
            c.start()
        outcomes = [results.get(timeout=net.DEADLINE * 4) for _ in clients]
        for c in clients:
            c.join()
        self.assertEqual(outcomes, [[(200, BIG)] * DOWNLOADS_EACH] * DOWNLOADERS)
        self.assertNotIn("to make room for a new connection", engine.log())
        self.assertEqual(engine.stop(), 0, engine.err)
        self.assertNotIn("ERROR: AddressSanitizer", engine.err)

    def test_an_answer_nobody_takes_ends_at_its_deadline(self):
        """12 clients that read nothing (a 4 KiB receive buffer) of an answer
        that fits in the server's socket whole, and of one that does not:
        the answers' time is 2 s here (their size at 1 MiB/s, at least the
        2 s floor), longer than the server waits for a peer's close once
        the peer has taken its answer whole."""
        engine = self.serve(("httpserver.min_transfer_rate", "1048576"), ("httpserver.transfer_floor_ms", "2000"))
        echoed = b"e" * 49152
        cases = [
            ("whole in the socket", b"POST /echo HTTP/1.0\r\nContent-Length: %d\r\n\r\n%s" % (len(echoed), echoed)),
            ("still sending", b"GET /big HTTP/1.0\r\n\r\n"),
        ]
        for what, request in cases:
            with self.subTest(what):
                readers = [net.open_sending(engine.port, "127.0.0.1", request, timeout=net.DEADLINE,
                                            receive_buffer=4096) for _ in range(12)]
                for s in readers:
                    self.assertIsNotNone(s)
                    self.addCleanup(s.close)
                net.wait_for(lambda: unsent_by_server(engine.port) > 0, "the answers to wait for their readers")
                for s in readers:
                    net.wait_for(lambda: reset_seen(s), "the server to reset an answer not taken")
                self.assertEqual(unsent_by_server(engine.port), 0)
                for s in readers:
                    s.close()
        self.assertIn("answer bytes in", engine.log())
        self.assertEqual(engine.stop(), 0, engine.err)

    def test_answers_taken_at_the_fair_rate_are_whole_at_quit(self):
        """At quit, answers their clients read at 200 KB/s (a small receive
        buffer, and the usual one) are finished, whether the quit comes
        from a signal or from the game; one whose client reads nothing is
        reset without the quit waiting for it. The fair rate here is far
        below the readers' pace, and the quit's bound far above what they
        take."""
        ways = [
            ("SIGTERM", lambda engine: engine.proc.send_signal(signal.SIGTERM)),
            ("the game's request_quit", lambda engine: net.raw_request(engine.port, b"GET /quit HTTP/1.0\r\n\r\n")),
        ]
        for way, quit in ways:
            with self.subTest(way):
                shutil.rmtree(os.path.join(self.inst.root, "mygame"), ignore_errors=True)  # an earlier case's
                engine = self.serve(("httpserver.min_transfer_rate", "1024"), ("httpserver.quit_wait_ms", "600000"))
                unread = net.open_sending(engine.port, "127.0.0.1", b"GET /big HTTP/1.0\r\n\r\n",
                                          timeout=net.DEADLINE, receive_buffer=4096)
                self.assertIsNotNone(unread)
                self.addCleanup(unread.close)
                readers = []
                for size, receive_buffer in ((300000, 8192), (200000, None)):
                    reading, outcome = threading.Event(), {}
                    request = b"GET /sized/%d HTTP/1.0\r\n\r\n" % size
                    t = threading.Thread(target=net.paced_get, args=(engine.port, request, 200000, receive_buffer,
                                                                     reading, outcome))
                    t.start()
                    readers.append((size, reading, outcome, t))
                for _, reading, _, _ in readers:
                    self.assertTrue(reading.wait(net.DEADLINE))
                quit(engine)
                self.assertEqual(engine.proc.wait(timeout=net.DEADLINE * 2), 0)
                for size, _, outcome, t in readers:
                    t.join()
                    status, headers, body = net.split_response(outcome["received"])
                    self.assertEqual((status, outcome["reset"], body), ("HTTP/1.0 200 happy face", False, b"s" * size))
                self.assertTrue(reset_seen(unread))
                self.assertIn("ending it at quit: its client", engine.log())
                engine.stop()

    def test_a_client_slow_to_send_keeps_its_connection(self):
        """A client whose program sends its request a while after it
        connected (a thread of a busy process, say) is answered, while
        newcomers from its address fill that address's share."""
        engine = self.serve(("httpserver.max_connections_per_peer", "2"))
        late = socket.create_connection(("127.0.0.1", engine.port), timeout=net.DEADLINE)
        self.addCleanup(late.close)
        for i in range(6):
            held = net.open_sending(engine.port, "127.0.0.1", b"GET /hold?%d HTTP/1.0\r\n\r\n" % i,
                                    timeout=net.DEADLINE)
            self.assertIsNotNone(held)
            self.addCleanup(held.close)
            time.sleep(0.1)  # the late client's program has not run yet
        late.sendall(b"GET /sized/1000 HTTP/1.0\r\n\r\n")
        status, _, body = net.split_response(net.recv_all(late))
        self.assertEqual((status, body), ("HTTP/1.0 200 happy face", b"s" * 1000))
        self.assertNotIn("to make room for a new connection", engine.log())


if __name__ == "__main__":
    harness.main()
