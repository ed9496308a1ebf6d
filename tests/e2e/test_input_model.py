# ctest: LABELS=asan
"""The input model run as a table inside the engine: key names, key sets,
the keyboard's per-tick steps, mouse, touch, controller keys and sticks,
the replay rule and what a recording is handed; also with a full
collection after every native call into Ruby."""
import os
import sys

sys.path.insert(0, os.path.join(os.path.dirname(__file__), "..", "harness"))
import harness


class InputModel(harness.GameTestCase):
    def test_table(self):
        self.inst.add_game("input_model")
        result = self.inst.run([], timeout=60)
        self.assertExit(result, 0)
        self.assertTableResult(result)

    def test_table_under_gc_stress(self):
        self.inst.add_game("input_model")
        self.inst.extra_env["TARNWICK_GC_STRESS"] = "1"
        result = self.inst.run([], timeout=240)
        self.assertExit(result, 0)
        self.assertTableResult(result)


if __name__ == "__main__":
    harness.main()
