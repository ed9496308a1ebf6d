# ctest: LABELS=asan
"""Settings given text that is no whole value of their type, from the
command line and from the game's metadata/cvars.txt: each is told once in
the engine log with where it came from, and a limit of the development
server that 0 would make answer nothing keeps its value, so the server
still answers (curl against the fixture game http_server)."""
import os
import subprocess
import sys

sys.path.insert(0, os.path.join(os.path.dirname(__file__), "..", "harness"))
import harness
import net_support as net


def kept(source, text, name, value):
    return "%s: invalid value '%s' for uint cvar '%s', keeping '%s': it must be at least 1" % (source, text, name,
                                                                                              value)


CASES = [
    ("no number on the command line",
     ["--set", "httpserver.max_connections", "notanumber"], None,
     [kept("command line", "notanumber", "httpserver.max_connections", 64)]),
    ("0 on the command line, in both forms",
     ["--set", "httpserver.max_connections=0", "--set", "httpserver.idle_timeout_ms", "0"], None,
     [kept("command line", "0", "httpserver.max_connections", 64),
      kept("command line", "0", "httpserver.idle_timeout_ms", 60000)]),
    ("trailing text is taken and told; limits in the settings file",
     ["--set", "httpserver.max_connections", "64x"],
     "# limits\nhttpserver.max_head_bytes = 0\nhttpserver.max_request_bytes = none\nrenderer.glyph_cache_mb = 7x\n",
     ["command line: invalid value '64x' for uint cvar 'httpserver.max_connections', taking '64'",
      "metadata/cvars.txt: invalid value '0' for uint cvar 'httpserver.max_head_bytes' on line 2, keeping '65536': "
      "it must be at least 1",
      "metadata/cvars.txt: invalid value 'none' for uint cvar 'httpserver.max_request_bytes' on line 3, keeping "
      "'524288': it must be at least 1",
      "metadata/cvars.txt: invalid value '7x' for uint cvar 'renderer.glyph_cache_mb' on line 4, taking '7'"]),
    ("a set without a value",
     ["--set", "httpserver.max_connections"], None,
     ["command line: '--set httpserver.max_connections' gives no value, ignored"]),
]


class CvarValues(harness.GameTestCase):
    def test_told_and_the_server_answers(self):
        for label, args, cvars_txt, told in CASES:
            with self.subTest(label):
                engine = net.ServingEngine(self.installation(), "http_server", args, log_name="httpserver.log")
                self.addCleanup(engine.stop)
                if cvars_txt:
                    with open(os.path.join(engine.game, "metadata", "cvars.txt"), "w") as f:
                        f.write(cvars_txt)
                engine.start()
                out = subprocess.run(["curl", "-s", "--max-time", "60", "http://127.0.0.1:%d/echo" % engine.port],
                                     capture_output=True, timeout=90)
                self.assertIn(b"uri=/echo", out.stdout)
                self.assertEqual(engine.stop(), 0)
                log = engine.log()
                for text in told:
                    self.assertEqual(log.count(text), 1, text + "\n" + log[-3000:])
                self.assertEqual(log.count("invalid value"), len([t for t in told if "invalid value" in t]),
                                 log[-3000:])


if __name__ == "__main__":
    harness.main()
