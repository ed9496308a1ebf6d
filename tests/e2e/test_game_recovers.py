# ctest: LABELS=asan TIMEOUT=240
"""A mistake in a game is reported once, at the game's own line where the
engine knows it, and the engine never spins in an error it cannot leave:
a bad sound, a save that cannot be the state, the same exception every
tick while paused, a main file without tick, faults found only while
drawing, and values that cannot be drawn at all."""
import os
import re
import shutil
import sys

sys.path.insert(0, os.path.join(os.path.dirname(__file__), "..", "harness"))
import harness

SPAM = ["--set", "log.level", "spam"]

# A backtrace line naming a file and line but no method: the frame of a
# file's finished top level, which called nothing.
TOP_LEVEL_FRAME = re.compile(r"^\*\*\* [^ ]+:\d+( \(-?\d+\))?$", re.M)


class BadSound(harness.GameTestCase):
    def test_reported_once_at_the_games_line_and_mending_the_file_resumes(self):
        game = self.inst.add_game("recover_sound")
        main = os.path.join(game, "app", "main.rb")
        mended = {"done": False}

        def mend_after_the_report(r):
            if not mended["done"] and "parse 5 into a KEX::Sound" in r.stdout:
                shutil.copyfile(os.path.join(game, "fixed_main.rb"), main)
                mended["done"] = True
            return False

        # The mended game ends itself; the engine must not need a signal.
        result = self.inst.run([game], timeout=120, term_when=mend_after_the_report)
        self.assertExit(result, 0)
        self.assertTrue(mended["done"], result.describe())
        self.assertIn("mended tick 1", result.stdout)
        log = result.log_text()
        self.assertEqual(log.count("I don't know how to parse 5 into a KEX::Sound."), 1, log[-3000:])
        self.assertIn("*** app/main.rb:6:in tick\n", log)
        self.assertIsNone(TOP_LEVEL_FRAME.search(log), log[-3000:])


class SaveThatIsNoState(harness.GameTestCase):
    def test_refused_with_the_state_kept_and_nothing_repeating(self):
        game = self.inst.add_game("recover_load_state")
        result = self.inst.run([game] + SPAM, timeout=60,
                               term_when=lambda r: "cannot be the game's state" in r.stdout
                               and r.engine_seconds() >= 3)
        self.assertExit(result, 0)
        log = result.log_text()
        self.assertEqual(log.count("game_state.txt holds Array [1, 2, 3] at its top level, not a Hash or an "
                                   "open entity, so it cannot be the game's state."), 1, log[-3000:])
        self.assertNotIn("method missing on ~Array~", log)
        self.assertNotIn("Exporting the game state failed", log)
        current = result.read("logs/exceptions/current.txt", base=self.inst.root)
        self.assertIn(':marker=>"kept-state"', current.split("\n\nGame State:\n", 1)[1])
        # Three seconds of ticking after the refusal add almost nothing.
        self.assertLess(len(result.stdout), 20000, result.stdout[-3000:])


class SameExceptionEveryTick(harness.GameTestCase):
    def test_reported_once_then_counted(self):
        game = self.inst.add_game("recover_repeats")
        result = self.inst.run([game] + SPAM, timeout=60,
                               term_when=lambda r: "has come again 100 times so far" in r.stdout)
        self.assertExit(result, 0)
        for text in (result.stdout, result.log_text()):
            # The report, and the export it could not write (the broken
            # scratch state is part of the game state): each once.
            self.assertEqual(text.count("[Game] * EXCEPTION:\n* ERROR - :clear! method missing on ~Integer~."), 1,
                             text[-3000:])
            self.assertEqual(text.count("Exporting the game state failed"), 1)
            self.assertEqual(text.count("* INFO: The exception above has come again 10 times so far."), 1)
            self.assertEqual(text.count("* INFO: The exception above has come again 100 times so far."), 1)
            # At quit, how many times it came in all.
            self.assertRegex(text, r"\* INFO: The exception above came \d{3,} more times while the game was "
                                   r"paused \(the last time at global tick \d+\)\.")


    def test_told_in_full_once_more_after_a_reload(self):
        # A real reload (this test edits the main file) of code that still
        # raises the same: told in full once when the new code runs, then
        # counted again.
        game = self.inst.add_game("recover_repeats")
        counted = "* INFO: The exception above has come again 10 times so far."
        edit = harness.EditOnce(os.path.join(game, "app", "main.rb"), counted,
                                then=lambda r: r.stdout.count(counted) >= 2)
        result = self.inst.run([game] + SPAM, timeout=120, term_when=edit)
        self.assertExit(result, 0)
        log = result.log_text()
        report = "[Game] * EXCEPTION:\n* ERROR - :clear! method missing on ~Integer~."
        self.assertEqual(log.count(report), 2, log[-4000:])
        # The run ends once, when the new code is taken (its count told),
        # and the report of the new code follows.
        reloaded = log.rindex("Marked app/main.rb for reload.")
        between = log[reloaded:log.index(report, reloaded)]
        self.assertEqual(between.count("* INFO: The exception above came "), 1, log[-4000:])


class MainFileWithoutTick(harness.GameTestCase):
    MESSAGE = "app/main.rb defines no ~tick~ method, so the game has nothing to run."

    def test_told_once(self):
        game = self.inst.add_game("recover_no_tick")
        result = self.inst.run([game] + SPAM, timeout=60,
                               term_when=lambda r: self.MESSAGE in r.stdout and r.engine_seconds() >= 3)
        self.assertExit(result, 0)
        self.assertEqual(result.log_text().count(self.MESSAGE), 1, result.describe())

    def test_a_tick_in_a_required_file_is_no_fault(self):
        game = self.inst.add_game("recover_tick_required")
        result = self.inst.run([game], timeout=60)
        self.assertExit(result, 0)
        self.assertNotIn("defines no ~tick~ method", result.log_text())


class FaultsFoundWhileDrawing(harness.InBothGcModes, harness.GameTestCase):
    """The reports point at the lines that made what failed."""

    def check_reports(self):
        game = self.inst.add_game("recover_drawing")
        shown = "the pixel array :pix was asked for"
        result = self.inst.run([game], timeout=120,
                               term_when=lambda r: "** Added at " in r.stdout and "In the pixel array" in r.stdout
                               and shown in r.stdout)
        self.assertExit(result, 0)
        log = result.log_text()
        marker = log[log.index("{:x=>10, :y=>10, :w=>10, :h=>10, :primitive_marker=>:banana}"):]
        self.assertIn("** Found while drawing ~args.outputs.primitives~.\n"
                      "** Added at app/main.rb:11:in tick.\n", marker)
        self.assertIn("** Backtrace:\n*** app/main.rb:11:in tick\n", marker)
        pixels = log[log.index("pixel 1 of a pixel array is a String"):]
        self.assertIn('** In the pixel array "pix" (~args.pixel_array~ at app/main.rb:7:in tick).\n', pixels)
        self.assertIn("** Backtrace:\n*** app/main.rb:7:in tick\n", pixels)
        self.assertIn("[Render] Couldn't draw the sprite added at app/main.rb:13:in tick: the pixel array :pix was "
                      "asked for but could not be made (pixel 1 of a pixel array is a String, not an Integer "
                      "0xAARRGGBB), so the fallback image is drawn in its place", log)
        self.assertIsNone(TOP_LEVEL_FRAME.search(log), log[-3000:])


class ValuesThatCannotBeDrawn(harness.InBothGcModes, harness.GameTestCase):
    """Each is told once, naming the collection, the key, the value and the
    game's line."""

    def check_reports(self):
        game = self.inst.add_game("recover_undrawable")
        result = self.inst.run([game], timeout=120)
        self.assertExit(result, 0)
        log = result.log_text()
        for text in ("* ERROR: ~args.outputs.sprites << 5~ (app/main.rb:5:in tick): an Integer is not a primitive, "
                     "so nothing is added.",
                     '* ERROR: ~args.outputs.labels << "hello"~ (app/main.rb:6:in tick): a String is not a '
                     'primitive, so nothing is added.',
                     '* ERROR: A primitive in ~args.outputs.sprites~ (added at app/main.rb:7:in tick) has w: '
                     '"ten", a String where a number goes, so it is not drawn as meant:',
                     "* ERROR: The render target ~args.outputs[:neg]~ is -1 by 720, which cannot be made",
                     "* ERROR: The render target ~args.outputs[:huge]~ is 100000 by 720, which cannot be made"):
            with self.subTest(text=text):
                self.assertEqual(log.count(text), 1, log[-4000:])


if __name__ == "__main__":
    harness.main()
