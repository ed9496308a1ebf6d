# ctest: TIMEOUT=300
"""The development API's pages in headless Chromium, with the game
running (tests/games/dev_api): the console page posts an expression
through its own form and shows the result as text; a screenshot shows the
navigation links; the code editor writes a source that looks like markup
back unchanged; the control panel acts; a page of another site that posts
to the routes from the same browser changes nothing."""
import http.server
import json
import os
import sys
import threading

sys.path.insert(0, os.path.join(os.path.dirname(__file__), "..", "harness"))
import harness
import devtools
import net_support as net

NAV = ["Home", "Docs", "Source Code Backup", "Control Panel", "Console", "Logs", "Code"]


class BrowserCase(harness.GameTestCase):
    """The fixture game serving on a port of its own, and a browser."""

    def setUp(self):
        super().setUp()
        self.engine = net.ServingEngine(self.inst, "dev_api", log_name="devapi.log")
        self.addCleanup(self.engine.stop)
        self.engine.start()
        self.engine.wait_log("ticking")
        self.browser = devtools.Browser()
        self.addCleanup(self.browser.close)
        self.base = "http://127.0.0.1:%d" % self.engine.port

    def game_file(self, rel):
        return os.path.join(self.inst.root, "mygame", rel)

    def read(self, rel):
        with open(self.game_file(rel), "rb") as f:
            return f.read()


class Pages(BrowserCase):
    def test_console_page(self):
        b = self.browser
        b.open(self.base + "/tarn/eval/")
        self.assertEqual(b.evaluate("document.title"), "Eval")
        # Typed into the page's text area, sent with its submit button.
        b.evaluate("document.getElementById('code').focus(); document.getElementById('code').select(); true")
        b.type_text("1 + 1")
        b.click("#submit")
        self.assertEqual(b.wait_for("document.getElementById('result').textContent", "the eval result"), "2")
        b.evaluate("document.getElementById('result').textContent = ''; "
                   "document.getElementById('code').select(); true")
        b.type_text('"<b>bold</b>" + "&amp;"')
        b.click("#submit")
        self.assertEqual(b.wait_for("document.getElementById('result').textContent", "the eval result"),
                         "<b>bold</b>&amp;")
        self.assertEqual(b.evaluate("document.querySelectorAll('#result *').length"), 0, "the result is text")

        # The navigation links are on the screen: each link's box holds link-blue text.
        path = b.screenshot(os.path.join(self.inst.root, "eval_page.png"))
        width, height, rows = harness.read_png(path)
        links = b.evaluate("Array.from(document.querySelectorAll('#links a')).map(function (a) { "
                           "const r = a.getBoundingClientRect(); return [a.textContent, r.x, r.y, r.width, r.height]; })")
        self.assertEqual([link[0] for link in links], NAV)
        for text, x, y, w, h in links:
            with self.subTest(link=text):
                self.assertTrue(w > 0 and h > 0 and x + w <= width and y + h <= height, (text, x, y, w, h))
                box = [rows[py][px] for py in range(int(y), int(y + h)) for px in range(int(x), int(x + w))]
                self.assertTrue(any(p[2] > 150 and p[2] > p[0] + 80 and p[2] > p[1] + 80 for p in box),
                                "no link-coloured pixel in the box of %r" % text)

    def test_code_editor_writes_the_text_back_unchanged(self):
        b = self.browser
        original = self.read("app/tricky.rb")
        os.utime(self.game_file("app/tricky.rb"), (0, 0))
        b.open(self.base + "/tarn/code/edit/?file=app/tricky.rb")
        self.assertEqual(b.evaluate("document.getElementById('code').value").encode(), original)
        self.assertEqual(b.evaluate("document.querySelectorAll('script').length"), 2, "no script from the file")
        b.click("#update")
        self.assertEqual(b.wait_for("document.getElementById('status').textContent", "the update"),
                         "update successful")
        net.wait_for(lambda: os.stat(self.game_file("app/tricky.rb")).st_mtime > 0, "the file to be written")
        self.assertEqual(self.read("app/tricky.rb"), original)

    def test_home_and_control_panel(self):
        b = self.browser
        b.open(self.base + "/")
        self.assertEqual(b.evaluate("document.title"), "Tarnwick Engine Documentation")
        self.assertEqual(b.evaluate("Array.from(document.querySelectorAll('#links a')).map(a => a.textContent)"), NAV)
        b.click("#links a[href='/tarn/control_panel/']")
        b.wait_event("Page.loadEventFired")
        self.assertEqual(b.evaluate("document.title"), "console")
        b.click("#show-console")
        self.assertEqual(b.wait_for("document.getElementById('status').textContent", "the control post"), "successful")
        b.open(self.base + "/tarn/eval/")
        b.evaluate("document.getElementById('code').select(); true")
        b.type_text("$kex.console.visible?")
        b.click("#submit")
        self.assertEqual(b.wait_for("document.getElementById('result').textContent", "the eval result"), "true")


class OtherSite(http.server.BaseHTTPRequestHandler):
    """A page of another site (another port of this machine) that tries
    the development routes from the browser of the developer visiting it."""

    def do_GET(self):
        body = b"<!DOCTYPE html><html><head><title>elsewhere</title></head><body>elsewhere</body></html>"
        self.send_response(200)
        self.send_header("Content-Type", "text/html")
        self.send_header("Content-Length", str(len(body)))
        self.end_headers()
        self.wfile.write(body)

    def log_message(self, *args):
        pass


class CrossSite(BrowserCase):
    def test_a_page_of_another_site_changes_nothing(self):
        site = http.server.ThreadingHTTPServer(("127.0.0.1", 0), OtherSite)
        site.daemon_threads = True
        threading.Thread(target=site.serve_forever, daemon=True).start()
        self.addCleanup(site.server_close)
        self.addCleanup(site.shutdown)
        b = self.browser
        b.open("http://localhost:%d/" % site.server_address[1])
        self.assertEqual(b.evaluate("document.title"), "elsewhere")
        # Requests a page may send anywhere without asking: plain text and
        # form bodies, no-cors. A JSON post needs the server's leave first.
        script = """(async function () {
            const base = %s;
            const outcomes = [];
            async function attempt(route, init) {
                try { await fetch(base + route, init); outcomes.push('sent'); }
                catch (error) { outcomes.push('blocked'); }
            }
            await attempt('/tarn/log/', { method: 'POST', mode: 'no-cors', headers: { 'Content-Type': 'text/plain' },
                                          body: 'cross-site note' });
            await attempt('/tarn/eval/', { method: 'POST', mode: 'no-cors',
                                           headers: { 'Content-Type': 'application/x-www-form-urlencoded' },
                                           body: 'code=$resets%%3D77' });
            await attempt('/tarn/eval/', { method: 'POST', headers: { 'Content-Type': 'application/json' },
                                           body: JSON.stringify({ code: '$resets = 78' }) });
            return outcomes;
        })()""" % json.dumps(self.base)
        self.assertEqual(b.evaluate(script), ["sent", "sent", "blocked"])
        self.engine.wait_log("asked for POST /tarn/log/: 403. This route does not answer requests from pages")
        self.engine.wait_log("asked for POST /tarn/eval/: 403. This route does not answer requests from pages")
        notes = os.path.join(self.inst.root, "logs", "log.txt")
        self.assertNotIn("cross-site note", self.engine.log() + (open(notes).read() if os.path.exists(notes) else ""))
        # The eval page on the server's own origin still works, and shows nothing ran.
        b.open(self.base + "/tarn/eval/")
        b.evaluate("document.getElementById('code').select(); true")
        b.type_text("$resets")
        b.click("#submit")
        self.assertEqual(b.wait_for("document.getElementById('result').textContent", "the eval result"), "0")


if __name__ == "__main__":
    harness.main()
