# Independent writer of the masked secret fields of the oldest task
# archives: python3 legacy_fields.py OUTFILE MASK
import struct, sys

mask = int(sys.argv[2], 0)

def masked(units_bytes):
    out = bytearray(units_bytes)
    for i in range(0, len(out) - len(out) % 4, 4):
        w, = struct.unpack_from('<I', out, i)
        struct.pack_into('<I', out, i, w ^ mask)
    return bytes(out)

pw = 'geheim\u00e9'.encode('utf-16-le')
field = masked((pw + b'\0' * 64)[:64])
full = masked(('x' * 32).encode('utf-16-le'))            # 32 units: the last is forced to 0
triple = '\\\\srv\\s\0bob\0pwd'.encode('utf-16-le')        # 15 units: the odd last one is not masked
data = field + full + struct.pack('<I', len(triple) // 2) + masked(triple) + struct.pack('<I', 0) + b'\xEE'
open(sys.argv[1], 'wb').write(data)
