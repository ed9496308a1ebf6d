#!/usr/bin/env python3
"""Draws the sample game's sprites and writes them as PNG files.

Usage: make_sample_sprites.py OUTPUT_DIR

Writes OUTPUT_DIR/blob.png (a sheet of four 32 x 32 frames of a hopping
blob: rest, squash, stretch, blink), OUTPUT_DIR/star.png (a 16 x 16
sparkle) and OUTPUT_DIR/ground.png (a 16 x 16 grass-and-earth tile).
Only the standard library is used; the images are computed, never fetched.
"""
import math
import os
import struct
import sys
import zlib


def png_bytes(width, height, pixels):
    """A PNG file's bytes; pixels[y][x] = (r, g, b, a), y = 0 the top row."""
    raw = bytearray()
    for row in pixels:
        raw.append(0)
        for r, g, b, a in row:
            raw.extend((r, g, b, a))

    def chunk(kind, body):
        return struct.pack(">I", len(body)) + kind + body + struct.pack(">I", zlib.crc32(kind + body) & 0xFFFFFFFF)

    data = b"\x89PNG\r\n\x1a\n"
    data += chunk(b"IHDR", struct.pack(">IIBBBBB", width, height, 8, 6, 0, 0, 0))
    data += chunk(b"IDAT", zlib.compress(bytes(raw), 9))
    data += chunk(b"IEND", b"")
    return data


def write_png(path, width, height, pixels):
    """pixels[y][x] = (r, g, b, a), y = 0 the top row."""
    data = png_bytes(width, height, pixels)
    tmp = path + ".tmp"
    with open(tmp, "wb") as f:
        f.write(data)
    os.replace(tmp, path)


def blank(width, height):
    return [[(0, 0, 0, 0) for _ in range(width)] for _ in range(height)]


def ellipse_distance(x, y, cx, cy, rx, ry):
    """Where pixel (x, y) lies relative to the ellipse: at most 1.0 inside."""
    dx = (x + 0.5 - cx) / rx
    dy = (y + 0.5 - cy) / ry
    return dx * dx + dy * dy


OUTLINE = (28, 62, 74, 255)
BODY = (82, 196, 178, 255)
SHADE = (58, 150, 146, 255)
SHINE = (190, 245, 228, 255)
EYE = (250, 250, 245, 255)
PUPIL = (20, 24, 40, 255)
CHEEK = (240, 140, 150, 255)


def blob_frame(rx, ry, blink):
    """One 32 x 32 frame: the body sits on the bottom row."""
    px = blank(32, 32)
    cx, cy = 16.0, 31.0 - ry
    for y in range(32):
        for x in range(32):
            d = ellipse_distance(x, y, cx, cy, rx, ry)
            if d > 1.0:
                continue
            edge = ellipse_distance(x, y, cx, cy, rx - 1.4, ry - 1.4)
            if edge > 1.0:
                px[y][x] = OUTLINE
            elif y > cy + ry * 0.45:
                px[y][x] = SHADE
            else:
                px[y][x] = BODY
            if ellipse_distance(x, y, cx - rx * 0.45, cy - ry * 0.5, rx * 0.22, ry * 0.16) <= 1.0:
                px[y][x] = SHINE
    eye_y = cy - ry * 0.1
    for side in (-1, 1):
        ex = cx + side * rx * 0.38
        for y in range(32):
            for x in range(32):
                if blink:
                    if abs(y + 0.5 - eye_y) < 0.8 and abs(x + 0.5 - ex) < 2.6:
                        px[y][x] = PUPIL
                    continue
                d = ellipse_distance(x, y, ex, eye_y, 2.8, 3.2)
                if d <= 1.0:
                    px[y][x] = EYE
                    if ellipse_distance(x, y, ex + side * 0.6, eye_y + 0.6, 1.5, 1.8) <= 1.0:
                        px[y][x] = PUPIL
        for y in range(32):
            for x in range(32):
                if ellipse_distance(x, y, cx + side * rx * 0.62, eye_y + 4.0, 1.8, 1.1) <= 1.0:
                    px[y][x] = CHEEK
    return px


def blob_sheet():
    frames = [blob_frame(12.0, 11.0, False),  # rest
              blob_frame(14.5, 8.5, False),   # squash, on landing
              blob_frame(10.0, 13.5, False),  # stretch, in the air
              blob_frame(12.0, 11.0, True)]   # blink
    sheet = blank(128, 32)
    for i, frame in enumerate(frames):
        for y in range(32):
            for x in range(32):
                sheet[y][i * 32 + x] = frame[y][x]
    return sheet


def star():
    px = blank(16, 16)
    for y in range(16):
        for x in range(16):
            dx, dy = x + 0.5 - 8.0, y + 0.5 - 8.0
            core = max(0.0, 1.0 - math.hypot(dx, dy) / 3.2)
            rays = (max(0.0, 1.0 - abs(dx) / 1.1) * max(0.0, 1.0 - abs(dy) / 8.0) +
                    max(0.0, 1.0 - abs(dy) / 1.1) * max(0.0, 1.0 - abs(dx) / 8.0))
            a = min(1.0, core * 1.4 + rays * 0.9)
            if a > 0.02:
                px[y][x] = (255, 244, 190, int(round(a * 255)))
    return px


def ground():
    px = blank(16, 16)
    for y in range(16):
        for x in range(16):
            speck = (x * 7 + y * 13) % 11 == 0
            if y < 2:
                colour = (124, 204, 92, 255)
            elif y < 5 or (y == 5 and x % 3 != 1):
                colour = (86, 160, 70, 255) if not speck else (60, 128, 56, 255)
            else:
                colour = (128, 88, 58, 255) if not speck else (96, 64, 44, 255)
            px[y][x] = colour
    return px


def main(argv):
    if len(argv) != 2:
        sys.stderr.write(__doc__)
        return 2
    out = argv[1]
    os.makedirs(out, exist_ok=True)
    write_png(os.path.join(out, "blob.png"), 128, 32, blob_sheet())
    write_png(os.path.join(out, "star.png"), 16, 16, star())
    write_png(os.path.join(out, "ground.png"), 16, 16, ground())
    return 0


if __name__ == "__main__":
    sys.exit(main(sys.argv))
