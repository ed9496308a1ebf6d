#!/usr/bin/env python3
"""Writes the benchmark's sprite images: RGBA PNGs of a shaded disc on a
transparent square, so both engines blend real alpha edges; 32x32 for the
ordinary scenes, 2x2 for the tiny ones.

Standard library only; the images are made, never fetched.
    python3 bench/make_sprite.py OUT.png [SIZE]
"""
import math
import os
import struct
import sys
import zlib

SIZE = 32


def pixel(x, y, size=SIZE):
    cx = cy = (size - 1) / 2.0
    d = math.hypot(x - cx, y - cy) / (size / 2.0)
    if d >= 1.0:
        return (0, 0, 0, 0)
    edge = min(1.0, (1.0 - d) * 8.0)  # a soft one-pixel rim
    shade = 1.0 - 0.6 * d
    return (int(255 * shade), int(140 * shade), int(40 + 60 * d), int(255 * edge))


def png_bytes(size=SIZE):
    raw = bytearray()
    for y in range(size):
        raw.append(0)
        for x in range(size):
            raw.extend(pixel(x, y, size))

    def chunk(kind, body):
        return struct.pack(">I", len(body)) + kind + body + struct.pack(">I", zlib.crc32(kind + body) & 0xFFFFFFFF)

    header = struct.pack(">IIBBBBB", size, size, 8, 6, 0, 0, 0)
    return (b"\x89PNG\r\n\x1a\n" + chunk(b"IHDR", header) + chunk(b"IDAT", zlib.compress(bytes(raw), 9))
            + chunk(b"IEND", b""))


def write(path, size=SIZE):
    os.makedirs(os.path.dirname(os.path.abspath(path)), exist_ok=True)
    with open(path, "wb") as f:
        f.write(png_bytes(size))


if __name__ == "__main__":
    if len(sys.argv) not in (2, 3):
        sys.exit("usage: make_sprite.py OUT.png [SIZE]")
    write(sys.argv[1], int(sys.argv[2]) if len(sys.argv) == 3 else SIZE)
