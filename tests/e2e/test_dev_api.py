# ctest: LABELS=asan TIMEOUT=600
"""The development API with the game running: curl on 127.0.0.1 reaches
every route (one row per route, tests/games/dev_api), the routes that run
code, write files or steer the game answer only this machine, text put
into pages round-trips unchanged, production keeps the routes off, and
the router's pieces run as a table inside the engine
(tests/games/dev_api_table). Every server listens on a port the test
picked."""
import html.parser
import json
import os
import re
import shutil
import socket
import subprocess
import sys

sys.path.insert(0, os.path.join(os.path.dirname(__file__), "..", "harness"))
import harness
import net_support as net
from net_support import raw_request, split_response

HTML = "text/html; charset=utf-8"
TEXT = "text/plain; charset=utf-8"
NAV = [("Home", "/"), ("Docs", "/docs.html"), ("Source Code Backup", "/src_backup_changes.html"),
       ("Control Panel", "/tarn/control_panel/"), ("Console", "/tarn/eval/"), ("Logs", "/tarn/log/"),
       ("Code", "/tarn/code/")]
JSON_HEADER = ["-H", "Content-Type: application/json"]
# A JSON route's answer to a request without the JSON content type: the
# type it needs and what the request had (curl's form type when it posts
# without -H).
NEEDS_JSON = b"This route takes JSON only (Content-Type: application/json); %s.\n"
FORM = b'its Content-Type is "application/x-www-form-urlencoded"'


def html_escaped(text):
    """text (bytes) as a page shows it, without the line end."""
    return html.escape(text.decode().rstrip("\n"), quote=True).replace("&#x27;", "&#39;").encode()


# Code that holds every kind of character a JSON generator escapes: NULs
# at the ends and inside, control characters, quotes, backslashes,
# non-ASCII text and a character beyond the BMP (a surrogate pair).
GENERATED = "\u0000x = \"a\\\\b\" # caf\u00e9 \U0001F600\u0000\t\r\n\u0001\u001f\u0000"


def post_json(value):
    return JSON_HEADER + ["--data-binary", json.dumps(value)]


class TextareaReader(html.parser.HTMLParser):
    """The text a browser puts in each text area (character references
    decoded, the line end right after the opening tag dropped)."""

    def __init__(self):
        super().__init__(convert_charrefs=True)
        self.areas = {}
        self.current = None

    def handle_starttag(self, tag, attrs):
        if tag == "textarea":
            self.current = dict(attrs).get("id")
            self.areas[self.current] = ""

    def handle_endtag(self, tag):
        if tag == "textarea":
            text = self.areas[self.current]
            self.areas[self.current] = text[1:] if text.startswith("\n") else text
            self.current = None

    def handle_data(self, data):
        if self.current is not None:
            self.areas[self.current] += data


def textarea(body, name="code"):
    reader = TextareaReader()
    reader.feed(body.decode("utf-8"))
    return reader.areas.get(name)


def nav_links(body):
    return re.findall(r'<li><a href="([^"]*)">([^<]*)</a></li>', body.decode("utf-8"))


class DevApiCase(harness.GameTestCase):
    def serve(self, extra_args=(), log_name="devapi.log"):
        engine = net.ServingEngine(self.inst, "dev_api", extra_args, log_name=log_name)
        self.addCleanup(engine.stop)
        return engine.start()

    def curl(self, engine, path, *args):
        cmd = ["curl", "-s", "-i", "--path-as-is", "--max-time", "60"] + list(args)
        cmd.append("http://127.0.0.1:%d%s" % (engine.port, path))
        out = subprocess.run(cmd, capture_output=True, timeout=90)
        status, headers, body = split_response(out.stdout)
        self.assertTrue(status.startswith("HTTP/1.0 "), "no answer for %s: %r" % (path, out))
        return int(status.split(" ")[1]), headers, body

    def eval(self, engine, code):
        status, _, body = self.curl(engine, "/tarn/eval/", *post_json({"code": code}))
        self.assertEqual(status, 200, body)
        return body.decode("utf-8")

    def game_file(self, rel):
        return os.path.join(self.inst.root, "mygame", rel)

    def read(self, path, binary=False):
        with open(path, "rb" if binary else "r") as f:
            return f.read()


class Routes(DevApiCase):
    def test_every_route(self):
        engine = self.serve()
        main_v1 = self.read(self.game_file("app/main.rb"))
        tricky = self.read(self.game_file("app/tricky.rb"))
        engine.wait_log("ticking")

        def is_nav_page(body):
            self.assertEqual(nav_links(body)[-len(NAV):], [(href, text) for text, href in NAV])

        def index(body):
            self.assertIn(b"<title>Tarnwick Engine Documentation</title>", body)
            is_nav_page(body)

        def log_write(body):
            self.assertEqual(body, b"ok")
            net.wait_for(lambda: "a note from curl" in self.read(os.path.join(self.inst.root, "logs", "log.txt")),
                         "the note in logs/log.txt")
            engine.wait_log("a note from curl")

        def control_page(body):
            self.assertIn(b"<title>console</title>", body)
            for label in (b"Show Console", b"Reset Game", b"Record Gameplay", b"Stop Recording", b"Replay Recording"):
                self.assertIn(label, body)
            is_nav_page(body)

        def acted(code, expected):
            def check(body):
                control_page(body)
                self.assertEqual(self.eval(engine, code), expected)
            return check

        def edit_of(text, name):
            def check(body):
                self.assertEqual(textarea(body), text)
                self.assertIn(('<label for="code">%s:</label>' % name).encode(), body)
                is_nav_page(body)
            return check

        def backup_copy(body):
            self.assertEqual(body.decode("utf-8"), main_v1)

        def changes(body):
            line = [l for l in body.decode("utf-8").split("\n") if l.endswith(", app/main.rb")]
            self.assertEqual(len(line), 1, body)
            self.assertTrue(line[0].startswith("tmp/src_backup/src_backup_app_main.rb, "), body)

        def cached_css(body):
            self.assertEqual(body, b"body { color: #123456; }\n")
            with open(self.game_file("docs/docs.css"), "w") as f:
                f.write("body { color: red; }\n")
            status, _, again = self.curl(engine, "/docs.css")
            self.assertEqual((status, again), (200, body), "a cached file is read once")

        def updated(body):
            self.assertEqual(textarea(body), main_v2)
            self.assertEqual(self.read(self.game_file("app/main.rb")), main_v2)
            engine.wait_log("main loaded v2")

        def refused(path):
            def check(body):
                self.assertIn(b"Refused the path", body)
                self.assertFalse(os.path.exists(path), path)
            return check

        def not_found(uri):
            def check(body):
                self.assertEqual(body, b"not found: " + uri.encode())
            return check

        def headers_redacted(body):
            not_found("/nope")(body)
            puts = os.path.join(self.inst.root, "logs", "puts.txt")
            net.wait_for(lambda: "URI: /nope" in self.read(puts), "the not-found lines in logs/puts.txt")
            text = self.read(puts)
            self.assertIn("METHOD: GET\nURI: /nope\nHEADERS:\n", text)
            self.assertIn("  Authorization: [redacted]\n", text)
            self.assertIn("  Cookie: [redacted]\n", text)
            self.assertIn("  X-Plain: shown\n", text)
            self.assertNotIn("s3cret", text + engine.log())

        main_v2 = main_v1.replace('"v1"', '"v2"')
        edit_text = "# edited through the API\nPATCHED = \"<b>&amp;</b>\"\n"
        outside = os.path.join(self.inst.root, "outside.rb")
        # A source that is a link to a file outside the game, and a folder
        # that is a link to one outside.
        victim = self.inst.write("victim.txt", "not for strangers\n")
        os.symlink(victim, self.game_file("app/victim.rb"))
        os.makedirs(os.path.join(self.inst.root, "outside_dir"))
        os.symlink(os.path.join(self.inst.root, "outside_dir"), self.game_file("app/linked"))
        rows = [
            # (name, path, curl arguments, status, content type, check of the body)
            ("1 index", "/", [], 200, HTML, index),
            ("2 index under /tarn/", "/tarn/", [], 200, HTML, index),
            ("3 log, without its final /", "/tarn/log", [], 200, TEXT,
             lambda b: self.assertIn(b"Game ID: devapi", b)),
            ("4 log write", "/tarn/log/", JSON_HEADER + ["--data-binary", "a note from curl"], 200, TEXT, log_write),
            ("4 log write without JSON", "/tarn/log/", ["--data-binary", "an unwritten note"], 400, TEXT,
             lambda b: (self.assertNotIn("an unwritten note", engine.log()), self.assertEqual(b, NEEDS_JSON % FORM))),
            ("4 log write without a content type", "/tarn/log/",
             ["-H", "Content-Type:", "--data-binary", "an untyped note"], 400, TEXT,
             lambda b: (self.assertNotIn("an untyped note", engine.log()),
                        self.assertEqual(b, NEEDS_JSON % b"the request has no Content-Type"))),
            ("5 eval page", "/tarn/eval/", [], 200, HTML,
             lambda b: (self.assertIn("$args.state", textarea(b)), is_nav_page(b))),
            ("6 eval", "/tarn/eval/", post_json({"code": "1 + 1"}), 200, TEXT, lambda b: self.assertEqual(b, b"2")),
            ("6 eval, JSON in UTF-8", "/tarn/eval/",
             ["-H", "Content-Type: application/json; charset=utf-8", "--data-binary", '{"code": "2 + 2"}'], 200, TEXT,
             lambda b: self.assertEqual(b, b"4")),
            ("6 eval from this server's own page", "/tarn/eval/",
             ["-H", "Origin: http://localhost:%d" % engine.port] + post_json({"code": "3 + 3"}), 200, TEXT,
             lambda b: self.assertEqual(b, b"6")),
            ("6 eval that raises", "/tarn/eval/", post_json({"code": "raise 'boom'"}), 200, TEXT,
             lambda b: self.assertEqual(b, b"boom")),
            ("6 eval without JSON", "/tarn/eval/", ["--data-binary", '{"code": "1 + 1"}'], 400, TEXT,
             lambda b: self.assertEqual(b, NEEDS_JSON % FORM)),
            ("6 eval posted as text", "/tarn/eval/",
             ["-H", "Content-Type:  text/plain ", "--data-binary", '{"code": "1 + 1"}'], 400, TEXT,
             lambda b: self.assertEqual(b, NEEDS_JSON % b'its Content-Type is "text/plain"')),
            ("6 eval of a body that is no JSON", "/tarn/eval/", JSON_HEADER + ["--data-binary", "1 +"], 400, TEXT,
             lambda b: self.assertEqual(b, b'The body must be a JSON object whose member "code" is a String.\n')),
            ("7 control panel", "/tarn/control_panel/", [], 200, HTML, control_page),
            ("8 reset", "/tarn/reset/", post_json({}), 200, HTML, acted("$resets", "1")),
            ("8 reset without JSON", "/tarn/reset/", ["--data-binary", "{}"], 400, HTML,
             lambda b: (acted("$resets", "1")(b), self.assertIn(html_escaped(NEEDS_JSON % FORM), b))),
            ("9 record", "/tarn/record/", post_json({}), 200, HTML, acted("$recording.calls", "[[:start, 100]]")),
            ("10 record stop", "/tarn/record_stop/", post_json({}), 200, HTML,
             acted("$recording.calls[-1]", '[:stop, "replay.txt"]')),
            ("11 replay", "/tarn/replay/", post_json({}), 200, HTML, acted("$replay.calls", '[[:start, "replay.txt"]]')),
            ("12 show console", "/tarn/show_console/", post_json({}), 200, HTML,
             acted("$kex.console.visible?", "true")),
            ("13 code", "/tarn/code/", [], 200, HTML,
             lambda b: self.assertIn(b'<a href="/tarn/code/edit/?file=app/main.rb">app/main.rb</a>', b)),
            ("14 autocomplete page", "/tarn/autocomplete/", [], 200, HTML,
             lambda b: (self.assertEqual(textarea(b, "text"), "def tick args\n  args.state.\nend\n"),
                        self.assertIn(b'value="27"', b))),
            ("15 autocomplete", "/tarn/autocomplete/",
             post_json({"index": 27, "text": "def tick args\n  args.state.\nend\n"}), 200, TEXT,
             lambda b: self.assertIn("tick_count", b.decode().split("\n"))),
            ("15 autocomplete without JSON", "/tarn/autocomplete/",
             ["--data-binary", json.dumps({"index": 27, "text": "def tick args\n  args.state.\nend\n"})], 400, TEXT,
             lambda b: self.assertEqual(b, NEEDS_JSON % FORM)),
            ("16 edit", "/tarn/code/edit/?file=app/tricky.rb", [], 200, HTML, edit_of(tricky, "app/tricky.rb")),
            ("16 edit without a query", "/tarn/code/edit/", [], 404, TEXT, not_found("/tarn/code/edit/")),
            ("16 edit with a query that is no pairs", "/tarn/code/edit/?file", [], 400, TEXT,
             lambda b: self.assertIn(b"is not a list of name=value pairs", b)),
            ("16 edit of a missing file, markup in its name", "/tarn/code/edit/?file=app/<b>.rb", [], 404, HTML,
             lambda b: (self.assertIn(b"app/&lt;b&gt;.rb", b), self.assertNotIn(b"<b>", b))),
            ("16 edit of a path outside the game", "/tarn/code/edit/?file=../metadata/x.rb", [], 400, HTML,
             lambda b: self.assertIn(b"Refused the path", b)),
            ("16 edit of an encoded name", "/tarn/code/edit/?file=app%2Ftricky.rb", [], 200, HTML,
             edit_of(tricky, "app/tricky.rb")),
            ("16 edit of an encoded parent", "/tarn/code/edit/?file=%2E%2E/metadata/x.rb", [], 400, HTML,
             lambda b: self.assertIn(b"Refused the path", b)),
            ("16 edit through a link out of the game", "/tarn/code/edit/?file=app/victim.rb", [], 400, HTML,
             lambda b: (self.assertIn(b"outside", b), self.assertNotIn(b"not for strangers", b))),
            ("16 the executable beside the game is no game file", "/tarn/code/edit/?file=tarnwick", [], 404, HTML,
             lambda b: self.assertNotIn(b"ELF", b)),
            ("16 the font beside the game is no game file", "/tarn/code/edit/?file=font.ttf", [], 404, HTML,
             lambda b: self.assertIn(b"font.ttf does not exist", b)),
            ("16 nor the log", "/tarn/code/edit/?file=logs/devapi.log", [], 404, HTML,
             lambda b: self.assertNotIn(b"Game ID", b)),
            ("18 backup copy", "/tarn/src_backup_app_main.rb", [], 200, TEXT, backup_copy),
            ("18 a .rb uri is read under the backups", "/app/main.rb", [], 404, TEXT, not_found("/app/main.rb")),
            ("18 dots around /tarn/", "/./tarn/./x.rb", [], 400, TEXT,
             lambda b: self.assertIn(b"'../x.rb'", b)),
            ("18 a parent after /tarn/", "/tarn/../metadata/game_metadata.rb", [], 400, TEXT,
             lambda b: self.assertIn(b"Refused the path", b)),
            ("19 changes", "/tarn/changes/", [], 200, TEXT, changes),
            ("20 boot time", "/tarn/boot/", [], 200, "text/plain",
             lambda b: self.assertTrue(b.decode().isdigit(), b)),
            ("21 docs, with a query", "/docs.html?section=2", [], 200, "text/html",
             lambda b: self.assertIn(b"<h1>Fixture docs</h1>", b)),
            ("22 docs stylesheet, read once", "/docs.css", [], 200, "text/css", cached_css),
            ("23 docs search image", "/docs_search.gif", [], 200, "image/gif",
             lambda b: self.assertEqual(b, self.read(self.game_file("docs/docs_search.gif"), True))),
            ("24 backup index page", "/src_backup_index.html", [], 200, "text/html",
             lambda b: self.assertIn(b"<h1>Tarnwick Source Code Backup</h1>", b)),
            ("25 backup index text, never written", "/src_backup_index.txt", [], 404, TEXT,
             not_found("/src_backup_index.txt")),
            ("26 change page", "/src_backup_changes.html", [], 200, "text/html",
             lambda b: self.assertIn(b"app/main.rb</a></li>", b)),
            ("27 change list", "/src_backup_changes.txt", [], 200, "text/plain", changes),
            ("28 backup stylesheet", "/src_backup.css", [], 200, "text/css", lambda b: self.assertIn(b"body {", b)),
            ("29 icon", "/favicon.ico", [], 200, "image/x-icon",
             lambda b: self.assertEqual(b, self.read(self.game_file("docs/favicon.ico"), True))),
            ("not found", "/nope", ["-H", "Authorization: Basic s3cret", "-H", "Cookie: id=s3cret",
                                    "-H", "X-Plain: shown"], 404, TEXT, headers_redacted),
            ("a request the game answered", "/game/hello", [], 200, "text/plain",
             lambda b: self.assertEqual(b, b"hello from the game")),
            ("17 code update of a file outside the game", "/tarn/code/update/?file=../outside.rb",
             post_json({"code": "x = 1\n"}), 400, HTML, refused(outside)),
            ("17 code update of an absolute path", "/tarn/code/update/?file=" + outside,
             post_json({"code": "x = 1\n"}), 400, HTML, refused(outside)),
            ("17 code update of an encoded NUL", "/tarn/code/update/?file=app/%00evil.rb",
             post_json({"code": "x = 1\n"}), 400, HTML,
             lambda b: (self.assertIn(b"NUL", b), self.assertEqual(
                 [n for n in os.listdir(self.game_file("app")) if "evil" in n], []))),
            ("17 code update through a link out of the game", "/tarn/code/update/?file=app/victim.rb",
             post_json({"code": "overwritten\n"}), 400, HTML,
             lambda b: (self.assertIn(b"outside", b), self.assertEqual(self.read(victim), "not for strangers\n"))),
            ("17 code update into a linked folder out of the game", "/tarn/code/update/?file=app/linked/new.rb",
             post_json({"code": "x = 1\n"}), 400, HTML,
             lambda b: self.assertFalse(os.path.exists(os.path.join(self.inst.root, "outside_dir", "new.rb")))),
            ("17 code update of an encoded name", "/tarn/code/update/?file=app/with%20blank.rb",
             post_json({"code": "x = 2\n"}), 200, HTML,
             lambda b: (edit_of("x = 2\n", "app/with blank.rb")(b),
                        self.assertEqual(self.read(self.game_file("app/with blank.rb")), "x = 2\n"))),
            ("17 code update without JSON", "/tarn/code/update/?file=app/unwritten.rb",
             ["--data-binary", json.dumps({"code": "x = 1\n"})], 400, HTML,
             lambda b: (self.assertFalse(os.path.exists(self.game_file("app/unwritten.rb"))),
                        self.assertIn(b"Nothing was written. " + html_escaped(NEEDS_JSON % FORM), b))),
            ("17 code update of a new file", "/tarn/code/update/?file=app/edited.rb", post_json({"code": edit_text}),
             200, HTML, edit_of(edit_text, "app/edited.rb")),
            # A JSON generator (a browser's, Python's) writes a NUL as \u0000:
            # every byte reaches the file.
            ("17 code update holding a NUL", "/tarn/code/update/?file=app/nul.rb", post_json({"code": "a\u0000b"}),
             200, HTML, lambda b: self.assertEqual(self.read(self.game_file("app/nul.rb"), True), b"a\x00b")),
            ("17 code update round trip of generated JSON, escaped", "/tarn/code/update/?file=app/escaped.rb",
             JSON_HEADER + ["--data-binary", json.dumps({"code": GENERATED})], 200, HTML,
             lambda b: self.assertEqual(self.read(self.game_file("app/escaped.rb"), True), GENERATED.encode())),
            ("17 code update round trip of generated JSON, raw UTF-8", "/tarn/code/update/?file=app/raw.rb",
             JSON_HEADER + ["--data-binary", json.dumps({"code": GENERATED}, ensure_ascii=False)], 200, HTML,
             lambda b: self.assertEqual(self.read(self.game_file("app/raw.rb"), True), GENERATED.encode())),
            ("17 code update that hot-reloads", "/tarn/code/update/?file=app/main.rb", post_json({"code": main_v2}),
             200, HTML, updated),
        ]
        for name, path, args, status, content_type, check in rows:
            with self.subTest(name):
                got_status, headers, body = self.curl(engine, path, *args)
                self.assertEqual(got_status, status, body[:2000])
                self.assertEqual(headers.get("content-type"), [content_type])
                check(body)
        self.assertEqual(self.read(self.game_file("app/edited.rb")), edit_text)


class LocalOnly(DevApiCase):
    def setUp(self):
        super().setUp()
        self.engine = self.serve()
        self.engine.wait_log("ticking")
        self.code = "$kex.write_file 'app/pwned.rb', 'x'; $resets = 99"

    def routes(self):
        """Every development route but the ones a device follows: (method,
        path, curl arguments)."""
        code = self.code
        return [
            ("GET", "/", []), ("GET", "/tarn/", []), ("GET", "/tarn/log/", []), ("GET", "/tarn/log", []),
            ("GET", "/tarn/eval/", []), ("GET", "/tarn/control_panel/", []), ("GET", "/tarn/code/", []),
            ("GET", "/tarn/autocomplete/", []), ("GET", "/tarn/code/edit/?file=app/main.rb", []),
            ("GET", "/docs.html", []), ("GET", "/docs.css", []), ("GET", "/docs_search.gif", []),
            ("GET", "/favicon.ico", []), ("GET", "/src_backup_index.html", []), ("GET", "/src_backup_index.txt", []),
            ("GET", "/src_backup_changes.html", []), ("GET", "/src_backup_changes.txt", []),
            ("GET", "/src_backup.css", []),
            ("POST", "/tarn/log/", post_json("pwned note")), ("POST", "/tarn/eval/", post_json({"code": code})),
            ("POST", "/tarn/eval", post_json({"code": code})), ("POST", "/tarn/reset/", post_json({})),
            ("POST", "/tarn/record/", post_json({})), ("POST", "/tarn/record_stop/", post_json({})),
            ("POST", "/tarn/replay/", post_json({})), ("POST", "/tarn/show_console/", post_json({})),
            ("POST", "/tarn/autocomplete/", post_json({"index": 1, "text": "a"})),
            ("POST", "/tarn/code/update/?file=app/pwned.rb", post_json({"code": "x"})),
        ]

    def unnamed_backups(self):
        """Backup files the change list does not name: the timestamped
        copies, and a path read under the backups."""
        archived = os.path.join(self.inst.root, "tmp", "src_backup", "archived")
        names = [n for n in os.listdir(archived) if n.endswith(".rb")]
        self.assertTrue(names)
        return ["/tarn/archived/" + names[0], "/app/main.rb", "/tarn/src_backup_index.rb"]

    def assert_nothing_happened(self):
        self.assertEqual(self.eval(self.engine, "[$resets, $recording.calls, $replay.calls, $kex.console.visible?]"),
                         "[0, [], [], false]")
        self.assertFalse(os.path.exists(self.game_file("app/pwned.rb")))
        notes = os.path.join(self.inst.root, "logs", "log.txt")
        self.assertNotIn("pwned note", self.engine.log() + (self.read(notes) if os.path.exists(notes) else ""))

    def test_a_host_not_naming_this_machine(self):
        engine = self.engine
        for method, path, args in self.routes():
            for host in ("example.com", "example.com:%d" % engine.port, "127.0.0.1.example.com", "[::2]"):
                with self.subTest(method=method, path=path, host=host):
                    status, headers, body = self.curl(engine, path, "-X", method, "-H", "Host: " + host, *args)
                    self.assertEqual((status, body), (403, b"This route answers only requests made on this machine.\n"))
                    self.assertEqual(headers["content-type"], [TEXT])
        with self.subTest("no Host header"):
            for path in ("/tarn/eval/", "/tarn/log/"):
                data = b'POST %s HTTP/1.0\r\nContent-Type: application/json\r\nContent-Length: 12\r\n\r\n' \
                       b'{"code":"1"}' % path.encode()
                self.assertEqual(split_response(raw_request(engine.port, data))[0].split(" ")[1], "403")
        with self.subTest("nothing ran, was written or changed"):
            self.assert_nothing_happened()
        with self.subTest("a device's routes stay open"):
            for path in ("/tarn/boot/", "/tarn/changes/", "/tarn/src_backup_app_main.rb"):
                status, _, body = self.curl(engine, path, "-H", "Host: 192.0.2.55:9001")
                self.assertEqual(status, 200, (path, body))
            for path in self.unnamed_backups():
                status, _, body = self.curl(engine, path, "-H", "Host: 192.0.2.55:9001")
                self.assertEqual((path, status), (path, 403), body)
                status, _, _ = self.curl(engine, path)
                self.assertIn(status, (200, 404), path)
        with self.subTest("this machine by name, with its port"):
            for host in ("localhost:%d" % engine.port, "127.0.0.1:%d" % engine.port, "LocalHost"):
                status, _, body = self.curl(engine, "/tarn/eval/", "-H", "Host: " + host, *post_json({"code": "6 * 7"}))
                self.assertEqual((status, body), (200, b"42"))
        with self.subTest("IPv6 loopback"):
            if socket.has_ipv6 and os.path.exists("/proc/net/if_inet6"):
                data = ('POST /tarn/eval/ HTTP/1.0\r\nHost: [::1]:%d\r\nContent-Type: application/json\r\n'
                        'Content-Length: 16\r\n\r\n{"code":"6 * 7"}' % engine.port).encode()
                _, _, body = split_response(raw_request(engine.port, data, host="::1", family=socket.AF_INET6))
                self.assertEqual(body, b"42")

    def test_pages_of_other_sites(self):
        engine = self.engine
        changing = [r for r in self.routes() if r[0] == "POST"]
        origins = ["http://example.com", "http://localhost:%d" % (engine.port + 1), "null",
                   "https://localhost:%d" % engine.port, "http://localhost:%d/x" % engine.port,
                   "http://127.0.0.1.example.com:%d" % engine.port]
        for method, path, args in changing:
            for origin in origins:
                with self.subTest(path=path, origin=origin):
                    status, _, body = self.curl(engine, path, "-H", "Origin: " + origin, *args)
                    self.assertEqual((status, body),
                                     (403, b"This route does not answer requests from pages of other sites.\n"))
        with self.subTest("two Origin lines"):
            status, _, _ = self.curl(engine, "/tarn/eval/", "-H", "Origin: http://localhost:%d" % engine.port,
                                     "-H", "Origin: http://example.com", *post_json({"code": self.code}))
            self.assertEqual(status, 403)
        with self.subTest("nothing ran, was written or changed"):
            self.assert_nothing_happened()
        with self.subTest("the refusal is logged"):
            engine.wait_log("asked for POST /tarn/eval/: 403. This route does not answer requests from pages")
        with self.subTest("this server's own origin, by any of its names"):
            for origin in ("http://localhost:%d" % engine.port, "http://127.0.0.1:%d" % engine.port,
                           "http://[::1]:%d" % engine.port, "HTTP://LOCALHOST:%d" % engine.port):
                status, _, body = self.curl(engine, "/tarn/eval/", "-H", "Origin: " + origin,
                                            *post_json({"code": "6 * 7"}))
                self.assertEqual((origin, status, body), (origin, 200, b"42"))

    def test_another_machine(self):
        """This machine's own network address as a peer: what another
        machine on the network sees."""
        engine = self.engine
        address = net.outgoing_address()
        if address is None:
            self.skipTest("no address besides loopback")

        def from_address(method, path, body=b""):
            data = ("%s %s HTTP/1.0\r\nHost: %s:%d\r\nContent-Type: application/json\r\nContent-Length: %d\r\n"
                    "\r\n" % (method, path, address, engine.port, len(body))).encode() + body
            status, _, answer = split_response(raw_request(engine.port, data, host=address, source=address))
            return int(status.split(" ")[1]), answer

        for method, path, args in self.routes():
            with self.subTest(method=method, path=path):
                body = args[-1].encode() if method == "POST" else b""
                self.assertEqual(from_address(method, path, body),
                                 (403, b"This route answers only requests made on this machine.\n"))
        self.assert_nothing_happened()
        with self.subTest("what a device needs"):
            status, answer = from_address("GET", "/tarn/src_backup_app_main.rb")
            self.assertEqual((status, answer.decode()), (200, self.read(self.game_file("app/main.rb"))))
            status, answer = from_address("GET", "/tarn/changes/")
            self.assertEqual(status, 200)
            self.assertIn(b", app/main.rb", answer)
            status, answer = from_address("GET", "/tarn/boot/")
            self.assertTrue((status, answer.decode().isdigit()), (200, True))
            for path in self.unnamed_backups():
                self.assertEqual(from_address("GET", path)[0], 403, path)


class HeaderNames(DevApiCase):
    def test_any_spelling_of_a_header_name(self):
        """Header names are case-insensitive: every header the server and
        the routes read counts in any spelling, for and against the
        request; a body whose length is not given is refused plainly."""
        engine = self.serve()
        engine.wait_log("ticking")
        port = engine.port
        code = b'{"code":"6 * 7"}'
        own = "http://localhost:%d" % port
        other_site = b"This route does not answer requests from pages of other sites.\n"
        not_here = b"This route answers only requests made on this machine.\n"
        rows = [
            ("content type", ["Host: localhost", "content-type: application/json"], 200, b"42"),
            ("CONTENT TYPE", ["Host: localhost", "CONTENT-TYPE:application/json"], 200, b"42"),
            ("mixed content type", ["Host: localhost", "cOnTeNt-TyPe: application/json; charset=utf-8"], 200, b"42"),
            ("host in lower case", ["host: localhost", "Content-Type: application/json"], 200, b"42"),
            ("host in capitals", ["HOST: 127.0.0.1:%d" % port, "Content-Type: application/json"], 200, b"42"),
            ("a foreign host in lower case", ["host: example.com", "Content-Type: application/json"], 403, not_here),
            ("two hosts, two spellings", ["Host: localhost", "host: example.com", "Content-Type: application/json"],
             403, not_here),
            ("a foreign origin in lower case", ["Host: localhost", "Content-Type: application/json",
                                                "origin: http://example.com"], 403, other_site),
            ("a foreign origin in capitals", ["Host: localhost", "Content-Type: application/json",
                                              "ORIGIN: http://example.com"], 403, other_site),
            ("own origin, two spellings", ["Host: localhost", "Content-Type: application/json", "origin: " + own],
             200, b"42"),
            ("two origins, two spellings", ["Host: localhost", "Content-Type: application/json", "Origin: " + own,
                                            "ORIGIN: http://example.com"], 403, other_site),
        ]
        for name, lines, status, body in rows:
            for length_name in ("Content-Length", "content-length", "CONTENT-LENGTH"):
                with self.subTest(name, length=length_name):
                    head = "POST /tarn/eval/ HTTP/1.0\r\n" + "".join(l + "\r\n" for l in lines)
                    head += "%s: %d\r\n\r\n" % (length_name, len(code))
                    got_status, _, got_body = split_response(raw_request(port, head.encode() + code))
                    self.assertEqual((int(got_status.split(" ")[1]), got_body), (status, body))
        with self.subTest("a chunked post is refused plainly"):
            status, headers, body = self.curl(engine, "/tarn/eval/", "-H", "Transfer-Encoding: chunked",
                                              *post_json({"code": "6 * 7"}))
            self.assertEqual(status, 411)
            self.assertEqual(headers["content-type"], [TEXT])
            self.assertIn(b"Content-Length", body)
            self.assertNotIn(b"backtrace", body.lower())
            self.assertNotIn(b".rb:", body)


class InstallationIsTheGame(DevApiCase):
    def test_the_executable_is_never_shown(self):
        engine = net.ServingEngine(self.inst, "dev_api", log_name="devapi.log")
        self.addCleanup(engine.stop)
        for name in os.listdir(engine.game):
            shutil.move(os.path.join(engine.game, name), os.path.join(self.inst.root, name))
        os.rmdir(engine.game)
        engine.args[0] = self.inst.root
        engine.start()
        engine.wait_log("ticking")
        status, _, body = self.curl(engine, "/tarn/code/edit/?file=tarnwick")
        self.assertEqual(status, 400)
        self.assertIn(b"it is the engine&#39;s executable", body)
        self.assertNotIn(b"ELF", body)
        status, _, body = self.curl(engine, "/tarn/code/edit/?file=app/tricky.rb")
        self.assertEqual((status, textarea(body)), (200, self.read(os.path.join(self.inst.root, "app", "tricky.rb"))))


class Production(DevApiCase):
    def pref_log(self):
        return os.path.join(self.inst.xdg_data_home, "Development API", "logs", "devapi.log")

    def test_server_stays_off(self):
        game = self.inst.add_game("dev_api")
        result = self.inst.run([game, "--production"], timeout=120,
                               term_when=lambda r: "ticking" in self.read(self.pref_log()))
        self.assertExit(result, 0)
        log = self.read(self.pref_log())
        self.assertNotIn("Listening for HTTP requests", log)
        self.assertNotIn("listen socket", log)

    def test_routes_stay_off_when_the_game_starts_the_server(self):
        engine = self.serve(["--production", "--set", "test.enable_in_prod", "true"])
        for path, args in (("/", []), ("/tarn/eval/", []), ("/tarn/eval/", post_json({"code": "1 + 1"})),
                           ("/tarn/src_backup_app_main.rb", []), ("/docs.html", [])):
            with self.subTest(path=path, args=args):
                status, headers, body = self.curl(engine, path, *args)
                self.assertEqual((status, body), (404, b"not found: " + path.encode()))
        status, _, body = self.curl(engine, "/game/hello")
        self.assertEqual((status, body), (200, b"hello from the game"))
        self.assertNotIn("URI: /game/hello", self.read(self.pref_log()), "the game's own requests are not logged")


class ExportedDocs(DevApiCase):
    def test_the_exported_documentation_is_served(self):
        # Without the fixture's pages: the documentation the engine exports.
        engine = net.ServingEngine(self.inst, "dev_api", log_name="devapi.log")
        self.addCleanup(engine.stop)
        for name in os.listdir(os.path.join(engine.game, "docs")):
            os.unlink(os.path.join(engine.game, "docs", name))
        engine.start()
        status, _, _ = self.curl(engine, "/docs.html")
        self.assertEqual(status, 404, "nothing exported yet")
        self.eval(engine, "Kernel.export_docs!")
        exported = self.read(os.path.join(self.inst.root, "docs", "docs.html"), True)
        status, headers, body = self.curl(engine, "/docs.html")
        self.assertEqual((status, headers["content-type"], body), (200, ["text/html"], exported))


class Table(harness.GameTestCase):
    def test_table(self):
        game = self.inst.add_game("dev_api_table")
        result = self.inst.run([game], timeout=120)
        self.assertExit(result, 0)
        self.assertTableResult(result)
        # The failing handler's backtrace is in the log, not in its answer.
        log = result.log_text()
        self.assertIn("GET /fails/on/purpose failed: the disk said no\n", log)
        self.assertRegex(log, r"failed: the disk said no\n\*\* Backtrace:\n\*\*\* app/main\.rb:\d+:in failing_handler")

    def test_table_under_gc_stress(self):
        game = self.inst.add_game("dev_api_table")
        self.inst.extra_env["TARNWICK_GC_STRESS"] = "1"
        result = self.inst.run([game], timeout=400)
        self.assertExit(result, 0)
        self.assertNotIn("Error: signal", result.stderr)
        self.assertTableResult(result)


class GcStress(DevApiCase):
    def test_routes_under_gc_stress(self):
        self.inst.extra_env["TARNWICK_GC_STRESS"] = "1"
        engine = self.serve()
        self.assertEqual(self.eval(engine, "[1, 2].map { |x| x * 21 }.last"), "42")
        status, _, body = self.curl(engine, "/tarn/code/edit/?file=app/tricky.rb")
        self.assertEqual((status, textarea(body)), (200, self.read(self.game_file("app/tricky.rb"))))
        status, _, _ = self.curl(engine, "/nope", "-H", "Cookie: a=b")
        self.assertEqual(status, 404)
        status, _, _ = self.curl(engine, "/./tarn/./x.rb")
        self.assertEqual(status, 400)
        self.assertEqual(engine.stop(), 0, engine.err)
        self.assertNotIn("Error: signal", engine.err)


if __name__ == "__main__":
    harness.main()
