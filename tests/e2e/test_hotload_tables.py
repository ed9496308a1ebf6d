"""The game's require, the reload queue and poller, source backups, the
benchmark helper, the frame-rate estimate with its diagnostics, and slow
motion as tables in the engine; the low-rate warning for a slow game."""
import os
import re
import subprocess
import sys

sys.path.insert(0, os.path.dirname(__file__))
sys.path.insert(0, os.path.join(os.path.dirname(__file__), "..", "harness"))
import harness
from test_hotload import LiveGame

WARNING = "* WARNING:\nYour average framerate dropped below 60 fps for two seconds.\n\nThe average FPS was "


class Tables(harness.GameTestCase):
    def test_table(self):
        game = self.inst.add_game("hotload_table")
        lib = os.path.join(game, "app", "lib")
        subprocess.check_call(["mrbc", "-o", os.path.join(lib, "twin.rbc"), os.path.join(lib, "twin.rb.src")])
        result = self.inst.run([game], timeout=90)
        self.assertExit(result, 0)
        self.assertTableResult(result)
        log = result.log_text()
        self.assertIn("Simulation loop slowed down to 30 fps. ~args.kex.slowmo! 2~", log)
        self.assertIn("Simulation loop slowed down to 20 fps. ~args.kex.slowmo! 3~", log)
        self.assertIn("Marked app/lib/chain_a.rb for reload.", log)


class LowFramerateWarning(harness.GameTestCase):
    def test_slow_tick_warns(self):
        game = LiveGame(self, "hotload_slow")
        text = game.wait_log(WARNING, timeout=60) and game.log_text()
        rate = float(re.search(re.escape(WARNING) + r"([0-9.]+)\.\n", text).group(1))
        # About 20 game ticks a second; the estimate is in whole-second steps.
        self.assertLess(rate, 40)
        self.assertGreater(rate, 0)
        self.assertIn("** How To Disable Warning\n", text)
        self.assertIn("PRIMITIVE   COUNT, STATIC COUNT\n", text)


if __name__ == "__main__":
    harness.main()
