#!/usr/bin/env python3
"""Draws the task pages' pictures (run from this folder; the files are kept):
KindStrip.bmp, the side kinds' icons, 21 cells of 32 x 36 on magenta (the
transparent colour) in the order of the kinds' icon numbers (0 none, 1 a
local folder, 2 a share, 3 FTP, ...), each a shape in a colour of its own;
and the direction radios' icons Direction0.ico (Folder1 to Folder2, an arrow
down), Direction1.ico (up) and Direction2.ico (both ways), 32 x 32."""
import struct

KEY = (255, 0, 255)
CELL_W, CELL_H, CELLS = 32, 36, 21
COLOURS = [(160, 160, 160), (236, 190, 60), (90, 140, 200), (60, 160, 90), (40, 120, 70), (150, 110, 60),
           (120, 90, 170), (70, 130, 220), (230, 140, 40), (40, 110, 200), (60, 170, 220), (40, 100, 210),
           (60, 160, 80), (0, 120, 215), (200, 40, 40), (0, 97, 254), (100, 100, 100), (120, 190, 60),
           (250, 160, 0), (90, 90, 160), (60, 130, 160)]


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


def kind_pixel(x, y):
    n, cx = divmod(x, CELL_W)
    colour = COLOURS[n]
    if n == 0:
        return KEY
    if n == 1:   # a folder: a tab over a body
        if 4 <= cx <= 13 and 6 <= y <= 9:
            return colour
        if 4 <= cx <= 27 and 10 <= y <= 29:
            return (120, 90, 20) if y in (10, 29) or cx in (4, 27) else colour
        return KEY
    # a rounded box with a darker frame
    if 4 <= cx <= 27 and 6 <= y <= 29:
        corner = (cx in (4, 27)) and (y in (6, 29))
        if corner:
            return KEY
        edge = cx in (4, 27) or y in (6, 29)
        return tuple(c // 2 for c in colour) if edge else colour
    return KEY


def write_ico(path, inside):
    size = 32
    pixels = bytearray()
    for y in range(size - 1, -1, -1):
        for x in range(size):
            c = inside(x, y)
            pixels += bytes((c[2], c[1], c[0], 255)) if c else bytes(4)
    mask = bytes(((size + 31) // 32) * 4 * size)
    header = struct.pack("<IiiHHIIiiII", 40, size, size * 2, 1, 32, 0, len(pixels) + len(mask), 0, 0, 0, 0)
    image = header + pixels + mask
    with open(path, "wb") as f:
        f.write(struct.pack("<HHH", 0, 1, 1))
        f.write(struct.pack("<BBBBHHII", size, size, 0, 0, 1, 32, len(image), 6 + 16))
        f.write(image)


BLUE, GREEN = (30, 90, 200), (20, 150, 60)


def arrow(down):
    def inside(x, y):
        yy = y if down else 31 - y
        if 13 <= x <= 18 and 3 <= yy <= 18:
            return BLUE
        if 19 <= yy <= 28 and abs(x - 15.5) <= (28 - yy) * 1.1:
            return BLUE
        return None
    return inside


def both(x, y):
    left = arrow(True)(x + 7, y) if x <= 15 else None
    right = arrow(False)(x - 7, y) if x >= 16 else None
    return (GREEN if left else None) or (GREEN if right else None)


write_bmp("KindStrip.bmp", CELL_W * CELLS, CELL_H, kind_pixel)
write_ico("Direction0.ico", arrow(True))
write_ico("Direction1.ico", arrow(False))
write_ico("Direction2.ico", both)
