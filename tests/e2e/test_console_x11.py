# ctest: LABELS=asan TIMEOUT=400
"""The developer console in a real window: the engine runs in a private Xvfb,
xdotool opens the console with its key and types at its prompt, and the
test reads the window's pixels back from the X server (the engine's own
screenshots leave the console out), what the fixture game writes about the
console to "console_status.txt", logs/puts.txt and the history file."""
import ctypes
import ctypes.util
import os
import signal
import sys
import time

sys.path.insert(0, os.path.join(os.path.dirname(__file__), "..", "harness"))
import harness

DEADLINE = 90
GAME = (200, 30, 30)
BLACK = (0, 0, 0)
WHITE = (255, 255, 255)
ERROR_RED = (255, 80, 80)
W, H = 1280, 720


class XImageFuncs(ctypes.Structure):
    _fields_ = [(name, ctypes.c_void_p) for name in
                ("create_image", "destroy_image", "get_pixel", "put_pixel", "sub_image", "add_pixel")]


class XImage(ctypes.Structure):
    _fields_ = [("width", ctypes.c_int), ("height", ctypes.c_int), ("xoffset", ctypes.c_int),
                ("format", ctypes.c_int), ("data", ctypes.POINTER(ctypes.c_ubyte)), ("byte_order", ctypes.c_int),
                ("bitmap_unit", ctypes.c_int), ("bitmap_bit_order", ctypes.c_int), ("bitmap_pad", ctypes.c_int),
                ("depth", ctypes.c_int), ("bytes_per_line", ctypes.c_int), ("bits_per_pixel", ctypes.c_int),
                ("red_mask", ctypes.c_ulong), ("green_mask", ctypes.c_ulong), ("blue_mask", ctypes.c_ulong),
                ("obdata", ctypes.c_void_p), ("f", XImageFuncs)]


def _shift(mask):
    return (mask & -mask).bit_length() - 1


class Grab:
    """The window's pixels as the X server holds them (XGetImage of a
    ZPixmap); px(x, y) is (r, g, b) with y = 0 at the top."""

    def __init__(self, data, bytes_per_line, shifts, little):
        self.data = data
        self.bytes_per_line = bytes_per_line
        self.shifts = shifts
        self.order = "little" if little else "big"

    def px(self, x, y):
        at = y * self.bytes_per_line + 4 * x
        value = int.from_bytes(self.data[at:at + 4], self.order)
        return tuple((value >> s) & 0xFF for s in self.shifts)

    def contains(self, color):
        """Whether any pixel has exactly this colour."""
        value = sum(c << s for c, s in zip(color, self.shifts))
        pattern = value.to_bytes(4, self.order)
        # The fourth byte is padding: match the three colour bytes at a
        # pixel's start.
        pattern = pattern[:3] if self.order == "little" else pattern[1:]
        offset = 0 if self.order == "little" else 1
        at = self.data.find(pattern)
        while at != -1:
            if (at - offset) % 4 == 0 and (at - offset) % self.bytes_per_line < 4 * W:
                return True
            at = self.data.find(pattern, at + 1)
        return False


def grab_window(display, window):
    x11 = ctypes.CDLL(ctypes.util.find_library("X11") or "libX11.so.6")
    x11.XOpenDisplay.restype = ctypes.c_void_p
    x11.XOpenDisplay.argtypes = [ctypes.c_char_p]
    x11.XGetImage.restype = ctypes.POINTER(XImage)
    x11.XGetImage.argtypes = [ctypes.c_void_p, ctypes.c_ulong, ctypes.c_int, ctypes.c_int, ctypes.c_uint,
                              ctypes.c_uint, ctypes.c_ulong, ctypes.c_int]
    x11.XCloseDisplay.argtypes = [ctypes.c_void_p]
    dpy = x11.XOpenDisplay(display.encode())
    if not dpy:
        raise RuntimeError("cannot open display %s" % display)
    try:
        image = x11.XGetImage(dpy, int(window), 0, 0, W, H, ctypes.c_ulong(-1).value, 2)  # ZPixmap
        if not image:
            raise RuntimeError("XGetImage failed")
        img = image.contents
        if img.bits_per_pixel != 32:
            raise RuntimeError("unexpected %d bits per pixel" % img.bits_per_pixel)
        data = ctypes.string_at(img.data, img.bytes_per_line * img.height)
        grab = Grab(data, img.bytes_per_line, [_shift(m) for m in (img.red_mask, img.green_mask, img.blue_mask)],
                    img.byte_order == 0)
        ctypes.CFUNCTYPE(ctypes.c_int, ctypes.POINTER(XImage))(img.f.destroy_image)(image)
        return grab
    finally:
        x11.XCloseDisplay(dpy)


def auto_repeat_off(display):
    """Held keys send one press: a test that holds a key down until the
    engine has reacted must not see it repeat on a slow machine."""
    x11 = ctypes.CDLL(ctypes.util.find_library("X11") or "libX11.so.6")
    x11.XOpenDisplay.restype = ctypes.c_void_p
    x11.XOpenDisplay.argtypes = [ctypes.c_char_p]
    x11.XAutoRepeatOff.argtypes = [ctypes.c_void_p]
    x11.XSync.argtypes = [ctypes.c_void_p, ctypes.c_int]
    x11.XCloseDisplay.argtypes = [ctypes.c_void_p]
    dpy = x11.XOpenDisplay(display.encode())
    if not dpy:
        raise RuntimeError("cannot open display %s" % display)
    try:
        x11.XAutoRepeatOff(dpy)
        x11.XSync(dpy, 0)
    finally:
        x11.XCloseDisplay(dpy)


def near(color, expected, tolerance=2):
    return all(abs(a - b) <= tolerance for a, b in zip(color, expected))


class Session:
    """One engine with the console game in a real window on the test's own
    X display."""

    def __init__(self, test, x=None):
        self.test = test
        self.x = x or test.x_display()
        auto_repeat_off(self.x.display)
        test.inst.x_display = self.x
        self.game = os.path.join(test.inst.root, "mygame")
        if not os.path.isdir(self.game):
            test.inst.add_game("console_x11")
        self.status_path = os.path.join(self.game, "console_status.txt")
        if os.path.exists(self.status_path):
            os.unlink(self.status_path)
        engine = harness.DrainedEngine(test, [self.game])
        self.proc, self.output, self.readers = engine.proc, engine.output, engine.readers
        self.window = self.x.window_of(self.proc.pid, DEADLINE)
        self.wait_for(lambda: self.find("ready"), "the game's first tick")
        self.x.xdotool("mousemove", "--window", self.window, 640, 360)
        self.x.xdotool("windowfocus", "--sync", self.window)
        metrics = self.find("metrics")[0]
        self.line_height = float(metrics[1])

    def lines(self):
        try:
            with open(self.status_path, "rb") as f:
                text = f.read().decode("utf-8", "replace")
        except FileNotFoundError:
            return []
        return [line.split(" ", 5) for line in text.splitlines() if line]

    def find(self, kind):
        return [line for line in self.lines() if line[0] == kind]

    def console(self):
        """[visible, ready, progress, reason, input] of the latest status."""
        found = self.find("console")
        return found[-1][1:] if found else None

    def describe(self):
        return "status:\n%s\n--- stdout ---\n%s\n--- stderr ---\n%s" % (
            "\n".join(" ".join(l) for l in self.lines()[-40:]),
            self.output["stdout"][-4000:].decode("utf-8", "replace"),
            self.output["stderr"][-3000:].decode("utf-8", "replace"))

    def wait_for(self, predicate, what):
        end = time.monotonic() + DEADLINE
        while time.monotonic() < end:
            found = predicate()
            if found:
                return found
            if self.proc.poll() is not None:
                break
            time.sleep(0.02)
        self.test.fail("never saw %s\n%s" % (what, self.describe()))

    def wait_console(self, visible, ready=None, input_text=None):
        return self.wait_for(lambda: self.console_is(visible, ready, input_text),
                             "console visible=%s ready=%s input=%r" % (visible, ready, input_text))

    def puts_text(self):
        path = os.path.join(self.test.inst.root, "logs", "puts.txt")
        try:
            with open(path, errors="replace") as f:
                return f.read()
        except FileNotFoundError:
            return ""

    def wait_puts(self, text, count=1):
        return self.wait_for(lambda: self.puts_text().count(text) >= count, "%r in logs/puts.txt" % text)

    def grab(self):
        return grab_window(self.x.display, self.window)

    def wait_pixels(self, predicate, what):
        return self.wait_for(lambda: predicate(self.grab()), what)

    def press(self, key, until, what):
        """Holds the key until the engine has reacted: a press and release
        that reach the engine in one tick show only as a release."""
        self.x.xdotool("keydown", key)
        try:
            return self.wait_for(until, what)
        finally:
            self.x.xdotool("keyup", key)

    def type(self, text):
        self.x.xdotool("type", "--delay", "20", text)

    def console_is(self, visible, ready=None, input_text=None):
        state = self.console()
        if not state or state[0] != ("true" if visible else "false"):
            return False
        if ready is not None and state[1] != ("true" if ready else "false"):
            return False
        if visible is False and state[2] != "0":
            return False
        return input_text is None or state[4] == '"%s"' % input_text

    def toggle_console(self, visible):
        self.press("grave", lambda: self.console_is(visible), "the console's toggle key")

    def open_console(self):
        self.toggle_console(True)
        self.wait_console(True, ready=True, input_text="")

    def enter(self, expect, count=1):
        self.press("Return", lambda: self.puts_text().count(expect) >= count, "%r in logs/puts.txt" % expect)

    def command(self, text, expect):
        """Types a command at the prompt, waits for it to show there, runs it."""
        self.type(text)
        self.wait_console(True, input_text=text)
        self.enter(expect)

    def wait_exit(self):
        try:
            status = self.proc.wait(timeout=DEADLINE)
        except Exception:
            self.test.fail("the engine did not quit\n" + self.describe())
        for reader in self.readers:
            reader.join(timeout=10)
        return status

    def history(self):
        with open(os.path.join(self.test.inst.root, "logs", "console_history.txt")) as f:
            return f.read()


class Console(harness.GameTestCase):
    def test_overlay_prompt_completion_errors_toast_notification_and_quit(self):
        s = Session(self)
        # The game's first tick is noted before its frame is drawn: wait
        # for the frame.
        s.wait_pixels(lambda p: p.px(640, 20) == GAME, "the game's colour before the console opens")

        s.open_console()
        pixels = s.grab()
        # Fully open, the overlay's bottom edge is at the canvas bottom: its
        # opaque black covers the canvas where nothing is written.
        for x, y in [(640, 5), (400, 200), (1279, 300), (0, 719), (640, 719), (1100, 400)]:
            self.assertEqual(pixels.px(x, y), BLACK, "overlay at %d,%d" % (x, y))
        # The logo: 100x100 at x 20, its top 23 rows below the canvas top
        # (bottom at the first layout row's centre, 641, minus 44, plus 100),
        # drawn at alpha 80 over black: its plate colour (47, 111, 143)
        # times 80/255.
        self.assertTrue(near(pixels.px(20 + 50, 23 + 10), (15, 35, 45)), pixels.px(70, 33))
        self.assertEqual(pixels.px(20 + 50, 23 - 2), BLACK)
        # The separator line above the prompt: 1.5 line heights above the
        # prompt's baseline 2 units over the canvas bottom, across the canvas.
        line_y = H - (2 + 1.5 * s.line_height)
        rows = [r for r in range(int(line_y) - 2, int(line_y) + 3)]
        for x in (5, 640, 1275):
            self.assertTrue(any(near(pixels.px(x, r), WHITE, 8) for r in rows),
                            "separator at x %d near row %.1f: %r" % (x, line_y, [pixels.px(x, r) for r in rows]))

        s.command("1 + 2", "=> 3\n")
        # Tab lists the candidates, the second Tab puts the first in place.
        s.type("args.st")
        s.wait_console(True, input_text="args.st")
        s.press("Tab", lambda: "* AUTOCOMPLETE CANDIDATES: args.st.." in s.puts_text(), "the candidates")
        s.press("Tab", lambda: s.console_is(True, input_text="args.state"), "the completed name")
        s.enter("-> args.state\n")

        s.command("no_such_method_here", "* EXCEPTION: * ERROR - :no_such_method_here method missing")
        # The exception's lines are drawn in the error colour.
        s.wait_pixels(lambda grab: grab.contains(ERROR_RED), "error-coloured text")

        s.toggle_console(False)
        s.wait_console(False)
        s.wait_pixels(lambda grab: grab.px(640, 20) == GAME and grab.px(640, 700) == GAME, "the game again")

        # The notification bar: black, 40 high, along the canvas bottom.
        s.press("n", lambda: s.grab().px(640, H - 20) == BLACK and s.grab().px(640, H - 45) == GAME,
                "the notification bar")
        s.wait_pixels(lambda grab: grab.px(640, H - 20) == GAME, "the notification bar gone")

        # A toast opens the console and closes it after its time.
        s.press("t", lambda: (s.console() or [""])[0] == "true" and s.console()[3] == ":toast", "the toast")
        s.wait_puts("* TOAST: :game_toast")
        s.wait_console(False)

        s.open_console()
        s.type(":q")
        s.wait_console(True, input_text=":q")
        s.x.xdotool("keydown", "Return")
        self.assertEqual(s.wait_exit(), 0, s.describe())
        s.x.xdotool("keyup", "Return")
        history = s.history().splitlines()
        self.assertEqual(history[-4:], ["1 + 2", "args.state", "no_such_method_here", ":q"], history)

    def test_history_persists_across_runs(self):
        x = self.x_display()
        first = Session(self, x)
        first.open_console()
        first.command("6 * 7", "=> 42\n")
        first.type(":q")
        first.wait_console(True, input_text=":q")
        first.x.xdotool("keydown", "Return")
        self.assertEqual(first.wait_exit(), 0, first.describe())
        first.x.xdotool("keyup", "Return")

        second = Session(self, x)
        second.open_console()
        second.press("Up", lambda: second.console_is(True, input_text=":q"), "the newest command")
        second.press("Up", lambda: second.console_is(True, input_text="6 * 7"), "the command before it")
        second.enter("=> 42\n", count=2)
        second.proc.send_signal(signal.SIGTERM)
        self.assertEqual(second.wait_exit(), 0, second.describe())
        self.assertEqual(second.history().splitlines()[-3:], ["6 * 7", ":q", "6 * 7"])


if __name__ == "__main__":
    harness.main()
