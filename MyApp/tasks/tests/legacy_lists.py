# Independent writer of the list form of older task archives, used by the
# list-reader tests: python3 legacy_lists.py OUTDIR
import struct, sys, os

out = sys.argv[1]

def count(n):
    if n < 0xFFFF:
        return struct.pack('<H', n)
    if n < 0xFFFFFFFF:
        return struct.pack('<HI', 0xFFFF, n)
    return struct.pack('<HIQ', 0xFFFF, 0xFFFFFFFF, n)

def pad4(b):
    return b + b'\0' * (-len(b) % 4)

def exclusion_list(items, new_form=True, wide=True):
    """items: (text, is_folder, is_include, flags, name_offset)"""
    recs, block = b'', b''
    for text, folder, include, flags, name in items:
        data = text.encode('utf-16-le') + b'\0\0' if wide else text.encode('cp1252') + b'\0'
        if new_form:
            head = struct.pack('<BBBBI', folder, include, flags, 0, name)
        else:
            head = struct.pack('<HHI', 0x100 | folder, 0x300 | flags, name)
        recs += head + struct.pack('<III', 0, len(data), len(block))
        block += pad4(data)
    return count(len(items)) + recs + count(len(block)) + block

def pattern(s):
    return b''.join(struct.pack('<I', ord(c)) for c in s) + b'\0\0\0\0'

def rename_list(rules, raw=False):
    recs, block = b'', b''
    for old, new, cont in rules:
        o, n = pattern(old), pattern(new)
        head = struct.pack('<iI', len(o), cont) if raw else struct.pack('<i', len(o))
        recs += head + struct.pack('<III', 0, len(o) + len(n), len(block))
        block += o + n
    return count(len(rules)) + recs + count(len(block)) + block

def put(name, data):
    with open(os.path.join(out, name), 'wb') as f:
        f.write(data)

three = [('abc', 1, 0, 1, 0), ('x\\yz', 0, 1, 2, 2), ('d:\\\u00e9e', 1, 1, 3, 3)]
put('empty.bin', count(0) + b'\xEE')
put('excl_new_wide.bin', exclusion_list(three))
put('excl_old_wide.bin', exclusion_list(three, new_form=False))
put('excl_new_narrow.bin', exclusion_list(three, wide=False))
put('rename.bin', rename_list([('*.txt', '*.bak', 0), ('a?', 'b\\?', 1)]))
put('rename_raw.bin', rename_list([('*.txt', '*.bak', 0), ('a?', 'b\\?', 1)], raw=True))
# Damaged forms.
good = exclusion_list(three)
put('truncated.bin', good[:-5])
put('absurd_size.bin', count(1) + struct.pack('<BBBBIIII', 0, 0, 0, 0, 0, 0, 4, 0) + count(0x7FFFFFFF))
put('huge_count.bin', count(0xFFFFFFF0) + b'\0' * 64)
put('offset_outside.bin', count(1) + struct.pack('<BBBBIIII', 0, 0, 0, 0, 0, 0, 4, 8) + count(8) + b'a\0b\0\0\0\0\0')
put('no_terminator.bin', count(1) + struct.pack('<BBBBIIII', 0, 0, 0, 0, 0, 0, 4, 0) + count(4) + b'a\0b\0')
put('no_block.bin', count(1) + struct.pack('<BBBBIIII', 0, 0, 0, 0, 0, 0, 4, 0) + count(0))
put('rename_bad_old.bin', count(1) + struct.pack('<iIII', 64, 0, 8, 0) + count(8) + b'\0' * 8)
