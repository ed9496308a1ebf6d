# ctest: LABELS=asan TIMEOUT=600
"""A primitive whose own code raises while the pass walk draws it (its
draw_override, or an attribute the walk reads), in any collection: the
game pauses and the failure is told once through the exception report,
naming the collection and the game's line that added it; the same failure
again is counted, a different one is told; after an unpause and after a
reload it is told again. Nothing goes to the system log, and the rest of
the pass is drawn. Static collections hold their primitives for long
("standing"); the others are filled anew every tick ("rebuilt"), and their
failures are told at once too, with the line that added them."""
import os
import re
import sys

sys.path.insert(0, os.path.join(os.path.dirname(__file__), "..", "harness"))
import harness


def row(y):
    """Canvas row (0 at the top) of game row y (0 at the bottom)."""
    return 719 - y


def reports(log):
    """Each exception report of the engine log: its message and the first
    line of its backtrace (without the global tick count the log entry
    ends with)."""
    found = []
    for chunk in log.split("[Game] * EXCEPTION:\n")[1:]:
        head, sep, rest = chunk.partition("\n** Backtrace:\n")
        found.append(head + sep + re.sub(r" \(-?\d+\)$", "", rest.split("\n", 1)[0]))
    return found


# name: (kind, the exception's own message or None for the conversion
# error of a raising x, the method the backtrace starts in). The
# collections each is added to, in the two scenarios.
CASES = {
    "sprite draws itself": ("sprite", "the sprite draws itself and fails", "draws itself"),
    "line draws itself": ("line", "the line draws itself and fails", "draws itself"),
    "sprite x": ("sprite", None, "x"),
    "line x": ("line", None, "x"),
    "solid x": ("solid", None, "x"),
    "label x": ("label", None, "x"),
    "border x": ("border", None, "x"),
    "target sprite x": ("sprite", None, "x"),
    "shot x": ("screenshot", None, "x"),
    # Raised by the engine's method-missing help: the backtrace is the line
    # that added it.
    "sprite without path": ("sprite", None, None),
}
STANDING = {"sprite draws itself": "args.outputs.static_sprites", "line draws itself": "args.outputs.static_lines",
            "sprite x": "args.outputs.static_sprites", "line x": "args.outputs.static_lines",
            "solid x": "args.outputs.static_solids", "label x": "args.outputs.static_labels",
            "border x": "args.outputs.static_borders", "shot x": "args.outputs.screenshots"}
REBUILT = {"sprite draws itself": "args.outputs.sprites", "line draws itself": "args.outputs.lines",
           "sprite x": "args.outputs.sprites", "line x": "args.outputs.lines", "solid x": "args.outputs.solids",
           "label x": "args.outputs.labels", "border x": "args.outputs.borders",
           "target sprite x": "args.outputs[:rt].static_sprites", "shot x": "args.outputs.screenshots",
           "sprite without path": "args.outputs.sprites"}
AGAIN = "the sprite draws itself and fails again"


class DrawingFailures(harness.GameTestCase):
    def run_scenario(self, scenario):
        game = self.inst.add_game("drawing_failures")
        edit = harness.EditOnce(os.path.join(game, "app", "main.rb"), "READY FOR RELOAD", "$edited = true\n")
        result = self.inst.run([game, "--scenario", scenario], timeout=400, term_when=edit)
        self.assertExit(result, 0)
        self.assertTrue(edit.done, result.describe())
        self.assertTableResult(result)
        return game, result

    def expected_report(self, game, scenario, name, collection, again=False):
        """A regular expression matching the whole report of a case: the
        exception's own message (again: the different one raised later), or
        the conversion error of its x; the collection, the line that added
        it, and where it raised."""
        added = harness.tagged_lines(game, scenario).get(name)
        raised = harness.tagged_lines(game, "raises")
        kind, message, raiser = CASES[name]
        method = "add_standing" if scenario == "standing" else "add_rebuilt"
        where = "** Found while drawing ~%s~.\n" % collection
        if added:
            where += "** Added at app/main.rb:%d:in %s.\n" % (added, method)
        if message:
            exception = "ArgumentError: " + AGAIN if again else "RuntimeError: " + message
            at = raised["again" if again else raiser]
            return re.escape(exception + "\n" + where + "\n** Backtrace:\n*** app/main.rb:%d:in draw_override" % at)
        if not raiser:
            return (r"\* ERROR:\nFailed to convert #<Pathless:0x[0-9a-f]+> for rendering \(%s\)\.\n.*" % kind +
                    r"\n\* ERROR - :path method missing on ~Pathless~\.\n.*" +
                    re.escape("\n%s\n** Backtrace:\n*** app/main.rb:%d:in %s" % (where, added, method)))
        return (r"\* ERROR:\nFailed to convert #<Unreadable:0x[0-9a-f]+> for rendering \(%s\)\.\n.*" % kind +
                re.escape("\nno x for the %s\n%s\n** Backtrace:\n*** app/main.rb:%d:in x" % (name[:-2], where,
                                                                                          raised["x"])))

    def check_told(self, game, scenario, result, collections, times):
        """Each case told as many times as expected, and nothing else."""
        log = result.log_text()
        told = reports(log)
        counted = 0
        for name, collection in collections.items():
            wanted = [(False, 1 if name == "shot x" else 3)]
            if name == "sprite draws itself":
                wanted = [(False, 1), (True, times["again"])]
            for again, count in wanted:
                expected = self.expected_report(game, scenario, name, collection, again)
                matches = [t for t in told if re.fullmatch(expected, t, re.S)]
                with self.subTest(case=name, again=again):
                    self.assertEqual(len(matches), count, "%s\n\n%s" % (expected, "\n----\n".join(told)[-8000:]))
                counted += count
        # Nothing else was told: no report without its line, no repeat.
        self.assertEqual(len(told), counted, "\n----\n".join(told)[-8000:])
        # Never the system log, where the walk used to print them every tick.
        for text in ("draws itself and fails", "no x for the", "Failed to convert"):
            self.assertNotIn(text, result.stderr)
        self.assertNotRegex(result.stdout, r"(?m)^INFO: .*(draws itself|no x for the|Failed to convert)")
        return log

    def check_pixels(self, game, scenario):
        _, _, shot = harness.read_png(os.path.join(game, "shots", scenario + ".png"))
        self.assertEqual(shot[row(110)][110], (255, 0, 0, 255), "sprite")
        # The line from (200, 110) to (260, 110), on one of the rows by 110.
        self.assertIn((0, 0, 255, 255), [shot[row(y)][230] for y in range(108, 113)], "line")
        self.assertEqual(shot[row(110)][310], (0, 255, 0, 255), "solid")
        self.assertEqual(shot[row(110)][500], (255, 0, 255, 255), "border")
        label = [shot[row(y)][x] for y in range(100, 135) for x in range(400, 470)]
        self.assertTrue(any(max(p[:3]) < 100 for p in label), "label")

    def check_standing(self):
        game, result = self.run_scenario("standing")
        log = self.check_told(game, "standing", result, STANDING, {"again": 3})
        # Counted while paused, told when the run of repeats ends (the
        # unpause, the reload, the quit). The shot was asked for once.
        for name, (kind, message, _) in CASES.items():
            if name not in STANDING or name == "shot x":
                continue
            if message:
                titles = [("RuntimeError: " + message, 1 if name == "sprite draws itself" else 3)]
                if name == "sprite draws itself":
                    titles.append(("ArgumentError: " + AGAIN, 3))
            else:
                titles = [(r"RuntimeError: Failed to convert #<Unreadable:0x[0-9a-f]+> for rendering \(%s\)\." % kind,
                           3)]
            for title, count in titles:
                pattern = (r"\* INFO: The exception \"%s\" came \d+ more times while the game was paused "
                           r"\(the last time at global tick \d+\)\." % (title if not message else re.escape(title)))
                with self.subTest(counted=title):
                    self.assertEqual(len(re.findall(pattern, log)), count, log[-4000:])
        self.check_pixels(game, "standing")

    def check_rebuilt(self):
        game, result = self.run_scenario("rebuilt")
        log = self.check_told(game, "rebuilt", result, REBUILT, {"again": 2})
        # The second solid failing alike in the same walk is counted.
        once_more = re.findall(r"\* INFO: The exception \"RuntimeError: Failed to convert #<Unreadable:0x[0-9a-f]+> "
                               r"for rendering \(solid\)\.\" came once more while the game was paused", log)
        self.assertEqual(len(once_more), 3, log[-4000:])
        # Likewise the two sprites without a path after the first, though
        # the error's text shows each object's address.
        two_more = re.findall(r"\* INFO: The exception \"NoMethodError: Failed to convert #<Pathless:0x[0-9a-f]+> "
                              r"for rendering \(sprite\)\.\" came 2 more times while the game was paused", log)
        self.assertEqual(len(two_more), 3, log[-4000:])
        self.assertEqual(log.count("more times while the game was paused"), 3, log[-4000:])
        self.check_pixels(game, "rebuilt")

    def test_standing(self):
        self.check_standing()

    def test_rebuilt(self):
        self.check_rebuilt()

    def test_standing_under_gc_stress(self):
        self.inst.extra_env["TARNWICK_GC_STRESS"] = "1"
        self.check_standing()

    def test_rebuilt_under_gc_stress(self):
        self.inst.extra_env["TARNWICK_GC_STRESS"] = "1"
        self.check_rebuilt()


if __name__ == "__main__":
    harness.main()
