#!/usr/bin/env python3
"""Renders the player's sixteen pictures onto one PNG sheet, each enlarged by a whole factor
(every pel a square block, nothing smoothed) and named under it.

Usage: packaging/contact_sheet.py [OUTPUT.png] [--scale N]
Default output docs/pictures.png, default scale 4. Needs only Python 3. Transparent pels
show as a light checkerboard.
"""

import argparse
import os
import re
import struct
import zlib

ROOT = os.path.dirname(os.path.dirname(os.path.abspath(__file__)))
PICTURES = os.path.join(ROOT, "src", "resources", "pictures")
ORDER = ["bitmap%d" % n for n in (1, 2, 3, 4, 5, 6, 7, 9, 10, 12, 13, 14, 15, 16)] + [
    "icon1", "icon2"]
COLUMNS = 8

BACKGROUND = (246, 246, 246)
INK = (40, 40, 40)
CHECKS = ((255, 255, 255), (214, 214, 214))

# A 5 by 7 pel font with the characters the names need (p reaches two rows lower).
GLYPHS = {
    "0": ["01110", "10001", "10011", "10101", "11001", "10001", "01110"],
    "1": ["00100", "01100", "00100", "00100", "00100", "00100", "01110"],
    "2": ["01110", "10001", "00001", "00010", "00100", "01000", "11111"],
    "3": ["11110", "00001", "00001", "01110", "00001", "00001", "11110"],
    "4": ["00010", "00110", "01010", "10010", "11111", "00010", "00010"],
    "5": ["11111", "10000", "11110", "00001", "00001", "10001", "01110"],
    "6": ["00110", "01000", "10000", "11110", "10001", "10001", "01110"],
    "7": ["11111", "00001", "00010", "00100", "01000", "01000", "01000"],
    "8": ["01110", "10001", "10001", "01110", "10001", "10001", "01110"],
    "9": ["01110", "10001", "10001", "01111", "00001", "00010", "01100"],
    "a": ["00000", "00000", "01110", "00001", "01111", "10001", "01111"],
    "b": ["10000", "10000", "10110", "11001", "10001", "10001", "11110"],
    "c": ["00000", "00000", "01110", "10000", "10000", "10001", "01110"],
    "i": ["00100", "00000", "01100", "00100", "00100", "00100", "01110"],
    "m": ["00000", "00000", "11010", "10101", "10101", "10001", "10001"],
    "n": ["00000", "00000", "10110", "11001", "10001", "10001", "10001"],
    "o": ["00000", "00000", "01110", "10001", "10001", "10001", "01110"],
    "p": ["00000", "00000", "11110", "10001", "10001", "10001", "11110", "10000", "10000"],
    "t": ["01000", "01000", "11100", "01000", "01000", "01001", "00110"],
    " ": ["00000"] * 7,
}


def read_xpm(path):
    """The pels of an XPM file as rows of (r, g, b) or None for transparent."""
    with open(path) as f:
        strings = re.findall(r'"([^"]*)"', f.read())
    width, height, count, chars = (int(v) for v in strings[0].split()[:4])
    colours = {}
    for entry in strings[1:1 + count]:
        key, value = entry[:chars], entry[chars:].split()[-1]
        colours[key] = None if value.lower() == "none" else tuple(
            int(value[i:i + 2], 16) for i in (1, 3, 5))
    rows = strings[1 + count:1 + count + height]
    return [[colours[row[x * chars:(x + 1) * chars]] for x in range(width)] for row in rows]


class Canvas:
    def __init__(self, width, height, colour):
        self.width, self.height = width, height
        self.rows = [bytearray(bytes(colour) * width) for _ in range(height)]

    def block(self, x, y, w, h, colour):
        for row in self.rows[y:y + h]:
            row[3 * x:3 * (x + w)] = bytes(colour) * w

    def text(self, x, y, text, scale):
        for i, ch in enumerate(text):
            for gy, bits in enumerate(GLYPHS[ch]):  # rows below 7 are descenders
                for gx, bit in enumerate(bits):
                    if bit == "1":
                        self.block(x + (i * 6 + gx) * scale, y + gy * scale, scale, scale, INK)

    def png(self):
        raw = b"".join(b"\0" + bytes(row) for row in self.rows)

        def chunk(kind, data):
            body = kind + data
            return struct.pack(">I", len(data)) + body + struct.pack(">I", zlib.crc32(body))

        header = struct.pack(">IIBBBBB", self.width, self.height, 8, 2, 0, 0, 0)
        return (b"\x89PNG\r\n\x1a\n" + chunk(b"IHDR", header) +
                chunk(b"IDAT", zlib.compress(raw, 9)) + chunk(b"IEND", b""))


def main():
    parser = argparse.ArgumentParser(description=__doc__.splitlines()[0])
    parser.add_argument("output", nargs="?", default=os.path.join(ROOT, "docs", "pictures.png"))
    parser.add_argument("--scale", type=int, default=4)
    args = parser.parse_args()

    scale, font = args.scale, max(1, args.scale // 2)
    side = 32 * scale
    gap = 8 * scale
    label = 9 * font + 3 * scale
    rows = (len(ORDER) + COLUMNS - 1) // COLUMNS
    canvas = Canvas(COLUMNS * (side + gap) + gap, rows * (side + gap + label) + gap, BACKGROUND)
    for i, name in enumerate(ORDER):
        x0 = gap + (i % COLUMNS) * (side + gap)
        y0 = gap + (i // COLUMNS) * (side + gap + label)
        for y, row in enumerate(read_xpm(os.path.join(PICTURES, name + ".xpm"))):
            for x, colour in enumerate(row):
                if colour is None:
                    half = max(1, scale // 2)
                    for cy in range(0, scale, half):
                        for cx in range(0, scale, half):
                            check = CHECKS[((x * scale + cx) // half + (y * scale + cy) // half) % 2]
                            canvas.block(x0 + x * scale + cx, y0 + y * scale + cy, half, half, check)
                else:
                    canvas.block(x0 + x * scale, y0 + y * scale, scale, scale, colour)
        caption = name.replace("bitmap", "bitmap ").replace("icon", "icon ")
        width = len(caption) * 6 * font - font
        canvas.text(x0 + (side - width) // 2, y0 + side + 2 * scale, caption, font)
    os.makedirs(os.path.dirname(os.path.abspath(args.output)), exist_ok=True)
    with open(args.output, "wb") as out:
        out.write(canvas.png())


if __name__ == "__main__":
    main()
