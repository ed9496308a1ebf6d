# ctest: LABELS=asan TIMEOUT=600
"""What the development routes send besides their pages, with the game
running (tests/games/dev_api): a request the game answered gets nothing
more (nothing printed for it; an engine route's handler still runs and
sends nothing), a query string a route cannot read is answered 400 with
the reason, and HEAD is answered as GET without the body, and refused
wherever GET is. Raw sockets show exactly what the server sends."""
import os
import sys

sys.path.insert(0, os.path.join(os.path.dirname(__file__), "..", "harness"))
import harness
import net_support as net
from net_support import raw_request, split_response
from test_dev_api import TEXT, DevApiCase, post_json

HERE = b"This route answers only requests made on this machine.\n"
OTHER_SITES = b"This route does not answer requests from pages of other sites.\n"

# Every GET route of the engine (one uri each), and whether it shows what
# the game holds (refused to pages of other sites).
GET_ROUTES = [
    ("/", False), ("/tarn/", False), ("/tarn/log/", True), ("/tarn/log", True), ("/tarn/eval/", False),
    ("/tarn/control_panel/", False), ("/tarn/code/", True), ("/tarn/autocomplete/", False),
    ("/tarn/code/edit/?file=app/tricky.rb", True), ("/tarn/src_backup_app_main.rb", True),
    ("/tarn/changes/", True), ("/tarn/boot/", True), ("/docs.html", True), ("/docs.css", True),
    ("/docs_search.gif", True), ("/src_backup_index.html", True), ("/src_backup_index.txt", True),
    ("/src_backup_changes.html", True), ("/src_backup_changes.txt", True), ("/src_backup.css", True),
    ("/favicon.ico", True),
]
# What a device following this machine needs: open to every peer.
DEVICE_ROUTES = ["/tarn/boot/", "/tarn/changes/", "/tarn/src_backup_app_main.rb"]


class AnswersCase(DevApiCase):
    def setUp(self):
        super().setUp()
        self.engine = self.serve()
        self.engine.wait_log("ticking")

    def request(self, method, path, headers=(), host=None, source=None):
        """(status, {header: [values]}, body) of one raw request."""
        address = host or "127.0.0.1"
        lines = ["%s %s HTTP/1.0" % (method, path), "Host: %s:%d" % (address, self.engine.port)] + list(headers)
        data = ("\r\n".join(lines) + "\r\n\r\n").encode()
        status, response_headers, body = split_response(raw_request(self.engine.port, data, host=address,
                                                                    source=source))
        self.assertTrue(status.startswith("HTTP/1.0 "), "no answer for %s %s" % (method, path))
        return int(status.split(" ")[1]), response_headers, body

    def puts_text(self):
        path = os.path.join(self.inst.root, "logs", "puts.txt")
        return self.read(path) if os.path.exists(path) else ""


class AnsweredRequests(AnswersCase):
    def test_a_request_the_game_answered_gets_nothing_more(self):
        engine = self.engine
        game = ["-H", "X-Game-Answers: yes"]
        rows = [
            # (name, path, curl arguments, eval whose answer shows what the engine did, its answer)
            ("the game's own path", "/game/hello", [], None, None),
            ("a path no route knows", "/game/other?x=1", game, None, None),
            ("under /tarn/, but no route", "/tarn/nothing/", game, None, None),
            ("a query no route could read", "/tarn/code/edit/?file=%zz", game, None, None),
            ("a page of the engine", "/tarn/log/", game, None, None),
            # The engine's route still runs for the engine's own path; its
            # answer sends nothing.
            ("an evaluation", "/tarn/eval/", game + post_json({"code": "$ran_for_answered = 7"}),
             "$ran_for_answered", "7"),
            # Refused routes run nothing, answered or not.
            ("an evaluation a page of another site asked for", "/tarn/eval/",
             game + ["-H", "Origin: http://example.com"] + post_json({"code": "$ran_refused = 1"}),
             "$ran_refused.inspect", "nil"),
        ]
        for i, (name, path, args, code, effect) in enumerate(rows):
            with self.subTest(name):
                status, headers, body = self.curl(engine, path, "-H", "X-Marker: answered-%d" % i, *args)
                expected = b"hello from the game" if path == "/game/hello" else b"answered by the game"
                self.assertEqual((status, body), (200, expected))
                self.assertEqual(headers["content-type"], ["text/plain"])
                if code:
                    self.assertEqual(self.eval(engine, code), effect)
        # A request nobody answers, after them: once its lines are printed,
        # the routing of every earlier request is done.
        status, _, _ = self.curl(engine, "/after-the-answers", "-H", "X-Marker: unanswered")
        self.assertEqual(status, 404)
        net.wait_for(lambda: "URI: /after-the-answers" in self.puts_text(), "the not-found lines in logs/puts.txt")
        printed = self.puts_text()
        self.assertEqual(printed.count("METHOD: "), 1, printed)
        self.assertEqual(printed.count("HEADERS:"), 1, printed)
        self.assertNotIn("answered-", printed)
        self.assertNotIn("URI: /game/", printed)
        self.assertNotIn("asked for POST /tarn/eval/: 403", engine.log(), "no 403 was sent")
        self.assertEqual(engine.stop(), 0, engine.err[-3000:])
        self.assertIn("URI: /after-the-answers", engine.out)
        self.assertEqual(engine.out.count("METHOD: "), 1, engine.out[-3000:])
        self.assertNotIn("answered-", engine.out)
        self.assertNotIn("URI: /game/", engine.out)


class QueryErrors(AnswersCase):
    def test_a_query_a_route_cannot_read_is_answered_400(self):
        engine = self.engine
        escape = 'has a "%" that is not followed by two hexadecimal digits.'
        rows = [
            # (name, path, curl arguments, the reason)
            ("a broken escape", "/tarn/code/edit/?file=%zz", [], 'The query string part "%zz" ' + escape),
            ("an escape cut short", "/tarn/code/edit/?file=app/a%2", [], 'The query string part "app/a%2" ' + escape),
            ("an empty value", "/tarn/code/edit/?file=", [],
             'The query string "file=" is not a list of name=value pairs joined by "&" (at "file=": its value is '
             'empty).'),
            ("no =", "/tarn/code/edit/?file", [],
             'The query string "file" is not a list of name=value pairs joined by "&" (at "file": it has no "=").'),
            ("two =", "/tarn/code/edit/?file=a=b", [],
             'The query string "file=a=b" is not a list of name=value pairs joined by "&" (at "file=a=b": it has '
             'more than one "=").'),
            ("no file named", "/tarn/code/edit/?x=1", [], "The edit page needs the file to show: ?file=PATH."),
            ("update, a broken escape", "/tarn/code/update/?file=app/%zz.rb", post_json({"code": "x = 1\n"}),
             'The query string part "app/%zz.rb" ' + escape),
            ("update, an empty value", "/tarn/code/update/?file=", post_json({"code": "x = 1\n"}),
             'The query string "file=" is not a list of name=value pairs joined by "&" (at "file=": its value is '
             'empty).'),
            ("update, no =", "/tarn/code/update/?file", post_json({"code": "x = 1\n"}),
             'The query string "file" is not a list of name=value pairs joined by "&" (at "file": it has no "=").'),
            ("update, no file named", "/tarn/code/update/?x=1", post_json({"code": "x = 1\n"}),
             "The update needs the file to write: ?file=PATH."),
        ]
        app = self.game_file("app")
        before = sorted(os.listdir(app))
        for name, path, args, reason in rows:
            with self.subTest(name):
                status, headers, body = self.curl(engine, path, *args)
                # The reason alone: no backtrace, no engine file names.
                self.assertEqual((status, body.decode()), (400, reason + "\n"))
                self.assertEqual(headers["content-type"], [TEXT])
        self.assertEqual(sorted(os.listdir(app)), before, "nothing was written")
        with self.subTest("a body that is no JSON is still the engine's fault to report"):
            status, _, body = self.curl(engine, "/tarn/code/update/?file=app/x.rb", "-H",
                                        "Content-Type: application/json", "--data-binary", "1 +")
            self.assertEqual(status, 500, body)
        self.assertEqual(self.eval(engine, "1 + 1"), "2")


class HeadsThatAreNotHttp(AnswersCase):
    def test_a_nul_passes_neither_the_host_nor_the_origin_check(self):
        engine = self.engine
        body = b'{"code": "$ran_through_a_nul = 1"}'
        rows = [
            # (name, header lines besides the type and the length, the line with the NUL)
            ("a Host naming this machine up to a NUL", ["Host: 127.0.0.1\0.evil.example"], 2),
            ("an Origin naming this server up to a NUL",
             ["Host: 127.0.0.1:%d" % engine.port, "Origin: http://127.0.0.1:%d\0.evil" % engine.port], 3),
        ]
        for name, headers, line in rows:
            with self.subTest(name):
                lines = ["POST /tarn/eval/ HTTP/1.0"] + headers + ["Content-Type: application/json",
                                                                   "Content-Length: %d" % len(body)]
                data = ("\r\n".join(lines) + "\r\n\r\n").encode() + body
                status, _, reply = split_response(raw_request(engine.port, data))
                self.assertEqual(status, "HTTP/1.0 400 sad face")
                self.assertEqual(reply.decode(), "This request's head is not HTTP: line %d has a NUL byte.\n" % line)
        self.assertEqual(self.eval(engine, "$ran_through_a_nul.inspect"), "nil")


class Head(AnswersCase):
    def test_head_is_get_without_the_body(self):
        paths = [path for path, _ in GET_ROUTES] + [
            # Answers other than 200 are the same too.
            "/tarn/code/edit/?file=app/missing.rb", "/tarn/code/edit/?file=../metadata/x.rb",
            "/tarn/code/edit/?file=%zz", "/tarn/code/edit/", "/app/main.rb", "/./tarn/./x.rb",
            "/docs.html?section=2", "/nope", "/game/hello",
        ]
        for path in paths:
            with self.subTest(path=path):
                got_status, got_headers, got_body = self.request("GET", path)
                status, headers, body = self.request("HEAD", path)
                self.assertEqual(body, b"", "no body")
                self.assertEqual(status, got_status)
                if path.startswith("/tarn/log"):
                    # The log grows between the two.
                    self.assertGreater(int(headers.pop("content-length")[0]), 0)
                    got_headers.pop("content-length")
                else:
                    self.assertEqual(headers["content-length"], [str(len(got_body))])
                self.assertEqual(headers, got_headers)
        with self.subTest("the route's name in any case"):
            self.assertEqual(self.request("head", "/tarn/code/")[0], 200)
        with self.subTest("no POST route takes HEAD"):
            self.assertEqual(self.request("HEAD", "/tarn/reset/")[0], 404)
            self.assertEqual(self.eval(self.engine, "$resets"), "0")

    def test_head_is_refused_where_get_is(self):
        engine = self.engine

        def refused(status, headers, body, text):
            self.assertEqual((status, body), (403, b""))
            self.assertEqual(headers["content-type"], [TEXT])
            self.assertEqual(headers["content-length"], [str(len(text))])

        for path in [path for path, _ in GET_ROUTES if path not in DEVICE_ROUTES]:
            with self.subTest("a Host not naming this machine", path=path):
                data = ("HEAD %s HTTP/1.0\r\nHost: example.com:%d\r\n\r\n" % (path, engine.port)).encode()
                status, headers, body = split_response(raw_request(engine.port, data))
                refused(int(status.split(" ")[1]), headers, body, HERE)
        for path, reading in GET_ROUTES:
            for header in ("Sec-Fetch-Site: cross-site", "Origin: http://example.com"):
                with self.subTest("a page of another site", path=path, header=header):
                    status, headers, body = self.request("HEAD", path, [header])
                    if reading:
                        refused(status, headers, body, OTHER_SITES)
                    else:
                        self.assertEqual((status, body), (200, b""))
        engine.wait_log("asked for HEAD /tarn/code/: 403. This route does not answer requests from pages")
        address = net.outgoing_address()
        if address is None:
            return
        for path, _ in GET_ROUTES:
            with self.subTest("another machine", path=path):
                status, headers, body = self.request("HEAD", path, host=address, source=address)
                if path in DEVICE_ROUTES:
                    self.assertEqual((status, body), (200, b""))
                else:
                    refused(status, headers, body, HERE)
        with self.subTest("another machine, a backup the change list does not name"):
            status, headers, body = self.request("HEAD", "/app/main.rb", host=address, source=address)
            refused(status, headers, body, b"Another machine gets only the backups the change list names.\n")


if __name__ == "__main__":
    harness.main()
