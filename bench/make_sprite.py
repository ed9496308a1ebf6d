#!/usr/bin/env python3
"""Writes the benchmark's one sprite image: a 32x32 RGBA PNG, a shaded disc
on a transparent square, so both engines blend real alpha edges.

Standard library only; the image is made, never fetched.
    python3 bench/make_sprite.py OUT.png
"""
import math
import os
import struct
import sys
import zlib

SIZE = 32


def pixel(x, y):
    cx = cy = (SIZE - 1) / 2.0
    d = math.hypot(x - cx, y - cy) / (SIZE / 2.0)
    if d >= 1.0:
        return (0, 0, 0, 0)
    edge = min(1.0, (1.0 - d) * 8.0)  # a soft one-pixel rim
    shade = 1.0 - 0.6 * d
    return (int(255 * shade), int(140 * shade), int(40 + 60 * d), int(255 * edge))


def png_bytes():
    raw = bytearray()
    for y in range(SIZE):
        raw.append(0)
        for x in range(SIZE):
            raw.extend(pixel(x, y))

    def chunk(kind, body):
        return struct.pack(">I", len(body)) + kind + body + struct.pack(">I", zlib.crc32(kind + body) & 0xFFFFFFFF)

    header = struct.pack(">IIBBBBB", SIZE, SIZE, 8, 6, 0, 0, 0)
    return (b"\x89PNG\r\n\x1a\n" + chunk(b"IHDR", header) + chunk(b"IDAT", zlib.compress(bytes(raw), 9))
            + chunk(b"IEND", b""))


def write(path):
    os.makedirs(os.path.dirname(os.path.abspath(path)), exist_ok=True)
    with open(path, "wb") as f:
        f.write(png_bytes())


if __name__ == "__main__":
    if len(sys.argv) != 2:
        sys.exit("usage: make_sprite.py OUT.png")
    write(sys.argv[1])
