#!/usr/bin/env python3
"""Draws the UI kit's pictures (run from this folder; the PNGs are kept):
TurnPage.png and TurnPen.png, the page corner of the menu bar (10 frames
of 31 x 31 side by side: the main strip is tinted with the theme colour,
the overlay is drawn as it is), and ToolStrip16.png / ToolStrip32.png,
the tool buttons' built-in cells (1 overflow, 2 overflow of a vertical
bar, 3 arrow down, 4 arrow right, 6 check mark), and CaptionNormal.png /
CaptionHot.png, the caption's buttons (121 x 19: minimise, maximise,
restore 26 wide, close 43 wide; the normal strip is dark ink, tinted
when drawn, the hot one has a face of its own), and Sizer.png, the status
bar's size grip (16 x 16, dots along three diagonals of its bottom-right
corner), and SysMenuStrip.png, the system menu's 16 x 16 images (exit,
close, minimise, maximise, restore)."""
import struct
import zlib


def write_png(path, width, height, pixel):
    rows = bytearray()
    for y in range(height):
        rows.append(0)
        for x in range(width):
            rows.extend(bytes(pixel(x, y)))

    def chunk(kind, data):
        body = kind + data
        return struct.pack(">I", len(data)) + body + struct.pack(">I", zlib.crc32(body) & 0xFFFFFFFF)

    with open(path, "wb") as f:
        f.write(b"\x89PNG\r\n\x1a\n")
        f.write(chunk(b"IHDR", struct.pack(">IIBBBBB", width, height, 8, 6, 0, 0, 0)))
        f.write(chunk(b"IDAT", zlib.compress(bytes(rows), 9)))
        f.write(chunk(b"IEND", b""))


CLEAR = (0, 0, 0, 0)
FRAME, FRAMES = 31, 10


def fold(n):
    """Size of the turned corner in frame n."""
    return 7 + 2 * n


def page_pixel(x, y):
    n, x = divmod(x, FRAME)
    s = fold(n)
    d = x - y                      # the fold line is d == 30 - s
    c = 30 - s
    if d > c:                      # the page beneath, uncovered
        return (255, 255, 255, 255)
    if x >= c and y <= s and x - c + (s - y) >= 0 and d <= c:
        # The flap: light towards the fold, darker at its tip.
        if x > 30 - s - 1 and y < s + 1:
            t = (c - d) / max(1, s)
            g = int(232 - 70 * t)
            return (g, g, g, 255)
    # A soft shadow along the flap's lower and left edges.
    if c - 1 <= x < c + s and s <= y <= s + 1 and d <= c:
        return (0, 0, 0, 70)
    if c - 2 <= x < c and 0 <= y <= s and d <= c:
        return (0, 0, 0, 50)
    return CLEAR


def pen_pixel(x, y):
    n, x = divmod(x, FRAME)
    s = fold(n)
    if x - y <= 30 - s:            # only where the page is uncovered
        return CLEAR
    # A pen lying across the uncovered corner, tip down-left.
    along = (x - 16) + (13 - y)    # distance from the tip along the pen
    across = (x - 16) - (13 - y)
    if abs(across) <= 1 and 0 <= along <= 24:
        if along <= 3:
            return (40, 40, 40, 255)          # the tip
        if along <= 6:
            return (230, 190, 120, 255)       # the wood
        return (40, 90, 200, 255) if abs(across) < 1 else (20, 50, 140, 255)
    return CLEAR


def strip_pixel(scale):
    ink = (32, 32, 32, 255)

    def triangle_down(x, y):
        # 8 wide, 4 high, centred.
        return 4 <= x < 12 and 6 <= y < 10 and abs(x - 7.5) <= (9.5 - y)

    def triangle_right(x, y):
        return 6 <= x < 10 and 4 <= y < 12 and abs(y - 7.5) <= (9.5 - x)

    def chevrons(x, y):
        # Two small "»" over an arrow down.
        for ox in (3, 7):
            for i in range(3):
                if (x, y) in ((ox + i, 3 + i), (ox + i, 7 - i)):
                    return True
        return 5 <= x < 10 and 10 <= y < 13 and abs(x - 7) <= (12 - y)

    def chevrons_down(x, y):
        for oy in (3, 7):
            for i in range(3):
                if (x, y) in ((3 + i, oy + i), (7 - i, oy + i)):
                    return True
        return 10 <= x < 13 and 5 <= y < 10 and abs(y - 7) <= (12 - x)

    def check(x, y):
        return (3 <= x <= 6 and y == x + 4) or (3 <= x <= 6 and y == x + 5) or \
               (6 <= x <= 12 and y == 16 - x) or (6 <= x <= 12 and y == 17 - x)

    cells = {1: chevrons, 2: chevrons_down, 3: triangle_down, 4: triangle_right, 6: check}

    def pixel(x, y):
        n, cx = divmod(x, 16 * scale)
        shape = cells.get(n)
        if shape and shape(cx // scale, y // scale):
            return ink
        return CLEAR

    return pixel


CAPTION_CELLS = ((0, 26), (26, 26), (52, 26), (78, 43))


def caption_glyph(cell, x, y):
    """The glyph of a caption cell at a cell point, 19 high."""
    width = CAPTION_CELLS[cell][1]
    cx = x - (width - 10) // 2
    cy = y - 5
    if not (0 <= cx < 10 and 0 <= cy < 10):
        return False
    if cell == 0:
        return cy in (8, 9)
    if cell == 1:
        return cy in (0, 1) or cy == 9 or cx in (0, 9)
    if cell == 2:
        back = cx >= 3 and cy <= 6 and (cy == 0 or cx == 9 or (cy == 6 and cx >= 7) or (cx == 3 and cy <= 2))
        front = cx <= 6 and cy >= 3 and (cy in (3, 4) or cy == 9 or cx in (0, 6))
        return back or front
    return abs(cx - cy) <= 0 or abs(cx + cy - 9) <= 0 or abs(cx - cy) == 1 or abs(cx + cy - 9) == 1


def caption_pixel(hot):
    def pixel(x, y):
        cell = 3 if x >= 78 else x // 26
        left, width = CAPTION_CELLS[cell]
        ink = caption_glyph(cell, x - left, y)
        if not hot:
            return (60, 60, 60, 255) if ink else CLEAR
        if ink:
            return (255, 255, 255, 255)
        edge = x in (left, left + width - 1) or y in (0, 18)
        face = (200, 40, 40, 255) if cell == 3 else (70, 110, 190, 255)
        return (face[0] // 2, face[1] // 2, face[2] // 2, 255) if edge else face

    return pixel


def sizer_pixel(x, y):
    """Two-pixel dots, dark with a light one below and right of each."""
    for d in (4, 8, 12):
        for i in range(0, d + 1, 4):
            cx, cy = 15 - d + i - 2, 15 - i - 2
            if (x, y) in ((cx, cy), (cx + 1, cy), (cx, cy + 1)):
                return (110, 110, 110, 255)
            if (x, y) == (cx + 1, cy + 1):
                return (255, 255, 255, 255)
    return CLEAR


def sysmenu_pixel(x, y):
    """Exit (an arrow out of a door), then the caption's close, minimise,
    maximise and restore glyphs in 16 x 16 cells."""
    n, cx = divmod(x, 16)
    ink = (40, 40, 40, 255)
    if n == 0:
        door = (cx in (2, 8) and 2 <= y <= 13) or (y in (2, 13) and 2 <= cx <= 8)
        arrow = (y == 8 and 6 <= cx <= 14) or (abs(y - 8) == 14 - cx and 11 <= cx <= 14)
        return ink if door or arrow else CLEAR
    cell = {1: 3, 2: 0, 3: 1, 4: 2}[n]
    width = CAPTION_CELLS[cell][1]
    return ink if caption_glyph(cell, cx + (width - 16) // 2, y + 1) else CLEAR


if __name__ == "__main__":
    write_png("TurnPage.png", FRAME * FRAMES, FRAME, page_pixel)
    write_png("TurnPen.png", FRAME * FRAMES, FRAME, pen_pixel)
    write_png("ToolStrip16.png", 16 * 8, 16, strip_pixel(1))
    write_png("ToolStrip32.png", 32 * 8, 32, strip_pixel(2))
    write_png("CaptionNormal.png", 121, 19, caption_pixel(False))
    write_png("CaptionHot.png", 121, 19, caption_pixel(True))
    write_png("Sizer.png", 16, 16, sizer_pixel)
    write_png("SysMenuStrip.png", 16 * 5, 16, sysmenu_pixel)
