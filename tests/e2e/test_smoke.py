# ctest: LABELS=asan
import os
import sys

sys.path.insert(0, os.path.join(os.path.dirname(__file__), "..", "harness"))
import harness


class Smoke(harness.GameTestCase):
    def test_engine_library_runs(self):
        result = self.inst.run([], timeout=20)
        self.assertExit(result, 0)
        self.assertIn("tarnwick 0.1.0", result.stdout)
        self.assertTrue(os.path.exists(os.path.join(self.inst.root, "font.ttf")))


if __name__ == "__main__":
    harness.main()
