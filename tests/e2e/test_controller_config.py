# ctest: LABELS=asan TIMEOUT=300
"""The controller mapping screen in the engine: its picture, installed
beside the executable with each control where the screen highlights it; a
screenshot of the screen for a raw joystick; the game's tick blocked while
it shows; and its cases as a table, whose saved mapping lands in
"user_controller_mappings.txt" as one line (after a line break the file
lacked, with the joystick name's commas and line breaks replaced)."""
import os
import sys

sys.path.insert(0, os.path.join(os.path.dirname(__file__), "..", "harness"))
import harness

# The controls' highlight corners (x, y; y up) on the 1280 by 720 canvas.
PARTS = [(919, 282), (960, 323), (878, 323), (919, 365), (433, 246), (497, 246), (466, 283), (466, 218),
         (466, 246), (741, 246), (802, 246), (773, 283), (773, 218), (772, 246), (263, 465), (263, 503),
         (977, 465), (977, 503), (318, 365), (360, 322), (318, 280), (275, 322), (570, 402), (619, 448),
         (669, 402)]
BODY = (206, 208, 214, 255)
A_BUTTON = (70, 170, 90)
OLD_LINE = "03000000eeee0000ffff000000000000,Old Pad,a:b0,platform:Linux,"
SAVED = ("03000000aaaa0000cccc000000000000,Pad  with  breaks,platform:Linux,a:b0,b:b1,x:b2,y:b3,-leftx:b4,"
         "+leftx:b5,-lefty:b6,+lefty:b7,leftstick:b8,-rightx:b9,+rightx:b10,-righty:b11,+righty:b12,rightstick:b13,"
         "leftshoulder:b14,lefttrigger:b15,rightshoulder:b16,righttrigger:b17,dpup:b18,dpright:b19,dpdown:b20,"
         "dpleft:b21,back:b22,guide:b23,start:b24")


def pixel(rows, x, y):
    """The pixel at game position (x, y), y up."""
    return rows[720 - 1 - y][x]


class Picture(harness.GameTestCase):
    def test_every_control_lies_under_its_highlight(self):
        w, h, rows = harness.read_png(os.path.join(self.inst.root, "tarnwick-controller.png"))
        self.assertEqual((w, h), (1280, 720))
        for x, y in PARTS:
            with self.subTest(part=(x, y)):
                # The box's centre shows a control: drawn, and not the body.
                centre = pixel(rows, x + 20, y + 20)
                self.assertEqual(centre[3], 255, centre)
                self.assertNotEqual(centre, BODY)
        self.assertEqual(pixel(rows, 20, 20)[3], 0)


class MappingScreen(harness.GameTestCase):
    def test_screen_and_table(self):
        game = self.inst.add_game("controller_config")
        # A mappings file whose last line lacks its line break.
        self.inst.write("user_controller_mappings.txt", OLD_LINE)
        result = self.inst.run([game], timeout=120)
        self.assertExit(result, 0)
        self.assertTableResult(result)
        with open(os.path.join(self.inst.root, "user_controller_mappings.txt")) as f:
            self.assertEqual(f.read(), OLD_LINE + "\n" + SAVED + "\n")

        path = os.path.join(game, "shots", "mapping.png")
        self.assertTrue(os.path.exists(path), result.describe())
        w, h, rows = harness.read_png(path)
        # The A button's highlight at full strength: three red borders
        # from (919, 282), 41, 43 and 45 pixels wide.
        for x, y in ((919, 282), (918, 281), (917, 280), (959, 322), (961, 324), (940, 322), (919, 300)):
            self.assertEqual(pixel(rows, x, y)[:3], (255, 0, 0), (x, y))
        # Inside it, the picture's A button; around it, the white canvas.
        self.assertEqual(pixel(rows, 930, 300)[:3], A_BUTTON)
        self.assertEqual(pixel(rows, 20, 20)[:3], (255, 255, 255))
        self.assertEqual(pixel(rows, 640, 300)[:3], BODY[:3])


if __name__ == "__main__":
    harness.main()
