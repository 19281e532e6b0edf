#!/usr/bin/env python3
"""Draws the desktop shell's pictures (run from this folder; the files are
kept): the password dialogs' banner PasswordBanner.bmp (360 x 36), the
popup's task picture NotifyTask.bmp (30 x 26, its top-left pixel the
transparent colour), the popup's close button in three states
CloseNormal.bmp, ClosePressed.bmp and CloseFocused.bmp (16 x 16), and the
program's tray icon Tray.ico (16, 32 and 48 pixels, two circling arrows
on blue)."""
import math
import struct


def bmp_bytes(width, height, pixel):
    stride = (width * 3 + 3) & ~3
    rows = bytearray()
    for y in range(height - 1, -1, -1):
        row = bytearray()
        for x in range(width):
            r, g, b = pixel(x, y)
            row += bytes((b, g, r))
        rows += row + b"\0" * (stride - len(row))
    header = struct.pack("<IiiHHIIiiII", 40, width, height, 1, 24, 0, len(rows), 2835, 2835, 0, 0)
    return b"BM" + struct.pack("<IHHI", 14 + len(header) + len(rows), 0, 0, 14 + len(header)) + header + rows


def write_bmp(path, width, height, pixel):
    with open(path, "wb") as f:
        f.write(bmp_bytes(width, height, pixel))


def lerp(a, b, t):
    return tuple(int(round(a[i] + (b[i] - a[i]) * t)) for i in range(3))


def banner(x, y):
    # A band from deep to light blue with a lighter stripe at the bottom.
    if y >= 33:
        return (200, 220, 240)
    return lerp((0, 74, 160), (0, 152, 218), x / 359)


def arrows(size):
    """RGBA of two white arrows circling on a blue disc, size x size."""
    c = (size - 1) / 2
    outer, inner = size * 0.47, size * 0.18
    px = []
    for y in range(size):
        row = []
        for x in range(size):
            dx, dy = x - c, y - c
            d = math.hypot(dx, dy)
            if d > outer:
                row.append((0, 0, 0, 0))
                continue
            a = math.degrees(math.atan2(dy, dx)) % 180
            ring = size * 0.26 <= d <= size * 0.38
            gap = 60 <= a <= 80
            head = 40 <= a < 60 and size * 0.22 <= d <= size * 0.42 and (a - 40) * size * 0.01 < d - size * 0.2
            if (ring and not gap and a > 60) or head:
                row.append((255, 255, 255, 255))
            elif d < inner:
                row.append((0, 120, 215, 255))
            else:
                row.append(lerp((0, 152, 218), (0, 74, 218), d / outer) + (255,))
        px.append(row)
    return px


def icon_image(size):
    px = arrows(size)
    xor = bytearray()
    for y in range(size - 1, -1, -1):
        for x in range(size):
            r, g, b, a = px[y][x]
            xor += bytes((b, g, r, a))
    mask_stride = ((size + 31) // 32) * 4
    mask = bytearray()
    for y in range(size - 1, -1, -1):
        bits = bytearray(mask_stride)
        for x in range(size):
            if px[y][x][3] == 0:
                bits[x // 8] |= 0x80 >> (x % 8)
        mask += bits
    header = struct.pack("<IiiHHIIiiII", 40, size, size * 2, 1, 32, 0, len(xor) + len(mask), 0, 0, 0, 0)
    return header + xor + mask


def write_ico(path, sizes):
    images = [icon_image(s) for s in sizes]
    out = struct.pack("<HHH", 0, 1, len(sizes))
    offset = 6 + 16 * len(sizes)
    for s, img in zip(sizes, images):
        out += struct.pack("<BBBBHHII", s % 256, s % 256, 0, 0, 1, 32, len(img), offset)
        offset += len(img)
    with open(path, "wb") as f:
        f.write(out + b"".join(images))


def task_picture(x, y):
    # Two folders with an arrow between them, on magenta (transparent).
    if (1 <= x <= 11 and 8 <= y <= 20) or (18 <= x <= 28 and 8 <= y <= 20):
        return (255, 200, 60) if y > 9 else (230, 170, 40)
    if 12 <= x <= 17 and 13 <= y <= 15:
        return (255, 255, 255)
    if x in (15, 16) and 11 <= y <= 17 and abs(y - 14) <= 17 - x + 1:
        return (255, 255, 255)
    return (255, 0, 255)


def close_button(face, cross):
    def pixel(x, y):
        if x in (0, 15) or y in (0, 15):
            return (90, 90, 90)
        if abs(x - y) <= 0 or abs(x + y - 15) <= 0:
            if 3 <= x <= 12:
                return cross
        return face
    return pixel


if __name__ == "__main__":
    write_bmp("PasswordBanner.bmp", 360, 36, banner)
    write_bmp("NotifyTask.bmp", 30, 26, task_picture)
    write_bmp("CloseNormal.bmp", 16, 16, close_button((0, 120, 215), (255, 255, 255)))
    write_bmp("ClosePressed.bmp", 16, 16, close_button((0, 60, 140), (220, 220, 220)))
    write_bmp("CloseFocused.bmp", 16, 16, close_button((40, 160, 240), (255, 255, 0)))
    write_ico("Tray.ico", [16, 32, 48])
