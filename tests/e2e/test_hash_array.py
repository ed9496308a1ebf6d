# ctest: LABELS=asan
"""Hash and Array extensions and Enumerable#sum run as a table inside the
engine, and the accessor cache of Hashes at scale."""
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


class AccessorScale(harness.GameTestCase):
    """More live Hashes holding cached accessors, render-target passes and
    triangle solids than the VM could count closures of one block for."""

    def test_scale(self):
        self.inst.add_game("accessor_scale")
        result = self.inst.run([], timeout=240)
        self.assertExit(result, 0)
        self.assertTableResult(result)
        log = result.log_text()
        for text in ("irep", "Failed to convert", "EXCEPTION"):
            self.assertNotIn(text, result.stdout + log, result.describe())


if __name__ == "__main__":
    harness.main()
