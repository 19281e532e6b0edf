#!/usr/bin/env python3
"""Pictures of the kit's test module (run from this folder; the PNGs are
kept): TestStrip.png, four 16 x 16 cells in red, green, blue and yellow;
TestFrames.png, ten 31 x 31 frames whose left 16 columns are
(25 * n, 0, 0) for frame n and whose rest is clear; TestPen.png, an
overlay of the same frames, clear but for a blue 3 x 3 block at (2, 2)."""
import sys

sys.path.insert(0, "../../../../lang/images")
from make_images import write_png  # noqa: E402

CELLS = [(255, 0, 0, 255), (0, 255, 0, 255), (0, 0, 255, 255), (255, 255, 0, 255)]
write_png("TestStrip.png", 64, 16, lambda x, y: CELLS[x // 16])


def frame(x, y):
    n, x = divmod(x, 31)
    return (25 * n, 0, 0, 255) if x < 16 else (0, 0, 0, 0)


def pen(x, y):
    return (0, 0, 255, 255) if 2 <= x % 31 <= 4 and 2 <= y <= 4 else (0, 0, 0, 0)


write_png("TestFrames.png", 310, 31, frame)
write_png("TestPen.png", 310, 31, pen)
