#!/usr/bin/env python3
"""Draws the picture of a game controller that the controller mapping screen
shows, and writes it as a PNG file.

Usage: make_controller_picture.py OUTPUT_PATH

The picture is 1280 x 720 with a transparent background. Each control sits
where the mapping screen draws its highlight: the screen's box for a
control starts at (x, y) in game coordinates (y growing upwards) and is
41 x 41, so the control is drawn around the box's centre. Only the standard
library is used; the image is computed, never fetched.
"""
import math
import os
import sys

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
from make_sample_sprites import write_png  # noqa: E402

WIDTH, HEIGHT = 1280, 720

OUTLINE = (52, 54, 64, 255)
BODY = (206, 208, 214, 255)
CONTROL = (96, 100, 112, 255)
CAP = (140, 144, 156, 255)
LETTER = (250, 250, 250, 255)
FACE = {"A": (70, 170, 90, 255), "B": (200, 70, 70, 255), "X": (70, 110, 200, 255), "Y": (220, 180, 60, 255)}
OUTLINE_WIDTH = 3.0

# The mapping screen's highlight corners (x, y), as in its table of controls.
A, B, X, Y = (919, 282), (960, 323), (878, 323), (919, 365)
LEFT_STICK, RIGHT_STICK = (466, 246), (772, 246)
LEFT_SHOULDER, LEFT_TRIGGER = (263, 465), (263, 503)
RIGHT_SHOULDER, RIGHT_TRIGGER = (977, 465), (977, 503)
DPAD_UP, DPAD_DOWN = (318, 365), (318, 280)
DPAD_LEFT, DPAD_RIGHT = (275, 322), (360, 322)
BACK, GUIDE, START = (570, 402), (619, 448), (669, 402)


def centre(corner):
    """The picture position (x right, y down) of a highlight box's centre."""
    x, y = corner
    return x + 20.5, HEIGHT - (y + 20.5)


# ---------------------------------------------------------------- distances
# Each shape is a signed distance in pixels: negative inside, 0 on the edge.

def circle(cx, cy, r):
    return lambda x, y: math.hypot(x - cx, y - cy) - r


def ellipse(cx, cy, rx, ry):
    # Close enough to the true distance near the edge, which is all the
    # outline and the smoothing need.
    return lambda x, y: (math.hypot((x - cx) / rx, (y - cy) / ry) - 1.0) * min(rx, ry)


def rounded_rect(cx, cy, w, h, r):
    def d(x, y):
        qx = abs(x - cx) - (w / 2.0 - r)
        qy = abs(y - cy) - (h / 2.0 - r)
        outside = math.hypot(max(qx, 0.0), max(qy, 0.0))
        return outside + min(max(qx, qy), 0.0) - r
    return d


def union(*shapes):
    return lambda x, y: min(s(x, y) for s in shapes)


# ---------------------------------------------------------------- painting

def blend(canvas, x, y, colour, coverage):
    """Paints colour over canvas[y][x] with the given coverage (0 to 1)."""
    if coverage <= 0.0:
        return
    r, g, b, a = colour
    a = a / 255.0 * min(coverage, 1.0)
    dr, dg, db, da = canvas[y][x]
    da /= 255.0
    out = a + da * (1.0 - a)
    if out <= 0.0:
        return
    canvas[y][x] = (int(round((r * a + dr * da * (1.0 - a)) / out)), int(round((g * a + dg * da * (1.0 - a)) / out)),
                    int(round((b * a + db * da * (1.0 - a)) / out)), int(round(out * 255.0)))


def paint(canvas, shape, bounds, fill, outline=OUTLINE, outline_width=OUTLINE_WIDTH):
    """An outlined shape over the pixels of bounds (left, top, right,
    bottom), with edges smoothed over one pixel."""
    left, top, right, bottom = (int(v) for v in bounds)
    for y in range(max(top, 0), min(bottom + 1, HEIGHT)):
        for x in range(max(left, 0), min(right + 1, WIDTH)):
            d = shape(x + 0.5, y + 0.5)
            if d >= 0.5:
                continue
            blend(canvas, x, y, outline, 0.5 - d)
            blend(canvas, x, y, fill, -outline_width + 0.5 - d)


def paint_circle(canvas, cx, cy, r, fill):
    paint(canvas, circle(cx, cy, r), (cx - r - 2, cy - r - 2, cx + r + 2, cy + r + 2), fill)


def paint_rounded_rect(canvas, cx, cy, w, h, r, fill):
    paint(canvas, rounded_rect(cx, cy, w, h, r), (cx - w / 2 - 2, cy - h / 2 - 2, cx + w / 2 + 2, cy + h / 2 + 2), fill)


# A 5 x 7 letter for each face button.
GLYPHS = {
    "A": ["01110", "10001", "10001", "11111", "10001", "10001", "10001"],
    "B": ["11110", "10001", "10001", "11110", "10001", "10001", "11110"],
    "X": ["10001", "10001", "01010", "00100", "01010", "10001", "10001"],
    "Y": ["10001", "10001", "01010", "00100", "00100", "00100", "00100"],
}


def paint_letter(canvas, letter, cx, cy, scale=2):
    rows = GLYPHS[letter]
    left = int(round(cx - 2.5 * scale))
    top = int(round(cy - 3.5 * scale))
    for j, row in enumerate(rows):
        for i, bit in enumerate(row):
            if bit == "1":
                for dy in range(scale):
                    for dx in range(scale):
                        blend(canvas, left + i * scale + dx, top + j * scale + dy, LETTER, 1.0)


def draw():
    """The picture as rows of (r, g, b, a), the top row first."""
    canvas = [[(0, 0, 0, 0)] * WIDTH for _ in range(HEIGHT)]

    # The shoulder buttons and triggers stand above the body's top edge.
    for corner, w, h in ((LEFT_TRIGGER, 96, 34), (RIGHT_TRIGGER, 96, 34),
                         (LEFT_SHOULDER, 124, 30), (RIGHT_SHOULDER, 124, 30)):
        cx, cy = centre(corner)
        paint_rounded_rect(canvas, cx, cy, w, h, 12, CONTROL)

    # The body: a wide rounded block, two grips and a bump for the guide
    # button.
    body = union(rounded_rect(640, 365, 780, 220, 90), ellipse(390, 450, 140, 150), ellipse(890, 450, 140, 150),
                 ellipse(640, 280, 130, 60))
    paint(canvas, body, (200, 200, 1080, 610), BODY)

    # The D-pad: a cross whose arms end under the four highlight boxes.
    ux, uy = centre(DPAD_UP)
    lx, ly = centre(DPAD_LEFT)
    rx, _ = centre(DPAD_RIGHT)
    _, dy = centre(DPAD_DOWN)
    mx, my = (lx + rx) / 2.0, (uy + dy) / 2.0
    arm = 36
    cross = union(rounded_rect(mx, my, rx - lx + 44, arm, 6), rounded_rect(ux, my, arm, dy - uy + 44, 6))
    paint(canvas, cross, (lx - 30, uy - 30, rx + 30, dy + 30), CONTROL)

    # The sticks: a base under the four directions, a cap for the button.
    for stick in (LEFT_STICK, RIGHT_STICK):
        cx, cy = centre(stick)
        paint_circle(canvas, cx, cy, 50, CONTROL)
        paint_circle(canvas, cx, cy, 27, CAP)

    for letter, corner in (("A", A), ("B", B), ("X", X), ("Y", Y)):
        cx, cy = centre(corner)
        paint_circle(canvas, cx, cy, 18, FACE[letter])
        paint_letter(canvas, letter, cx, cy)

    for corner in (BACK, START):
        cx, cy = centre(corner)
        paint_rounded_rect(canvas, cx, cy, 38, 20, 10, CONTROL)
    cx, cy = centre(GUIDE)
    paint_circle(canvas, cx, cy, 21, CONTROL)
    return canvas


def main():
    if len(sys.argv) != 2:
        sys.stderr.write(__doc__)
        return 2
    write_png(sys.argv[1], WIDTH, HEIGHT, draw())
    return 0


if __name__ == "__main__":
    sys.exit(main())
