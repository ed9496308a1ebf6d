# ctest: LABELS=asan TIMEOUT=240
"""Without a full collection every tick, garbage is still collected: a game
that makes 20,000 short-lived Hashes a tick while holding 50,000 never has
its VM hold more than a few times what it keeps alive; also when every
native call is followed by a full collection (the stress mode)."""
import os
import re
import sys

sys.path.insert(0, os.path.join(os.path.dirname(__file__), "..", "harness"))
import harness


class GcPacing(harness.GameTestCase):
    def most_bytes(self, stress):
        self.inst.add_game("gc_pacing")
        if stress:
            self.inst.extra_env["TARNWICK_GC_STRESS"] = "1"
        result = self.inst.run([], timeout=220)
        self.assertExit(result, 0)
        m = re.search(r"most bytes at once: (\d+)", result.stdout)
        self.assertTrue(m, result.describe())
        return int(m.group(1))

    def test_garbage_is_collected(self):
        # Held: 50,000 Hashes (about 5 MB) plus the engine's own (a few MB).
        # Six million were made, about 100 bytes each: a collector that
        # never ran would hold some 600 MB by the end.
        self.assertLess(self.most_bytes(False), 64 * 1024 * 1024)

    def test_garbage_is_collected_under_gc_stress(self):
        self.assertLess(self.most_bytes(True), 64 * 1024 * 1024)


if __name__ == "__main__":
    harness.main()
