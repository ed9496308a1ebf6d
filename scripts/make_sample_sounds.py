#!/usr/bin/env python3
"""Computes the sample game's sounds and writes them as WAV files.

Usage: make_sample_sounds.py OUTPUT_DIR

Writes OUTPUT_DIR/land.wav: a soft 0.16 s thump for a blob landing on the
grass, a falling tone under a quick fade (mono, 16-bit, 22050 Hz). Only the
standard library is used; the samples are computed, never fetched.
"""
import math
import os
import struct
import sys

RATE = 22050


def write_wav(path, samples):
    data = struct.pack("<%dh" % len(samples), *(int(round(max(-1.0, min(1.0, s)) * 32767)) for s in samples))
    fmt = struct.pack("<HHIIHH", 1, 1, RATE, RATE * 2, 2, 16)
    body = b"WAVE" + b"fmt " + struct.pack("<I", len(fmt)) + fmt + b"data" + struct.pack("<I", len(data)) + data
    tmp = path + ".tmp"
    with open(tmp, "wb") as f:
        f.write(b"RIFF" + struct.pack("<I", len(body)) + body)
    os.replace(tmp, path)


def land():
    n = int(0.16 * RATE)
    samples = []
    phase = 0.0
    for i in range(n):
        t = i / RATE
        # From 220 Hz down to 90 Hz, with a short attack and an exponential fade.
        freq = 90.0 + 130.0 * math.exp(-t * 30.0)
        phase += 2 * math.pi * freq / RATE
        envelope = min(1.0, t / 0.004) * math.exp(-t * 22.0)
        samples.append(0.6 * envelope * (math.sin(phase) + 0.25 * math.sin(2 * phase)))
    return samples


def main(argv):
    if len(argv) != 2:
        sys.stderr.write(__doc__)
        return 2
    out = argv[1]
    os.makedirs(out, exist_ok=True)
    write_wav(os.path.join(out, "land.wav"), land())
    return 0


if __name__ == "__main__":
    sys.exit(main(sys.argv))
