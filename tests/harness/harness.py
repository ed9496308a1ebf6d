"""End-to-end harness: runs the real tarnwick executable on a fixture game.

Each run gets a fresh temporary installation directory holding a copy of the
executable and its assets, the fixture game copied in, a headless
environment (SDL dummy video, software renderer, openal-soft null backend,
no DISPLAY) and private HOME / XDG_DATA_HOME folders. The run is bounded by a
timeout; when it expires the engine gets SIGTERM, then SIGKILL.

With an XDisplay (GameTestCase.x_display) the engine opens a real X11
window on a private Xvfb server instead, for tests that drive it with
xdotool.

Test scripts import this module, subclass GameTestCase and call
harness.main(); CTest passes --tarnwick and --games.
"""
import argparse
import os
import re
import select
import shutil
import signal
import struct
import subprocess
import sys
import tempfile
import threading
import time
import unittest
import zlib

TARNWICK = None
GAMES = None
ASSET_SUFFIXES = (".ttf", ".png")
# Asset folders the build installs beside the executable.
ASSET_DIRS = ("docs",)


class RunResult:
    def __init__(self, install, game_dir, returncode, stdout, stderr, timed_out, elapsed):
        self.install = install
        self.game_dir = game_dir
        self.returncode = returncode
        self.stdout = stdout
        self.stderr = stderr
        self.timed_out = timed_out
        self.elapsed = elapsed

    def path(self, rel, base=None):
        return os.path.join(base or self.game_dir, rel)

    def exists(self, rel, base=None):
        return os.path.exists(self.path(rel, base))

    def read(self, rel, base=None, binary=False):
        with open(self.path(rel, base), "rb" if binary else "r", errors=None if binary else "replace") as f:
            return f.read()

    def log_text(self, name=None):
        """The engine log: logs/<name> in the installation directory (the
        write directory outside production); the only .log file when no
        name is given."""
        logs = os.path.join(self.install.root, "logs")
        if name is None:
            found = [f for f in os.listdir(logs) if f.endswith(".log")] if os.path.isdir(logs) else []
            if len(found) != 1:
                raise AssertionError("expected one engine log in %s, found %r" % (logs, found))
            name = found[0]
        with open(os.path.join(logs, name), errors="replace") as f:
            return f.read()

    def engine_seconds(self):
        """Seconds of ticking the engine has reported so far: one
        "Simulation fps" line a second, written with --set log.level spam.
        The witness for checks that something does not happen."""
        return self.stdout.count("Simulation fps: ")

    def describe(self):
        return "exit %r%s\n--- stdout ---\n%s\n--- stderr ---\n%s" % (
            self.returncode, " (timed out)" if self.timed_out else "", self.stdout[-4000:], self.stderr[-4000:])


class XDisplay:
    """A private X server (Xvfb, one 1920x1080x24 screen) for tests that drive
    the engine's real window with xdotool. The server picks a free display
    number itself (-displayfd), so parallel tests never race for one."""

    def __init__(self, deadline=30):
        read_end, write_end = os.pipe()
        self.proc = subprocess.Popen(
            # -noreset: what a test sets up (a keymap) stays when its last
            # client disconnects.
            ["Xvfb", "-displayfd", str(write_end), "-screen", "0", "1920x1080x24", "-nolisten", "tcp", "-noreset"],
            pass_fds=(write_end,), stdin=subprocess.DEVNULL, stdout=subprocess.DEVNULL,
            stderr=subprocess.DEVNULL, start_new_session=True)
        os.close(write_end)
        number = b""
        end = time.monotonic() + deadline
        try:
            while not number.endswith(b"\n"):
                left = end - time.monotonic()
                if left <= 0 or not select.select([read_end], [], [], left)[0]:
                    raise RuntimeError("Xvfb did not report its display within %d s" % deadline)
                chunk = os.read(read_end, 16)
                if not chunk:
                    raise RuntimeError("Xvfb exited before reporting its display")
                number += chunk
        except Exception:
            self.stop()
            raise
        finally:
            os.close(read_end)
        self.display = ":" + number.decode().strip()

    def xdotool(self, *args, timeout=30):
        """Runs xdotool on this display; its standard output."""
        env = dict(os.environ, DISPLAY=self.display)
        done = subprocess.run(["xdotool"] + [str(a) for a in args], env=env, stdout=subprocess.PIPE,
                              stderr=subprocess.PIPE, timeout=timeout)
        if done.returncode != 0:
            raise RuntimeError("xdotool %s failed: %s" % (" ".join(map(str, args)), done.stderr.decode()))
        return done.stdout.decode()

    def window_of(self, pid, deadline=60):
        """The id of the first window the process has mapped, waited for."""
        end = time.monotonic() + deadline
        while time.monotonic() < end:
            env = dict(os.environ, DISPLAY=self.display)
            found = subprocess.run(["xdotool", "search", "--onlyvisible", "--pid", str(pid)], env=env,
                                   stdout=subprocess.PIPE, stderr=subprocess.DEVNULL, timeout=30)
            ids = found.stdout.split()
            if ids:
                return ids[0].decode()
            time.sleep(0.05)
        raise AssertionError("no window of pid %d within %d s" % (pid, deadline))

    def stop(self):
        if self.proc.poll() is None:
            self.proc.terminate()
            try:
                self.proc.wait(timeout=10)
            except subprocess.TimeoutExpired:
                self.proc.kill()
                self.proc.wait()


def _drain(stream, chunks):
    for chunk in iter(lambda: stream.read1(4096), b""):
        chunks.append(chunk)


def _text(chunks):
    return b"".join(chunks).decode("utf-8", "replace")


def _answers(predicate, result):
    """A polled condition; one that fails while the engine is still
    writing what it reads (a missing log file, say) answers no."""
    try:
        return bool(predicate(result))
    except (AssertionError, OSError, ValueError, IndexError):
        return False


class EditOnce:
    """A term_when for Installation.run that makes a real reload: once the
    game's standard output holds marker, text is appended to the file at
    path (once); it then answers what then(result) answers (never true
    without then)."""

    def __init__(self, path, marker, text="# edited\n", then=None):
        self.path, self.marker, self.text, self.then = path, marker, text, then
        self.done = False

    def __call__(self, result):
        if not self.done and self.marker in result.stdout:
            with open(self.path, "a") as f:
                f.write(self.text)
            self.done = True
        return self.done and self.then is not None and self.then(result)


class DrainedEngine:
    """An engine started for a test that talks to it while it runs: its
    output is read off on threads (a full pipe would stall it) into
    `output`, and the test's clean-up kills it if it is still running."""

    def __init__(self, test, args=()):
        self.proc = test.inst.start(args)
        self.output = {"stdout": b"", "stderr": b""}
        self.readers = [threading.Thread(target=self._drain, args=(self.proc.stdout, "stdout"), daemon=True),
                        threading.Thread(target=self._drain, args=(self.proc.stderr, "stderr"), daemon=True)]
        for reader in self.readers:
            reader.start()
        test.addCleanup(self._kill)

    def _drain(self, pipe, name):
        for chunk in iter(lambda: pipe.read(4096), b""):
            self.output[name] += chunk

    def _kill(self):
        if self.proc.poll() is None:
            os.killpg(self.proc.pid, signal.SIGKILL)
            self.proc.wait()


class Installation:
    """A temporary installation directory with the executable and assets."""

    def __init__(self):
        self.root = tempfile.mkdtemp(prefix="tarnwick-e2e-")
        self.home = os.path.join(self.root, "_home")
        os.makedirs(os.path.join(self.home, ".local", "share"))
        self.keep = os.environ.get("TARNWICK_KEEP_TEMP") == "1"
        # Variables a test adds to the headless environment (TARNWICK_GC_STRESS, ...).
        self.extra_env = {}
        # An XDisplay: the engine then opens a real X11 window there.
        self.x_display = None
        build = os.path.dirname(os.path.abspath(TARNWICK))
        self.executable = os.path.join(self.root, "tarnwick")
        shutil.copy2(TARNWICK, self.executable)
        for name in os.listdir(build):
            src = os.path.join(build, name)
            if os.path.isfile(src) and name.endswith(ASSET_SUFFIXES):
                shutil.copy2(src, os.path.join(self.root, name))
        for name in ASSET_DIRS:
            src = os.path.join(build, name)
            if os.path.isdir(src):
                shutil.copytree(src, os.path.join(self.root, name))

    @property
    def xdg_data_home(self):
        return os.path.join(self.home, ".local", "share")

    def add_game(self, fixture, dest="mygame"):
        """Copies tests/games/<fixture> to <install>/<dest>, and the shared
        table helper tests/games/_shared/table.rb into its app/ folder as
        app/table.rb; returns the game's path."""
        target = os.path.join(self.root, dest)
        shutil.copytree(os.path.join(GAMES, fixture), target, symlinks=True)
        app = os.path.join(target, "app")
        if os.path.isdir(app):
            shutil.copy2(os.path.join(GAMES, "_shared", "table.rb"), os.path.join(app, "table.rb"))
        return target

    def write(self, rel, content, mode="w"):
        full = os.path.join(self.root, rel)
        os.makedirs(os.path.dirname(full), exist_ok=True)
        with open(full, mode) as f:
            f.write(content)
        return full

    def remove(self, rel):
        full = os.path.join(self.root, rel)
        if os.path.isdir(full):
            shutil.rmtree(full)
        elif os.path.exists(full):
            os.unlink(full)

    def use_wave_output(self):
        """Makes openal-soft mix into a WAVE file through its wave backend
        instead of the null backend; returns the file's path. The backend
        writes in real time and the file is complete only after a clean
        quit; read it with read_wave."""
        wav = os.path.join(self.root, "_mix.wav")
        conf = os.path.join(self.root, "_alsoft.conf")
        with open(conf, "w") as f:
            f.write("[general]\ndrivers=wave\n[wave]\nfile=%s\n" % wav)
        self.extra_env["ALSOFT_CONF"] = conf
        self.extra_env["ALSOFT_DRIVERS"] = "wave"
        return wav

    def env(self):
        env = {k: v for k, v in os.environ.items() if not k.startswith(("SDL_", "ALSOFT_"))}
        env.pop("DISPLAY", None)
        env.pop("WAYLAND_DISPLAY", None)
        env.update({
            "SDL_VIDEODRIVER": "dummy",
            "SDL_RENDER_DRIVER": "software",
            "ALSOFT_DRIVERS": "null",
            "HOME": self.home,
            "XDG_DATA_HOME": self.xdg_data_home,
        })
        if self.x_display is not None:
            env.update({"SDL_VIDEODRIVER": "x11", "DISPLAY": self.x_display.display})
        env.update(self.extra_env)
        return env

    def start(self, args=()):
        """Starts the engine in the installation directory without waiting;
        returns the Popen."""
        return subprocess.Popen(
            [self.executable] + list(args), cwd=self.root, env=self.env(),
            stdin=subprocess.DEVNULL, stdout=subprocess.PIPE, stderr=subprocess.PIPE,
            start_new_session=True)

    def run(self, args=(), timeout=30, game_dir=None, term_when=None, stop_signal=signal.SIGTERM):
        """Runs the engine to its end. With term_when, a function of the
        RunResult so far (polled; the exit status is None), SIGTERM is sent
        once it answers true: the normal way to end a game that never
        quits, after the event the test waits for (never after a fixed
        time: a loaded machine starts slowly). stop_signal replaces
        SIGTERM. timeout bounds the run, counted again from the signal."""
        begin = time.monotonic()
        proc = self.start(args)
        game_dir = game_dir or os.path.join(self.root, "mygame")
        chunks = {"out": [], "err": []}
        readers = [threading.Thread(target=_drain, args=(proc.stdout, chunks["out"]), daemon=True),
                   threading.Thread(target=_drain, args=(proc.stderr, chunks["err"]), daemon=True)]
        for reader in readers:
            reader.start()

        def so_far(returncode=None, timed_out=False):
            return RunResult(self, game_dir, returncode, _text(chunks["out"]), _text(chunks["err"]), timed_out,
                             time.monotonic() - begin)

        deadline = begin + timeout
        termed = term_when is None
        while proc.poll() is None and time.monotonic() < deadline:
            if not termed and _answers(term_when, so_far()):
                proc.send_signal(stop_signal)
                termed = True
                deadline = time.monotonic() + timeout
            time.sleep(0.02)
        timed_out = proc.poll() is None
        if timed_out:
            proc.send_signal(signal.SIGTERM)
            try:
                proc.wait(timeout=5)
            except subprocess.TimeoutExpired:
                os.killpg(proc.pid, signal.SIGKILL)
                proc.wait()
        for reader in readers:
            reader.join()
        proc.stdout.close()
        proc.stderr.close()
        return so_far(proc.returncode, timed_out)

    def cleanup(self):
        if self.keep:
            sys.stderr.write("kept %s\n" % self.root)
            return
        shutil.rmtree(self.root, ignore_errors=True)


def tagged_lines(game, tag):
    """The line of each "# <tag>: name" comment in the game's app/main.rb,
    by name: fixture games mark the lines their reports must name."""
    found = {}
    marker = "# %s: " % tag
    with open(os.path.join(game, "app", "main.rb")) as f:
        for number, text in enumerate(f, 1):
            if marker in text:
                found[text.split(marker, 1)[1].strip()] = number
    return found


def read_png(path):
    """Decodes a non-interlaced PNG of any standard colour type with 8 bits
    or fewer per sample (the engine's encoder picks palettes and greys for
    images with few colours); returns (width, height, rows) where rows[y][x]
    is an (r, g, b, a) tuple and y = 0 is the top row."""
    with open(path, "rb") as f:
        data = f.read()
    if data[:8] != b"\x89PNG\r\n\x1a\n":
        raise ValueError("not a PNG: %s" % path)
    pos = 8
    idat = b""
    width = height = None
    palette = []
    trns = b""
    while pos < len(data):
        length, kind = struct.unpack(">I4s", data[pos:pos + 8])
        body = data[pos + 8:pos + 8 + length]
        pos += 12 + length
        if kind == b"IHDR":
            width, height, depth, color, _, _, interlace = struct.unpack(">IIBBBBB", body)
            channels = {0: 1, 2: 3, 3: 1, 4: 2, 6: 4}.get(color)
            if channels is None or depth > 8 or interlace:
                raise ValueError("unsupported PNG format depth=%d color=%d interlace=%d" % (depth, color, interlace))
        elif kind == b"PLTE":
            palette = [tuple(body[i:i + 3]) for i in range(0, len(body), 3)]
        elif kind == b"tRNS":
            trns = body
        elif kind == b"IDAT":
            idat += body
        elif kind == b"IEND":
            break
    raw = zlib.decompress(idat)
    bits = channels * depth
    stride = (width * bits + 7) // 8
    bpp = max(1, bits // 8)
    rows = []
    prev = bytearray(stride)
    i = 0
    for _ in range(height):
        ftype = raw[i]
        line = bytearray(raw[i + 1:i + 1 + stride])
        i += 1 + stride
        if ftype == 2:
            line = bytearray((v + u) & 255 for v, u in zip(line, prev))
        elif ftype != 0:
            for x in range(stride):
                a = line[x - bpp] if x >= bpp else 0
                b = prev[x]
                c = prev[x - bpp] if x >= bpp else 0
                if ftype == 1:
                    line[x] = (line[x] + a) & 255
                elif ftype == 3:
                    line[x] = (line[x] + ((a + b) >> 1)) & 255
                elif ftype == 4:
                    p = a + b - c
                    pa, pb, pc = abs(p - a), abs(p - b), abs(p - c)
                    pred = a if pa <= pb and pa <= pc else (b if pb <= pc else c)
                    line[x] = (line[x] + pred) & 255
        prev = line
        if depth == 8:
            samples = line
        else:
            per_byte = 8 // depth
            mask = (1 << depth) - 1
            samples = [(line[k // per_byte] >> (8 - depth * (k % per_byte + 1))) & mask
                       for k in range(width * channels)]
        row = []
        for x in range(width):
            px = samples[x * channels:(x + 1) * channels]
            if color == 3:
                r, g, b = palette[px[0]]
                a = trns[px[0]] if px[0] < len(trns) else 255
                row.append((r, g, b, a))
            elif color == 6:
                row.append(tuple(px))
            elif color == 2:
                row.append(tuple(px) + (255,))
            else:
                grey = px[0] * 255 // ((1 << depth) - 1)
                row.append((grey, grey, grey, px[1] if color == 4 else 255))
        rows.append(row)
    return width, height, rows


def read_wave(path):
    """Reads a WAVE file of 16-bit integer or 32-bit float samples, plain or
    WAVE_FORMAT_EXTENSIBLE (what openal-soft's wave backend writes, which
    Python's wave module rejects), by walking its RIFF chunks; returns
    (rate, channels, frames) with frames[i] a tuple of floats in [-1, 1]."""
    with open(path, "rb") as f:
        data = f.read()
    if data[:4] != b"RIFF" or data[8:12] != b"WAVE":
        raise ValueError("not a WAVE file: %s" % path)
    pos = 12
    fmt = None
    samples = None
    while pos + 8 <= len(data):
        kind, size = struct.unpack("<4sI", data[pos:pos + 8])
        body = data[pos + 8:pos + 8 + size]
        pos += 8 + size + (size & 1)
        if kind == b"fmt ":
            tag, channels, rate, _, _, bits = struct.unpack("<HHIIHH", body[:16])
            if tag == 0xFFFE:
                tag = struct.unpack("<H", body[24:26])[0]
            fmt = (tag, channels, rate, bits)
        elif kind == b"data":
            samples = body
    if fmt is None or samples is None:
        raise ValueError("no fmt or data chunk in %s" % path)
    tag, channels, rate, bits = fmt
    if tag == 3 and bits == 32:
        values = struct.unpack("<%df" % (len(samples) // 4), samples[:len(samples) // 4 * 4])
    elif tag == 1 and bits == 16:
        values = [v / 32768.0 for v in struct.unpack("<%dh" % (len(samples) // 2), samples[:len(samples) // 2 * 2])]
    else:
        raise ValueError("unsupported WAVE format tag=%d bits=%d" % (tag, bits))
    frames = [tuple(values[i:i + channels]) for i in range(0, len(values) - channels + 1, channels)]
    return rate, channels, frames


def write_png(path, width, height, pixel):
    """Writes an RGBA PNG; pixel(x, y) gives (r, g, b, a), y = 0 at the top."""
    raw = bytearray()
    for y in range(height):
        raw.append(0)
        for x in range(width):
            raw.extend(pixel(x, y))

    def chunk(kind, body):
        return struct.pack(">I", len(body)) + kind + body + struct.pack(">I", zlib.crc32(kind + body) & 0xFFFFFFFF)

    png = b"\x89PNG\r\n\x1a\n" + chunk(b"IHDR", struct.pack(">IIBBBBB", width, height, 8, 6, 0, 0, 0))
    png += chunk(b"IDAT", zlib.compress(bytes(raw))) + chunk(b"IEND", b"")
    os.makedirs(os.path.dirname(os.path.abspath(path)), exist_ok=True)
    with open(path, "wb") as f:
        f.write(png)


class InBothGcModes:
    """For a GameTestCase: runs its check_reports as it is and under the GC
    stress mode, for reports that call Ruby from native code (the pass
    walk, <<, the audio step)."""

    def test_reports(self):
        self.check_reports()

    def test_reports_under_gc_stress(self):
        self.inst.extra_env["TARNWICK_GC_STRESS"] = "1"
        self.check_reports()


class GameTestCase(unittest.TestCase):
    """Gives each test a fresh installation, self.inst, removed when the
    test ends; with TARNWICK_KEEP_FAILED=1 a failed test keeps its
    installations."""

    maxDiff = None

    def setUp(self):
        self._problems_before = self._problems()
        self.inst = self.installation()

    def installation(self):
        """A further fresh installation, removed like self.inst. Removal is
        a cleanup, so it runs after the cleanups the test adds later (an
        engine the test started is stopped before its directory goes)."""
        inst = Installation()
        self.addCleanup(self._remove, inst)
        return inst

    def x_display(self):
        """A private X server for this test, stopped when the test ends
        (after the engines the test started)."""
        display = XDisplay()
        self.addCleanup(display.stop)
        return display

    def _problems(self):
        # The result records each failure and error (of subtests too) as it happens.
        result = self._outcome.result
        return len(result.errors) + len(result.failures)

    def _remove(self, inst):
        if self._problems() > self._problems_before and os.environ.get("TARNWICK_KEEP_FAILED") == "1":
            inst.keep = True
        inst.cleanup()

    def assertExit(self, result, status):
        self.assertFalse(result.timed_out, "engine timed out\n" + result.describe())
        self.assertEqual(result.returncode, status, result.describe())

    def assertTableResult(self, result, marker=None):
        """A fixture game that runs a table of cases prints one closing line
        'N passed, N failed'; this checks that it appeared with 0 failures."""
        text = result.stdout + "\n" + (result.read(marker) if marker and result.exists(marker) else "")
        found = re.findall(r"(\d+) passed, (\d+) failed", text)
        self.assertTrue(found, "no 'N passed, N failed' line\n" + result.describe())
        passed, failed = map(int, found[-1])
        self.assertEqual(failed, 0, result.describe())
        self.assertGreater(passed, 0, result.describe())


def main():
    global TARNWICK, GAMES
    parser = argparse.ArgumentParser(add_help=False)
    parser.add_argument("--tarnwick", required=True)
    parser.add_argument("--games", required=True)
    args, rest = parser.parse_known_args()
    TARNWICK = os.path.abspath(args.tarnwick)
    GAMES = os.path.abspath(args.games)
    unittest.main(argv=[sys.argv[0]] + rest, verbosity=2)
