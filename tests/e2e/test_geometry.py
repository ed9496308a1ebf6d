# ctest: LABELS=asan TIMEOUT=600
"""Geometry and vector math in the real engine: KEX::Geometry (the native
rectangle test and collision searches, the quad tree against brute force,
the Ruby helpers), the vector and matrix functions, easing, the grid and
the layout run as tables, also with a full collection after every native
call into Ruby (TARNWICK_GC_STRESS=1). The grid's origin switch is read
back from screenshots."""
import os
import sys

sys.path.insert(0, os.path.join(os.path.dirname(__file__), "..", "harness"))
import harness

TABLES = ("geometry_table", "matrix_table", "easing_grid_layout")
BLACK = (0, 0, 0, 255)
RED = (255, 0, 0, 255)
BLUE = (0, 0, 255, 255)


class Tables(harness.GameTestCase):
    def run_table(self, game, stress):
        inst = self.installation()
        inst.add_game(game)
        if stress:
            inst.extra_env["TARNWICK_GC_STRESS"] = "1"
        result = inst.run([], timeout=300)
        self.assertExit(result, 0)
        self.assertNotIn("Error: signal", result.stderr)
        self.assertTableResult(result)

    def test_tables(self):
        for game in TABLES:
            with self.subTest(game=game):
                self.run_table(game, stress=False)

    def test_tables_under_gc_stress(self):
        for game in TABLES:
            with self.subTest(game=game):
                self.run_table(game, stress=True)


class GridOrigin(harness.GameTestCase):
    def image(self, result, name):
        path = result.path("shots/%s.png" % name)
        self.assertTrue(os.path.exists(path), "%s missing\n%s" % (name, result.describe()))
        w, h, rows = harness.read_png(path)
        self.assertEqual((w, h), (1280, 720))
        return rows

    def assertOnly(self, rows, left, top, right, bottom, colour, label):
        """Exactly the canvas pixels left..right, top..bottom (rows from the
        top, both ends included) have the colour; all others are black."""
        for y in range(720):
            for x in range(1280):
                inside = left <= x <= right and top <= y <= bottom
                expected = colour if inside else BLACK
                if rows[y][x] != expected:
                    self.fail("%s: pixel %d,%d is %r, expected %r" % (label, x, y, rows[y][x], expected))

    def test_origin_moves_what_is_drawn(self):
        self.inst.add_game("grid_origin_draw")
        result = self.inst.run([], timeout=60)
        self.assertExit(result, 0)
        # Centre mode: game (0, 0) is canvas (640, 360) with y up, so a
        # solid at -50, -50 of 100 x 100 covers columns 590..689 and canvas
        # rows 360 - 50 = 310 down to 360 + 50 - 1 = 409.
        self.assertOnly(self.image(result, "center"), 590, 310, 689, 409, RED, "centre")
        # Back in bottom-left mode a solid at 0, 0 covers the lowest 100
        # rows (620..719) of the first 100 columns.
        self.assertOnly(self.image(result, "bottom_left"), 0, 620, 99, 719, BLUE, "bottom-left")


if __name__ == "__main__":
    harness.main()
