#!/usr/bin/env python3
"""Writes the .ico fuzz seeds: one 16x16 DIB entry, one 32x32 PNG entry."""
import os
import struct
import zlib

here = os.path.join(os.path.dirname(os.path.abspath(__file__)), "icofile")


def ico(entries):
    """entries: (width, bits per pixel, bytes) each."""
    out = struct.pack("<HHH", 0, 1, len(entries))
    offset = 6 + 16 * len(entries)
    for width, bpp, data in entries:
        out += struct.pack("<BBBBHHII", width % 256, width % 256, 0, 0, 1, bpp, len(data), offset)
        offset += len(data)
    return out + b"".join(data for _, _, data in entries)


def dib(size):
    header = struct.pack("<IiiHHIIiiII", 40, size, 2 * size, 1, 32, 0, 0, 0, 0, 0, 0)
    colour = struct.pack("<I", 0xFFFF0000) * (size * size)
    mask = b"\0" * (((size + 31) // 32) * 4 * size)
    return header + colour + mask


def png(size):
    def chunk(kind, data):
        return struct.pack(">I", len(data)) + kind + data + struct.pack(">I", zlib.crc32(kind + data))
    rows = b"".join(b"\0" + b"\x00\x00\xff\xff" * size for _ in range(size))
    return (b"\x89PNG\r\n\x1a\n" + chunk(b"IHDR", struct.pack(">IIBBBBB", size, size, 8, 6, 0, 0, 0))
            + chunk(b"IDAT", zlib.compress(rows)) + chunk(b"IEND", b""))


os.makedirs(here, exist_ok=True)
with open(os.path.join(here, "dib.ico"), "wb") as f:
    f.write(ico([(16, 32, dib(16))]))
with open(os.path.join(here, "png.ico"), "wb") as f:
    f.write(ico([(32, 32, png(32))]))
