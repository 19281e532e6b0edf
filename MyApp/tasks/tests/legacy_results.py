# Independent writer of result records of older result archives:
# python3 legacy_results.py OUTDIR
import struct, sys, os

out = sys.argv[1]
GUID = bytes(range(1, 17))

def string(s, wide):
    if not s:
        return struct.pack('<I', 0)
    if wide:
        d = s.encode('utf-16-le') + b'\0\0'
        return struct.pack('<I', len(d) // 2) + d
    d = s.encode('cp1252')
    return struct.pack('<I', len(d)) + d

def record(version, wide):
    r = struct.pack('<IIdBiiIII', 0x89ABCDEF, 0x01D00000, 45000.25, 7, 12, 3, 1235, 0x11223344, 0x01CF0000)
    if version > 0x35030007:
        r += string('Zugriff verweigert \u00e9', wide)
    if version >= 0x3A000008:
        r += GUID + struct.pack('<iiiQQ', 99, 41, 42, 0x123456789, 0xABCDEF012)
    return r + b'\xEE'

for version in (0x35030007, 0x35030008, 0x3A000008, 0x3B000102):
    for wide in (True, False):
        name = '%08X_%s.bin' % (version, 'wide' if wide else 'narrow')
        with open(os.path.join(out, name), 'wb') as f:
            f.write(record(version, wide))
