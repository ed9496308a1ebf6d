# ctest: LABELS=asan
"""Core-class extensions (tick counters, puts, Object, Class, String and Symbol helpers) run as a table inside the engine."""
import os
import sys

sys.path.insert(0, os.path.join(os.path.dirname(__file__), "..", "harness"))
import harness


class CoreExtensions(harness.GameTestCase):
    def test_table(self):
        self.inst.add_game("core_ext")
        result = self.inst.run([], timeout=60)
        self.assertExit(result, 0)
        self.assertTableResult(result, "logs/puts.txt")
        puts_txt = result.read("logs/puts.txt", base=self.inst.root)
        # puts writes each call to logs/puts.txt under the base directory
        # and each argument to the engine log; production writes no file.
        self.assertIn("puts-marker-one\n", puts_txt)
        self.assertIn("alpha\nbeta\n", puts_txt)
        self.assertNotIn("prod-marker", puts_txt)
        self.assertRegex(puts_txt, r"\d+ passed, 0 failed")
        log = result.log_text()
        self.assertIn("puts-marker-one", log)
        self.assertIn("prod-marker", log)


if __name__ == "__main__":
    harness.main()
