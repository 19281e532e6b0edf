// Icon entries and .ico file directories, checked against their sizes and
// decoded by the toolkit's ICO and PNG readers. Apart from the rest of the
// layer so that its fuzz target needs no windows.
#pragma once

#include <QImage>
#include <cstdint>
#include <cstring>
#include <vector>

#include "platform/errors.h"

namespace tvx_ui {

inline uint32_t U32(const uint8_t* p)
{
    uint32_t v;
    std::memcpy(&v, p, 4);
    return v;
}
inline uint16_t U16(const uint8_t* p)
{
    uint16_t v;
    std::memcpy(&v, p, 2);
    return v;
}
inline bool Fail(DWORD error)
{
    SetLastError(error);
    return false;
}

// One icon or cursor entry: PNG, or a DIB of twice the height (colour,
// then the AND mask).
bool DecodeIconEntry(const uint8_t* data, size_t size, QImage& out);

// The directory entry nearest the asked width, the larger colour depth on
// a tie. Group entries (14 bytes) and .ico file entries (16) begin alike.
int NearestEntry(const uint8_t* dir, uint16_t count, size_t stride, bool cursor, int want);

// An .ico file: its header and a directory of at least one entry.
bool IsIcoFile(const std::vector<uint8_t>& file);

// The bytes of an .ico file's entry nearest the asked size, which must lie
// inside the file; false (ERROR_INVALID_DATA) when they do not.
bool IcoFileEntry(const std::vector<uint8_t>& file, int size, const uint8_t*& data, size_t& bytes);

} // namespace tvx_ui
