# ctest: LABELS=asan TIMEOUT=180
"""Rendering faults a user meets: frames the render thread draws again must
not change what the ticks drew, screenshots show what the screen shows,
broken images are reported once, a bad static primitive is told as any
repeated exception is, and huge rotated sprites draw without stalling the
engine."""
import math
import os
import sys

sys.path.insert(0, os.path.join(os.path.dirname(__file__), "..", "harness"))
import harness


def row(y):
    """Canvas row (0 at the top) of game row y (0 at the bottom)."""
    return 719 - y


class RepeatedFrames(harness.GameTestCase):
    def test_kept_targets_and_opaque_screenshots(self):
        game = self.inst.add_game("render_repeat")
        result = self.inst.run([game], timeout=60)
        self.assertExit(result, 0)
        _, _, plain = harness.read_png(os.path.join(game, "shots", "plain.png"))
        _, _, keyed = harness.read_png(os.path.join(game, "shots", "keyed.png"))
        # The target was cleared to (0, 0, 0, 0) and got one blend of white
        # at alpha 5: 255 * 5 / 255 = 5 in every channel. The sprite copies
        # it unblended onto the screen, which shows (5, 5, 5).
        for x, y in ((0, 0), (50, 50), (99, 99)):
            self.assertEqual(plain[row(y)][x], (5, 5, 5, 255), "kept target at %d,%d" % (x, y))
        # Unblended at alpha 200: the screen shows the colours, opaque.
        self.assertEqual(plain[row(50)][250], (40, 80, 120, 255))
        self.assertEqual(plain[row(50)][450], (120, 80, 40, 255))
        self.assertEqual(plain[row(50)][800], (0, 0, 0, 255))
        # The chroma key still keys: black turns transparent, the rest stays
        # opaque.
        self.assertEqual(keyed[row(50)][800][3], 0)
        self.assertEqual(keyed[row(50)][250], (40, 80, 120, 255))
        self.assertEqual(keyed[row(50)][50], (5, 5, 5, 255))

    def test_target_drawn_in_a_tick_never_shown(self):
        # The screen falls behind the ticks; the target drawn once at tick 10
        # is red wherever the later ticks show it, never the missing-image
        # picture.
        game = self.inst.add_game("render_target_slow_screen")
        result = self.inst.run([game], timeout=120)
        self.assertExit(result, 0)
        _, _, shot = harness.read_png(os.path.join(game, "shots", "once.png"))
        for x, y in ((1000, 500), (1050, 550), (1099, 599)):
            self.assertEqual(shot[row(y)][x], (255, 0, 0, 255), "target at %d,%d" % (x, y))



class CompletedReload(harness.GameTestCase):
    def test_reload_tick_hands_over_no_passes(self):
        game = self.inst.add_game("render_reload_keep")
        result = self.inst.run([game], timeout=60)
        self.assertExit(result, 0)
        self.assertTableResult(result)


class BrokenImages(harness.GameTestCase):
    def test_each_failure_logged_once_with_its_reason(self):
        game = self.inst.add_game("render_images")
        result = self.inst.run([game], timeout=60)
        self.assertExit(result, 0)
        log = result.log_text()
        # Drawn five times a tick for sixty ticks: one line each, saying why.
        cases = [
            ("sprites/missing.png", "Couldn't open image 'sprites/missing.png': not found"),
            ("sprites/empty.png", "Couldn't decode image 'sprites/empty.png': the file is empty"),
            ("sprites/garbage.png", "Couldn't decode image 'sprites/garbage.png': "),
            ("sprites/late.png", "Couldn't open image 'sprites/late.png': not found"),
        ]
        for path, reason in cases:
            lines = [line for line in log.splitlines() if path in line]
            self.assertEqual(len(lines), 1, "%s: %r" % (path, lines))
            self.assertIn(reason, lines[0])
            self.assertIn("until the file changes", lines[0])
        # The image written at tick 30 draws: green at (300..349, 100..149).
        _, _, shot = harness.read_png(os.path.join(game, "shots", "images.png"))
        self.assertEqual(shot[row(120)][345], (0, 255, 0, 255))
        # The others still draw the fallback checkerboard (its white
        # squares), each from x 100 * i + 40 to 100 * i + 89 on top.
        for i in range(3):
            region = [shot[row(y)][x] for y in range(100, 150) for x in range(100 * i + 40, 100 * i + 90)]
            self.assertIn((255, 255, 255, 255), region, cases[i][0])

class StaticPrimitiveFailures(harness.GameTestCase):
    def test_told_as_every_repeated_exception_is(self):
        # The game steps itself through unpausing and a second exception;
        # the reload is a real one: this test edits the game's main file.
        game = self.inst.add_game("render_static_fail")
        edit = harness.EditOnce(os.path.join(game, "app", "main.rb"), "READY FOR RELOAD", "$edited = true\n")
        result = self.inst.run([game], timeout=120, term_when=edit)
        self.assertExit(result, 0)
        self.assertTrue(edit.done, result.describe())
        self.assertTableResult(result)
        log = result.log_text()
        # Each full report once per run of repeats: twice for the first
        # exception (at first and after the unpause), twice for the second
        # (at first and after the reload), three times for the solid.
        self.assertEqual(log.count("* EXCEPTION:\nRuntimeError: static fault one\n"), 2, log[-4000:])
        self.assertEqual(log.count("* EXCEPTION:\nArgumentError: static fault two\n"), 2, log[-4000:])
        self.assertEqual(log.count("for rendering (solid).\n"), 3, log[-4000:])


class HugeTurnedSprites(harness.GameTestCase):
    def test_visible_part_is_drawn(self):
        game = self.inst.add_game("render_huge_sprite")
        result = self.inst.run([game], timeout=120)
        self.assertExit(result, 0)
        _, _, shot = harness.read_png(os.path.join(game, "shots", "huge.png"))
        # The 2 x 1 image (red, blue) stretched to 16000 x 16000 and turned
        # counter-clockwise by one degree about the screen's centre
        # (640, 360): a pixel shows red when, turned back, it lies left of
        # the image's middle. Pixels within 3 of that line are not compared.
        a = math.radians(1)
        compared = 0
        for py in range(0, 720, 7):
            for px in range(0, 1280, 7):
                dx, dy = px + 0.5 - 640, py + 0.5 - 360
                lx = dx * math.cos(a) - dy * math.sin(a)
                if abs(lx) < 3:
                    continue
                want = (255, 0, 0, 255) if lx < 0 else (0, 0, 255, 255)
                self.assertEqual(shot[py][px], want, "pixel %d,%d" % (px, py))
                compared += 1
        self.assertGreater(compared, 15000)

if __name__ == "__main__":
    harness.main()
