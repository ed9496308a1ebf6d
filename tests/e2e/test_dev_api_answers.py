# ctest: LABELS=asan TIMEOUT=600
"""What the development routes send besides their pages, with the game
running (tests/games/dev_api): a request the game answered gets nothing
more (nothing printed for it; an engine route's handler still runs and
sends nothing), a query string a route cannot read is answered 400 with
the reason, and HEAD is answered as GET without the body, and refused
wherever GET is. Raw sockets show exactly what the server sends."""
import html
import json
import os
import re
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

    def request(self, method, path, headers=(), host=None, source=None, body=b""):
        """(status, {header: [values]}, body) of one raw request."""
        address = host or "127.0.0.1"
        lines = ["%s %s HTTP/1.0" % (method, path), "Host: %s:%d" % (address, self.engine.port)] + list(headers)
        data = ("\r\n".join(lines) + "\r\n\r\n").encode() + body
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
        self.assertEqual(self.eval(engine, "1 + 1"), "2")


class BodyErrors(AnswersCase):
    def test_a_body_a_route_cannot_read_is_answered_400(self):
        """A posted body that is no JSON, or not the JSON the route takes, is
        the client's mistake: 400 with the reason, nothing run or written."""
        engine = self.engine
        nul = "The body is not JSON: it holds a NUL byte (JSON writes one inside a string as \\u0000)."
        code = 'The body must be a JSON object whose member "code" is a String.'
        completion = 'The body must be a JSON object with the members "index" and "text".'
        routes = [
            # (route, a good body's value, the reason for a body of another shape)
            ("/tarn/eval/", {"code": "$ran_from_a_bad_body = 1"}, code),
            ("/tarn/code/update/?file=app/from_a_bad_body.rb", {"code": "$ran_from_a_bad_body = 1\n"}, code),
            ("/tarn/autocomplete/", {"index": 1, "text": "a"}, completion),
        ]
        for route, value, shape in routes:
            good = json.dumps(value).encode()
            bodies = [
                # (name, body, the reason)
                ("a NUL after the value", good + b"\0", nul),
                ("a NUL inside a string", good.replace(b'"', b'"\0', 1), nul),
                ("a NUL alone", b"\0", nul),
                ("no JSON", b"1 +", shape),
                ("JSON of another shape", b"[1]", shape),
            ]
            for name, body, reason in bodies:
                with self.subTest(route=route, body=name):
                    status, headers, reply = self.request(
                        "POST", route, ["Content-Type: application/json", "Content-Length: %d" % len(body)], body=body)
                    self.assertEqual((status, reply.decode()), (400, reason + "\n"))
                    self.assertEqual(headers["content-type"], [TEXT])
        self.assertEqual(self.eval(engine, "$ran_from_a_bad_body.inspect"), "nil")
        self.assertFalse(os.path.exists(self.game_file("app/from_a_bad_body.rb")))


class EditorFileNames(AnswersCase):
    def test_names_no_file_should_have_are_refused(self):
        """The editor writes no file whose name holds a control character or
        bytes that are not UTF-8, nor a folder's name; a blank and other
        text go through."""
        engine = self.engine
        app = self.game_file("app")
        before = sorted(os.listdir(app))
        rows = [
            # (name, the file query, the name as the reason shows it, what is wrong)
            ("a line feed", "app/x%0a.rb", r'"app/x\n.rb"', "holds a control character"),
            ("a carriage return", "app/x%0d.rb", r'"app/x\r.rb"', "holds a control character"),
            ("a tab", "app/x%09.rb", r'"app/x\t.rb"', "holds a control character"),
            ("an escape", "app/x%1b.rb", r'"app/x\e.rb"', "holds a control character"),
            ("a delete", "app/x%7f.rb", r'"app/x\x7F.rb"', "holds a control character"),
            ("a control character past ASCII (U+0085)", "app/x%c2%85.rb", r'"app/x\xC2\x85.rb"',
             "holds a control character"),
            ("a byte that starts nothing", "app/x%ff.rb", r'"app/x\xFF.rb"', "is not UTF-8"),
            ("a sequence cut short", "app/x%c3.rb", r'"app/x\xC3.rb"', "is not UTF-8"),
            ("a sequence cut at the end", "app/x%e2%82", r'"app/x\xE2\x82"', "is not UTF-8"),
            ("an overlong slash", "app/x%c0%af.rb", r'"app/x\xC0\xAF.rb"', "is not UTF-8"),
            ("a surrogate", "app/x%ed%a0%80.rb", r'"app/x\xED\xA0\x80.rb"', "is not UTF-8"),
            ("past U+10FFFF", "app/x%f4%90%80%80.rb", r'"app/x\xF4\x90\x80\x80.rb"', "is not UTF-8"),
            ("a folder's name ending in /.", "app/main.rb/.", '"app/main.rb/."', "names a folder, not a file"),
            ("a folder's name ending in /", "app/", '"app/"', "names a folder, not a file"),
        ]
        for name, query, shown, wrong in rows:
            with self.subTest(name):
                status, headers, body = self.curl(engine, "/tarn/code/update/?file=" + query,
                                                  *post_json({"code": "x = 1\n"}))
                self.assertEqual(status, 400, body[-2000:])
                self.assertEqual(headers["content-type"], ["text/html; charset=utf-8"])
                message = html.unescape(re.search(rb'<p id="message">([^<]*)</p>', body).group(1).decode())
                wanted = "Nothing was written. The file name %s %s." % (shown, wrong)
                self.assertEqual(message.lower(), wanted.lower())
                self.assertNotIn(b"Backtrace", body)
        self.assertEqual(sorted(os.listdir(app)), before, "nothing was written")
        for name, query, written in [("a blank", "app/with%20blank.rb", "with blank.rb"),
                                     ("text past ASCII", "app/caf%c3%a9%f0%9f%98%80.rb", "caf\u00e9\U0001F600.rb")]:
            with self.subTest(name):
                status, _, body = self.curl(engine, "/tarn/code/update/?file=" + query, *post_json({"code": "x = 3\n"}))
                self.assertEqual(status, 200, body[-2000:])
                self.assertEqual(self.read(os.path.join(app, written)), "x = 3\n")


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
