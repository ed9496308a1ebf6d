"""The sample game in mygame/ with the sprites and the sound the build
makes for it: the sprites decode to their sheet sizes, and the game runs
for a few seconds, its blobs heard landing, without a single Ruby
exception."""
import os
import shutil
import sys

sys.path.insert(0, os.path.join(os.path.dirname(__file__), "..", "harness"))
import harness


class SampleGame(harness.GameTestCase):
    def sprite_dir(self):
        return os.path.join(os.path.dirname(os.path.abspath(harness.TARNWICK)), "sprites", "sample")

    def test_sprites_are_drawn_by_the_build(self):
        for name, size in (("blob.png", (128, 32)), ("star.png", (16, 16)), ("ground.png", (16, 16))):
            with self.subTest(sprite=name):
                w, h, rows = harness.read_png(os.path.join(self.sprite_dir(), name))
                self.assertEqual((w, h), size)
                # Something is drawn, and the blob frames keep transparent corners.
                self.assertTrue(any(p[3] == 255 for r in rows for p in r))
        _, _, blob = harness.read_png(os.path.join(self.sprite_dir(), "blob.png"))
        for frame in range(4):
            self.assertEqual(blob[0][frame * 32][3], 0, "frame %d" % frame)

    def test_runs_without_exceptions(self):
        repo = os.path.dirname(os.path.dirname(os.path.abspath(harness.GAMES)))
        game = os.path.join(self.inst.root, "mygame")
        shutil.copytree(os.path.join(repo, "mygame"), game)
        shutil.copytree(os.path.dirname(self.sprite_dir()), os.path.join(self.inst.root, "sprites"))
        build = os.path.dirname(os.path.abspath(harness.TARNWICK))
        shutil.copytree(os.path.join(build, "sounds"), os.path.join(self.inst.root, "sounds"))
        wav = self.inst.use_wave_output()
        # A few seconds of ticking, as the engine reports them at spam level.
        result = self.inst.run([game, "--set", "log.level", "spam"], timeout=60,
                               term_when=lambda r: "Marked app/main.rb for reload." in r.stdout and
                               r.engine_seconds() >= 4)
        self.assertExit(result, 0)
        log = result.log_text()
        # The blobs' landing thump, computed by the build, is heard.
        self.assertIn("Load new audio file: sounds/sample/land.wav", log)
        self.assertNotIn("Couldn't play the sound file", log)
        _, _, frames = harness.read_wave(wav)
        self.assertGreater(max(abs(v) for f in frames for v in f), 0.05)
        self.assertIn("Marked app/main.rb for reload.", log)
        self.assertNotIn("EXCEPTION", log)
        self.assertNotIn("ERROR", log)
        self.assertFalse(os.path.exists(os.path.join(self.inst.root, "logs", "exceptions")), log[-2000:])


if __name__ == "__main__":
    harness.main()
