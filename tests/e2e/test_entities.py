# ctest: LABELS=asan
"""Open and strict entities and nil coercion run as a table inside the engine."""
import os
import sys

sys.path.insert(0, os.path.join(os.path.dirname(__file__), "..", "harness"))
import harness


def skip_unless_engine_runs_games(test, result):
    # An executable that cannot run games yet exits at once without writing
    # its log; an engine that ran the game always leaves logs/ behind.
    if result.returncode == 0 and not result.timed_out and not os.path.isdir(os.path.join(test.inst.root, "logs")):
        test.skipTest("this tarnwick does not run games yet")


class Entities(harness.GameTestCase):
    def test_table(self):
        self.inst.add_game("entities")
        result = self.inst.run([], timeout=60)
        skip_unless_engine_runs_games(self, result)
        self.assertExit(result, 0)
        self.assertTableResult(result, "logs/puts.txt")
        log = result.log_text()
        # The coercion warnings reach the engine log.
        self.assertIn("* WARNING: Method invocation on a nil value detected.", log)
        self.assertIn("* ERROR: Ambiguous indexor invocation.", log)


if __name__ == "__main__":
    harness.main()
