# ctest: LABELS=asan
import os
import sys

sys.path.insert(0, os.path.join(os.path.dirname(__file__), "..", "harness"))
import harness


class MiscBindings(harness.GameTestCase):
    def test_table(self):
        game = self.inst.add_game("ffi_misc")
        result = self.inst.run([game], timeout=30)
        self.assertExit(result, 0)
        self.assertTableResult(result)
        log = result.log_text("ffimisc.log")
        self.assertIn("[Game] from the game table", log)
        self.assertIn("Can't register cvar 'test.d' with unknown type 'double'", log)
        self.assertIn("Refusing to set locked cvar 'game_metadata.gameid' to 'other'", log)
        self.assertIn("Refusing to register locked cvar 'game_metadata.deployment' again", log)
        self.assertIn("port 70000", log)
        self.assertIn("Quit requested", log)
        line = "03000000aaaa0000bbbb000000000000,Fake Pad,a:b0,platform:Linux,\n"
        with open(os.path.join(self.inst.root, "user_controller_mappings.txt")) as f:
            self.assertEqual(f.read(), line * 2)


if __name__ == "__main__":
    harness.main()
