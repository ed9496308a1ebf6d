# ctest: LABELS=asan
"""Exceptions of the game: the state export under logs/exceptions, the
pause, exceptions from boot and from a main file that does not parse, and
an export that cannot be written."""
import os
import sys

sys.path.insert(0, os.path.join(os.path.dirname(__file__), "..", "harness"))
import harness

EXPORT_MESSAGE = ("Game state and exception will be written to logs/exceptions/game_state_12.txt "
                  "and logs/exceptions/current.txt.")


class TickException(harness.GameTestCase):
    def test_export_and_pause(self):
        game = self.inst.add_game("runtime_exception")
        result = self.inst.run([game], timeout=60)
        self.assertExit(result, 0)
        self.assertTableResult(result)
        current = result.read("logs/exceptions/current.txt", base=self.inst.root)
        by_tick = result.read("logs/exceptions/game_state_12.txt", base=self.inst.root)
        self.assertEqual(current, by_tick)
        # The exception text as comment lines, then the game state.
        head, state = current.split("\n\nGame State:\n", 1)
        self.assertTrue(all(line.startswith("# ") for line in head.split("\n")), head)
        self.assertIn("kaboom at twelve", head)
        self.assertIn(':marker=>"marker-123"', state)
        self.assertIn(":tick_count=>12", state)
        log = result.log_text()
        self.assertIn("kaboom at twelve", log)
        self.assertIn(EXPORT_MESSAGE, log)

    def test_export_that_cannot_be_written(self):
        game = self.inst.add_game("runtime_exception")
        # A folder where the export file should go makes the write fail.
        os.makedirs(os.path.join(self.inst.root, "logs", "exceptions", "current.txt"))
        result = self.inst.run([game], timeout=60)
        self.assertExit(result, 0)
        self.assertTableResult(result)
        log = result.log_text()
        self.assertIn("* ERROR:\nExporting the game state failed:\n\n"
                      "Export exception: The file logs/exceptions/current.txt could not be written.\n\n"
                      "Original comments: * EXCEPTION: RuntimeError: kaboom at twelve\n", log)
        self.assertNotIn("Game state and exception will be written to", log)
        self.assertFalse(os.path.exists(os.path.join(self.inst.root, "logs", "exceptions", "game_state_12.txt")))


class StackOverflow(harness.GameTestCase):
    def test_repeated_frames_are_collapsed(self):
        game = self.inst.add_game("runtime_stack_overflow")
        result = self.inst.run([game], timeout=60)
        self.assertExit(result, 0)
        self.assertTableResult(result)
        current = result.read("logs/exceptions/current.txt", base=self.inst.root)
        report, state = current.split("\n\nGame State:\n", 1)
        self.assertIn("SystemStackError", report)
        frames = [line for line in report.split("\n") if "in down" in line]
        self.assertEqual(len(frames), 1, report[:2000])
        self.assertRegex(frames[0], r"^# \*\*\* app/main\.rb:\d+:in down \(repeated \d{3,} times\)$")
        self.assertLess(len(report), 8000)
        self.assertEqual(state.count(":child=>"), 10000)
        log = result.log_text()
        self.assertEqual(log.count("in down"), 1)


class BootException(harness.GameTestCase):
    def test_boot_exception_pauses_and_game_becomes_ready(self):
        game = self.inst.add_game("runtime_boot_error")
        result = self.inst.run([game], timeout=60)
        self.assertExit(result, 0)
        self.assertTableResult(result)
        self.assertTrue(os.path.exists(os.path.join(self.inst.root, "tmp", "src_backup", "boot.txt")))


class MainFileSyntaxError(harness.GameTestCase):
    def test_raised_at_the_first_game_tick(self):
        game = self.inst.add_game("runtime_main_error")
        named = os.path.join(self.inst.root, "logs", "exceptions", "game_state_0.txt")
        result = self.inst.run([game], term_when=lambda r: os.path.exists(named), timeout=60)
        self.assertExit(result, 0)
        self.assertIn("* Failed to reload app/main.rb\nline ", result.stderr)
        current = result.read("logs/exceptions/current.txt", base=self.inst.root)
        self.assertIn("** Failed to reload app/main.rb.", current)
        self.assertTrue(os.path.exists(os.path.join(self.inst.root, "logs", "exceptions", "game_state_0.txt")))


class TickMacro(harness.GameTestCase):
    def test_table(self):
        game = self.inst.add_game("runtime_tick_macro")
        result = self.inst.run([game], timeout=60)
        self.assertExit(result, 0)
        self.assertTableResult(result)


if __name__ == "__main__":
    harness.main()
