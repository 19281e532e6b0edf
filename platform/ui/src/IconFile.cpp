/*
 * Turns the bytes of one icon image into a QImage and picks the best image from an icon directory.
 * For a whole file, IcoFileEntry checks the layout with IsIcoFile, lets NearestEntry choose and
 * returns a pointer into the caller's vector, which must outlive its use. DecodeIconEntry then
 * takes such bytes, passing PNG data straight to Qt and wrapping a DIB in a one-entry ICO file
 * first.
 */
#include "IconFile.h"

#include <QByteArray>
#include <cstdlib>

namespace tvx_ui {

bool DecodeIconEntry(const uint8_t* data, size_t size, QImage& out)
{
    static const uint8_t kPng[8] = {0x89, 'P', 'N', 'G', '\r', '\n', 0x1A, '\n'};
    if (size >= 8 && std::memcmp(data, kPng, 8) == 0) {
        out = QImage::fromData(data, static_cast<int>(size), "PNG");
        return out.isNull() ? Fail(ERROR_INVALID_DATA) : true;
    }
    if (size < 40 || U32(data) < 40 || U32(data) > size) return Fail(ERROR_INVALID_DATA);
    const int32_t width = static_cast<int32_t>(U32(data + 4));
    // The stored height covers the picture and its mask: 64 means 32 rows of picture.
    const int32_t height = static_cast<int32_t>(U32(data + 8)) / 2;
    if (width <= 0 || width > 512 || height <= 0 || height > 512) return Fail(ERROR_INVALID_DATA);
    QByteArray file;
    const uint16_t dir[3] = {0, 1, 1};
    file.append(reinterpret_cast<const char*>(dir), 6);
    // A side of 256 is written as 0, as the ICO format has it.
    const uint8_t entry[4] = {static_cast<uint8_t>(width & 0xFF), static_cast<uint8_t>(height & 0xFF), 0, 0};
    file.append(reinterpret_cast<const char*>(entry), 4);
    const uint16_t planes = 1, bpp = U16(data + 14);
    file.append(reinterpret_cast<const char*>(&planes), 2);
    file.append(reinterpret_cast<const char*>(&bpp), 2);
    // 22 is the 6-byte header plus one 16-byte entry.
    const uint32_t bytes = static_cast<uint32_t>(size), offset = 22;
    file.append(reinterpret_cast<const char*>(&bytes), 4);
    file.append(reinterpret_cast<const char*>(&offset), 4);
    file.append(reinterpret_cast<const char*>(data), static_cast<qsizetype>(size));
    out = QImage::fromData(file, "ICO");
    return out.isNull() ? Fail(ERROR_INVALID_DATA) : true;
}

int NearestEntry(const uint8_t* dir, uint16_t count, size_t stride, bool cursor, int want)
{
    int best = -1, bestScore = 0;
    for (uint16_t i = 0; i < count; ++i) {
        const uint8_t* e = dir + stride * i;
        const int w = cursor ? U16(e) : (e[0] ? e[0] : 256);
        // The lowest score wins. For a wanted 32, a 32-wide entry scores -32 at 32 bits and -8 at
        // 8 bits, while a 33-wide one at 32 bits scores 32.
        const int score = std::abs(w - want) * 64 - U16(e + 6);
        if (best < 0 || score < bestScore) {
            best = i;
            bestScore = score;
        }
    }
    return best;
}

bool IsIcoFile(const std::vector<uint8_t>& file)
{
    const uint8_t* f = file.data();
    return file.size() >= 6 && U16(f) == 0 && U16(f + 2) == 1 && U16(f + 4) > 0 &&
           6 + static_cast<size_t>(U16(f + 4)) * 16 <= file.size();
}

bool IcoFileEntry(const std::vector<uint8_t>& file, int size, const uint8_t*& data, size_t& bytes)
{
    if (!IsIcoFile(file)) return Fail(ERROR_INVALID_DATA);
    const uint8_t* f = file.data();
    const uint8_t* e = f + 6 + 16 * NearestEntry(f + 6, U16(f + 4), 16, false, size);
    const uint32_t length = U32(e + 8), offset = U32(e + 12);
    // Adding the two 32-bit values could wrap; subtracting after the first test cannot.
    if (offset > file.size() || length > file.size() - offset) return Fail(ERROR_INVALID_DATA);
    data = f + offset;
    bytes = length;
    return true;
}

} // namespace tvx_ui
