# ctest: LABELS=asan
"""The runtime's tick flow in the engine: persistent state, tick counters,
boot, scheduled callbacks, resets, slow motion and --speed."""
import os
import re
import sys

sys.path.insert(0, os.path.join(os.path.dirname(__file__), "..", "harness"))
import harness


class TickFlow(harness.GameTestCase):
    def test_table(self):
        game = self.inst.add_game("runtime_ticks")
        result = self.inst.run([game], timeout=60)
        self.assertExit(result, 0)
        self.assertTableResult(result)
        log = result.log_text()
        self.assertIn("Simulation loop slowed down to 30 fps. ~args.kex.slowmo! 2~", log)
        # The boot marker holds the Unix time at which the game became ready.
        marker = result.read("tmp/src_backup/boot.txt", base=self.inst.root)
        self.assertRegex(marker, r"^\d{10}$")


class Speed(harness.GameTestCase):
    def passes_per_native_tick(self, speed):
        game = self.inst.add_game("runtime_speed", dest="speed_" + speed.replace("-", "minus"))
        result = self.inst.run([game, "--speed", speed], timeout=60)
        self.assertExit(result, 0)
        found = re.findall(r"passes per native tick: (\[[0-9, ]*\])", result.stdout)
        self.assertTrue(found, result.describe())
        return eval(found[-1])

    def test_speed_table(self):
        # |speed| passes per processed native tick; 0 counts as 1.
        for speed, passes in (("3", [3]), ("0", [1]), ("-2", [2]), ("1", [1])):
            with self.subTest(speed=speed):
                self.assertEqual(self.passes_per_native_tick(speed), passes)


class NoMainFile(harness.GameTestCase):
    def test_game_without_main_never_becomes_ready(self):
        game = self.inst.add_game("runtime_no_main")
        # The engine reports the missing file and then ticks on for a
        # while (seconds it reports at spam level) without loading anything.
        result = self.inst.run([game, "--set", "log.level", "spam"], timeout=60,
                               term_when=lambda r: "app/main.rb is missing" in r.stdout and r.engine_seconds() >= 3)
        self.assertExit(result, 0)
        # No boot marker, no exception report, nothing queued.
        self.assertFalse(os.path.exists(os.path.join(self.inst.root, "tmp", "src_backup", "boot.txt")))
        self.assertFalse(os.path.exists(os.path.join(self.inst.root, "logs", "exceptions")))
        self.assertNotIn("Marked app/", result.log_text())
        self.assertNotIn("Error", result.stderr)
        self.assertEqual(result.log_text().count("app/main.rb is missing"), 1)


if __name__ == "__main__":
    harness.main()
