# ctest: LABELS=asan TIMEOUT=600
"""Paths the development server and the game's own file services refuse,
with the engine going on: paths deeper or longer than the system allows
(from a request and from the game's own write), the engine's executable
and assets where the installation directory is the game (reads and writes
refuse the same), and file pages asked for by a page of another site
(tests/games/dev_api_paths)."""
import html
import json
import os
import re
import shutil
import sys

sys.path.insert(0, os.path.join(os.path.dirname(__file__), "..", "harness"))
import harness
import net_support as net
from test_dev_api import DevApiCase, post_json, textarea

OTHER_SITES = "This route does not answer requests from pages of other sites.\n"


def page_message(body):
    """The message paragraph of an edit page, as text."""
    found = re.search(rb'<p id="message">(.*?)</p>', body, re.S)
    return html.unescape(found.group(1).decode("utf-8")) if found else None


class PathsCase(DevApiCase):
    def serve(self, installation_is_the_game=False):
        engine = net.ServingEngine(self.inst, "dev_api_paths", log_name="devapipaths.log")
        self.addCleanup(engine.stop)
        if installation_is_the_game:
            for name in os.listdir(engine.game):
                shutil.move(os.path.join(engine.game, name), os.path.join(self.inst.root, name))
            os.rmdir(engine.game)
            engine.game = self.inst.root
            engine.args[0] = self.inst.root
        engine.start()
        engine.wait_log("ticking")
        return engine

    def assertStillAnswers(self, engine):
        self.assertIsNone(engine.proc.poll(), "the engine ended")
        self.assertEqual(self.eval(engine, "1 + 1"), "2")


class DeepPaths(PathsCase):
    def test_paths_beyond_the_limits_are_refused_and_the_engine_goes_on(self):
        engine = self.serve()
        app = os.path.join(engine.game, "app")
        deep_2000 = "app/" + "g/" * 2000 + "w.rb"
        deep_2010 = "app/" + "g/" * 2010 + "w.rb"
        long_name = "app/" + "n" * 300 + ".rb"
        too_long = "a" * 5000
        code = {"code": "x = 1\n"}
        rows = [
            # (name, request path, curl arguments, status, what the page says)
            ("edit, 2,000 elements deep", "/tarn/code/edit/?file=" + deep_2000, [], 400,
             "it is 2002 elements deep, deeper than a path may be (256)"),
            ("update, 2,010 elements deep", "/tarn/code/update/?file=" + deep_2010, post_json(code), 400,
             ("Nothing was written. Refused the path 'app/g/g/",
              "it is 2012 elements deep, deeper than a path may be (256)")),
            ("edit, longer than the system allows", "/tarn/code/edit/?file=" + too_long, [], 400,
             "(5000 bytes): it is longer than the system allows (4095 bytes)"),
            ("update, an element longer than a name may be", "/tarn/code/update/?file=" + long_name, post_json(code),
             400, "is 303 bytes long, longer than a name may be (255 bytes)"),
        ]
        for name, path, args, status, texts in rows:
            with self.subTest(name):
                got, _, body = self.curl(engine, path, *args)
                self.assertEqual(got, status, body[:300])
                for text in texts if isinstance(texts, tuple) else (texts,):
                    self.assertIn(text, page_message(body))
                self.assertLess(len(page_message(body)), 400, "the path is shown in part")
                self.assertStillAnswers(engine)
        self.assertEqual(sorted(os.listdir(app)), ["main.rb", "table.rb"], "nothing was made")

        # The game's own write of a 1,900-deep path: an exception at its line.
        with open(os.path.join(app, "main.rb")) as f:
            line = next(i for i, text in enumerate(f, 1) if "own deep write" in text)
        self.eval(engine, "$deep_write = 'd/' * 1900 + 'x.txt'")
        report = os.path.join(self.inst.root, "logs", "exceptions", "current.txt")

        def reported():
            with open(report) as f:
                return "Refused the path" in f.read()
        net.wait_for(lambda: os.path.exists(report) and reported(), "the game's exception report")
        with open(report) as f:
            text = f.read()
        self.assertIn("it is 1901 elements deep, deeper than a path may be (256)", text)
        self.assertIn("app/main.rb:%d" % line, text)
        self.assertStillAnswers(engine)
        self.assertFalse(os.path.exists(os.path.join(engine.game, "d")))
        self.assertEqual(engine.stop(), 0, engine.err[-3000:])
        self.assertNotIn("Error: signal", engine.err)


class OtherSites(PathsCase):
    def test_file_pages_answer_no_page_of_another_site(self):
        engine = self.serve()
        own = "http://127.0.0.1:%d" % engine.port
        edit = "/tarn/code/edit/?file=app/main.rb"
        rows = [
            # (request path, headers, status)
            (edit, [], 200),
            (edit, ["Sec-Fetch-Site: none"], 200),
            (edit, ["Sec-Fetch-Site: same-origin"], 200),
            (edit, ["Sec-Fetch-Site: cross-site"], 403),
            (edit, ["Sec-Fetch-Site: same-site"], 403),
            (edit, ["sec-fetch-site:  Cross-Site "], 403),
            (edit, ["SEC-FETCH-SITE: same-site"], 403),
            (edit, ["Sec-Fetch-Site: cross-site", "Referer: http://elsewhere.example/page.html"], 403),
            (edit, ["Origin: " + own], 200),
            (edit, ["Origin: " + own, "Sec-Fetch-Site: same-origin"], 200),
            (edit, ["Origin: http://elsewhere.example"], 403),
            (edit, ["origin: http://elsewhere.example"], 403),
            (edit, ["Origin: http://127.0.0.1:1"], 403),
            (edit, ["Origin: null"], 403),
            # Refused before any file work: the deep path is not even looked at.
            ("/tarn/code/edit/?file=app/" + "g/" * 2000 + "w.rb", ["Sec-Fetch-Site: cross-site"], 403),
            ("/tarn/log/", ["Sec-Fetch-Site: cross-site"], 403),
            ("/tarn/log/", [], 200),
            ("/tarn/changes/", ["Sec-Fetch-Site: cross-site"], 403),
            ("/tarn/src_backup_app_main.rb", ["Sec-Fetch-Site: cross-site"], 403),
            ("/src_backup_changes.txt", ["Origin: http://elsewhere.example"], 403),
            ("/docs.css", ["Sec-Fetch-Site: cross-site"], 403),
            # The list of the game's sources shows their names.
            ("/tarn/code/", [], 200),
            ("/tarn/code/", ["Sec-Fetch-Site: cross-site"], 403),
            ("/tarn/code/", ["Sec-Fetch-Site: same-site"], 403),
            ("/tarn/code/", ["Origin: http://elsewhere.example"], 403),
            ("/tarn/code/", ["Origin: " + own], 200),
            # Pages that are the same for every game are no concern.
            ("/", ["Sec-Fetch-Site: cross-site"], 200),
            ("/tarn/eval/", ["Sec-Fetch-Site: cross-site"], 200),
            ("/tarn/control_panel/", ["Origin: http://elsewhere.example"], 200),
            ("/tarn/autocomplete/", ["Sec-Fetch-Site: cross-site"], 200),
        ]
        for path, headers, status in rows:
            with self.subTest(path=path[:60], headers=headers):
                args = []
                for header in headers:
                    args += ["-H", header]
                got, response_headers, body = self.curl(engine, path, *args)
                self.assertEqual(got, status, body[:300])
                if status == 403:
                    self.assertEqual(body.decode(), OTHER_SITES)
                    self.assertEqual(response_headers["content-type"], ["text/plain; charset=utf-8"])
        engine.wait_log("asked for GET /tarn/code/edit/?file=app/main.rb: 403.")
        self.assertStillAnswers(engine)


class EngineFiles(PathsCase):
    """The installation directory is the game: its executable and the
    engine's assets are in the game's directory, but they are not the
    game's. Every route that reads or writes a file, and the game's own
    file services, refuse exactly the same paths with the same reason."""

    ASSETS = ["font.ttf", "console-logo.png", "tarnwick-controller.png", "docs/docs.css", "docs/favicon.ico",
              "sprites/sample/blob.png", "sounds/sample/land.wav"]

    def test_reads_and_writes_refuse_the_same(self):
        # The sample's sprites and sounds as the build installs them.
        build = os.path.dirname(os.path.abspath(harness.TARNWICK))
        for name in ("sprites/sample/blob.png", "sounds/sample/land.wav"):
            os.makedirs(os.path.dirname(os.path.join(self.inst.root, name)), exist_ok=True)
            shutil.copy2(os.path.join(build, name), os.path.join(self.inst.root, name))
        outside = self.inst.write("../%s-outside/victim.rb" % os.path.basename(self.inst.root), "not the game's\n")
        self.addCleanup(shutil.rmtree, os.path.dirname(outside), True)
        os.symlink(os.path.dirname(outside), os.path.join(self.inst.root, "linked"))
        engine = self.serve(installation_is_the_game=True)
        root = self.inst.root

        def content(rel):
            with open(os.path.realpath(os.path.join(root, rel)), "rb") as f:
                return f.read()

        refused = [("tarnwick", "it is the engine's executable")]
        refused += [(name, "it is one of the engine's own files (%s, installed beside its executable)" % name)
                    for name in self.ASSETS]
        refused += [("../%s-outside/victim.rb" % os.path.basename(root), "it has a \"..\" element"),
                    ("linked/victim.rb", "outside"),
                    ("/etc/passwd", "it is absolute")]
        before = {path: content(path) for path, _ in refused}
        for path, reason in refused:
            with self.subTest(path=path):
                status, _, read_page = self.curl(engine, "/tarn/code/edit/?file=" + path)
                shown = page_message(read_page)
                self.assertEqual(status, 400, read_page[:300])
                self.assertIn(reason, shown)
                self.assertIn(textarea(read_page), (None, ""), "the file is not shown")

                status, _, write_page = self.curl(engine, "/tarn/code/update/?file=" + path,
                                                  *post_json({"code": "x"}))
                self.assertEqual(status, 400, write_page[:300])
                self.assertEqual(page_message(write_page), "Nothing was written. " + shown)

                # The game's own services: writes, appends and deletions.
                for call in ("$kex.write_file %s, 'x'", "$kex.append_file %s, 'x'", "$kex.delete_file %s",
                             "$kex.ffi_file.delete %s"):
                    answer = self.eval(engine, call % json.dumps(path))
                    if call.startswith("$kex.ffi_file.delete") and path.startswith(("../", "/", "linked")):
                        # The virtual file system refuses those itself.
                        self.assertIn("Error occurred in delete_file: PHYSFS_ERR_", answer, call % path)
                    else:
                        self.assertIn("Refused the path", answer, call % path)
                self.assertEqual(content(path), before[path])
                self.assertStillAnswers(engine)
        # The game's own files are still the game's.
        status, _, body = self.curl(engine, "/tarn/code/update/?file=data/notes.txt", *post_json({"code": "mine\n"}))
        self.assertEqual(status, 200, body[:300])
        self.assertEqual(content("data/notes.txt"), b"mine\n")
        status, _, body = self.curl(engine, "/tarn/code/edit/?file=data/notes.txt")
        self.assertEqual((status, page_message(body)), (200, None))
        self.assertEqual(self.eval(engine, "$kex.write_file 'data/more.txt', 'x'"), "true")
        self.assertEqual(self.eval(engine, "$kex.delete_file 'data/more.txt'"), "")


class HardLinkedEngineFiles(PathsCase):
    """A hard link in the game's folder to a file installed beside the
    executable is that file under another name: every write, append and
    deletion refuses it as it refuses the file itself, and the installed
    bytes stay as they are."""

    def test_hard_links_to_installed_files_are_refused(self):
        build = os.path.dirname(os.path.abspath(harness.TARNWICK))
        sprite = "sprites/sample/blob.png"
        os.makedirs(os.path.dirname(os.path.join(self.inst.root, sprite)))
        shutil.copy2(os.path.join(build, sprite), os.path.join(self.inst.root, sprite))
        engine = self.serve()
        links = [("data/f.ttf", "font.ttf"), ("blob.png", sprite), ("art/deep/ground.png", sprite)]
        for link, asset in links:
            os.makedirs(os.path.dirname(os.path.join(engine.game, link)), exist_ok=True)
            os.link(os.path.join(self.inst.root, asset), os.path.join(engine.game, link))

        def installed(asset):
            with open(os.path.join(self.inst.root, asset), "rb") as f:
                return f.read()
        before = {asset: installed(asset) for _, asset in links}

        def game_call(call):
            def run(path):
                return self.eval(engine, call % json.dumps(path))
            return run

        def code_update(path):
            status, _, body = self.curl(engine, "/tarn/code/update/?file=" + path, *post_json({"code": "x"}))
            self.assertEqual(status, 400, body[:300])
            return page_message(body)

        def edit_page(path):
            status, _, body = self.curl(engine, "/tarn/code/edit/?file=" + path)
            self.assertEqual(status, 400, body[:300])
            self.assertIn(textarea(body), (None, ""), "the file is not shown")
            return page_message(body)

        services = [("append_file", game_call("$kex.append_file %s, 'x'")),
                    ("write_file", game_call("$kex.write_file %s, 'x'")),
                    ("delete_file", game_call("$kex.delete_file %s")),
                    ("the code update", code_update), ("the edit page", edit_page)]
        for link, asset in links:
            reason = ("Refused the path '%s': it is one of the engine's own files (%s, installed beside its "
                      "executable), not the game's" % (link, asset))
            for name, service in services:
                with self.subTest(name, link=link):
                    self.assertIn(reason, service(link))
                    self.assertEqual(installed(asset), before[asset])
                    self.assertTrue(os.path.samefile(os.path.join(engine.game, link),
                                                     os.path.join(self.inst.root, asset)), "the link is kept")
                    self.assertStillAnswers(engine)
        # The game's own files beside them are the game's.
        self.assertEqual(self.eval(engine, "$kex.append_file 'data/own.ttf', 'x'"), "true")
        self.assertEqual(self.eval(engine, "$kex.delete_file 'data/own.ttf'"), "")


class GcStress(PathsCase):
    def test_refusals_under_gc_stress(self):
        # The refusal texts and the last write's reason are Strings made natively.
        self.inst.extra_env["TARNWICK_GC_STRESS"] = "1"
        engine = self.serve(installation_is_the_game=True)
        status, _, body = self.curl(engine, "/tarn/code/update/?file=font.ttf", *post_json({"code": "x"}))
        self.assertEqual(status, 400)
        self.assertIn("Nothing was written. Refused the path 'font.ttf'", page_message(body))
        status, _, body = self.curl(engine, "/tarn/code/update/?file=data/x.txt", *post_json({"code": "x"}))
        self.assertEqual(status, 200)
        self.assertEqual(self.eval(engine, "[$kex.ffi_file.write('app', 'x'), $kex.ffi_file.last_write_error]"),
                         '[false, "Couldn\'t open %s/app: Is a directory"]' % self.inst.root)
        self.assertEqual(self.eval(engine, "$kex.ffi_file.write('data/x.txt', 'y').to_s + "
                                           "$kex.ffi_file.last_write_error.inspect"), "truenil")
        self.assertIn("Refused the path 'tarnwick'",
                      self.eval(engine, "begin; $kex.ffi_file.write('tarnwick', 'x'); rescue => e; "
                                        "[e.message, $kex.ffi_file.last_write_error]; end"))
        # The reason a read was refused, and the one the runtime logs.
        os.mkfifo(os.path.join(self.inst.root, "pipe.rb"))
        self.assertEqual(self.eval(engine, "[$kex.read_file('pipe.rb'), $kex.ffi_file.last_read_error, "
                                           "$kex.read_file(\"a\\0\"), $kex.__read_file_refusal__]"),
                         "[nil, \"Refused the path 'pipe.rb': it is a named pipe, not a regular file\", nil, "
                         "\"Refused the path 'a\\\\0': it holds a NUL byte; paths must be relative and stay inside "
                         "the game's directories\"]")
        self.assertEqual(engine.stop(), 0, engine.err[-3000:])
        self.assertNotIn("Error: signal", engine.err)


if __name__ == "__main__":
    harness.main()
