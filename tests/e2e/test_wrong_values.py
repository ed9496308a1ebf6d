# ctest: LABELS=asan TIMEOUT=600
"""Values the engine cannot use as the game gave them (a wrong type, NaN),
in what it draws and in the audio table: each is told once over many
ticks, naming the collection (or the audio entry), the key, the value and
the game's line that added or set it, while the game goes on: the value is
read as its default and everything else draws and plays. Where nil has a
default (a sprite's path, an entry's gain) nothing is told."""
import os
import sys

sys.path.insert(0, os.path.join(os.path.dirname(__file__), "..", "harness"))
import harness
from test_audio import tone, write_wav


def row(y):
    """Canvas row (0 at the top) of game row y (0 at the bottom)."""
    return 719 - y


class ToldOnce(harness.InBothGcModes):
    """Each row of the fixture game is told once, naming its line."""

    def assert_told_once(self, log, game, rows):
        lines = harness.tagged_lines(game, "row")
        self.assertEqual(sorted(lines), sorted(rows), "every row of the game is checked")
        for name, text in rows.items():
            with self.subTest(row=name):
                message = "* ERROR: " + text.replace("{at}", "app/main.rb:%d:in tick" % lines[name])
                self.assertEqual(log.count(message), 1, "%s\n%s" % (message, log[-6000:]))


AT = "(added at {at})"
TYPE = "a String where a number goes, so it is not drawn as meant:"

DRAWN = {
    "sprite path": "A primitive in ~args.outputs.sprites~ " + AT + " has path: 5, an Integer where a String "
                   "(an image file) or a Symbol (a render target) goes, so it is drawn as a plain rectangle of its "
                   "colour, without an image:\n{:x=>10, :y=>600, :w=>10, :h=>10, :path=>5}\n",
    "sprite x": "A primitive in ~args.outputs.sprites~ " + AT + " has x: NaN, a Float that is not a number, so it "
                "is drawn as if x were 0:\n",
    "sprite w": "A primitive in ~args.outputs.sprites~ " + AT + " has w: NaN, a Float that is not a number, so it "
                "is drawn as if w were 0:\n",
    "sprite angle": "A primitive in ~args.outputs.sprites~ " + AT + " has angle: NaN, a Float that is not a "
                    "number, so it is drawn as if angle were 0:\n",
    "sprite string x": "A primitive in ~args.outputs.sprites~ " + AT + ' has x: "100", ' + TYPE,
    "object path": "A primitive in ~args.outputs.primitives~ " + AT + " has path: 5, an Integer where a String "
                   "(an image file) or a Symbol (a render target) goes, so it is drawn as a plain rectangle of its "
                   "colour, without an image:\n#<Ball",
    "solid y": "A primitive in ~args.outputs.solids~ " + AT + " has y: NaN, a Float that is not a number, so it "
               "is drawn as if y were 0:\n{:x=>100, :y=>NaN, :w=>10, :h=>10}\n(Told once for y in "
               "~args.outputs.solids~.)\n",
    "solid string x": "A primitive in ~args.outputs.solids~ " + AT + ' has x: "100", ' + TYPE,
    "border r": "A primitive in ~args.outputs.borders~ " + AT + ' has r: "red", ' + TYPE,
    "label font": "A primitive in ~args.outputs.labels~ " + AT + " has font: 5, an Integer where a String (a font "
                  "file) goes, so it is drawn in the default font:\n",
    "label size": "A primitive in ~args.outputs.labels~ " + AT + " has size_enum: NaN, a Float that is not a "
                  "number, so it is drawn as if size_enum were 0:\n",
    "line x2": "A primitive in ~args.outputs.lines~ " + AT + " has x2: NaN, a Float that is not a number, so it "
               "is drawn as if x2 were 0:\n",
    "primitive h": "A primitive in ~args.outputs.primitives~ " + AT + ' has h: "1", ' + TYPE,
    "target y": "A primitive in ~args.outputs[:rt].sprites~ " + AT + ' has y: "5", ' + TYPE,
    "static angle": "A primitive in ~args.outputs.static_sprites~ " + AT + ' has angle: "up", ' + TYPE,
    "last": "A primitive in ~args.outputs.sprites~ " + AT + ' has y: "last", ' + TYPE,
}


class WrongValuesDrawn(ToldOnce, harness.GameTestCase):
    def check_reports(self):
        game = self.inst.add_game("recover_values")
        result = self.inst.run([game], timeout=240)
        self.assertExit(result, 0)
        self.assertIn("ticked 105", result.stdout)
        log = result.log_text()
        self.assert_told_once(log, game, DRAWN)
        # A sprite without a path names no image the game never wrote.
        self.assertNotIn("'pixel'", log)
        self.assertNotIn("Couldn't open image", log)
        for tick in (10, 100):
            _, _, shot = harness.read_png(os.path.join(game, "shots", "values_%d.png" % tick))
            with self.subTest(tick=tick):
                # Path nil and no path: white tinted green and blue.
                self.assertEqual(shot[row(210)][210], (0, 255, 0, 255))
                self.assertEqual(shot[row(210)][250], (0, 0, 255, 255))
                # The solid beside the faults.
                self.assertEqual(shot[row(310)][310], (255, 0, 0, 255))
                # x NaN is drawn at x 0: white tinted yellow, 20 wide.
                self.assertEqual(shot[row(410)][10], (255, 255, 0, 255))
                self.assertEqual(shot[row(410)][25], (0, 0, 0, 255))


PATH = ("has path: 5, an Integer where a String (an image file) or a Symbol (a render target) goes, so it is drawn "
        "as a plain rectangle of its colour, without an image:\n")

# Added once, to collections filled anew every tick: told as the static
# ones are, naming the line.
ONCE = {
    "sprite path": "A primitive in ~args.outputs.sprites~ " + AT + " " + PATH +
                   "{:x=>10, :y=>600, :w=>10, :h=>10, :path=>5}\n(Told once for path in ~args.outputs.sprites~.)\n",
    "target path": "A primitive in ~args.outputs[:once].sprites~ " + AT + " " + PATH,
    "primitive path": "A primitive in ~args.outputs.primitives~ " + AT + " " + PATH,
    "label font": "A primitive in ~args.outputs.labels~ " + AT + " has font: 5, an Integer where a String (a font "
                  "file) goes, so it is drawn in the default font:\n",
    "solid x": "A primitive in ~args.outputs.solids~ " + AT + " has x: NaN, a Float that is not a number, so it is "
               "drawn as if x were 0:\n",
    "line x2": "A primitive in ~args.outputs.lines~ " + AT + " has x2: NaN, a Float that is not a number, so it is "
               "drawn as if x2 were 0:\n",
    "sprite r": "A primitive in ~args.outputs.sprites~ " + AT + ' has r: "red", ' + TYPE,
    "object path": "A primitive in ~args.outputs[:balls].sprites~ " + AT + " " + PATH + "#<Ball",
    "border h": "A primitive in ~args.outputs.borders~ " + AT + ' has h: "10", ' + TYPE,
}


class WrongValuesAddedOnce(ToldOnce, harness.GameTestCase):
    def check_reports(self):
        game = self.inst.add_game("recover_values_once")
        result = self.inst.run([game], timeout=240)
        self.assertExit(result, 0)
        self.assertIn("ticked 60", result.stdout)
        log = result.log_text()
        self.assert_told_once(log, game, ONCE)
        # Added by concat, not by <<: no line is known, so none is named.
        self.assertEqual(log.count('* ERROR: A primitive in ~args.outputs.sprites~ has g: "green", ' + TYPE), 1,
                         log[-3000:])
        self.assertEqual(log.count("* ERROR: A primitive in "), len(ONCE) + 1, log[-6000:])


SET = "(set at {at})"

AUDIO = {
    "entry number": "~args.audio[:number] = 5~ ({at}): an Integer is not an audio entry, so it is removed from "
                    "~args.audio~.\n",
    "accessor": "~args.audio[:music] = 7~ ({at}): an Integer is not an audio entry, so it is removed from "
                "~args.audio~.\n",
    "no input": "~args.audio[:no_input]~ " + SET + " has no input, so nothing plays and the entry is removed:\n"
                "{:gain=>0.5}\nAn input is a String naming a sound file, or an Array [channels, rate, samples or "
                "a Proc] for sound made by the game.\n(Told once for input in ~args.audio[:no_input]~.)\n",
    "input number": "~args.audio[:input_number]~ " + SET + " has input: 5, an Integer where a String (a sound "
                    "file) or an Array [channels, rate, samples or a Proc] goes, so nothing plays and the entry "
                    "is removed:\n",
    "input array": "~args.audio[:input_array]~ " + SET + " has input: [2, 44100], an Array that is not [channels, "
                   "rate, samples or a Proc], so nothing plays and the entry is removed:\n",
    "gain": "~args.audio[:gain]~ " + SET + ' has gain: "loud", a String where a number goes, so it plays silent '
            '(gain 0):\n',
    "pitch": "~args.audio[:pitch]~ " + SET + " has pitch: NaN, a Float that is not a number, so pitch is 0:\n",
    "position x": "~args.audio[:position]~ " + SET + ' has x: "left", a String where a number goes, so x is 0:\n',
    "position y": "~args.audio[:position_y]~ " + SET + " has y: true, a TrueClass where a number goes, so y is 0:\n",
    "position z": "~args.audio[:position_z]~ " + SET + " has z: :up, a Symbol where a number goes, so z is 0:\n",
    "playtime": "~args.audio[:playtime]~ " + SET + ' has playtime: "2", a String where a number goes, so playtime '
                'is 0:\n',
    "looping": "~args.audio[:looping]~ " + SET + " has looping: 1, an Integer where true or false goes; it counts "
               "as true, so it loops:\n",
    "paused": "~args.audio[:paused]~ " + SET + ' has paused: "yes", a String where true or false goes; it counts '
              'as true, so it is paused:\n',
    "later gain": "~args.audio[:later]~ " + SET + ' has gain: "quiet", a String where a number goes, so it plays '
                  'silent (gain 0):\n',
}


class WrongValuesInTheAudioTable(ToldOnce, harness.GameTestCase):
    def check_reports(self):
        game = self.inst.add_game("recover_audio_values")
        os.makedirs(os.path.join(game, "sounds"), exist_ok=True)
        write_wav(os.path.join(game, "sounds", "tone.wav"), tone(0.5))
        result = self.inst.run([game], timeout=240)
        self.assertExit(result, 0)
        log = result.log_text()
        self.assert_told_once(log, game, AUDIO)
        # Nothing else of the table is told: nil entries and nil values
        # have their defaults.
        self.assertEqual(log.count("* ERROR: ~args.audio["), len(AUDIO), log[-6000:])
        # The game went on, and the entries it keeps kept playing.
        self.assertIn("ticked 60: playing gain pitch position looping paused later defaults; "
                      "removed number no_input input_number input_array music nothing", result.stdout,
                      result.describe())


if __name__ == "__main__":
    harness.main()
