# ctest: LABELS=asan
"""JSON and XML parsing through the runtime, on texts and on the game's
files, and the same table with a full collection after every native call
into Ruby."""
import os
import sys

sys.path.insert(0, os.path.join(os.path.dirname(__file__), "..", "harness"))
import harness


class JsonXml(harness.GameTestCase):
    def test_table(self):
        game = self.inst.add_game("json_xml")
        result = self.inst.run([game], timeout=60)
        self.assertExit(result, 0)
        self.assertTableResult(result)

    def test_table_under_gc_stress(self):
        game = self.inst.add_game("json_xml")
        self.inst.extra_env["TARNWICK_GC_STRESS"] = "1"
        result = self.inst.run([game], timeout=240)
        self.assertExit(result, 0)
        self.assertNotIn("Error: signal", result.stderr)
        self.assertTableResult(result)


if __name__ == "__main__":
    harness.main()
