#!/usr/bin/env python3
"""Draws the Volume Shadow Copy page's pictures (run from this folder; the
files are kept): VssItems.bmp, its item pictures, 5 cells of 16 x 16 on
magenta (the transparent colour): a writer (a ringed disc) plain and
selected, a component (a small page) plain and selected, and an error line
(a red cross); and VssPicture.bmp, 32 x 32 on magenta: a drive with its
copy behind it."""
import struct

KEY = (255, 0, 255)


def write_bmp(path, width, height, pixel):
    stride = (width * 3 + 3) & ~3
    rows = bytearray()
    for y in range(height - 1, -1, -1):
        row = bytearray()
        for x in range(width):
            r, g, b = pixel(x, y)
            row += bytes((b, g, r))
        rows += row + b"\0" * (stride - len(row))
    header = struct.pack("<IiiHHIIiiII", 40, width, height, 1, 24, 0, len(rows), 2835, 2835, 0, 0)
    with open(path, "wb") as f:
        f.write(b"BM" + struct.pack("<IHHI", 14 + len(header) + len(rows), 0, 0, 14 + len(header)))
        f.write(header + rows)


def cell(n, x, y):
    if n in (0, 1):   # writer: a ringed disc
        fill = (70, 120, 200) if n == 0 else (230, 150, 40)
        d = (x - 7.5) ** 2 + (y - 7.5) ** 2
        if d <= 12:
            return (255, 255, 255)
        if d <= 36:
            return fill
        if d <= 49:
            return (40, 60, 110)
        return KEY
    if n in (2, 3):   # component: a page with lines
        if 3 <= x <= 12 and 2 <= y <= 13:
            if x in (3, 12) or y in (2, 13):
                return (90, 90, 90)
            if y in (5, 8, 11) and 5 <= x <= 10:
                return (70, 120, 200) if n == 2 else (230, 150, 40)
            return (255, 255, 255)
        return KEY
    # error: a red cross
    if abs(x - y) <= 1 and 2 <= x <= 13 or abs(x + y - 15) <= 1 and 2 <= x <= 13:
        return (200, 30, 30)
    return KEY


write_bmp("VssItems.bmp", 80, 16, lambda x, y: cell(x // 16, x % 16, y))


def picture(x, y):
    def drive(left, top, body, edge):
        if left <= x <= left + 21 and top <= y <= top + 13:
            if x in (left, left + 21) or y in (top, top + 13):
                return edge
            if y == top + 9 and left + 15 <= x <= left + 18:
                return (60, 200, 60)
            return body
        return None
    return drive(8, 14, (190, 190, 190), (70, 70, 70)) or drive(3, 6, (120, 160, 220), (40, 60, 110)) or KEY


write_bmp("VssPicture.bmp", 32, 32, picture)
