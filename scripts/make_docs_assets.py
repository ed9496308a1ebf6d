#!/usr/bin/env python3
"""Writes the files the exported documentation page uses beside it.

Usage: make_docs_assets.py OUTPUT_DIR

Writes OUTPUT_DIR/docs.css (the page's style sheet), OUTPUT_DIR/docs_search.gif
(a 96 x 96 picture of a magnifying glass over lines of text, shown by the
welcome topic) and OUTPUT_DIR/favicon.ico (a 32 x 32 magnifying glass). Only
the standard library is used; the images are computed, never fetched.
"""
import math
import os
import struct
import sys

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
from make_sample_sprites import png_bytes  # noqa: E402

PAPER = (0xFB, 0xFA, 0xF5)
INK = (0x1D, 0x23, 0x2B)
ACCENT = (0x2F, 0x6F, 0x8F)
CODE_BACKGROUND = (0x26, 0x2B, 0x33)

CSS = """/* The style sheet of the exported documentation (docs/docs.html). */
html, body {
  margin: 0;
  padding: 0;
  background: #%(paper)s;
  color: #%(ink)s;
  font-family: "DejaVu Sans", "Helvetica Neue", Arial, sans-serif;
  font-size: 16px;
  line-height: 1.5;
}

#table-of-contents {
  position: fixed;
  top: 0;
  left: 0;
  bottom: 0;
  width: 320px;
  overflow-y: auto;
  overflow-x: hidden;
  box-sizing: border-box;
  padding: 16px 16px 32px 20px;
  border-right: 1px solid #d8d4c8;
  background: #%(paper)s;
  font-size: 14px;
}

#table-of-contents h1 {
  margin: 0 0 12px 0;
  font-size: 22px;
}

#table-of-contents ul {
  list-style: none;
  margin: 0;
  padding: 0 0 0 12px;
}

#table-of-contents > ul {
  padding-left: 0;
}

#table-of-contents a {
  color: #%(ink)s;
  text-decoration: none;
}

#table-of-contents a:hover {
  text-decoration: underline;
}

#table-of-contents a.header-1 {
  font-weight: bold;
}

#content {
  margin-left: 320px;
  padding: 16px 48px 64px 48px;
  max-width: 860px;
}

h1, h2, h3, h4, h5 {
  color: #%(ink)s;
  line-height: 1.25;
}

h1 {
  font-size: 32px;
  margin: 40px 0 16px 0;
  padding-bottom: 6px;
  border-bottom: 2px solid #%(accent)s;
}

#content > h1:first-child {
  margin-top: 8px;
}

h2 {
  font-size: 24px;
  margin: 32px 0 12px 0;
}

h3 {
  font-size: 20px;
  margin: 24px 0 8px 0;
}

h4, h5 {
  font-size: 17px;
  margin: 20px 0 6px 0;
}

p {
  margin: 8px 0;
}

a {
  color: #%(accent)s;
}

/* Relative, so code in a heading grows with the heading. */
code {
  font-family: "DejaVu Sans Mono", Menlo, Consolas, monospace;
  font-size: 0.88em;
  background: #ece8dc;
  padding: 1px 4px;
  border-radius: 3px;
}

pre {
  background: #%(code)s;
  color: #e8e6df;
  padding: 12px 16px;
  border-radius: 4px;
  overflow-x: auto;
  line-height: 1.4;
}

pre code {
  background: none;
  color: inherit;
  padding: 0;
}

blockquote {
  margin: 12px 0;
  padding: 4px 16px;
  border-left: 4px solid #%(accent)s;
  color: #3d4550;
}

li {
  margin: 2px 0;
}
""" % {
    "paper": "%02x%02x%02x" % PAPER,
    "ink": "%02x%02x%02x" % INK,
    "accent": "%02x%02x%02x" % ACCENT,
    "code": "%02x%02x%02x" % CODE_BACKGROUND,
}


def replace_file(path, data):
    tmp = path + ".tmp"
    with open(tmp, "wb") as f:
        f.write(data)
    os.replace(tmp, path)


def magnifier(size, px, py):
    """0 outside, 1 on the glass's rim or handle, 2 inside the lens, for the
    pixel (px, py) of a size x size picture."""
    cx = cy = size * 0.40
    r = size * 0.27
    rim = max(1.5, size * 0.07)
    x, y = px + 0.5, py + 0.5
    d = math.hypot(x - cx, y - cy)
    if d <= r - rim / 2:
        return 2
    if d <= r + rim / 2:
        return 1
    # The handle runs from the rim towards the bottom-right corner.
    hx, hy = cx + r * 0.72, cy + r * 0.72
    ex, ey = size * 0.92, size * 0.92
    vx, vy = ex - hx, ey - hy
    t = ((x - hx) * vx + (y - hy) * vy) / (vx * vx + vy * vy)
    if 0.0 <= t <= 1.0:
        qx, qy = hx + t * vx, hy + t * vy
        if math.hypot(x - qx, y - qy) <= rim * 1.1:
            return 1
    return 0


def search_picture(size):
    """Palette indexes: 0 paper, 1 ink, 2 accent (the glass), 3 lens tint."""
    rows = []
    for py in range(size):
        row = []
        for px in range(size):
            m = magnifier(size, px, py)
            if m == 1:
                row.append(2)
            elif m == 2:
                # Lines of "text" seen through the lens.
                row.append(1 if (py % 8) in (0, 1) and 0.2 * size < px < 0.62 * size else 3)
            else:
                row.append(1 if (py % 8) in (0, 1) and px < size * 0.9 and py > size * 0.72 else 0)
        rows.append(row)
    return rows


def lzw_gif_data(indexes, min_code_size):
    """The LZW-compressed image data of a GIF, as sub-blocks."""
    clear = 1 << min_code_size
    end = clear + 1
    table = {(i,): i for i in range(clear)}
    next_code = end + 1
    code_size = min_code_size + 1
    out = bytearray()
    bits = 0
    nbits = 0

    def emit(code):
        nonlocal bits, nbits
        bits |= code << nbits
        nbits += code_size
        while nbits >= 8:
            out.append(bits & 0xFF)
            bits >>= 8
            nbits -= 8

    emit(clear)
    current = ()
    for value in indexes:
        candidate = current + (value,)
        if candidate in table:
            current = candidate
            continue
        emit(table[current])
        if next_code < 4096:
            table[candidate] = next_code
            next_code += 1
            if next_code > (1 << code_size) and code_size < 12:
                code_size += 1
        else:
            emit(clear)
            table = {(i,): i for i in range(clear)}
            next_code = end + 1
            code_size = min_code_size + 1
        current = (value,)
    if current:
        emit(table[current])
    emit(end)
    if nbits:
        out.append(bits & 0xFF)
    blocks = bytearray()
    for i in range(0, len(out), 255):
        chunk = out[i:i + 255]
        blocks.append(len(chunk))
        blocks.extend(chunk)
    blocks.append(0)
    return bytes(blocks)


def gif(rows, palette):
    height = len(rows)
    width = len(rows[0])
    colours = list(palette) + [(0, 0, 0)] * (4 - len(palette))
    data = b"GIF89a" + struct.pack("<HHBBB", width, height, 0x80 | 0x01, 0, 0)
    data += b"".join(bytes(c) for c in colours)
    data += b"," + struct.pack("<HHHHB", 0, 0, width, height, 0)
    data += bytes([2]) + lzw_gif_data([v for row in rows for v in row], 2)
    return data + b";"


def png(width, height, pixel):
    return png_bytes(width, height, [[pixel(x, y) for x in range(width)] for y in range(height)])


def icon(size):
    def pixel(x, y):
        m = magnifier(size, x, y)
        if m == 1:
            return ACCENT + (255,)
        if m == 2:
            return PAPER + (255,)
        return (0, 0, 0, 0)

    image = png(size, size, pixel)
    # An icon file holding one PNG image.
    header = struct.pack("<HHH", 0, 1, 1)
    entry = struct.pack("<BBBBHHII", size, size, 0, 0, 1, 32, len(image), 6 + 16)
    return header + entry + image


def main():
    if len(sys.argv) != 2:
        sys.stderr.write(__doc__)
        return 2
    out = sys.argv[1]
    os.makedirs(out, exist_ok=True)
    replace_file(os.path.join(out, "docs.css"), CSS.encode("utf-8"))
    replace_file(os.path.join(out, "docs_search.gif"),
                 gif(search_picture(96), [PAPER, INK, ACCENT, (0xDC, 0xEB, 0xF1)]))
    replace_file(os.path.join(out, "favicon.ico"), icon(32))
    return 0


if __name__ == "__main__":
    sys.exit(main())
