# ctest: LABELS=asan
"""What a game puts into args.outputs reaches the screen: solids, borders,
lines, labels, sprites, render targets, pixel arrays and primitives, read
back through the engine's own screenshots. The outputs model, Array
primitives and the runtime's drawing methods also run as a table."""
import os
import sys

sys.path.insert(0, os.path.join(os.path.dirname(__file__), "..", "harness"))
import harness

BG = (10, 20, 30, 255)
DEFAULT_BG = (230, 230, 230, 255)
RED = (255, 0, 0, 255)
GREEN = (0, 255, 0, 255)
BLUE = (0, 0, 255, 255)
WHITE = (255, 255, 255, 255)
YELLOW = (255, 255, 0, 255)


def row(y):
    """The canvas row (0 at the top) of game row y (0 at the bottom) of a
    720-high canvas."""
    return 719 - y


class Table(harness.GameTestCase):
    def test_table(self):
        game = self.inst.add_game("outputs_table")
        result = self.inst.run([game], timeout=60)
        self.assertExit(result, 0)
        self.assertTableResult(result)
        log = result.log_text()
        # Two call sites turned Arrays into primitives while the warning was on.
        self.assertEqual(log.count("* ARRAY PRIMITIVE DETECTED AT:"), 2, log[-3000:])
        # The screenshot queued at tick 0 was served.
        self.assertTrue(result.exists("shots/t0.png"), result.describe())


class Drawn(harness.GameTestCase):
    def run_game(self, stress=False):
        game = self.inst.add_game("outputs_draw")
        if stress:
            self.inst.extra_env["TARNWICK_GC_STRESS"] = "1"
        result = self.inst.run([game], timeout=240 if stress else 60)
        self.assertExit(result, 0)
        self.assertNotIn("Error: signal", result.stderr)
        return result

    def image(self, result, name):
        path = result.path("shots/%s.png" % name)
        self.assertTrue(os.path.exists(path), "%s missing\n%s" % (name, result.describe()))
        w, h, rows = harness.read_png(path)
        self.assertEqual((w, h), (1280, 720))
        return rows

    def assertBox(self, rows, x0, y0, w, h, inside, outside, label):
        """Game rectangle x0, y0, w, h: exactly its pixels are inside, a
        ring of one pixel around it is outside."""
        top, bottom = row(y0 + h - 1), row(y0)
        for y in range(top, bottom + 1):
            for x in range(x0, x0 + w):
                self.assertEqual(rows[y][x], inside, "%s at %d,%d" % (label, x, y))
        for x in range(x0 - 1, x0 + w + 1):
            self.assertEqual(rows[top - 1][x], outside, "%s above at %d" % (label, x))
            self.assertEqual(rows[bottom + 1][x], outside, "%s below at %d" % (label, x))
        for y in range(top, bottom + 1):
            self.assertEqual(rows[y][x0 - 1], outside, "%s left at %d" % (label, y))
            self.assertEqual(rows[y][x0 + w], outside, "%s right at %d" % (label, y))

    def test_scenes(self):
        self.check_scenes(self.run_game())

    def test_scenes_under_gc_stress(self):
        # A full collection after every native call into Ruby: the packers
        # and the push keep nothing the collector cannot see.
        self.check_scenes(self.run_game(stress=True))

    def check_scenes(self, result):
        log = result.log_text()
        self.assertNotIn("was read", log)
        self.assertNotIn("was read", result.stdout)

        scene = self.image(result, "scene1")
        # The background colour fills what nothing covers.
        self.assertEqual(scene[0][0], BG)
        self.assertEqual(scene[360][1000], BG)
        # A solid at y 20, h 40 covers rows 660..699: as a Hash, as an
        # Array, as an attr_rect object, and drawn by its own draw_override.
        self.assertBox(scene, 10, 20, 30, 40, RED, BG, "hash solid")
        self.assertBox(scene, 100, 20, 30, 40, RED, BG, "array solid")
        self.assertBox(scene, 200, 20, 30, 40, RED, BG, "attr_rect solid")
        self.assertBox(scene, 300, 20, 30, 40, YELLOW, BG, "draw_override in solids")
        self.assertBox(scene, 400, 20, 30, 40, YELLOW, BG, "draw_override in sprites")
        # Border: the outline of x 500..549, rows 590..619, hollow inside.
        for x, y in ((500, 619), (549, 619), (500, 590), (549, 590), (525, 590), (525, 619), (500, 605), (549, 605)):
            self.assertEqual(scene[y][x], GREEN, "border at %d,%d" % (x, y))
        self.assertEqual(scene[605][525], BG)
        self.assertEqual(scene[589][525], BG)
        # An Array line from (600, 100) to (650, 100), both ends included;
        # points map to row 720 - y.
        for x in (600, 625, 650):
            self.assertEqual(scene[620][x], BLUE, "line at %d" % x)
        self.assertEqual(scene[620][651], BG)
        self.assertEqual(scene[620][599], BG)
        self.assertEqual(scene[619][625], BG)
        self.assertEqual(scene[621][625], BG)
        # The label put white ink near (640, 400).
        ink = [scene[y][x] for y in range(row(400), row(400) + 60) for x in range(640, 800)]
        self.assertIn(WHITE, ink)
        # A static solid, added once.
        self.assertBox(scene, 1200, 600, 20, 20, BLUE, BG, "static solid")

        first = self.image(result, "target1")
        # Non-static outputs were cleared, the background is the default
        # again, the static solid stays.
        self.assertEqual(first[0][0], DEFAULT_BG)
        self.assertEqual(first[row(20)][10], DEFAULT_BG)
        self.assertBox(first, 1200, 600, 20, 20, BLUE, DEFAULT_BG, "static solid later")
        # The 100 x 100 target drawn at (300, 300): its red left half.
        self.assertBox(first, 300, 300, 50, 100, RED, DEFAULT_BG, "target left half")

        second = self.image(result, "target2")
        # The target of the next tick starts fresh (transparent): only the
        # blue right half of this tick shows.
        self.assertBox(second, 350, 300, 50, 100, BLUE, DEFAULT_BG, "target right half")
        self.assertEqual(second[row(350)][325], DEFAULT_BG)
        # The 2 x 2 pixel array at (500, 500): top row red, green; bottom
        # row blue, white.
        self.assertEqual(second[row(501)][500], RED)
        self.assertEqual(second[row(501)][501], GREEN)
        self.assertEqual(second[row(500)][500], BLUE)
        self.assertEqual(second[row(500)][501], WHITE)
        self.assertEqual(second[row(502)][500], DEFAULT_BG)
        self.assertEqual(second[row(500)][502], DEFAULT_BG)
        # Scaled to 20 x 20 at (600, 500): 10 x 10 blocks.
        for (x, y, colour) in ((605, 515, RED), (615, 515, GREEN), (605, 505, BLUE), (615, 505, WHITE)):
            self.assertEqual(second[row(y)][x], colour, "scaled pixel array at %d,%d" % (x, y))

        prims = self.image(result, "primitives")
        # The triangle failed; the primitives after it were still drawn.
        self.assertBox(prims, 700, 20, 30, 40, GREEN, DEFAULT_BG, "solid after the triangle")
        self.assertBox(prims, 800, 20, 30, 40, YELLOW, DEFAULT_BG, "draw_override in primitives")
        exported = result.read("logs/exceptions/current.txt", base=self.inst.root)
        self.assertIn("I don't know how to use the above Hash with SDL's FFI.", exported)
        self.assertIn(":primitive_marker=>:triangle", exported)


if __name__ == "__main__":
    harness.main()
