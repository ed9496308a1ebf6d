# ctest: LABELS=asan TIMEOUT=300
"""An image or a sound file the game names that cannot be used is told
once, naming the game's line that first gave its path: images that are
missing or broken (in a collection filled every tick and in a static one),
a sprite whose path names a render target that was not made, or a render
target or pixel array the game asked for that could not be made (told as
what it is, with the reason), sounds that are missing or broken (set in
args.audio, added to args.outputs.sounds).
A missing sound is told as not found, never as an unsupported file. The
lines are read from the native walk and audio step, so the reports are
checked under the GC stress mode too."""
import os
import sys

sys.path.insert(0, os.path.join(os.path.dirname(__file__), "..", "harness"))
import harness

FALLBACK = "; the fallback image is drawn in its place until the file changes"

# name (the "where:" mark of its line): (what the one line telling it
# holds, what only that line of the log holds).
CASES = {
    "missing sprite": ("[Render] Couldn't open image 'sprites/missing.png': not found (a sprite added at {at})"
                       + FALLBACK, "sprites/missing.png"),
    "broken sprite": ("[Render] Couldn't decode image 'sprites/broken.png': unknown image type (a sprite added at "
                      "{at})" + FALLBACK, "sprites/broken.png"),
    "sprite given twice": ("[Render] Couldn't open image 'sprites/twice.png': not found (a sprite added at {at})"
                           + FALLBACK, "sprites/twice.png"),
    "no target": ("[Render] Couldn't draw the sprite added at {at}: no render target :nope was made this tick, so "
                  "the fallback image is drawn in its place", "nope"),
    "target not made": ("[Render] Couldn't draw the sprite added at {at}: the render target :negative was asked for "
                        "but could not be made (it is -1 by 720), so the fallback image is drawn in its place",
                        ":negative was"),
    "pixel array not made": ("[Render] Couldn't draw the sprite added at {at}: the pixel array :unfilled was asked "
                             "for but could not be made (it is 2 by 2 and holds 3 pixels, not 4), so the fallback "
                             "image is drawn in its place", ":unfilled"),
    "pixel array not filled": ("[Render] Couldn't draw the sprite added at {at}: the pixel array :never_filled was "
                               "asked for but could not be made (it is 0 by 0, which holds no pixels), so the "
                               "fallback image is drawn in its place", "never_filled"),
    "missing sound": ('[Audio] Couldn\'t play the sound file "sounds/missing.wav": not found (given at {at})',
                      "sounds/missing.wav\""),
    "broken sound": ('[Audio] Couldn\'t play the sound file "sounds/broken.wav": Unsupported or corrupted audio '
                     "file. (given at {at})", "sounds/broken.wav\""),
}


class FilesToldWhere(harness.InBothGcModes, harness.GameTestCase):
    def check_reports(self):
        game = self.inst.add_game("files_told_where")
        result = self.inst.run([game], timeout=240)
        self.assertExit(result, 0)
        self.assertTrue(os.path.exists(os.path.join(game, "shots", "drawn.png")), result.describe())
        log = result.log_text()
        lines = harness.tagged_lines(game, "where")
        self.assertEqual(sorted(lines), sorted(CASES))
        for name, (told, only) in CASES.items():
            with self.subTest(name=name):
                mentions = [line for line in log.splitlines() if only in line]
                self.assertEqual(len(mentions), 1, "%s: %r" % (name, mentions))
                self.assertIn(told.format(at="app/main.rb:%d:in tick" % lines[name]), mentions[0])
        # The target and the pixel array the game made draw without a word.
        for name in (":made", "'made'", ":filled", "'filled'"):
            self.assertNotIn(name, log)
        # At every level (the standard output shows the debug lines too),
        # only the broken sound is called unsupported: its trace and its
        # warning.
        self.assertEqual(result.stdout.count("Unsupported or corrupted audio file."), 2, result.stdout[-3000:])


if __name__ == "__main__":
    harness.main()
