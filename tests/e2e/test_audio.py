# ctest: LABELS=asan TIMEOUT=900
"""Sound: the audio table's rules inside the engine (a table game over the
null backend, also under GC stress, and with no sound device at all), and
what is heard: openal-soft's wave
backend records the real mix, in which each sound of the mix game is found
as a stretch of signal between silences and checked for its length and
loudness. Durations inside the mix are exact (the mixer counts samples);
only the gaps between sounds follow the ticks, so no check depends on
timing.

Fixture sounds: WAV files computed here, Ogg and MP3 encoded from them
with oggenc and lame, and broken files cut from them."""
import atexit
import math
import os
import random
import shutil
import struct
import subprocess
import sys
import tempfile

sys.path.insert(0, os.path.join(os.path.dirname(__file__), "..", "harness"))
import harness

RATE = 44100
_SOUNDS = None


def tone(seconds, amp=0.5, freq=440.0):
    return [amp * math.sin(2 * math.pi * freq * i / RATE) for i in range(int(round(seconds * RATE)))]


def write_wav(path, samples, rate=RATE):
    """Mono 16-bit PCM."""
    data = struct.pack("<%dh" % len(samples), *(int(round(s * 32767)) for s in samples))
    fmt = struct.pack("<HHIIHH", 1, 1, rate, rate * 2, 2, 16)
    body = b"WAVE" + b"fmt " + struct.pack("<I", len(fmt)) + fmt + b"data" + struct.pack("<I", len(data)) + data
    with open(path, "wb") as f:
        f.write(b"RIFF" + struct.pack("<I", len(body)) + body)


def sounds_dir():
    """The fixture sounds, made once per test process."""
    global _SOUNDS
    if _SOUNDS:
        return _SOUNDS
    d = tempfile.mkdtemp(prefix="tarnwick-sounds-")
    atexit.register(shutil.rmtree, d, True)
    p = lambda name: os.path.join(d, name)
    write_wav(p("tone.wav"), tone(1.0))
    write_wav(p("tone3.wav"), tone(3.0))
    write_wav(p("loop.wav"), tone(0.25))
    write_wav(p("cap.wav"), tone(2.0))
    write_wav(p("small.wav"), tone(1.0)[::4][:8000], rate=8000)
    write_wav(p("long.wav"), tone(20.0, amp=0.3))
    write_wav(p("seek.wav"), tone(2.5, amp=0.1) + tone(0.5, amp=0.8))
    for wav, name in (("tone.wav", "tone.ogg"), ("long.wav", "long.ogg")):
        subprocess.run(["oggenc", "-Q", "-o", p(name), p(wav)], check=True)
    subprocess.run(["lame", "--quiet", p("tone.wav"), p("tone.mp3")], check=True)
    for name in ("tone.wav", "tone.ogg", "tone.mp3"):
        with open(p(name), "rb") as f:
            data = f.read()
        with open(p("truncated" + name[4:]), "wb") as f:
            f.write(data[:len(data) // 2])
    rng = random.Random(23)
    with open(p("random.ogg"), "wb") as f:
        f.write(bytes(rng.getrandbits(8) for _ in range(30000)))
    open(p("empty.wav"), "wb").close()
    os.makedirs(p("folder.wav"))
    _SOUNDS = d
    return d


def add_sound_game(inst, fixture):
    game = inst.add_game(fixture)
    shutil.copytree(sounds_dir(), os.path.join(game, "sounds"))
    return game


class Segment:
    def __init__(self, start, end, windows):
        self.start = start
        self.end = end
        self.windows = windows  # (peak, sum of squares, samples, zero crossings) per window

    @property
    def duration(self):
        return self.end - self.start

    @property
    def rms(self):
        squares = sum(w[1] for w in self.windows)
        count = sum(w[2] for w in self.windows)
        return math.sqrt(squares / count)

    def loud_duration(self, level):
        return sum(1 for w in self.windows if w[0] >= level) * WINDOW

    def frequency(self):
        # The first and last windows are only partly filled.
        inner = self.windows[1:-1]
        return sum(w[3] for w in inner) / 2.0 / (len(inner) * WINDOW)

    def __repr__(self):
        return "<%.3f s at %.3f s, rms %.4f>" % (self.duration, self.start, self.rms)


WINDOW = 0.01
SILENCE = 0.002


def segments(path):
    """The stretches of signal of a recorded mix, split at silent 10 ms
    windows."""
    rate, channels, frames = harness.read_wave(path)
    size = int(rate * WINDOW)
    found = []
    current = None
    for i in range(0, len(frames) - size + 1, size):
        chunk = frames[i:i + size]
        peak = max(abs(s) for f in chunk for s in f)
        # Crossings of the left channel, the one into this window included.
        left = [frames[i - 1][0] if i else chunk[0][0]] + [f[0] for f in chunk]
        crossings = sum(1 for a, b in zip(left, left[1:]) if (a < 0) != (b < 0))
        window = (peak, sum(s * s for f in chunk for s in f), len(chunk) * channels, crossings)
        t = i / rate
        if peak > SILENCE:
            if current is None:
                current = Segment(t, t + WINDOW, [])
            current.end = t + WINDOW
            current.windows.append(window)
        elif current is not None:
            found.append(current)
            current = None
    if current is not None:
        found.append(current)
    return found


BROKEN = ["sounds/truncated.wav", "sounds/truncated.ogg", "sounds/truncated.mp3", "sounds/random.ogg",
          "sounds/empty.wav", "sounds/folder.wav", "sounds/missing.wav"]


class AudioTable(harness.GameTestCase):
    def run_table(self, stress):
        add_sound_game(self.inst, "audio_table")
        if stress:
            self.inst.extra_env["TARNWICK_GC_STRESS"] = "1"
        result = self.inst.run([], timeout=600)
        self.assertExit(result, 0)
        self.assertNotIn("Error: signal", result.stderr)
        self.assertTableResult(result)
        return result

    def test_table(self):
        result = self.run_table(stress=False)
        log = result.log_text()
        # Every broken file is reported once, in one line that names it.
        for path in BROKEN:
            lines = [l for l in log.splitlines() if 'Couldn\'t play the sound file "%s"' % path in l]
            self.assertEqual(len(lines), 1, "%s: %r" % (path, lines))
        self.assertIn('"sounds/folder.wav": it is a directory', log)
        self.assertIn('"sounds/empty.wav": the file is empty', log)
        self.assertIn('"sounds/missing.wav": not found', log)
        # One decoded buffer per file, however often it plays.
        self.assertEqual(log.count("Load new audio file: sounds/tone.wav"), 1)
        self.assertEqual(log.count("Load new audio file: sounds/long.wav"), 1)
        # The size limit is checked before the samples are decoded.
        self.assertIn('"sounds/long.ogg": its samples would take 1764000 bytes, above the '
                      "audio.max_decoded_bytes limit of 100000 bytes", log)
        self.assertIn('"sounds/cap.wav": the file takes 176444 bytes, above the audio.max_decoded_bytes limit', log)
        self.assertIn("Procedural samples: 30000 samples take 120000 bytes, above the audio.max_decoded_bytes "
                      "limit of 100000 bytes", log)
        self.assertIn("A sound stream's Proc: 30000 samples take 120000 bytes", log)
        # Stream results that are not samples end the stream, said once each.
        self.assertEqual(log.count("A sound stream's Proc gave \"not samples\" instead of an Array of samples"), 1)
        self.assertEqual(log.count("A sound stream's Proc gave samples that are not all numbers"), 1)
        # Running out of sources is logged, a limited number of times.
        refused = log.count("No OpenAL source is left")
        self.assertGreaterEqual(refused, 1)
        self.assertLessEqual(refused, 30)
        # A stream whose Proc raised is reported like the game's exceptions.
        self.assertIn("A sound stream's Proc raised, so the stream ends", log)
        report = result.read("logs/exceptions/current.txt", base=self.inst.root)
        self.assertIn("stream broke", report)

    def test_table_under_gc_stress(self):
        self.run_table(stress=True)

    def test_table_without_a_sound_device(self):
        # openal-soft then opens no playback device at all (as on a machine
        # without sound hardware): the engine says so once and plays into
        # nothing, and every rule of the table holds, playtimes included.
        self.inst.extra_env["ALSOFT_DRIVERS"] = "no-such-backend"
        result = self.run_table(stress=False)
        self.assertNotIn("Startup failure", result.stderr)
        self.assertEqual(result.log_text().count("No sound device could be opened: the game runs without sound."), 1,
                         result.describe())


class Mix(harness.GameTestCase):
    def test_what_is_heard(self):
        add_sound_game(self.inst, "audio_mix")
        wav = self.inst.use_wave_output()
        result = self.inst.run([], timeout=300)
        self.assertExit(result, 0)
        self.assertIn("mix phases done", result.stdout, result.describe())
        found = segments(wav)
        names = ["plain", "half_gain", "double_pitch", "ogg", "mp3", "paused_a", "paused_b", "looping", "removed",
                 "seek_at_start", "seek_later", "samples"]
        # A stream is refilled once a tick: a tick late by more than its
        # queued 0.2 s leaves a gap, so it may come in pieces.
        self.assertGreaterEqual(len(found), len(names) + 2, "%r\n%s" % (found, result.describe()))
        s = dict(zip(names, found))
        stream = found[len(names):-1]
        s["reset"] = found[-1]

        def near(value, expected, tolerance, what):
            self.assertLessEqual(abs(value - expected), tolerance, "%s: %r, expected %r" % (what, value, expected))

        # A tone plays for its length and stops.
        near(s["plain"].duration, 1.0, 0.04, "plain duration")
        near(s["plain"].frequency(), 440, 10, "plain frequency")
        # Gain 0.5 halves the amplitude; pitch 2.0 halves the duration.
        near(s["half_gain"].rms / s["plain"].rms, 0.5, 0.05, "gain 0.5")
        near(s["half_gain"].duration, 1.0, 0.04, "gain 0.5 duration")
        near(s["double_pitch"].duration, 0.5, 0.04, "pitch 2.0 duration")
        near(s["double_pitch"].frequency(), 880, 20, "pitch 2.0 frequency")
        # Ogg and MP3 decode to the WAV's tone.
        for fmt in ("ogg", "mp3"):
            near(s[fmt].duration, 1.0, 0.05, fmt + " duration")
            near(s[fmt].rms / s["plain"].rms, 1.0, 0.15, fmt + " loudness")
            near(s[fmt].frequency(), 440, 10, fmt + " frequency")
        # Pausing silences it; resuming plays the rest.
        self.assertGreater(s["paused_b"].start - s["paused_a"].end, 0.2)
        near(s["paused_a"].duration + s["paused_b"].duration, 3.0, 0.06, "paused total")
        # Looping keeps playing until the entry goes; removing an entry stops it.
        self.assertGreater(s["looping"].duration, 0.7)
        self.assertLess(s["removed"].duration, 10.0)
        # A playtime seeks: only the loud last half second plays, or a short
        # stretch of the quiet start and then that half second.
        near(s["seek_at_start"].duration, 0.5, 0.04, "seek at start")
        near(s["seek_at_start"].loud_duration(0.2), 0.5, 0.04, "seek at start, loud part")
        near(s["seek_later"].loud_duration(0.2), 0.5, 0.04, "seek later, loud part")
        self.assertLess(s["seek_later"].duration, 2.7)
        # Procedural samples and a stream sound for their length.
        near(s["samples"].duration, 0.5, 0.04, "samples duration")
        near(s["samples"].frequency(), 440, 10, "samples frequency")
        near(sum(piece.duration for piece in stream), 10 * 2205 / 22050.0, 0.03 + 0.01 * len(stream),
             "stream duration")
        # A reset stops every sound.
        self.assertLess(s["reset"].duration, 10.0)
        self.assertEqual(result.log_text().count("Load new audio file: sounds/tone.wav"), 1)


# Files the game adds again every tick for 240 ticks: (message, times told).
UNPLAYABLE = {
    "sounds/late.wav": ("not found", 1),
    "sounds/garbage.ogg": ("Unsupported or corrupted audio file.", 1),
    "sounds/garbage.wav": ("Unsupported or corrupted audio file.", 1),
    "sounds/garbage.mp3": ("Unsupported or corrupted audio file.", 1),
    # Rewritten (still broken) at tick 120.
    "sounds/rewritten.ogg": ("Unsupported or corrupted audio file.", 2),
}


class UnplayableFilesAddedEveryTick(harness.GameTestCase):
    """A file that cannot be played is told once while it stays as it is,
    however often the game adds it; one that appears later plays at the
    next add, one rewritten is tried (and told) again."""

    def test_told_once_per_file(self):
        game = self.inst.add_game("audio_unplayable_files")
        sounds = os.path.join(game, "sounds")
        os.makedirs(sounds, exist_ok=True)
        write_wav(os.path.join(sounds, "tone.wav"), tone(0.5))
        # No byte of them can start an MP3 frame, nor make a WAV or Ogg.
        for name in ("garbage.ogg", "garbage.wav", "garbage.mp3", "rewritten.ogg"):
            with open(os.path.join(sounds, name), "wb") as f:
                f.write(("%s is no sound. " % name).encode() * 500)
        result = self.inst.run([game], timeout=240)
        self.assertExit(result, 0)
        self.assertIn("ticked 240", result.stdout, result.describe())
        log = result.log_text()
        for path, (reason, times) in UNPLAYABLE.items():
            with self.subTest(path=path):
                message = 'Couldn\'t play the sound file "%s": %s' % (path, reason)
                self.assertEqual(log.count(message), times, log[-4000:])
                self.assertEqual(log.count('Couldn\'t play the sound file "%s"' % path), times)
                # Its file is read only when it is tried.
                self.assertEqual(result.stdout.count("Load new audio file: %s\n" % path),
                                 times + (path == "sounds/late.wav"))
        self.assertEqual(log.count("Too many logs entries"), 0)
        # Written at tick 120, the missing file plays from the next add.
        self.assertIn("late.wav plays at tick 121, 0.5 s long", result.stdout, result.describe())
        # Nothing is said per tick on standard output: each request that is
        # tried says so once, and one that fails once more.
        tried = sum(times for _, times in UNPLAYABLE.values())
        self.assertEqual(result.stdout.count("audio from a file"), tried + 1, result.stdout[-3000:])
        self.assertEqual(result.stdout.count("get_buffer failed!"), tried)


if __name__ == "__main__":
    harness.main()
