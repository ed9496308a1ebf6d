# ctest: LABELS=asan
"""Messages for a game's mistakes point at what is wrong: a table of them
inside the game (a value that is not a String where one is needed, refused
paths, negative values for settings that cannot be negative, misspelt
methods on large objects), and the settings the engine registers before
the game runs, told in the engine log."""
import os
import sys

sys.path.insert(0, os.path.join(os.path.dirname(__file__), "..", "harness"))
import harness

CMDLINE = ["--set", "table.cmdline_uint", "-1", "--set", "http.max_redirects", "-3", "--set", "nosuch.cmdline=3",
           "--set", "tools.codesign=/opt/bin/codesign", "--set", "log.level=debug"]


class MistakeMessages(harness.GameTestCase):
    def test_table(self):
        game = self.inst.add_game("mistake_messages")
        result = self.inst.run([game] + CMDLINE, timeout=60)
        self.assertExit(result, 0)
        self.assertTableResult(result)
        log = result.log_text()
        for text in ("command line: invalid value '-3' for uint cvar 'http.max_redirects', keeping '20'",
                     "metadata/cvars.txt: invalid value '-1' for uint cvar 'http.connect_timeout_ms' on line 3, "
                     "keeping '30000'",
                     "metadata/cvars.txt: invalid value '-1' for uint cvar 'save_state.copies' on line 1, "
                     "keeping '20'",
                     # Names no cvar took once the game was ready, from either source.
                     "command line: unknown cvar 'nosuch.cmdline', value '3' unused until a cvar of that name is "
                     "registered",
                     "metadata/cvars.txt: unknown cvar 'nosuch.file' on line 4, value '4' unused until a cvar of "
                     "that name is registered"):
            with self.subTest(text=text):
                self.assertEqual(log.count(text), 1, log[-3000:])
        # The engine's own settings, those it makes on first use too, are
        # never taken for unknown ones.
        for name in ("http.max_redirects", "save_state.copies", "tools.codesign", "log."):
            with self.subTest(name=name):
                self.assertNotIn("unknown cvar '%s" % name, log)
        self.assertFalse(os.path.exists(os.path.join(game, "a")))
        self.assertFalse(os.path.exists(os.path.join(os.path.dirname(game), "shot.png")))
        self.assertFalse(os.path.exists(os.path.join(os.path.dirname(game), "escape.txt")))


if __name__ == "__main__":
    harness.main()
