# ctest: LABELS=asan
"""Open and strict entities and nil coercion run as a table inside the engine."""
import os
import sys

sys.path.insert(0, os.path.join(os.path.dirname(__file__), "..", "harness"))
import harness


class Entities(harness.GameTestCase):
    def test_table(self):
        self.inst.add_game("entities")
        result = self.inst.run([], timeout=60)
        self.assertExit(result, 0)
        self.assertTableResult(result, "logs/puts.txt")
        log = result.log_text()
        # The coercion warnings reach the engine log.
        self.assertIn("* WARNING: Method invocation on a nil value detected.", log)
        self.assertIn("* ERROR: Ambiguous indexor invocation.", log)


if __name__ == "__main__":
    harness.main()
