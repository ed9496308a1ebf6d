# ctest: LABELS=asan
"""Sprite objects reach the screen by the values their readers give: attr_sprite
objects (read natively by their instance variables), a class whose reader
is its own, readers made again with attr_accessor, an object with a reader
of its own, one without a size and one that draws itself; also under a
full collection after every native call into Ruby."""
import os
import sys

sys.path.insert(0, os.path.join(os.path.dirname(__file__), "..", "harness"))
import harness

BLACK = (0, 0, 0, 255)


class SpriteObjects(harness.GameTestCase):
    def check_boxes(self, rows):
        def box(x, y, w, h, colour, name):
            # Game (x, y) is the bottom-left corner; canvas rows count from the top.
            top, bottom = 719 - (y + h - 1), 719 - y
            for yy in (top, (top + bottom) // 2, bottom):
                for xx in (x, x + w // 2, x + w - 1):
                    self.assertEqual(rows[yy][xx], colour, "%s at %d,%d" % (name, xx, yy))
            self.assertEqual(rows[top - 1][x], BLACK, "%s above" % name)
            self.assertEqual(rows[bottom + 1][x], BLACK, "%s below" % name)
            self.assertEqual(rows[top][x - 1], BLACK, "%s left" % name)
            self.assertEqual(rows[top][x + w], BLACK, "%s right" % name)

        box(10, 20, 30, 40, (255, 0, 0, 255), "attr_sprite")
        box(110, 100, 30, 40, (0, 255, 0, 255), "own x reader")
        self.assertEqual(rows[719 - 110][20], BLACK, "own x reader ignored")
        box(300, 20, 30, 40, (0, 0, 255, 255), "readers made again")
        box(400, 20, 30, 40, (255, 255, 0, 255), "attr_accessor readers")
        box(500, 20, 60, 40, (255, 0, 255, 255), "singleton w")
        for xx in range(690, 760):
            for yy in range(719 - 70, 719 - 10):
                self.assertEqual(rows[yy][xx], BLACK, "sizeless sprite drew at %d,%d" % (xx, yy))
        box(800, 20, 10, 10, (0, 255, 255, 255), "draw_override")
        box(900, 20, 30, 40, (255, 128, 0, 255), "turned")
        box(1000, 20, 30, 40, (0, 128, 255, 255), "static")

    def run_game(self, stress):
        self.inst.add_game("sprite_objects")
        if stress:
            self.inst.extra_env["TARNWICK_GC_STRESS"] = "1"
        result = self.inst.run([], timeout=240)
        self.assertExit(result, 0)
        self.assertNotIn("Error: signal", result.stderr)
        path = result.path("shots/sprites.png")
        self.assertTrue(os.path.exists(path), result.describe())
        _, _, rows = harness.read_png(path)
        self.check_boxes(rows)

    def test_boxes(self):
        self.run_game(False)

    def test_boxes_under_gc_stress(self):
        self.run_game(True)


if __name__ == "__main__":
    harness.main()
