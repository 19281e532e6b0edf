#!/usr/bin/env python3
"""Draws the kit's bitmaps (run from this folder; the BMPs are kept): the
percentage bars' skin, PercentStrip.bmp, seven cells of 10 x 19 side by
side (0 left end of an empty bar, 2 its right end, 3 left end of a filled
bar, 5 right end of a full bar, 6 the rounded end of the fill; 1 and 4
unused), and the two middles stretched over the bar, PercentFill.bmp and
PercentEmpty.bmp; the buttons' icon strip, ButtonStrip.bmp, 8 x 5 cells of
16 x 16 on magenta (the transparent colour), each a square in a colour of
its own (ButtonStripColour), and the picture button's ButtonPicture.bmp."""
import struct

CELL_W, CELL_H = 10, 19
FRAME = (128, 128, 128)
EMPTY, FILL = (225, 225, 225), (70, 130, 240)
CELLS = [(200, 200, 200), (255, 0, 255), (190, 190, 190), (40, 90, 200), (255, 0, 255), (20, 50, 150),
         (60, 120, 230)]


def write_bmp(path, width, height, pixel):
    stride = (width * 3 + 3) & ~3
    rows = bytearray()
    for y in range(height - 1, -1, -1):   # bottom-up
        row = bytearray()
        for x in range(width):
            r, g, b = pixel(x, y)
            row += bytes((b, g, r))
        rows += row + b"\0" * (stride - len(row))
    header = struct.pack("<IiiHHIIiiII", 40, width, height, 1, 24, 0, len(rows), 2835, 2835, 0, 0)
    with open(path, "wb") as f:
        f.write(b"BM" + struct.pack("<IHHI", 14 + len(header) + len(rows), 0, 0, 14 + len(header)))
        f.write(header + rows)


def framed(colour):
    """A cell or middle: the colour with the bar's frame along its top and bottom."""
    return lambda x, y: FRAME if y in (0, CELL_H - 1) else colour


def strip_pixel(x, y):
    n, cx = divmod(x, CELL_W)
    colour = CELLS[n]
    if y in (0, CELL_H - 1) or (n in (0, 3) and cx == 0) or (n in (2, 5) and cx == CELL_W - 1):
        return FRAME
    return colour


write_bmp("PercentStrip.bmp", 7 * CELL_W, CELL_H, strip_pixel)
write_bmp("PercentFill.bmp", 8, CELL_H, framed(FILL))
write_bmp("PercentEmpty.bmp", 8, CELL_H, framed(EMPTY))


KEY = (255, 0, 255)


def button_strip_colour(n):
    """The square of cell n (tests probe it)."""
    return (30 + n * 37 % 200, 30 + n * 73 % 200, 30 + n * 113 % 200)


def button_strip_pixel(x, y):
    n = y // 16 * 8 + x // 16
    cx, cy = x % 16, y % 16
    if 3 <= cx <= 12 and 3 <= cy <= 12:
        return (40, 40, 40) if cx in (3, 12) or cy in (3, 12) else button_strip_colour(n)
    return KEY


def picture_pixel(x, y):
    d = (x - 11.5) ** 2 + (y - 11.5) ** 2
    return KEY if d > 121 else (30, 110, 200) if d > 36 else (240, 240, 255)


write_bmp("ButtonStrip.bmp", 128, 80, button_strip_pixel)
write_bmp("ButtonPicture.bmp", 24, 24, picture_pixel)
