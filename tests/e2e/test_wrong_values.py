# ctest: LABELS=asan TIMEOUT=600
"""Values the engine cannot use as the game gave them (a wrong type, NaN,
a sprite's path given as nil, a background colour that is none), in what
it draws and in the audio table: each is told once over many ticks,
naming the collection (or the pass, or the audio entry), the key, the
value and the game's line that added or set it, while the game goes on:
the value is read as its default and everything else draws and plays.
Where nil stands for a value not given (a sprite without a path, an
entry's gain) nothing is told."""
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
PATH = ("has path: 5, an Integer where a String (an image file) or a Symbol (a render target) goes, so it is drawn "
        "as a plain rectangle of its colour, without an image:\n")
FONT = "has font: 5, an Integer where a String (a font file) goes, so it is drawn in the default font:\n"
NO_IMAGE = ("where a String (an image file) or a Symbol (a render target) goes, so it is drawn as a plain rectangle "
            "of its colour, without an image:\n")
NIL_PATH = "has path: nil " + NO_IMAGE
COLOUR = "A colour is an Array of three or four numbers from 0 to 255: [red, green, blue] or [red, green, blue, alpha].\n"


def drawn(collection, fault):
    """The start of the report of a primitive in that collection."""
    return "A primitive in ~args.outputs%s~ %s %s" % (collection, AT, fault)


def nan(key):
    return "has %s: NaN, a Float that is not a number, so it is drawn as if %s were 0:\n" % (key, key)


def text(key, value):
    return 'has %s: "%s", %s' % (key, value, TYPE)


def background(target, given, what, drawn, told_for):
    """The report of a background colour that is none, set on a target."""
    where = "args.outputs[:%s].background_color" % target
    return "~%s = %s~ ({at}): %s is not a colour, so the background is drawn as %s.\n%s(Told once for %s given to " \
           "~%s~.)\n" % (where, given, what, drawn, COLOUR, told_for, where)


DRAWN = {
    "sprite path": drawn(".sprites", PATH) + "{:x=>10, :y=>600, :w=>10, :h=>10, :path=>5}\n",
    "sprite x": drawn(".sprites", nan("x")),
    "sprite w": drawn(".sprites", nan("w")),
    "sprite angle": drawn(".sprites", nan("angle")),
    "sprite string x": drawn(".sprites", text("x", "100")),
    "object path": drawn(".primitives", PATH) + "#<Ball",
    "solid y": drawn(".solids", nan("y")) + "{:x=>100, :y=>NaN, :w=>10, :h=>10}\n(Told once for y in "
                                             "~args.outputs.solids~.)\n",
    "solid string x": drawn(".solids", text("x", "100")),
    "border r": drawn(".borders", text("r", "red")),
    "label font": drawn(".labels", FONT),
    "label size": drawn(".labels", nan("size_enum")),
    "line x2": drawn(".lines", nan("x2")),
    "primitive h": drawn(".primitives", text("h", "1")),
    "target y": drawn("[:rt].sprites", text("y", "5")),
    "static angle": drawn(".static_sprites", text("angle", "up")),
    "last": drawn(".sprites", text("y", "last")),
    "sprite nil path": drawn(".sprites", NIL_PATH) + "{:x=>200, :y=>200, :w=>20, :h=>20, :path=>nil, :r=>0, :g=>255, "
                                                     ":b=>0}\n(Told once for path in ~args.outputs.sprites~.)\n",
    "object nil path": drawn(".static_sprites", NIL_PATH) + "#<Lamp",
    "array nil path": drawn("[:nils].sprites", NIL_PATH) + "[0, 0, 10, 10, nil]\n",
    "false path": drawn(".primitives", "has path: false, a FalseClass " + NO_IMAGE),
    "background text": background("bg_text", '"black"', "a String", "[0, 230, 230, 255]", "String values"),
    "background nil channel": background("bg_nil", "[0, nil, 0]", "an Array holding nil", "[0, 230, 0, 255]",
                                         "Arrays holding nil"),
    "background text channel": background("bg_digits", '["128", 0, 0]', "an Array holding a String",
                                          "[128, 0, 0, 255]", "Arrays holding String values"),
    "background number": background("bg_number", "7", "an Integer", "[7, 230, 230, 255]", "Integer values"),
    "background short": background("bg_short", "[0, 0]", "an Array of 2 values", "[0, 0, 230, 255]",
                                   "Arrays of other lengths"),
}


class WrongValuesDrawn(ToldOnce, harness.GameTestCase):
    def check_reports(self):
        game = self.inst.add_game("recover_values")
        result = self.inst.run([game], timeout=240)
        self.assertExit(result, 0)
        self.assertIn("ticked 105", result.stdout)
        log = result.log_text()
        self.assert_told_once(log, game, DRAWN)
        # A sprite without a path names no image the game never wrote, and
        # is told nothing, whether a Hash without the key or an object
        # never given one.
        self.assertNotIn("'pixel'", log)
        self.assertNotIn("Couldn't open image", log)
        self.assertEqual(log.count("has path: nil "), 3, log[-6000:])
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
                # The targets whose background colours are none, shown
                # side by side: cleared to the colours their reports name.
                for i, colour in enumerate([(0, 230, 230), (0, 230, 0), (128, 0, 0), (7, 230, 230), (0, 0, 230)]):
                    self.assertEqual(shot[row(110)][410 + 40 * i], colour + (255,), "target %d" % i)


# Added once, to collections filled anew every tick: told as the static
# ones are, naming the line.
ONCE = {
    "sprite path": drawn(".sprites", PATH) + "{:x=>10, :y=>600, :w=>10, :h=>10, :path=>5}\n(Told once for path in "
                                             "~args.outputs.sprites~.)\n",
    "target path": drawn("[:once].sprites", PATH),
    "primitive path": drawn(".primitives", PATH),
    "label font": drawn(".labels", FONT),
    "solid x": drawn(".solids", nan("x")),
    "line x2": drawn(".lines", nan("x2")),
    "sprite r": drawn(".sprites", text("r", "red")),
    "object path": drawn("[:balls].sprites", PATH) + "#<Ball",
    "border h": drawn(".borders", text("h", "10")),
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
        self.assertEqual(log.count("* ERROR: A primitive in ~args.outputs.sprites~ " + text("g", "green")), 1,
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
