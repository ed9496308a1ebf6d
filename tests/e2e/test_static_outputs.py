# ctest: LABELS=asan
"""Static collections are encoded once and kept while nothing in them
changes: a change to an element in place (a value, a path String, a label
text), a cleared collection and an element that is never kept all show in
the next frame."""
import os
import sys

sys.path.insert(0, os.path.join(os.path.dirname(__file__), "..", "harness"))
import harness

BLACK = (0, 0, 0, 255)
RED = (255, 0, 0, 255)
YELLOW = (255, 255, 0, 255)
GREEN = (0, 255, 0, 255)
WHITE = (255, 255, 255, 255)
BLUE = (0, 0, 255, 255)


def row(y):
    return 719 - y


class StaticOutputs(harness.GameTestCase):
    def shots(self, stress=False):
        self.inst.add_game("static_outputs")
        if stress:
            self.inst.extra_env["TARNWICK_GC_STRESS"] = "1"
        result = self.inst.run([], timeout=240)
        self.assertExit(result, 0)
        images = {}
        for k in range(1, 6):
            path = result.path("shots/t%d.png" % k)
            self.assertTrue(os.path.exists(path), "t%d missing\n%s" % (k, result.describe()))
            images[k] = harness.read_png(path)[2]
        return images

    def assertBox(self, rows, x, y, w, h, colour, name):
        for yy in (row(y), row(y + h - 1)):
            for xx in (x, x + w - 1):
                self.assertEqual(rows[yy][xx], colour, "%s at %d,%d" % (name, xx, yy))
        self.assertEqual(rows[row(y)][x - 1], BLACK, name + " left")
        self.assertEqual(rows[row(y)][x + w], BLACK, name + " right")
        self.assertEqual(rows[row(y) + 1][x], BLACK, name + " below")
        self.assertEqual(rows[row(y + h)][x], BLACK, name + " above")

    def ink_width(self, rows, x0, x1, y0, y1):
        xs = [x for y in range(y0, y1) for x in range(x0, x1) if rows[y][x] != BLACK]
        return max(xs) - min(xs) if xs else 0

    def check(self, images):
        t1, t2, t3, t4, t5 = (images[k] for k in range(1, 6))
        self.assertBox(t1, 10, 20, 30, 40, RED, "first sprite")
        self.assertBox(t1, 200, 20, 30, 40, WHITE, "array sprite")
        # A point (x, y) lies on canvas row 720 - y.
        self.assertEqual(t1[720 - 20][350], BLUE, "flat line")
        # Moved to x 100 and yellow; the line now climbs to y 60.
        self.assertEqual(t2[row(20)][10], BLACK, "old place empty")
        self.assertBox(t2, 100, 20, 30, 40, YELLOW, "moved sprite")
        self.assertEqual(t2[720 - 20][390], BLACK, "the line left its old course")
        self.assertEqual(t2[720 - 60][399], BLUE, "the line's new end")
        self.assertBox(t2, 200, 20, 30, 40, WHITE, "array sprite stays")
        # The green image, tinted white: green; the label grew by two letters.
        self.assertBox(t3, 100, 20, 30, 40, GREEN, "new path")
        label = lambda img: self.ink_width(img, 490, 700, row(100) - 2, row(100) + 40)
        self.assertGreater(label(t3), label(t1) + 10)
        self.assertEqual(t4, t3)
        # Cleared and refilled: only the new one.
        self.assertEqual(t5[row(20)][100], BLACK)
        self.assertEqual(t5[row(20)][200], BLACK)
        self.assertBox(t5, 600, 300, 10, 10, WHITE, "refilled")

    def test_changes_show(self):
        self.check(self.shots())

    def test_changes_show_under_gc_stress(self):
        self.check(self.shots(stress=True))


if __name__ == "__main__":
    harness.main()
