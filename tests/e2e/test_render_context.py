# ctest: LABELS=asan
"""Render context end to end: the renderer the engine reports, the window
icon, and the default font that start-up cannot do without."""
import os
import sys

sys.path.insert(0, os.path.join(os.path.dirname(__file__), "..", "harness"))
import harness


class RendererBackend(harness.GameTestCase):
    def test_software_backend_under_the_dummy_driver(self):
        game = self.inst.add_game("render_basic")
        result = self.inst.run([game], timeout=40)
        self.assertExit(result, 0)
        self.assertIn("render_basic done", result.stdout)
        log = result.log_text("render_basic.log")
        self.assertIn("[Render] Using SDL renderer backend: software", log)

    def test_window_icon_from_metadata(self):
        game = self.inst.add_game("render_basic")
        harness.write_png(os.path.join(game, "metadata", "icon.png"), 8, 8,
                          lambda x, y: (255, 0, 0, 255) if x < 4 else (0, 0, 255, 255))
        result = self.inst.run([game], timeout=40)
        self.assertExit(result, 0)
        self.assertIn("render_basic done", result.stdout)

    def test_unreadable_icon_is_skipped(self):
        game = self.inst.add_game("render_basic")
        with open(os.path.join(game, "metadata", "icon.png"), "w") as f:
            f.write("not an image")
        result = self.inst.run([game], timeout=40)
        self.assertExit(result, 0)
        self.assertIn("render_basic done", result.stdout)


class DefaultFont(harness.GameTestCase):
    def test_missing_font_is_a_startup_failure(self):
        game = self.inst.add_game("render_basic")
        self.inst.remove("font.ttf")
        result = self.inst.run([game], timeout=30)
        self.assertExit(result, 1)
        self.assertIn("\n\nStartup failure!:\n", result.stderr)
        line = [l for l in result.stderr.splitlines() if l.startswith("Couldn't create render context: ")]
        self.assertTrue(line, result.describe())
        self.assertIn("font.ttf", line[0])
        self.assertNotIn("render_basic done", result.stdout)


if __name__ == "__main__":
    harness.main()
