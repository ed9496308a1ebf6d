# ctest: LABELS=asan TIMEOUT=240
"""HD sprite variants: the scan of the sprites directory (a table inside
the game), its debug lines, and the file drawn at the render scale class -
under Xvfb, windowed at 1280x720 (class 100) and with --fullscreen on a
screen twice the game's size (class 200), read back from screenshots."""
import os
import subprocess
import sys

sys.path.insert(0, os.path.join(os.path.dirname(__file__), "..", "harness"))
import harness

RED = (255, 0, 0, 255)
YELLOW = (255, 255, 0, 255)
BLACK = (0, 0, 0, 255)


def hd_texel(x, y):
    """hero@200.png: 8x8, every texel its own colour (y = 0 at the top)."""
    return (20 + 30 * x, 20 + 30 * y, 200, 255)


def write_sprites(game):
    sprites = os.path.join(game, "sprites")
    solid = lambda colour: (lambda x, y: colour)
    harness.write_png(os.path.join(sprites, "hero.png"), 4, 4, solid(RED))
    harness.write_png(os.path.join(sprites, "hero@200.png"), 8, 8, hd_texel)
    harness.write_png(os.path.join(sprites, "hero@2x.png"), 4, 4, solid((255, 0, 255, 255)))
    harness.write_png(os.path.join(sprites, "hero@0200.png"), 4, 4, solid((0, 255, 255, 255)))
    harness.write_png(os.path.join(sprites, "tree.png"), 4, 4, solid(YELLOW))
    harness.write_png(os.path.join(sprites, "sub", "rock.png"), 2, 2, solid(RED))
    harness.write_png(os.path.join(sprites, "sub", "rock@300.png"), 6, 6, solid(RED))
    for name in ("a@b@200.png", "odd@125.png", "big.png", "big@99999999999999999999.png"):
        harness.write_png(os.path.join(sprites, name), 2, 2, solid(RED))
    # Same base name, another extension: never a variant of hero.png.
    with open(os.path.join(sprites, "hero.json"), "w") as f:
        f.write('{"frames": 1}\n')


class Scan(harness.GameTestCase):
    def test_table_and_debug_lines(self):
        for debug in (False, True):
            with self.subTest(debug=debug):
                inst = self.installation()
                game = inst.add_game("hd_sprites")
                write_sprites(game)
                result = inst.run([game] + (["--debug_texture_atlases"] if debug else []), timeout=60)
                self.assertExit(result, 0)
                self.assertTableResult(result)
                for line in ("* DETERMINING TEXTURE ATLASES - Begin: ",
                             "* DETERMINING TEXTURE ATLASES - Search Directory: sprites",
                             "* DETERMINING TEXTURE ATLASES - End: "):
                    (self.assertIn if debug else self.assertNotIn)(line, result.stdout)

    def test_a_deep_sprites_folder_is_scanned(self):
        # Deeper than Ruby calls may nest: the walk keeps its folders in a list.
        depth = 700
        game = self.inst.add_game("hd_sprites")
        bottom = os.path.join(game, "sprites", *(["d"] * depth))
        harness.write_png(os.path.join(bottom, "deep.png"), 2, 2, lambda x, y: RED)
        harness.write_png(os.path.join(bottom, "deep@200.png"), 4, 4, lambda x, y: RED)
        result = self.inst.run([game, "--deep_sprites", str(depth)], timeout=60)
        self.assertExit(result, 0)
        self.assertTableResult(result)


class Xvfb:
    """An X server of its own on a free display, 2560x1440."""

    def __init__(self):
        read, write = os.pipe()
        self.proc = subprocess.Popen(["Xvfb", "-displayfd", str(write), "-screen", "0", "2560x1440x24", "-nolisten", "tcp"],
                                     pass_fds=(write,), stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
        os.close(write)
        number = b""
        with os.fdopen(read, "rb") as f:
            while not number.endswith(b"\n"):
                chunk = f.read(1)
                if not chunk:
                    raise RuntimeError("Xvfb did not start")
                number += chunk
        self.display = ":" + number.decode().strip()

    def stop(self):
        self.proc.terminate()
        self.proc.wait(timeout=30)


class Drawn(harness.GameTestCase):
    def run_on_screen(self, args, scale):
        xvfb = Xvfb()
        self.addCleanup(xvfb.stop)
        game = self.inst.add_game("hd_sprites")
        write_sprites(game)
        self.inst.extra_env.update({"DISPLAY": xvfb.display, "SDL_VIDEODRIVER": "x11", "SDL_FRAMEBUFFER_ACCELERATION": "0"})
        result = self.inst.run([game] + args + ["--expect_scale", str(scale)], timeout=120)
        self.assertExit(result, 0)
        self.assertIn("render scale class %d" % scale, result.stdout)
        self.assertTableResult(result)
        return harness.read_png(os.path.join(game, "shot.png"))

    def assertPixels(self, rows, x0, y0, w, h, pixel):
        for y in range(h):
            for x in range(w):
                self.assertEqual(rows[y0 + y][x0 + x], pixel(x, y), "at %d, %d" % (x0 + x, y0 + y))

    def test_windowed_draws_the_plain_file(self):
        # The shot covers logical x 90..320, y 90..120; its top row is y 120.
        width, height, rows = self.run_on_screen([], 100)
        self.assertEqual((width, height), (230, 30))
        self.assertPixels(rows, 10, 16, 4, 4, lambda x, y: RED)
        self.assertPixels(rows, 110, 18, 2, 2, lambda x, y: RED)
        self.assertPixels(rows, 210, 16, 4, 4, lambda x, y: YELLOW)
        self.assertEqual(rows[15][10], BLACK)
        self.assertEqual(rows[16][14], BLACK)

    def test_fullscreen_at_twice_the_size_draws_the_200_file(self):
        width, height, rows = self.run_on_screen(["--fullscreen"], 200)
        # Two screen pixels per logical unit.
        self.assertEqual((width, height), (460, 60))
        # hero at x 100, y 100..104: every texel of the @200 file, one to a pixel.
        self.assertPixels(rows, 20, 32, 8, 8, hd_texel)
        # The source rectangle (2, 2, 2, 2) from the bottom left of the plain
        # file is its top-right quarter: texels 4..7 of rows 0..3 at 2x.
        self.assertPixels(rows, 220, 36, 4, 4, lambda x, y: hd_texel(4 + x, y))
        # tree has no variant: its plain file, stretched.
        self.assertPixels(rows, 420, 32, 8, 8, lambda x, y: YELLOW)
        self.assertEqual(rows[31][20], BLACK)
        self.assertEqual(rows[32][28], BLACK)


if __name__ == "__main__":
    harness.main()
