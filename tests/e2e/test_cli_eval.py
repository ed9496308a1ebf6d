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

    def test_eval_then_quit_tells_how_the_script_went(self):
        """A build or export script run with --no-tick: its exit status says
        whether it ran through, and its failure is reported as its own."""
        rows = [
            # name, file, content (None: the fixture's), exit status, texts shown, texts never shown
            ("a clean script", "tests/script.rb", None, 0, ["script evaluated before tick"],
             ["ERROR IN EVALUATED FILE"]),
            ("a script that raises a NameError", "tests/raises.rb",
             "puts \"before the failure\"\nNoSuchThing.call\nputs \"after the failure\"\n", 1,
             ["before the failure", "* ERROR IN EVALUATED FILE: tests/raises.rb\n",
              "NameError: uninitialized constant NoSuchThing\n", "The run ends with exit status 1.\n",
              "*** tests/raises.rb:2"],
             ["after the failure", "RELOAD EXCEPTION", "~require~"]),
            ("a script that raises a RuntimeError", "tests/fails.rb", "raise \"export failed\"\n", 1,
             ["* ERROR IN EVALUATED FILE: tests/fails.rb\n", "RuntimeError: export failed\n"],
             ["RELOAD EXCEPTION"]),
            ("a script with a SyntaxError", "tests/broken.rb", "puts \"never run\"\ndef half(\n", 1,
             ["* ERROR IN EVALUATED FILE: tests/broken.rb\n",
              "The file given with ~--eval~ does not parse, so none of it ran.\n", "SyntaxError: line 3:"],
             ["never run", "RELOAD EXCEPTION", "Failed to reload"]),
        ]
        for name, path, content, status, shown, hidden in rows:
            with self.subTest(name):
                inst = self.installation()
                inst.add_game("test_runner")
                if content is not None:
                    inst.write("mygame/" + path, content)
                result = inst.run(["mygame", "--eval", path, "--no-tick"], timeout=60)
                self.assertExit(result, status)
                self.assertIn("Quit requested", result.stdout)
                for text in shown:
                    self.assertIn(text, result.stdout)
                for text in hidden:
                    self.assertNotIn(text, result.stdout)
                if status != 0:
                    report = result.read("logs/exceptions/current.txt", base=inst.root)
                    self.assertIn("# * ERROR IN EVALUATED FILE: " + path + "\n", report)

    def test_a_game_that_fails_to_load_fails_a_run_that_does_not_tick(self):
        """A script or test run that never ticks still tells the game's own
        load failure, and ends with status 1 though the script ran."""
        passing_test = "def test_holds args, assert\n  assert.equal! 1, 1\nend\n"
        mains = [
            ("main.rb raises", "NoSuchConstant.call\ndef tick args\nend\n",
             ["NameError: uninitialized constant NoSuchConstant", "app/main.rb:1"]),
            ("main.rb does not parse", "def tick args\n  [1,\nend\n", []),
        ]
        runs = [
            ("--eval --no-tick", ["--eval", "tests/script.rb", "--no-tick"], "script evaluated before tick"),
            ("--test", ["--test", "tests/holds.rb"], "1 test(s) passed."),
        ]
        for main_name, main, main_texts in mains:
            for run_name, args, ran in runs:
                with self.subTest(main=main_name, run=run_name):
                    inst = self.installation()
                    inst.add_game("test_runner")
                    inst.write("mygame/app/main.rb", main)
                    inst.write("mygame/tests/holds.rb", passing_test)
                    result = inst.run(["mygame"] + args, timeout=60)
                    self.assertExit(result, 1)
                    self.assertIn(ran, result.stdout)
                    self.assertIn("Failed to reload app/main.rb.", result.stdout)
                    for text in main_texts:
                        self.assertIn(text, result.stdout)

    def test_a_failing_eval_leaves_the_game_running(self):
        """Without --no-tick the failure is reported with its title and the
        game goes on, paused with the report shown, as after a failed load."""
        self.inst.add_game("test_runner")
        self.inst.write("mygame/tests/raises.rb", "NoSuchThing.call\n")
        result = self.inst.run(["mygame", "--eval", "tests/raises.rb"], timeout=60,
                               term_when=lambda r: "Game state and exception will be written" in r.stdout)
        self.assertExit(result, 0)
        self.assertIn("* ERROR IN EVALUATED FILE: tests/raises.rb\n", result.stdout)
        self.assertIn("NameError: uninitialized constant NoSuchThing\n", result.stdout)
        self.assertNotIn("RELOAD EXCEPTION", result.stdout)
        self.assertNotIn("The run ends with exit status", result.stdout)

    def test_missing_eval_file(self):
        self.inst.add_game("test_runner")
        result = self.inst.run(["mygame", "--eval", "tests/absent.rb", "--no-tick"], timeout=60)
        self.assertIn("File does not exist: tests/absent.rb", result.stdout)
        self.assertExit(result, 1)


if __name__ == "__main__":
    harness.main()
