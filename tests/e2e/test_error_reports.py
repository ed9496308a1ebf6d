# ctest: LABELS=asan
"""Error reports and missing-method help: a table of the report texts
inside the game, and a missing method in the game's tick as it lands in
logs/exceptions/current.txt (the exported comment lines, each stripped)
with the console's prompt checked by the game afterwards."""
import os
import sys

sys.path.insert(0, os.path.join(os.path.dirname(__file__), "..", "harness"))
import harness


class Reports(harness.GameTestCase):
    def test_table(self):
        game = self.inst.add_game("error_reports")
        result = self.inst.run([game], timeout=60)
        self.assertExit(result, 0)
        self.assertTableResult(result)

    def test_table_under_gc_stress(self):
        game = self.inst.add_game("error_reports")
        self.inst.extra_env["TARNWICK_GC_STRESS"] = "1"
        result = self.inst.run([game], timeout=240)
        self.assertExit(result, 0)
        self.assertTableResult(result)

    def exported(self, scenario):
        game = self.inst.add_game("error_reports")
        result = self.inst.run([game, "--scenario", scenario], timeout=60)
        self.assertExit(result, 0)
        self.assertTableResult(result)
        current = result.read("logs/exceptions/current.txt", base=self.inst.root)
        head = current.split("\n\nGame State:\n", 1)[0]
        lines = [line[2:] for line in head.split("\n")]
        return lines, result

    def test_missing_method_of_a_game_object(self):
        lines, result = self.exported("player")
        self.assertEqual(lines[:10], ["* EXCEPTION:",
                                      "* ERROR - :jumpp method missing on ~Player~.",
                                      "** Did you mean?",
                                      "Here's a list of methods that kind of look like :jumpp.",
                                      "*** :jump",
                                      "",
                                      "The method named",
                                      ":jumpp",
                                      "doesn't exist on",
                                      "[Player, Springy]."])
        self.assertEqual(lines[10], "#+begin_src ~Player#inspect~")
        self.assertTrue(lines[11].startswith("#<Player:0x") and lines[11].endswith(" @hp=3>"), lines[11])
        self.assertEqual(lines[12], "#+end_src ~Player#inspect~ for :jumpp method missing on ~Player~")
        self.assertEqual(lines[13], "** Backtrace:")
        self.assertIn("Game state and exception will be written to logs/exceptions/game_state_5.txt and "
                      "logs/exceptions/current.txt.", result.log_text())

    def test_args_in_a_top_level_method(self):
        lines, _ = self.exported("args")
        self.assertEqual(lines[:3], ["* EXCEPTION:", "* ERROR:",
                                     "Undefined method args for main. Did you forget to pass in args as a parameter?"])
        self.assertTrue(any(l.startswith("*** app/main.rb:") and l.endswith(":in uses_args_without_parameter")
                            for l in lines), lines)


if __name__ == "__main__":
    harness.main()
