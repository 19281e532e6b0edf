#!/usr/bin/env python3
"""Writes the animation test clips: clip.avi (three 8x6 frames of one
colour each, uncompressed 8-bit) and clip_rle.avi (RLE8: a red frame, then
a frame that repaints only its top-left 2x2 pixels green)."""
import struct


def chunk(fourcc, data):
    pad = b"\0" if len(data) % 2 else b""
    return fourcc + struct.pack("<I", len(data)) + data + pad


def lst(kind, *chunks):
    return chunk(b"LIST", kind + b"".join(chunks))


def clip(width, height, compression, frames, palette):
    avih = struct.pack("<IIIIIIIIII", 100000, 0, 0, 0x10, len(frames), 0, 1, 0, width, height) + b"\0" * 16
    strh = b"vids" + (b"RLE " if compression else b"DIB ") + struct.pack("<IHHIIIIIIIII", 0, 0, 0, 0, 1, 10, 0,
                                                                        len(frames), 0, 0xFFFFFFFF, 0, 0) + b"\0" * 8
    bih = struct.pack("<IiiHHIIiiII", 40, width, height, 1, 8, compression, 0, 0, 0, len(palette), 0)
    strf = bih + b"".join(struct.pack("<BBBB", b, g, r, 0) for r, g, b in palette)
    movi = lst(b"movi", *[chunk(b"00dc" if compression else b"00db", f) for f in frames])
    body = b"AVI " + lst(b"hdrl", chunk(b"avih", avih), lst(b"strl", chunk(b"strh", strh), chunk(b"strf", strf))) + movi
    return chunk(b"RIFF", body)


palette = [(0, 0, 0), (255, 0, 0), (0, 255, 0), (0, 0, 255)]
w, h = 8, 6
plain = [bytes([index]) * (w * h) for index in (1, 2, 3)]   # rows of 8 bytes: no padding
with open("clip.avi", "wb") as f:
    f.write(clip(w, h, 0, plain, palette))

full = b"".join(bytes([w, 1, 0, 0]) for _ in range(h)) + b"\0\1"
# Bottom-up rows: the picture's top rows are the last two stored ones.
corner = b"\0\2\0" + bytes([h - 2]) + bytes([2, 2, 0, 0, 2, 2]) + b"\0\1"
with open("clip_rle.avi", "wb") as f:
    f.write(clip(w, h, 1, [full, corner], palette))
