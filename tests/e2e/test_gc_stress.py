# ctest: LABELS=asan
"""The garbage collector against values the engine holds: top-level
environments kept by lambdas, and fixture games run with a full collection
after every native call into Ruby (TARNWICK_GC_STRESS=1), so a value native
code forgets to keep reachable fails on every run, not once in a while.

TARNWICK_GC_LOOP=200 runs the saved-state game that many times (by hand);
CI runs a short loop."""
import os
import sys

sys.path.insert(0, os.path.join(os.path.dirname(__file__), "..", "harness"))
import harness


class TopLevelEnvironments(harness.GameTestCase):
    def test_lambda_keeps_its_own_top_level_local(self):
        # main.rb's lambda captures a local; second.rb then runs at top level
        # in the same slots, a 400-deep recursion grows the VM stack and a
        # full collection runs.
        self.inst.add_game("gc_toplevel_env")
        result = self.inst.run([], timeout=60)
        self.assertExit(result, 0)
        self.assertIn('captured "main" "main" "second"', result.stdout, result.describe())


class StressedTables(harness.GameTestCase):
    def run_stressed(self, game, marker=None):
        self.inst.add_game(game)
        self.inst.extra_env["TARNWICK_GC_STRESS"] = "1"
        result = self.inst.run([], timeout=240)
        self.assertExit(result, 0)
        self.assertNotIn("Error: signal", result.stderr)
        self.assertTableResult(result, marker)

    def test_tables_under_stress(self):
        for game, marker in (("saved_state", "logs/puts.txt"), ("entities", None),
                             ("outputs_table", None), ("hash_array", None), ("fn_helpers", "logs/puts.txt")):
            with self.subTest(game=game):
                self.inst = self.installation()
                self.run_stressed(game, marker)


class SaveLoop(harness.GameTestCase):
    def test_saving_game_never_crashes(self):
        runs = int(os.environ.get("TARNWICK_GC_LOOP", "10"))
        for i in range(runs):
            inst = self.installation()
            inst.add_game("gc_save_loop")
            result = inst.run([], timeout=60)
            self.assertExit(result, 0)
            self.assertNotIn("Error: signal", result.stderr)
            self.assertTrue(result.exists("game_state.txt"), result.describe())


if __name__ == "__main__":
    harness.main()
