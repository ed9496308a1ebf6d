# ctest: LABELS=asan TIMEOUT=120
"""The developer console's log, prompt, history, completion, toasts and
menu, as a table run inside the engine."""
import os
import sys

sys.path.insert(0, os.path.join(os.path.dirname(__file__), "..", "harness"))
import harness


class ConsoleTable(harness.GameTestCase):
    def test_table(self):
        self.inst.add_game("console_table")
        result = self.inst.run([], timeout=90)
        self.assertExit(result, 0)
        self.assertTableResult(result)

    def test_table_under_gc_stress(self):
        self.inst.add_game("console_table")
        self.inst.extra_env["TARNWICK_GC_STRESS"] = "1"
        result = self.inst.run([], timeout=110)
        self.assertExit(result, 0)
        self.assertTableResult(result)


if __name__ == "__main__":
    harness.main()
