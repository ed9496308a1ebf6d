# ctest: LABELS=asan TIMEOUT=300
"""The built-in documentation: registry, listings, search, exports and the
outline-to-HTML conversion, the files of a full export, the page in a real
browser, and the page's assets made by the build."""
import os
import re
import shutil
import struct
import subprocess
import sys
import tempfile

sys.path.insert(0, os.path.join(os.path.dirname(__file__), "..", "harness"))
import harness

# The style sheet's colours (scripts/make_docs_assets.py).
PAPER = (0xFB, 0xFA, 0xF5)
ACCENT = (0x2F, 0x6F, 0x8F)
LENS = (0xDC, 0xEB, 0xF1)
CODE_BACKGROUND = (0x26, 0x2B, 0x33)

ENGINE_CLASSES = ["KEX::ReadMe", "KEX::Runtime", "KEX::Geometry", "KEX::Args", "KEX::Outputs", "KEX::Mouse",
                  "KEX::OpenEntity", "Array", "Numeric", "Kernel"]

SOURCE_TXT = "* Extra Notes\n\nNotes of the studio, kept beside the engine.\n"


def near(pixel, colour, tolerance=3):
    return all(abs(a - b) <= tolerance for a, b in zip(pixel[:3], colour))


def dark(pixel):
    return max(pixel[:3]) < 100


def decode_gif(data):
    """(width, height, rows of (r, g, b)) of a one-image GIF."""
    if data[:6] != b"GIF89a":
        raise ValueError("not a GIF89a file")
    width, height, flags, _, _ = struct.unpack("<HHBBB", data[6:13])
    pos = 13
    size = 2 << (flags & 7)
    palette = [tuple(data[pos + 3 * i:pos + 3 * i + 3]) for i in range(size)]
    pos += 3 * size
    while data[pos] == 0x21:
        pos += 2
        while data[pos]:
            pos += data[pos] + 1
        pos += 1
    if data[pos] != 0x2C:
        raise ValueError("no image descriptor")
    pos += 10
    min_code = data[pos]
    pos += 1
    blob = bytearray()
    while data[pos]:
        blob += data[pos + 1:pos + 1 + data[pos]]
        pos += data[pos] + 1
    clear = 1 << min_code
    end = clear + 1

    def fresh():
        return [[i] for i in range(clear)] + [None, None]

    table, code_size, bit, out, prev = fresh(), min_code + 1, 0, [], None
    while True:
        code = 0
        for k in range(code_size):
            if blob[(bit + k) >> 3] & (1 << ((bit + k) & 7)):
                code |= 1 << k
        bit += code_size
        if code == clear:
            table, code_size, prev = fresh(), min_code + 1, None
            continue
        if code == end:
            break
        if prev is None:
            entry = table[code]
        elif code < len(table):
            entry = table[code]
            table.append(prev + [entry[0]])
        else:
            entry = prev + [prev[0]]
            table.append(entry)
        out += entry
        prev = entry
        if len(table) == (1 << code_size) and code_size < 12:
            code_size += 1
    if len(out) != width * height:
        raise ValueError("%d pixels for %d x %d" % (len(out), width, height))
    return width, height, [[palette[out[y * width + x]] for x in range(width)] for y in range(height)]


def chromium():
    for name in ("chromium", "chromium-browser"):
        path = shutil.which(name)
        if path:
            return path
    raise AssertionError("chromium is not installed: run scripts/setup.sh")


class DocsSystem(harness.GameTestCase):
    def test_table(self):
        self.inst.add_game("docs_system")
        result = self.inst.run([], timeout=240)
        self.assertExit(result, 0)
        self.assertTableResult(result)

    def test_files_go_to_the_write_directory_whatever_the_working_directory(self):
        self.inst.add_game("docs_system")
        elsewhere = tempfile.mkdtemp(prefix="tarnwick-cwd-")
        self.addCleanup(shutil.rmtree, elsewhere, True)
        proc = subprocess.run([self.inst.executable, os.path.join(self.inst.root, "mygame")], cwd=elsewhere,
                              env=self.inst.env(), stdin=subprocess.DEVNULL, stdout=subprocess.PIPE,
                              stderr=subprocess.PIPE, timeout=240)
        out = proc.stdout.decode("utf-8", "replace")
        self.assertEqual(proc.returncode, 0, out[-4000:])
        self.assertRegex(out, r"\d+ passed, 0 failed")
        docs = os.path.join(self.inst.root, "docs")
        for name in ("search_results.txt", "GameThing.txt", "GameThing__Inner.txt", "parse_log.txt"):
            self.assertTrue(os.path.isfile(os.path.join(docs, name)), name)
        self.assertEqual(os.listdir(elsewhere), [])


class FullExport(harness.GameTestCase):
    def export(self, inst):
        inst.add_game("docs_export")
        inst.write("docs/source.txt", SOURCE_TXT)
        result = inst.run([], timeout=240)
        self.assertExit(result, 0)
        self.assertIn("EXPORT DONE", result.stdout)
        return result

    def test_export_files(self):
        result = self.export(self.inst)
        for name in ENGINE_CLASSES:
            self.assertIn("* INFO: Retrieving docs for %s." % name, result.stdout)
        self.assertIn("* INFO: All docs have been exported to docs/docs.txt.", result.stdout)
        self.assertIn("* INFO: All docs have been exported to docs/docs.html.", result.stdout)
        docs = os.path.join(self.inst.root, "docs")
        text = result.read("docs.txt", base=docs)
        html = result.read("docs.html", base=docs)
        log = result.read("parse_log.txt", base=docs)
        # The classes in their order, then docs/source.txt.
        marks = ["* Welcome to Tarnwick\n", "* ~Runtime~\n", "* ~Geometry~\n", "* ~Audio~\n", "* ~Outputs~\n",
                 "* ~Mouse~\n", "* ~OpenEntity~\n", "* ~Array~\n", "** ~frame_index~\n", "* ~Kernel~\n"]
        positions = [text.index(m) for m in marks]
        self.assertEqual(positions, sorted(positions))
        self.assertTrue(text.endswith("\n" + SOURCE_TXT), text[-200:])
        self.assertIn("<h1 id='--extra-notes'>Extra Notes</h1>", html)
        self.assertIn("<li><a class='header-1' href='#--extra-notes'>Extra Notes</a></li>", html)
        # The whole documentation converts cleanly.
        self.assertTrue(log.startswith("* Processing True Lines\n"))
        self.assertIn("\n* Processing Html Given True Lines\n", log)
        errors = [line for line in log.split("\n") if line.startswith("* ERROR")]
        self.assertEqual(errors, [])
        self.assertTrue(html.startswith("<html lang='en'>\n  <head>\n    <meta charset='utf-8'>\n"))
        self.assertIn("<title>Tarnwick Engine Documentation</title>", html)
        self.assertTrue(html.endswith("    </div>\n  </body>\n</html>\n"))
        self.assertNotIn("#+begin_src", html)
        self.assertNotIn("javascript:", html.lower())
        self.assertEqual(html.count("<pre>"), html.count("</pre>"))
        self.assertEqual(html.count("<ul>"), html.count("</ul>"))
        self.assertEqual(html.count("<ol>"), html.count("</ol>"))
        self.assertEqual(html.count("<code"), html.count("</code>"))
        self.assertGreater(html.count("<pre><code class='language-ruby'>"), 50)
        self.assertIn("<img src='docs_search.gif'></img>", html)
        # The style sheet and images the page uses sit beside it, untouched.
        for name in ("docs.css", "docs_search.gif", "favicon.ico"):
            built = os.path.join(os.path.dirname(harness.TARNWICK), "docs", name)
            with open(built, "rb") as a, open(os.path.join(docs, name), "rb") as b:
                self.assertEqual(a.read(), b.read(), name)

    def test_what_the_readme_promises_is_documented(self):
        """The differences from Ruby a game meets at once, and every method
        the README names, have their place in the built-in documentation."""
        self.export(self.inst)
        text = self.read_export("docs.txt")
        rows = [
            ("no Regexp", "- There is no ~Regexp~: a regular expression such as ~/,/~ raises\n"
                          "  ~NameError: uninitialized constant Regexp~ when it runs"),
            ("what to use instead of Regexp", "Use String methods with String\n"
                                              "  arguments instead: ~include?~, ~index~, ~start_with?~, ~end_with?~,\n"
                                              "  ~split(\",\")~, ~tr~"),
            ("$! is nil", "- ~$!~ is ~nil~ inside ~rescue~: name the exception instead, as in\n"
                          "  ~rescue => e~"),
            ("http_head", "** ~http_head~\n\n~http_head(url, headers = nil)~ starts a HEAD request"),
            ("http_put", "** ~http_put~\n\n~http_put(url, file_path, headers = nil)~ uploads a file with a PUT"),
            ("save_state", "** ~save_state~\n\n~save_state~ writes ~args.state~"),
            ("load_state", "** ~load_state~\n\n~load_state~ reads ~game_state.txt~"),
            ("serialize_state", "** ~serialize_state~\n\n~serialize_state(file_name, object)~"),
            ("deserialize_state", "** ~deserialize_state~\n\n~deserialize_state(source)~"),
            ("answering the game's requests", "~request.respond status, body,\nheaders~ answers one"),
            ("header_value", "~request.header_value \"content-type\"~"),
            ("console toast", "~$kex.console.toast :id, value, ...~"),
        ]
        for name, snippet in rows:
            with self.subTest(name):
                self.assertIn(snippet, text)
        # The topics are listed, and convert to headings of the page.
        listing = self.read_export("docs.html")
        for name in ("http_head", "http_put", "save_state", "load_state", "serialize_state", "deserialize_state"):
            with self.subTest(name):
                self.assertIn("<h2 id='----%s-'><code>%s</code></h2>" % (name, name), listing)

    def read_export(self, name):
        with open(os.path.join(self.inst.root, "docs", name), errors="replace") as f:
            return f.read()

    def run_chromium(self, url, *extra):
        profile = tempfile.mkdtemp(prefix="tarnwick-chromium-")
        self.addCleanup(shutil.rmtree, profile, True)
        args = [chromium(), "--headless", "--disable-gpu", "--no-first-run", "--disable-background-networking",
                "--disable-component-update", "--disable-sync", "--user-data-dir=" + profile]
        if os.geteuid() == 0:
            args.append("--no-sandbox")
        env = dict(os.environ, HOME=profile)
        env.pop("DISPLAY", None)
        proc = subprocess.run(args + list(extra) + [url], cwd=profile, env=env, stdin=subprocess.DEVNULL,
                              stdout=subprocess.PIPE, stderr=subprocess.PIPE, timeout=180)
        self.assertEqual(proc.returncode, 0, proc.stderr.decode("utf-8", "replace")[-3000:])
        return proc.stdout.decode("utf-8", "replace")

    def test_page_in_a_browser(self):
        self.export(self.inst)
        page = os.path.join(self.inst.root, "docs", "docs.html")
        url = "file://" + page
        dom = self.run_chromium(url, "--dump-dom")
        self.assertIn("<title>Tarnwick Engine Documentation</title>", dom)
        # Rendered as HTML, not shown as outline text.
        self.assertGreater(len(re.findall(r"<h1 id=", dom)), 20)
        self.assertGreater(len(re.findall(r"<h2 id=", dom)), 100)
        self.assertGreater(len(re.findall(r"<pre><code", dom)), 50)
        self.assertNotIn("#+begin_src", dom)
        self.assertNotIn("\n** ~", dom)

        shot = os.path.join(self.inst.root, "shot.png")
        self.run_chromium(url, "--window-size=1280,2000", "--screenshot=" + shot)
        width, height, rows = harness.read_png(shot)
        self.assertEqual((width, height), (1280, 2000))

        def region(x0, y0, x1, y1):
            return [rows[y][x] for y in range(y0, y1) for x in range(x0, x1)]

        # The page's background is the style sheet's paper.
        content = region(340, 0, 1260, height)
        self.assertGreater(sum(near(p, PAPER) for p in content), len(content) // 2)
        # The first level-1 heading: dark text on paper at the top of the
        # content column (margin 320, padding 48 and 16, 32-pixel text).
        heading = region(370, 24, 700, 66)
        self.assertGreater(sum(dark(p) for p in heading), 400)
        self.assertGreater(sum(near(p, PAPER) for p in heading), len(heading) // 2)
        # The table of contents' heading at the top of its column.
        toc = region(20, 16, 220, 46)
        self.assertGreater(sum(dark(p) for p in toc), 200)
        # Code blocks: bands of the code background across the content column.
        code_rows = [y for y in range(height)
                     if sum(near(rows[y][x], CODE_BACKGROUND) for x in range(400, 1150, 5)) >= 140]
        self.assertGreater(len(code_rows), 60)


class Assets(harness.GameTestCase):
    def built(self, name, binary=True):
        with open(os.path.join(os.path.dirname(harness.TARNWICK), "docs", name), "rb" if binary else "r") as f:
            return f.read()

    def test_style_sheet(self):
        css = self.built("docs.css", binary=False)
        self.assertIn("background: #fbfaf5;", css)
        self.assertIn("#table-of-contents {", css)
        self.assertIn("#content {", css)
        self.assertEqual(css.count("{"), css.count("}"))

    def test_search_picture(self):
        width, height, rows = decode_gif(self.built("docs_search.gif"))
        self.assertEqual((width, height), (96, 96))
        # Paper around it, the tinted lens at the centre of the glass, the
        # rim above it and the handle towards the bottom-right corner.
        self.assertEqual(rows[2][2], PAPER)
        self.assertEqual(rows[38][36], LENS)
        self.assertEqual(rows[13][38], ACCENT)
        self.assertEqual(rows[80][80], ACCENT)

    def test_icon(self):
        data = self.built("favicon.ico")
        reserved, kind, count = struct.unpack("<HHH", data[:6])
        self.assertEqual((reserved, kind, count), (0, 1, 1))
        w, h, _, _, planes, bits, size, offset = struct.unpack("<BBBBHHII", data[6:22])
        self.assertEqual((w, h, bits, offset, offset + size), (32, 32, 32, 22, len(data)))
        png = os.path.join(self.inst.root, "icon.png")
        with open(png, "wb") as f:
            f.write(data[offset:])
        width, height, rows = harness.read_png(png)
        self.assertEqual((width, height), (32, 32))
        self.assertEqual(rows[0][0][3], 0)
        self.assertEqual(rows[13][13], PAPER + (255,))


if __name__ == "__main__":
    harness.main()
