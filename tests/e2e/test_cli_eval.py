"""--eval runs a file before the first tick; with --no-tick the engine
then quits instead of ticking the game."""
import os
import sys

sys.path.insert(0, os.path.join(os.path.dirname(__file__), "..", "harness"))
import harness


class CliEval(harness.GameTestCase):
    def test_eval_then_quit(self):
        self.inst.add_game("test_runner")
        result = self.inst.run(["mygame", "--eval", "tests/script.rb", "--no-tick"], timeout=60)
        self.assertExit(result, 0)
        self.assertIn("--eval switch found. Executing code inside of tests/script.rb before first tick executes.",
                      result.stdout)
        self.assertIn("--no-tick switch found. Exiting.", result.stdout)
        self.assertIn("script evaluated before tick", result.stdout)
        self.assertIn("Quit requested", result.stdout)

    def test_eval_before_the_game_ticks(self):
        self.inst.add_game("test_runner")
        self.inst.write("mygame/app/main.rb",
                        "def tick args\n"
                        "  if args.tick_count == 3\n"
                        "    puts \"game ticked\"\n"
                        "    $kex.request_quit\n"
                        "  end\n"
                        "end\n")
        result = self.inst.run(["mygame", "--eval", "tests/script.rb"], timeout=60)
        self.assertExit(result, 0)
        out = result.stdout
        self.assertIn("script evaluated before tick", out)
        self.assertIn("game ticked", out)
        self.assertLess(out.index("script evaluated before tick"), out.index("game ticked"))

    def test_missing_eval_file(self):
        self.inst.add_game("test_runner")
        result = self.inst.run(["mygame", "--eval", "tests/absent.rb", "--no-tick"], timeout=60)
        self.assertIn("File does not exist: tests/absent.rb", result.stdout)
        self.assertExit(result, 1)


if __name__ == "__main__":
    harness.main()
