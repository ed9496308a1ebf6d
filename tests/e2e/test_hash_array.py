# ctest: LABELS=asan
"""Hash and Array extensions and Enumerable#sum run as a table inside the engine."""
import os
import sys

sys.path.insert(0, os.path.join(os.path.dirname(__file__), "..", "harness"))
import harness


class HashArray(harness.GameTestCase):
    def test_table(self):
        self.inst.add_game("hash_array")
        result = self.inst.run([], timeout=60)
        self.assertExit(result, 0)
        self.assertTableResult(result, "logs/puts.txt")


if __name__ == "__main__":
    harness.main()
