# ctest: LABELS=asan
"""Numeric extensions run as a table inside the engine."""
import os
import sys

sys.path.insert(0, os.path.join(os.path.dirname(__file__), "..", "harness"))
import harness


class NumericExt(harness.GameTestCase):
    def test_table(self):
        self.inst.add_game("numeric_ext")
        result = self.inst.run([], timeout=60)
        self.assertExit(result, 0)
        self.assertTableResult(result, "logs/puts.txt")


if __name__ == "__main__":
    harness.main()
