// The in-memory tree of one registry hive and its file format.
//
// File format, version 1 (all numbers little-endian, names UTF-16LE):
//   header  "TVXHIVE" 0x1A, u32 version = 1, u32 reserved = 0
//   key     'K' u16 depth, u16 name units, u64 last write (FILETIME), name
//   value   'V' u16 name units, u32 type, u32 data bytes, name, data
//   end     'E' u32 keys, u32 values, u32 CRC-32 of every byte before 'E'
// The first record is the root key (depth 0, empty name); a key of depth d
// is a child of the last key of depth d - 1 before it; a value belongs to
// the last key before it. Nothing may follow the end record.
#pragma once

#include <map>
#include <memory>
#include <string>
#include <vector>

#include "platform/wintypes.h"

namespace tvxreg {

// Case-insensitive order of key and value names (upper-case fold, as the
// registry sorts).
struct FoldLess {
    bool operator()(const std::u16string& a, const std::u16string& b) const;
};
bool FoldEqual(const std::u16string& a, const std::u16string& b);

struct RegValue {
    std::u16string name;
    DWORD type = 0;
    std::vector<BYTE> data;
};

struct RegNode {
    std::u16string name;
    ULONGLONG lastWrite = 0;
    std::vector<RegValue> values;   // in the order first set
    std::map<std::u16string, std::unique_ptr<RegNode>, FoldLess> subkeys;

    RegNode* FindSubkey(const std::u16string& n) const;
    RegValue* FindValue(const std::u16string& n);
};

// The whole tree in the file format.
std::string SerializeHive(const RegNode& root);
// ERROR_SUCCESS with root filled, or ERROR_REGISTRY_CORRUPT (root then
// untouched) for any damage: bad header, unknown version, a record cut
// short, bad depth, names too long or holding '\' or NUL, duplicate names,
// wrong counts or checksum, trailing bytes.
DWORD ParseHive(const std::string& bytes, RegNode& root);

}  // namespace tvxreg
