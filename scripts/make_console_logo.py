#!/usr/bin/env python3
"""Writes the console's logo, console-logo.png (100 x 100 RGBA), beside the
engine: a rounded square with a prompt mark ">_" in it. The developer
console draws it faintly behind its log and at the left of the
notification bar. Only the standard library is used; the picture is
computed, never fetched.

Usage: make_console_logo.py OUTPUT_DIR
"""
import math
import os
import sys

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
from make_sample_sprites import write_png  # noqa: E402

SIZE = 100
PLATE = (0x2F, 0x6F, 0x8F)
MARK = (0xFF, 0xFF, 0xFF)


def coverage(distance):
    """Anti-aliased edge: 1 inside, 0 outside, a one-pixel ramp between."""
    return max(0.0, min(1.0, 0.5 - distance))


def rounded_square(x, y, inset, radius):
    """Signed distance from the pixel centre to a rounded square."""
    cx = cy = SIZE / 2.0
    half = SIZE / 2.0 - inset
    dx = max(abs(x + 0.5 - cx) - (half - radius), 0.0)
    dy = max(abs(y + 0.5 - cy) - (half - radius), 0.0)
    return math.hypot(dx, dy) - radius


def segment(x, y, ax, ay, bx, by, width):
    """Signed distance from the pixel centre to a thick line segment."""
    px, py = x + 0.5, y + 0.5
    vx, vy = bx - ax, by - ay
    t = max(0.0, min(1.0, ((px - ax) * vx + (py - ay) * vy) / (vx * vx + vy * vy)))
    return math.hypot(px - (ax + t * vx), py - (ay + t * vy)) - width / 2.0


def pixel(x, y):
    plate = coverage(rounded_square(x, y, 4, 18))
    mark = max(coverage(segment(x, y, 26, 30, 50, 50, 10)),
               coverage(segment(x, y, 50, 50, 26, 70, 10)),
               coverage(segment(x, y, 56, 72, 76, 72, 10)))
    mark *= plate
    r, g, b = (round(p + (m - p) * mark) for p, m in zip(PLATE, MARK))
    return (r, g, b, round(255 * plate))


def main():
    if len(sys.argv) != 2:
        sys.stderr.write(__doc__)
        return 2
    os.makedirs(sys.argv[1], exist_ok=True)
    rows = [[pixel(x, y) for x in range(SIZE)] for y in range(SIZE)]
    write_png(os.path.join(sys.argv[1], "console-logo.png"), SIZE, SIZE, rows)
    return 0


if __name__ == "__main__":
    sys.exit(main())
