#!/usr/bin/env python3
"""Prints every value of a hive file, one line each: key path, value name,
type and data in hex, e.g. SOFTWARE\\Quorbel\\Tarvenix 2026|MonitorSync|4|08070000"""
import struct
import sys
import zlib

data = open(sys.argv[1], 'rb').read()
assert data[:8] == b'TVXHIVE\x1a', 'magic'
end = len(data) - 13
assert data[end:end + 1] == b'E' and struct.unpack('<I', data[end + 9:])[0] == zlib.crc32(data[:end]), 'end'
at = 16
path = []
while at < end:
    tag = data[at:at + 1]
    if tag == b'K':
        depth, units, _ = struct.unpack('<HHQ', data[at + 1:at + 13])
        name = data[at + 13:at + 13 + 2 * units].decode('utf-16-le')
        at += 13 + 2 * units
        path = path[:max(depth - 1, 0)] + ([name] if depth else [])
    elif tag == b'V':
        units, vtype, size = struct.unpack('<HII', data[at + 1:at + 11])
        name = data[at + 11:at + 11 + 2 * units].decode('utf-16-le')
        value = data[at + 11 + 2 * units:at + 11 + 2 * units + size]
        at += 11 + 2 * units + size
        print('%s|%s|%d|%s' % ('\\'.join(path), name, vtype, value.hex()))
    else:
        raise SystemExit('bad record at %d' % at)
