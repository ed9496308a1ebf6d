# ctest: LABELS=asan
"""Labels drawn from plain Hashes (read natively by the pass walk) and from
a Hash subclass (the runtime's draw_label in Ruby) come out pixel for pixel
the same, case by case; a game that redefines draw_label gets it for plain
Hashes too. Also under a full collection after every native call into
Ruby."""
import os
import sys

sys.path.insert(0, os.path.join(os.path.dirname(__file__), "..", "harness"))
import harness

BLACK = (0, 0, 0, 255)
CELL_W, CELL_H = 320, 144


def cell(rows, i):
    """The pixels of case i's cell (rows from the top of the canvas)."""
    x0, y0 = (i % 4) * CELL_W, (i // 4) * CELL_H
    return [(x, y, rows[y][x]) for y in range(y0, y0 + CELL_H) for x in range(x0, x0 + CELL_W)]


def ink(rows, i):
    return [(x, y, c) for x, y, c in cell(rows, i) if c != BLACK]


class LabelsBothPaths(harness.GameTestCase):
    def test_same_pixels_on_both_paths(self):
        self.run_game(False)

    def test_same_pixels_under_gc_stress(self):
        self.run_game(True)

    def run_game(self, stress):
        game = self.inst.add_game("labels_both_paths")
        if stress:
            self.inst.extra_env["TARNWICK_GC_STRESS"] = "1"
        result = self.inst.run([game], timeout=240)
        self.assertExit(result, 0)
        # Of the plain Hashes only three needed Ruby (a text to convert, a
        # rect, a reader of their own); the subclass went there whole (but
        # for alpha 0, which draw_label passes on, all 20 reach the binding).
        self.assertIn("ruby path labels of plain hashes: 3\n", result.stdout, result.describe())
        self.assertIn("ruby path labels of the subclass: 20\n", result.stdout, result.describe())
        shots = {}
        for name in ("native", "ruby", "redefined"):
            path = result.path("shots/%s.png" % name)
            self.assertTrue(os.path.exists(path), "%s missing\n%s" % (name, result.describe()))
            w, h, rows = harness.read_png(path)
            self.assertEqual((w, h), (1280, 720))
            shots[name] = rows
        native, ruby = shots["native"], shots["ruby"]
        for i in range(20):
            with self.subTest(case=i):
                self.assertEqual(cell(native, i), cell(ruby, i), "case %d differs between the paths" % i)

        # Hand-derived rules, on the native picture. Anchors: 40 units into
        # the cell, 40 below its top (row 40 of the cell, as y grows up).
        def anchor(i, right=False):
            return (i % 4) * CELL_W + (280 if right else 40), (i // 4) * CELL_H + 40

        for i in (10, 12):  # alpha 0; text nil
            with self.subTest(empty=i):
                self.assertEqual(ink(native, i), [])
        for i in (0, 1, 2, 3, 4, 5, 6, 7, 8, 9, 11, 13, 14, 15, 16, 17, 18, 19):
            with self.subTest(inked=i):
                self.assertTrue(ink(native, i), "case %d drew nothing" % i)
        # Top-aligned (the default): nothing above the anchor row.
        for i in (0, 1, 3, 6, 16):
            with self.subTest(top=i):
                _, top = anchor(i)
                self.assertGreaterEqual(min(y for _, y, _ in ink(native, i)), top)
        # Right-aligned: the text ends at the anchor.
        x_right, _ = anchor(3, right=True)
        self.assertLessEqual(max(x for x, _, _ in ink(native, 3)), x_right)
        self.assertGreater(max(x for x, _, _ in ink(native, 3)), x_right - 10)
        # Left-aligned text starts at the anchor (give a glyph's bearing a
        # pixel); centred text straddles it.
        x_left, _ = anchor(0)
        self.assertGreaterEqual(min(x for x, _, _ in ink(native, 0)), x_left - 1)
        x_mid, _ = anchor(2)
        xs = [x for x, _, _ in ink(native, 2)]
        self.assertLess(min(xs), x_mid)
        self.assertGreater(max(xs), x_mid)
        # Colours: pure red, green from rgb, blue from rgba.
        for i, keep in ((6, 0), (7, 1), (8, 2)):
            with self.subTest(colour=i):
                for _, _, c in ink(native, i):
                    self.assertEqual([c[k] for k in range(3) if k != keep], [0, 0])
        # The overriding reader was honoured: "other" is wider than "Abc".
        width = lambda i: max(x for x, _, _ in ink(native, i)) - min(x for x, _, _ in ink(native, i))
        self.assertGreater(width(18), width(0) + 10)
        # 42 is drawn as its text: narrower than "Abc".
        self.assertLess(width(13), width(0))

        # The redefined draw_label drew a 50 x 20 magenta box at (100, 100).
        redefined = shots["redefined"]
        magenta = (255, 0, 255, 255)
        self.assertEqual(redefined[719 - 100][100], magenta)
        self.assertEqual(redefined[719 - 119][149], magenta)
        self.assertEqual(redefined[719 - 120][100], BLACK)


if __name__ == "__main__":
    harness.main()
