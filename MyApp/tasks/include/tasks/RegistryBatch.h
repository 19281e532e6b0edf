// The registry-write batch: one self-describing block that sets or deletes
// values of one key, so that machine-wide settings are written in one step
// in this process or, when this process lacks the right, by the elevation
// helper.
//
// Layout (little-endian, every variable part padded with zeros to a
// multiple of 4): u32 total size, u32 value count, u64 root key
// (HKEY_LOCAL_MACHINE as 0xFFFFFFFF80000002), u32 sub-key bytes with the
// terminator, the sub-key in UTF-16; then per value: u32 name form (1 =
// UTF-16), u32 type, u32 name bytes with terminator, the name, u32 data
// length, the data. A data length of 0 deletes the value.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "platform/registry.h"
#include "platform/wintypes.h"

class CRegistryBatch {
public:
    CRegistryBatch(HKEY root, const WCHAR* subKey);

    void AddDword(const WCHAR* name, DWORD value);
    // REG_SZ with its terminator; with emptyDeletes an empty or null text
    // is written with length 0 (the value is deleted).
    void AddText(const WCHAR* name, const WCHAR* text, bool emptyDeletes = false);
    void AddBinary(const WCHAR* name, const void* data, DWORD size) { AddValue(REG_BINARY, name, data, size); }
    // Any type with the bytes as given (size 0 deletes the value).
    void AddValue(DWORD type, const WCHAR* name, const void* data, DWORD size);

    const BYTE* Data() const { return m_buffer.data(); }
    DWORD Size() const { return static_cast<DWORD>(m_buffer.size()); }
    DWORD Count() const { return m_count; }

    // WriteRegistryElevated with this batch: 0 or a Win32 error.
    DWORD Write(HWND parent) const;

private:
    void Append(const void* data, size_t size);
    void Pad();

    std::vector<BYTE> m_buffer;
    DWORD m_count = 0;
};

// A batch read without applying it: its root (the 64-bit field), key and
// the entries up to the first one that does not fit (damaged then set).
struct RegistryBatchEntry {
    DWORD form = 1;
    DWORD type = 0;
    std::u16string name;
    const BYTE* data = nullptr;   // inside the batch; size 0 deletes
    DWORD size = 0;
};
struct RegistryBatchView {
    uint64_t root = 0;
    std::u16string subKey;
    std::vector<RegistryBatchEntry> entries;
    bool damaged = false;
};
// 0, or 13 when the header or the key does not hold.
DWORD ReadRegistryBatch(DWORD size, const BYTE* batch, RegistryBatchView* view);

// Applies a batch in this process: 0 when every entry succeeded, 13 for a
// malformed batch (entries before the bad one stay written), else the last
// failing entry's error (the others are still applied).
DWORD ExecuteRegistryBatch(DWORD size, const BYTE* batch);

// The elevation path: called with the batch when this process was denied.
// The application shell installs it; without one a denied write returns 5.
using RegistryElevationHandler = DWORD (*)(HWND parent, DWORD size, const BYTE* batch);
void SetRegistryElevationHandler(RegistryElevationHandler handler);

// ExecuteRegistryBatch; on ERROR_ACCESS_DENIED the elevation handler's
// result instead.
DWORD WriteRegistryElevated(HWND parent, DWORD size, const BYTE* batch);
