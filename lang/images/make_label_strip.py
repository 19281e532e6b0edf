#!/usr/bin/env python3
"""Draws the bitmap labels' strip, LabelStrip.bmp (run from this folder; the
BMP is kept): cells of 32 x 21 on magenta (the transparent colour), column
n - 1 image n, row r the look of state r (0 normal, 1 under the mouse, 2
pressed); four images (a help disc with a question mark, an information
disc, a warning triangle, a lock), then at x 128 the 16-pixel-wide shield."""
from make_bitmaps import write_bmp

CELL_W, CELL_H, IMAGES = 32, 21, 4
KEY = (255, 0, 255)
SHADES = [(40, 90, 200), (70, 140, 255), (20, 50, 140)]   # by state
QUESTION = ["0110", "1001", "0001", "0010", "0100", "0000", "0100"]


def image_pixel(n, x, y, colour):
    cx, cy = 16, 10
    if n in (0, 1):
        if (x - cx) ** 2 + (y - cy) ** 2 > 81:
            return KEY
        gx, gy = (x - 13) // 2, (y - 3) // 2
        if n == 0 and 0 <= gx < 4 and 0 <= gy < len(QUESTION) and QUESTION[gy][gx] == "1":
            return (255, 255, 255)
        if n == 1 and x in (15, 16) and (y in (5, 6) or 8 <= y <= 15):
            return (255, 255, 255)
        return colour
    if n == 2:
        if y < 2 or y > 18 or abs(x - cx) > (y - 2) // 2 + 1:
            return KEY
        return (0, 0, 0) if x in (15, 16) and (6 <= y <= 12 or y in (15, 16)) else (250, 200, 40)
    if 9 <= x <= 22 and 9 <= y <= 18:
        return colour
    if 11 <= x <= 20 and 3 <= y <= 9 and not (13 <= x <= 18 and y >= 5):
        return colour
    return KEY


def strip_pixel(x, y):
    row = y // CELL_H
    ry = y % CELL_H
    if x >= CELL_W * IMAGES:
        sx = x - CELL_W * IMAGES
        if ry < 3 or ry > 17 or sx < 2 or sx > 13:
            return KEY
        return SHADES[row] if (sx < 8) == (ry < 10) else (250, 200, 40)
    n, cx = divmod(x, CELL_W)
    return image_pixel(n, cx, ry, SHADES[row])


write_bmp("LabelStrip.bmp", CELL_W * IMAGES + 16, CELL_H * 3, strip_pixel)
