# ctest: LABELS=asan TIMEOUT=300
"""Keyboard, text, mouse, wheel, focus and resizing with real X events: the
engine runs in a private Xvfb, xdotool presses keys and moves, clicks and
scrolls the mouse in its window, and the fixture game writes what it saw
through args.inputs to "input_seen.txt", which the test reads."""
import ctypes
import ctypes.util
import os
import shutil
import signal
import sys
import time

sys.path.insert(0, os.path.join(os.path.dirname(__file__), "..", "harness"))
import harness

DEADLINE = 90


class Session:
    """One engine in a real window on the test's own X display."""

    def __init__(self, test, hd=False, env=None, keysyms=(), game=None, args=()):
        self.test = test
        self.x = test.x_display()
        if keysyms:
            bind_keysyms(self.x.display, keysyms)
        test.inst.x_display = self.x
        test.inst.extra_env.update(env or {})
        self.game = game or test.inst.add_game("input_x11")
        if hd:
            with open(os.path.join(self.game, "metadata", "game_metadata.txt"), "a") as f:
                f.write("hd=true\n")
        self.seen_path = os.path.join(self.game, "input_seen.txt")
        engine = harness.DrainedEngine(test, [self.game] + list(args))
        self.proc, self.output, self.readers = engine.proc, engine.output, engine.readers
        self.window = self.x.window_of(self.proc.pid, DEADLINE)
        self.wait_for(lambda lines: self.find(lines, "ready"), "the game's first tick")
        # No window manager: give the window the pointer and the keyboard.
        self.x.xdotool("mousemove", "--window", self.window, 640, 360)
        self.x.xdotool("windowfocus", "--sync", self.window)

    def describe(self):
        lines = self.lines()
        return "seen:\n%s\n--- stdout ---\n%s\n--- stderr ---\n%s" % (
            "\n".join(" ".join(l) for l in lines[-80:]), self.output["stdout"][-3000:].decode("utf-8", "replace"),
            self.output["stderr"][-3000:].decode("utf-8", "replace"))

    def lines(self):
        try:
            with open(self.seen_path, "rb") as f:
                text = f.read().decode("utf-8")
        except FileNotFoundError:
            return []
        return [line.split(" ") for line in text.splitlines() if line]

    @staticmethod
    def find(lines, *prefix):
        return [line for line in lines if line[:len(prefix)] == list(prefix)]

    def wait_for(self, predicate, what):
        end = time.monotonic() + DEADLINE
        while time.monotonic() < end:
            found = predicate(self.lines())
            if found:
                return found
            if self.proc.poll() is not None:
                break
            time.sleep(0.02)
        self.test.fail("never saw %s\n%s" % (what, self.describe()))

    def wait_line(self, *prefix):
        return self.wait_for(lambda lines: self.find(lines, *prefix), " ".join(map(str, prefix)))

    def xdotool(self, *args):
        return self.x.xdotool(*args)

    def quit(self):
        self.proc.send_signal(signal.SIGTERM)
        status = self.proc.wait(timeout=DEADLINE)
        for reader in self.readers:
            reader.join(timeout=10)
        return status


def libx11():
    """Xlib through ctypes (SDL's own dependency), with the calls every use needs."""
    x11 = ctypes.CDLL(ctypes.util.find_library("X11") or "libX11.so.6")
    x11.XOpenDisplay.restype = ctypes.c_void_p
    x11.XOpenDisplay.argtypes = [ctypes.c_char_p]
    x11.XSync.argtypes = [ctypes.c_void_p, ctypes.c_int]
    x11.XCloseDisplay.argtypes = [ctypes.c_void_p]
    return x11


def open_display(x11, display):
    dpy = x11.XOpenDisplay(display.encode())
    if not dpy:
        raise RuntimeError("cannot open display %s" % display)
    return dpy


def bind_keysyms(display, keysyms):
    """Binds the keysyms to a keycode the display leaves empty, so that
    xdotool finds them in the keymap instead of binding a scratch keycode
    for each keystroke and undoing it while the engine may not have read
    the key yet."""
    x11 = libx11()
    x11.XDisplayKeycodes.argtypes = [ctypes.c_void_p, ctypes.POINTER(ctypes.c_int), ctypes.POINTER(ctypes.c_int)]
    x11.XGetKeyboardMapping.restype = ctypes.POINTER(ctypes.c_ulong)
    x11.XGetKeyboardMapping.argtypes = [ctypes.c_void_p, ctypes.c_ubyte, ctypes.c_int, ctypes.POINTER(ctypes.c_int)]
    x11.XChangeKeyboardMapping.argtypes = [ctypes.c_void_p, ctypes.c_int, ctypes.c_int,
                                           ctypes.POINTER(ctypes.c_ulong), ctypes.c_int]
    x11.XFree.argtypes = [ctypes.c_void_p]
    dpy = open_display(x11, display)
    try:
        low, high = ctypes.c_int(), ctypes.c_int()
        x11.XDisplayKeycodes(dpy, ctypes.byref(low), ctypes.byref(high))
        count = high.value - low.value + 1
        per = ctypes.c_int()
        table = x11.XGetKeyboardMapping(dpy, low.value, count, ctypes.byref(per))
        free = [low.value + k for k in range(count)
                if all(table[k * per.value + i] == 0 for i in range(per.value))]
        x11.XFree(table)
        if not free:
            raise RuntimeError("no empty keycode on %s" % display)
        syms = (ctypes.c_ulong * per.value)(*(list(keysyms) + [0] * (per.value - len(keysyms))))
        x11.XChangeKeyboardMapping(dpy, free[-1], per.value, syms, 1)
        x11.XSync(dpy, 0)
    finally:
        x11.XCloseDisplay(dpy)


class XClientMessageEvent(ctypes.Structure):
    _fields_ = [("type", ctypes.c_int), ("serial", ctypes.c_ulong), ("send_event", ctypes.c_int),
                ("display", ctypes.c_void_p), ("window", ctypes.c_ulong), ("message_type", ctypes.c_ulong),
                ("format", ctypes.c_int), ("data", ctypes.c_long * 5)]


class XEvent(ctypes.Union):
    _fields_ = [("xclient", XClientMessageEvent), ("pad", ctypes.c_long * 24)]


def ask_window_to_close(display, window):
    """What a window manager's close button does: a WM_DELETE_WINDOW
    message to the window (xdotool's windowclose destroys the window
    under SDL's feet instead)."""
    x11 = libx11()
    x11.XInternAtom.restype = ctypes.c_ulong
    x11.XInternAtom.argtypes = [ctypes.c_void_p, ctypes.c_char_p, ctypes.c_int]
    x11.XSendEvent.argtypes = [ctypes.c_void_p, ctypes.c_ulong, ctypes.c_int, ctypes.c_long, ctypes.POINTER(XEvent)]
    dpy = open_display(x11, display)
    try:
        ev = XEvent()
        ev.xclient.type = 33  # ClientMessage
        ev.xclient.window = int(window)
        ev.xclient.message_type = x11.XInternAtom(dpy, b"WM_PROTOCOLS", 0)
        ev.xclient.format = 32
        ev.xclient.data[0] = x11.XInternAtom(dpy, b"WM_DELETE_WINDOW", 0)
        ev.xclient.data[1] = 0  # CurrentTime
        x11.XSendEvent(dpy, int(window), 0, 0, ctypes.byref(ev))
        x11.XSync(dpy, 0)
    finally:
        x11.XCloseDisplay(dpy)


def ticks(line, index=2):
    return int(line[index])


class Keyboard(harness.GameTestCase):
    def check_press_and_release(self, s):
        s.xdotool("keydown", "a")
        held = s.wait_line("held", "a")
        s.xdotool("keyup", "a")
        up = s.wait_line("up", "a")
        lines = s.lines()
        down = s.find(lines, "down", "a")
        self.assertEqual(len(down), 1, s.describe())
        n = ticks(down[0])
        # Handled just before tick n: down in tick n with the value n - 1,
        # held from tick n + 1 with the value n, gone in the release tick.
        self.assertEqual(int(down[0][3]), n - 1, s.describe())
        self.assertEqual(len(held), 1, s.describe())
        self.assertEqual(ticks(held[0]), n + 1, s.describe())
        self.assertEqual(int(held[0][3]), n, s.describe())
        self.assertEqual(len(up), 1, s.describe())
        release = ticks(up[0])
        self.assertGreater(release, n + 1)
        self.assertEqual(up[0][3:], ["false", "false"], s.describe())
        # keyboard.left (a) from tick n to the tick before the release.
        self.assertIn(["left_on", str(n)], lines, s.describe())
        self.assertIn(["left_off", str(release)], lines, s.describe())
        self.assertIn(["char", str(n), "[97]"], lines, s.describe())

    def test_press_hold_and_release(self):
        s = Session(self)
        self.check_press_and_release(s)
        self.assertEqual(s.quit(), 0, s.describe())

    def test_press_hold_and_release_under_gc_stress(self):
        s = Session(self, env={"TARNWICK_GC_STRESS": "1"})
        self.check_press_and_release(s)
        s.xdotool("mousemove", "--window", s.window, 300, 200)
        s.wait_line("move", "300.0", "520.0")
        self.assertEqual(s.quit(), 0, s.describe())

    def test_zero_length_taps_are_each_a_press_and_a_release(self):
        s = Session(self)
        for i in range(1, 21):
            # Down and up at once: both reach the engine before one tick.
            s.xdotool("keydown", "space", "keyup", "space")
            s.wait_for(lambda lines: len(s.find(lines, "up", "space")) >= i, "release %d of space" % i)
        lines = s.lines()
        downs = s.find(lines, "down", "space")
        ups = s.find(lines, "up", "space")
        self.assertEqual(len(downs), 20, s.describe())
        self.assertEqual(len(ups), 20, s.describe())
        for down, up in zip(downs, ups):
            # Each release after its press (in the next tick when both
            # reached the engine before one tick), and no longer down or
            # held once up.
            self.assertGreater(ticks(up), ticks(down), s.describe())
            self.assertEqual(up[3:], ["false", "false"], s.describe())
        self.assertEqual(s.quit(), 0, s.describe())

    def test_shift_and_one_make_an_exclamation_point(self):
        s = Session(self)
        s.xdotool("keydown", "shift")
        s.wait_line("held", "shift_left")
        s.xdotool("keydown", "1")
        s.wait_line("held", "exclamation_point")
        lines = s.lines()
        down = s.find(lines, "down", "exclamation_point")
        self.assertEqual(len(down), 1, s.describe())
        self.assertIn(["char", down[0][2], "[33]"], lines, s.describe())
        self.assertFalse(s.find(lines, "down", "one"), s.describe())
        # Letting shift go first leaves "!" held until its own key is up.
        s.xdotool("keyup", "shift")
        s.wait_line("up", "shift")
        self.assertFalse(s.find(s.lines(), "up", "exclamation_point"), s.describe())
        s.xdotool("keyup", "1")
        s.wait_line("up", "exclamation_point")
        s.wait_line("up", "one")
        self.assertEqual(s.quit(), 0, s.describe())

    def test_arrows_and_modifiers(self):
        s = Session(self)
        for key, names in [("Left", ["left"]), ("Control_L", ["control_left", "control"]),
                           ("Home", ["home"]), ("minus", ["hyphen", "minus"])]:
            with self.subTest(key=key):
                s.xdotool("keydown", key)
                for name in names:
                    s.wait_line("held", name)
                s.xdotool("keyup", key)
                for name in names:
                    s.wait_line("up", name)
        self.assertEqual(s.quit(), 0, s.describe())

    def test_typed_text_is_utf_8(self):
        s = Session(self, keysyms=(0xE9, 0xC9))  # eacute, Eacute
        s.xdotool("key", "h", "eacute")
        s.wait_for(lambda lines: [l for l in s.find(lines, "text") if l[2:] == ["[195,", "169]"]], "text é")
        texts = [" ".join(l[2:]) for l in s.find(s.lines(), "text")]
        self.assertEqual(texts, ["[104]", "[195, 169]"], s.describe())
        self.assertEqual(s.quit(), 0, s.describe())


class Mouse(harness.GameTestCase):
    def test_position_buttons_and_wheel(self):
        s = Session(self)
        # The window is 1280x720 at scale 1: window (200, 100) is grid
        # (200, 620), y growing upwards.
        s.xdotool("mousemove", "--window", s.window, 200, 100)
        s.wait_line("move", "200.0", "620.0")
        s.wait_line("mouse_focus", "true")
        s.xdotool("mousedown", 1)
        s.wait_line("click", "200.0", "620.0", "1")
        s.wait_line("buttons", "1", "true", "false", "false")
        s.xdotool("mouseup", 1)
        s.wait_line("mouse_up", "200.0", "620.0", "0")
        s.xdotool("mousedown", 3)
        s.wait_line("buttons", "4", "false", "false", "true")
        s.xdotool("mouseup", 3)
        s.wait_line("mouse_up", "200.0", "620.0", "0")
        s.xdotool("click", 4)
        up = s.wait_line("wheel", "0", "1")
        s.xdotool("click", 5)
        down = s.wait_line("wheel", "0", "-1")
        self.assertGreater(int(down[0][3]), int(up[0][3]))
        self.assertGreater(int(down[0][4]), int(up[0][4]))
        self.assertEqual(s.quit(), 0, s.describe())


    def test_zero_length_clicks_are_each_a_click_and_a_release(self):
        s = Session(self)
        s.xdotool("mousemove", "--window", s.window, 200, 100)
        s.wait_line("move", "200.0", "620.0")
        for i in range(1, 21):
            s.xdotool("click", 1)
            s.wait_for(lambda lines: len(s.find(lines, "mouse_up")) >= i, "release %d of the button" % i)
        lines = s.lines()
        # Each click is seen with its button down, each release with it up.
        self.assertEqual(s.find(lines, "click"), [["click", "200.0", "620.0", "1"]] * 20, s.describe())
        self.assertEqual(s.find(lines, "mouse_up"), [["mouse_up", "200.0", "620.0", "0"]] * 20, s.describe())
        self.assertEqual(s.quit(), 0, s.describe())


class Window(harness.GameTestCase):
    def test_focus_is_reported(self):
        s = Session(self)
        s.wait_line("kb_focus", "true")
        s.wait_line("mouse_focus", "true")
        self.assertEqual(s.quit(), 0, s.describe())

    def test_closing_the_window_ends_the_game_with_status_0(self):
        s = Session(self)
        ask_window_to_close(s.x.display, s.window)
        self.assertEqual(s.proc.wait(timeout=DEADLINE), 0, s.describe())

    def test_resize_follows_into_grid_and_mouse_through_letterbox(self):
        s = Session(self, hd=True)
        s.wait_line("grid", "1280", "720", "1.0")
        # 1920x900 fits the 1280x720 canvas at 1.25 (1600x900), with 160
        # pixels of letterbox left and right.
        s.xdotool("windowsize", s.window, 1920, 900)
        s.wait_line("grid", "1920", "900", "1.25")
        # Window (660, 125): (660 - 160) / 1.25 = 400, 125 / 1.25 = 100
        # from the top, grid y 620.
        s.xdotool("mousemove", "--window", s.window, 660, 125)
        s.wait_line("move", "400.0", "620.0")
        s.xdotool("mousedown", 1)
        s.wait_line("click", "400.0", "620.0", "1")
        s.xdotool("mouseup", 1)
        self.assertEqual(s.quit(), 0, s.describe())


# Appended to a copy of the sample game: after each of its ticks, what its
# input handling made of the front blob.
SAMPLE_PROBE = """
alias __sample_tick__ tick
def tick args
  __sample_tick__ args
  s = args.state
  line = "player #{s.player_x.round} #{s.jump_at} #{s.target_x.inspect}"
  $kex.append_file "input_seen.txt", (args.tick_count == 0 ? "ready 0\\n" : "") + line + "\\n" if line != $probe_last || args.tick_count == 0
  $probe_last = line
end
"""


class SampleGame(harness.GameTestCase):
    def test_the_front_blob_walks_and_everyone_jumps(self):
        repo = os.path.dirname(os.path.dirname(os.path.abspath(harness.GAMES)))
        game = os.path.join(self.inst.root, "mygame")
        shutil.copytree(os.path.join(repo, "mygame"), game)
        sprites = os.path.join(os.path.dirname(os.path.abspath(harness.TARNWICK)), "sprites")
        shutil.copytree(sprites, os.path.join(self.inst.root, "sprites"))
        with open(os.path.join(game, "app", "main.rb"), "a") as f:
            f.write(SAMPLE_PROBE)
        s = Session(self, game=game)
        start = s.wait_line("player")[0]
        s.xdotool("keydown", "Right")
        s.wait_for(lambda lines: [l for l in s.find(lines, "player") if int(l[1]) >= int(start[1]) + 70],
                   "the blob walking right")
        s.xdotool("keyup", "Right")
        s.xdotool("keydown", "space")
        s.wait_for(lambda lines: [l for l in s.find(lines, "player") if l[2] != start[2]], "a jump")
        s.xdotool("keyup", "space")
        # A click sends the blob there (the blob's centre under the pointer).
        s.xdotool("mousemove", "--window", s.window, 200, 600)
        s.xdotool("click", 1)
        s.wait_for(lambda lines: [l for l in s.find(lines, "player") if l[1] == "152" and l[3] == "nil"],
                   "the blob at the click")
        self.assertFalse(os.path.exists(os.path.join(self.inst.root, "logs", "exceptions")), s.describe())
        # No quit here: the sample uploads a pixel array and draws render
        # targets every tick, which makes every queued frame one the main
        # thread must execute, and on a loaded machine that backlog can
        # outlast any deadline. The fixture game's tests check the quit.


if __name__ == "__main__":
    harness.main()
