# ctest: LABELS=asan TIMEOUT=400
"""The HTTP client (libcurl loaded at run time) against servers this test
starts on 127.0.0.1: an echo server (redirects, large bodies), one that
accepts and never answers, a closed port and an HTTPS server with a
self-signed certificate. The fixture game tests/games/http_client runs the
table of requests; this side checks what reached the log."""
import ctypes
import http.server
import os
import socket
import ssl
import subprocess
import sys
import tempfile
import threading

sys.path.insert(0, os.path.join(os.path.dirname(__file__), "..", "harness"))
import harness
import net_support as net

# Every server here stops by itself after this long at the latest.
SERVER_LIFETIME = 300
PATTERN = bytes(range(251))


def pattern(n):
    return (PATTERN * (n // len(PATTERN) + 1))[:n]


class EchoHandler(http.server.BaseHTTPRequestHandler):
    protocol_version = "HTTP/1.0"

    def log_message(self, *args):
        pass

    def send_body(self, status, payload, extra=(), length=True):
        self.send_response(status)
        for key, value in extra:
            self.send_header(key, value)
        if length:
            self.send_header("Content-Length", str(len(payload)))
        self.end_headers()
        if self.command != "HEAD":
            self.wfile.write(payload)

    def echo(self):
        length = int(self.headers.get("Content-Length") or 0)
        body = self.rfile.read(length) if length else b""
        text = "%s %s\n" % (self.command, self.path)
        text += "".join("%s: %s\n" % (k, v) for k, v in self.headers.items()) + "\n"
        self.send_body(200, text.encode("latin-1") + body,
                       [("X-Reply", "yes"), ("Set-Cookie", "session=cookiesecret")])

    def route(self):
        path = self.path
        if path == "/redirect":
            self.send_body(302, b"", [("Location", "/echo?from=redirect"), ("X-Hop", "1")])
        elif path.startswith("/hops/"):
            n = int(path.split("/")[2])
            if n > 0:
                self.send_body(302, b"", [("Location", "/hops/%d" % (n - 1))])
            else:
                self.send_body(200, b"done")
        elif path == "/to_file":
            self.send_body(302, b"", [("Location", "file:///etc/hostname")])
        elif path.startswith("/large/"):
            self.send_body(200, pattern(int(path.split("/")[2])))
        elif path.startswith("/large_nolength/"):
            # Ends when the connection closes (HTTP/1.0): no length to refuse early.
            self.send_body(200, pattern(int(path.split("/")[2])), length=False)
        else:
            self.echo()

    do_GET = do_POST = do_PUT = do_HEAD = route


class QuietServer(http.server.ThreadingHTTPServer):
    daemon_threads = True
    # The table starts its requests at once, and connects time out after
    # 1.5 s here: with the default backlog of 5 the kernel drops the SYNs
    # past it, and a client's retry a second later may come too late on a
    # busy machine.
    request_queue_size = 128

    def handle_error(self, request, client_address):
        pass  # clients that give up (a cancel, the size cap) are expected


def serve_in_background(testcase, server):
    thread = threading.Thread(target=server.serve_forever, daemon=True)
    thread.start()
    timer = threading.Timer(SERVER_LIFETIME, server.shutdown)
    timer.daemon = True
    timer.start()

    def stop():
        timer.cancel()
        server.shutdown()
        server.server_close()
    testcase.addCleanup(stop)
    return "http://127.0.0.1:%d" % server.server_address[1]


class StallServer:
    """Accepts connections and never answers; closes them when stopped."""

    def __init__(self, testcase):
        self.sock = socket.socket()
        self.sock.bind(("127.0.0.1", 0))
        self.sock.listen(16)
        self.sock.settimeout(0.2)
        self.held = []
        self.stop_event = threading.Event()
        self.thread = threading.Thread(target=self.run, daemon=True)
        self.thread.start()
        testcase.addCleanup(self.stop)
        self.url = "http://127.0.0.1:%d/stall" % self.sock.getsockname()[1]

    def run(self):
        self.stop_event.wait(0)
        end = threading.Event()
        threading.Timer(SERVER_LIFETIME, end.set).start()
        while not self.stop_event.is_set() and not end.is_set():
            try:
                conn, _ = self.sock.accept()
                self.held.append(conn)
            except OSError:
                continue

    def stop(self):
        self.stop_event.set()
        self.thread.join()
        for c in self.held:
            c.close()
        self.sock.close()


class FullBacklog:
    """A listening socket whose backlog is full and never accepted from:
    a further connect gets no answer at all."""

    def __init__(self, testcase):
        self.sock = socket.socket()
        self.sock.bind(("127.0.0.1", 0))
        self.sock.listen(0)
        port = self.sock.getsockname()[1]
        self.fillers = []
        for _ in range(3):
            f = socket.socket()
            f.setblocking(False)
            f.connect_ex(("127.0.0.1", port))
            self.fillers.append(f)
        testcase.addCleanup(self.close)
        self.url = "http://127.0.0.1:%d/" % port

    def close(self):
        for f in self.fillers:
            f.close()
        self.sock.close()


def tls_server(testcase):
    folder = tempfile.mkdtemp(prefix="tarnwick-tls-")
    testcase.addCleanup(lambda: subprocess.run(["rm", "-rf", folder]))
    key, cert = os.path.join(folder, "key.pem"), os.path.join(folder, "cert.pem")
    subprocess.run(["openssl", "req", "-x509", "-newkey", "rsa:2048", "-nodes", "-keyout", key, "-out", cert,
                    "-days", "1", "-subj", "/CN=127.0.0.1", "-addext", "subjectAltName=IP:127.0.0.1"],
                   check=True, capture_output=True, timeout=60)
    server = QuietServer(("127.0.0.1", 0), EchoHandler)
    context = ssl.SSLContext(ssl.PROTOCOL_TLS_SERVER)
    context.load_cert_chain(cert, key)
    server.socket = context.wrap_socket(server.socket, server_side=True)
    url = serve_in_background(testcase, server)
    return url.replace("http://", "https://") + "/echo"


def linked_curl_version():
    """The version the system's libcurl reports about itself."""
    lib = ctypes.CDLL("libcurl.so.4")
    lib.curl_version.restype = ctypes.c_char_p
    return lib.curl_version().decode().split(" ")[0].split("/")[1]


class Client(harness.GameTestCase):
    def run_table(self, stress=False):
        base = serve_in_background(self, QuietServer(("127.0.0.1", 0), EchoHandler))
        stall = StallServer(self)
        if stress:
            self.inst.extra_env["TARNWICK_GC_STRESS"] = "1"
        game = self.inst.add_game("http_client")
        args = [game, "--set", "test.base", base, "--set", "test.stall", stall.url,
                "--set", "test.unanswered", FullBacklog(self).url, "--set", "http.connect_timeout_ms", "1500",
                "--set", "test.closed", "http://127.0.0.1:%d/" % net.free_port(), "--set", "test.tls",
                tls_server(self), "--set", "http.low_speed_time", "2", "--set", "http.max_response_bytes",
                "4000000", "--set", "log.level", "spam"]
        result = self.inst.run(args, timeout=300)
        self.assertExit(result, 0)
        self.assertTableResult(result)
        return result

    def test_requests(self):
        result = self.run_table()
        log = result.log_text("httpclient.log")
        for secret in ("topsecret", "hunter2", "flavour=choc", "cookiesecret"):
            self.assertFalse(secret in log, "%r in the log" % secret)
        for line in ("Request header: 'Authorization: [redacted]'",
                     "Starting HTTP GET for 'http://[redacted]@127.0.0.1:",
                     "Response header: 'Set-Cookie: [redacted]'",
                     "Linked against libcurl %s" % linked_curl_version(),
                     "Bogus URL requested.",
                     "Response is larger than 4000000 bytes, aborting.",
                     "Failed to open 'data/missing.bin' for read",
                     "Cancelled.",
                     "The request failed: Could not resolve host: nonexistent.invalid"):
            self.assertTrue(line in log, "%r not in the log" % line)
        # libcurl says how long it waited as it measured it: 1500 ms or near.
        self.assertRegex(log, r"connect timeout after \d+ms")
        self.assertIn("a failing data callback", result.stdout + result.stderr)

    def test_requests_under_gc_stress(self):
        result = self.run_table(stress=True)
        self.assertNotIn("Error: signal", result.stderr)


class WithoutLibcurl(harness.GameTestCase):
    def test_every_start_fails_and_is_tried_again(self):
        cases = (("libcurl-missing.so.9", "Loading library 'libcurl-missing.so.9' failed: "),
                 ("libz.so.1", "Failed to load libcurl symbol 'curl_easy_init', giving up."))
        for library, message in cases:
            with self.subTest(library):
                inst = self.installation()
                inst.extra_env["TARNWICK_LIBCURL"] = library
                game = inst.add_game("http_client")
                result = inst.run([game, "--set", "test.mode", "nocurl"], timeout=60)
                self.assertExit(result, 0)
                self.assertTableResult(result)
                self.assertEqual(result.log_text("httpclient.log").count(message), 2, result.describe())


if __name__ == "__main__":
    harness.main()
