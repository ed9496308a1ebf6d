# ctest: LABELS=asan TIMEOUT=300
"""Recording and replay: the recorder's table inside the engine; a game
recorded while xdotool drives its real X11 window, ended with SIGTERM,
then replayed headless, both runs writing a state line per tick that must
match line by line; and a hostile replay file given on the command line,
refused while the game goes on."""
import os
import re
import signal
import sys

sys.path.insert(0, os.path.join(os.path.dirname(__file__), "..", "harness"))
import harness

from test_input_x11 import Session


class RecorderTable(harness.GameTestCase):
    def test_table(self):
        self.inst.add_game("replay_table")
        result = self.inst.run([], timeout=120)
        self.assertExit(result, 0)
        self.assertTableResult(result)

    def test_table_under_gc_stress(self):
        self.inst.add_game("replay_table")
        self.inst.extra_env["TARNWICK_GC_STRESS"] = "1"
        result = self.inst.run([], timeout=280)
        self.assertExit(result, 0)
        self.assertTableResult(result)


DEADLINE = 120


def state_lines(game, name):
    try:
        with open(os.path.join(game, name)) as f:
            return f.read().splitlines()
    except FileNotFoundError:
        return []


class RoundTrip(harness.GameTestCase):
    def record(self, game):
        """Plays the fixture game through its real window; returns the
        replay file's name."""
        s = Session(self, game=game, args=["--record", "--seed", "4242"])
        s.xdotool("keydown", "Right")
        s.wait_line("key", "right")
        s.wait_for(lambda _: [l for l in state_lines(game, "state_record.txt") if int(l.split(" ")[2]) >= 700],
                   "the square walking right")
        s.xdotool("keyup", "Right")
        s.wait_line("up", "right")
        s.xdotool("keydown", "w")
        s.wait_line("key", "w")
        s.xdotool("keyup", "w")
        s.wait_line("up", "w")
        s.xdotool("mousemove", "--window", s.window, 300, 200)
        s.wait_line("move", "300", "520")
        s.xdotool("mousedown", 1)
        s.wait_line("click", "300", "520")
        s.xdotool("mousemove", "--window", s.window, 420, 260)
        s.wait_line("move", "420", "460")
        s.xdotool("mouseup", 1)
        s.wait_line("release")
        s.xdotool("click", 4)
        s.wait_line("wheel", "1")
        s.xdotool("click", 5)
        s.wait_line("wheel", "-1")
        s.xdotool("keydown", "shift")
        s.wait_line("key", "shift")
        s.xdotool("keydown", "1")
        s.wait_line("key", "exclamation_point")
        s.xdotool("keyup", "1")
        s.wait_line("up", "exclamation_point")
        s.xdotool("keyup", "shift")
        s.wait_line("up", "shift")
        self.assertEqual(s.quit(), 0, s.describe())
        saved = [f for f in os.listdir(game) if re.match(r"^replay_\d+\.txt$", f)]
        self.assertEqual(len(saved), 1, os.listdir(game))
        return saved[0]

    def replay(self, game, name, *options):
        self.inst.x_display = None
        result = self.inst.run([game, "--replay", name] + list(options), timeout=DEADLINE,
                               term_when=lambda r: "Replay completed [%s]" % name in r.stdout)
        self.assertExit(result, 0)
        return result

    def test_a_recorded_game_replays_to_the_same_state(self):
        game = self.inst.add_game("replay_roundtrip")
        name = self.record(game)
        with open(os.path.join(game, name)) as f:
            text = f.read()
        with open(os.path.join(game, "last_replay.txt")) as f:
            self.assertEqual(f.read(), text)
        lines = text.splitlines()
        recorded = state_lines(game, "state_record.txt")
        self.assertEqual(lines[:3], ["replay_version 3.0", "stopped_at %d" % len(recorded), "seed 4242"])
        names = {re.match(r"^\[:(\w+),", l).group(1) for l in lines[4:]}
        for expected in ("key_down_raw", "key_up_raw", "mouse_move", "mouse_button_pressed", "mouse_button_up",
                         "mouse_wheel"):
            self.assertIn(expected, names)
        self.assertEqual([l.split(" ")[0] for l in recorded], [str(t) for t in range(len(recorded))])

        for speed in ((), ("--speed", "3")):
            with self.subTest(speed=speed):
                replay_path = os.path.join(game, "state_replay.txt")
                if os.path.exists(replay_path):
                    os.unlink(replay_path)
                result = self.replay(game, name, *speed)
                self.assertIn("Replay will be started using file [%s] (--replay FILENAME) with replay speed [%s]"
                              % (name, speed[1] if speed else "1"), result.stdout)
                replayed = state_lines(game, "state_replay.txt")
                self.assertEqual(replayed[:len(recorded)], recorded)
                # Then the replay ends and resets the game.
                self.assertEqual(replayed[len(recorded)].split(" ")[0], "0", result.describe())


class HostileFile(harness.GameTestCase):
    def test_refused_on_the_command_line_and_the_game_goes_on(self):
        game = self.inst.add_game("replay_roundtrip")
        with open(os.path.join(game, "hostile.txt"), "w") as f:
            f.write("replay_version 3.0\nstopped_at 600\nseed 1\nrecorded_at now\n"
                    "[:system, 0, 0, 0, 0, 1, 0]\n")
        result = self.inst.run([game, "--replay", "hostile.txt"], timeout=DEADLINE,
                               term_when=lambda r: len(state_lines(game, "state_replay.txt")) >= 120)
        self.assertExit(result, 0)
        self.assertIn("Replay data seems corrupt. I don't know how to parse line 5 of hostile.txt", result.stdout)
        self.assertIn(":system is not an input that recordings write", result.stdout)
        self.assertNotIn("Replay has been started.", result.stdout)
        ticks = [l.split(" ")[0] for l in state_lines(game, "state_replay.txt")]
        self.assertEqual(ticks[:120], [str(t) for t in range(120)])
        self.assertFalse(os.path.exists(os.path.join(self.inst.root, "logs", "exceptions")), result.describe())


class RefusedEntry(harness.GameTestCase):
    def test_an_entry_the_game_refuses_is_skipped_and_the_replay_completes(self):
        game = self.inst.add_game("replay_roundtrip")
        # A key code without a name in tick 5, a real press beside it.
        with open(os.path.join(game, "refused.txt"), "w") as f:
            f.write("replay_version 3.0\nstopped_at 120\nseed 1\nrecorded_at now\n"
                    "[:key_down_raw, 1, 0, 0, 2, 1, 5]\n[:key_down_raw, 100, 0, 0, 2, 2, 5]\n"
                    "[:key_up_raw, 100, 0, 0, 2, 3, 30]\n")
        result = self.inst.run([game, "--replay", "refused.txt"], timeout=DEADLINE,
                               term_when=lambda r: "Replay completed [refused.txt]" in r.stdout)
        self.assertExit(result, 0)
        self.assertEqual(result.stdout.count("Line 5 of the replay refused.txt could not be applied"), 1,
                         result.describe())
        self.assertIn("It is skipped; the replay goes on.", result.stdout)
        lines = state_lines(game, "state_replay.txt")
        ticks = [l.split(" ")[0] for l in lines]
        # Every tick of the replay ran the game, then the replay ended and
        # reset it.
        self.assertEqual(ticks[:121], [str(t) for t in range(120)] + ["0"], result.describe())
        # The press beside the refused entry moved the square right.
        self.assertEqual(lines[5].split(" ")[7], "[:d]", result.describe())
        self.assertFalse(os.path.exists(os.path.join(self.inst.root, "logs", "exceptions")), result.describe())


if __name__ == "__main__":
    harness.main()
