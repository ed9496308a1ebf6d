# ctest: TIMEOUT=300
"""The development API's pages in headless Chromium, with the game
running (tests/games/dev_api): the console page posts an expression
through its own form and shows the result as text; a screenshot shows the
navigation links; the code editor writes a source that looks like markup
back unchanged; the control panel acts."""
import os
import sys

sys.path.insert(0, os.path.join(os.path.dirname(__file__), "..", "harness"))
import harness
import devtools
import net_support as net

NAV = ["Home", "Docs", "Source Code Backup", "Control Panel", "Console", "Logs", "Code"]


class Pages(harness.GameTestCase):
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


if __name__ == "__main__":
    harness.main()
