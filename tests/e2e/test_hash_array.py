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


class AccessorAliases(harness.GameTestCase):
    """An alias or copy of a cached key accessor reads and writes the key of
    the accessor it copies, also while the GC runs after every native call."""

    def test_table(self):
        self.inst.add_game("hash_alias")
        result = self.inst.run([], timeout=60)
        self.assertExit(result, 0)
        self.assertTableResult(result)

    def test_table_under_gc_stress(self):
        self.inst.add_game("hash_alias")
        self.inst.extra_env["TARNWICK_GC_STRESS"] = "1"
        result = self.inst.run([], timeout=240)
        self.assertExit(result, 0)
        self.assertTableResult(result)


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
