#!/usr/bin/env python3
"""Draws the range slider's thumbs (run from this folder; the BMP is kept):
SliderThumbs.bmp, six frames of 10 x 18 side by side: 0 the track's left
end, 1 the start thumb, 2 the track inside the range, 3 the end thumb, 4
the track outside the range, 5 the track's right end. Magenta (the top-left
pixel) is transparent."""
from make_bar_images import write_bmp

W, H = 10, 18
KEY = (255, 0, 255)
TRACK_TOP, TRACK_BOTTOM = 7, 10
GROOVE, GROOVE_EDGE = (214, 214, 214), (150, 150, 150)
RANGE, RANGE_EDGE = (120, 170, 245), (40, 90, 200)
THUMB, THUMB_EDGE = (250, 250, 250), (60, 60, 60)


def track(x, y, fill, edge):
    if y < TRACK_TOP or y > TRACK_BOTTOM:
        return KEY
    return edge if y in (TRACK_TOP, TRACK_BOTTOM) else fill


def thumb(x, y, start):
    # A pointer: a box on the track with its tip down the side of the range.
    if x in (0, W - 1) or y == 0 or y == H - 1:
        return THUMB_EDGE if 0 < y < H - 1 or 0 < x < W - 1 else KEY
    tip = x >= W - 4 if start else x <= 3
    return RANGE_EDGE if tip and 2 < y < H - 3 else THUMB


def pixel(x, y):
    n, cx = divmod(x, W)
    if n == 0:
        return track(cx, y, GROOVE, GROOVE_EDGE) if cx >= W // 2 or cx == W // 2 - 1 and TRACK_TOP < y < TRACK_BOTTOM else KEY
    if n == 1:
        return thumb(cx, y, True)
    if n == 2:
        return track(cx, y, RANGE, RANGE_EDGE)
    if n == 3:
        return thumb(cx, y, False)
    if n == 4:
        return track(cx, y, GROOVE, GROOVE_EDGE)
    return track(cx, y, GROOVE, GROOVE_EDGE) if cx < W // 2 or cx == W // 2 and TRACK_TOP < y < TRACK_BOTTOM else KEY


write_bmp("SliderThumbs.bmp", 6 * W, H, pixel)
