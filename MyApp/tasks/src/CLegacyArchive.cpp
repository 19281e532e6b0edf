#include "tasks/LegacyArchive.h"

#include <atomic>
#include <cstdlib>
#include <cstring>

#include "platform/codepage.h"
#include "platform/wstr.h"

namespace {
std::atomic<bool> g_wideStrings{true};
}

bool LegacyArchiveWideStrings() { return g_wideStrings; }
void SetLegacyArchiveWideStrings(bool wide) { g_wideStrings = wide; }

CLegacyArchive::CLegacyArchive(const void* data, size_t size, bool wide)
    : m_data(static_cast<const uint8_t*>(data), static_cast<const uint8_t*>(data) + size), m_wide(wide)
{
}

CLegacyArchive::CLegacyArchive(bool wide) : m_wide(wide), m_storing(true) {}

void CLegacyArchive::Read(void* out, size_t n)
{
    if (n > Remaining()) throw CLegacyArchiveError("unexpected end of archive");
    if (n) std::memcpy(out, m_data.data() + m_pos, n);
    m_pos += n;
}

void CLegacyArchive::Skip(size_t n)
{
    if (n > Remaining()) throw CLegacyArchiveError("unexpected end of archive");
    m_pos += n;
}

uint8_t CLegacyArchive::ReadU8()
{
    uint8_t b[1];
    Read(b, 1);
    return b[0];
}

uint16_t CLegacyArchive::ReadU16()
{
    uint8_t b[2];
    Read(b, 2);
    return static_cast<uint16_t>(b[0] | (b[1] << 8));
}

uint32_t CLegacyArchive::ReadU32()
{
    uint8_t b[4];
    Read(b, 4);
    return uint32_t(b[0]) | uint32_t(b[1]) << 8 | uint32_t(b[2]) << 16 | uint32_t(b[3]) << 24;
}

uint64_t CLegacyArchive::ReadU64()
{
    const uint64_t lo = ReadU32();
    return lo | uint64_t(ReadU32()) << 32;
}

double CLegacyArchive::ReadDouble()
{
    const uint64_t bits = ReadU64();
    double d;
    std::memcpy(&d, &bits, sizeof d);
    return d;
}

uint64_t CLegacyArchive::ReadCount()
{
    const uint16_t c16 = ReadU16();
    if (c16 != 0xFFFF) return c16;
    const uint32_t c32 = ReadU32();
    if (c32 != 0xFFFFFFFFu) return c32;
    return ReadU64();
}

void CLegacyArchive::ReadString(WCHAR* field, size_t n)
{
    const uint32_t count = ReadU32();
    const size_t unit = m_wide ? 2 : 1;
    if (count > Remaining() / unit) throw CLegacyArchiveError("string past the end of archive");
    const uint8_t* src = m_data.data() + m_pos;
    m_pos += size_t(count) * unit;
    if (!field || n == 0) return;
    field[0] = 0;
    if (count == 0) return;
    if (m_wide) {
        size_t len = 0;
        for (; len < count && len + 1 < n; ++len) {
            const WCHAR c = static_cast<WCHAR>(src[2 * len] | (src[2 * len + 1] << 8));
            if (c == 0) break;
            field[len] = c;
        }
        field[len] = 0;
        return;
    }
    size_t bytes = 0;
    while (bytes < count && src[bytes]) ++bytes;
    if (bytes == 0) return;
    std::vector<WCHAR> wide(bytes + 1);
    int got = MultiByteToWideChar(CP_ACP, 0, reinterpret_cast<LPCSTR>(src), static_cast<int>(bytes), wide.data(),
                                  static_cast<int>(bytes));
    if (got < 0) got = 0;
    const size_t len = size_t(got) < n - 1 ? size_t(got) : n - 1;
    std::memcpy(field, wide.data(), len * sizeof(WCHAR));
    field[len] = 0;
}

WCHAR* CLegacyArchive::ReadAllocatedString()
{
    const size_t start = m_pos;
    const uint32_t count = ReadU32();
    const size_t unit = m_wide ? 2 : 1;
    if (count > Remaining() / unit) throw CLegacyArchiveError("string past the end of archive");
    if (count == 0) return nullptr;
    auto* text = static_cast<WCHAR*>(std::calloc(size_t(count) + 1, sizeof(WCHAR)));
    if (!text) throw CLegacyArchiveError("out of memory");
    m_pos = start;
    ReadString(text, size_t(count) + 1);
    return text;
}

void CLegacyArchive::Write(const void* data, size_t n)
{
    const auto* p = static_cast<const uint8_t*>(data);
    m_data.insert(m_data.end(), p, p + n);
    m_pos = m_data.size();
}

void CLegacyArchive::WriteU16(uint16_t v)
{
    const uint8_t b[2] = {uint8_t(v), uint8_t(v >> 8)};
    Write(b, 2);
}

void CLegacyArchive::WriteU32(uint32_t v)
{
    const uint8_t b[4] = {uint8_t(v), uint8_t(v >> 8), uint8_t(v >> 16), uint8_t(v >> 24)};
    Write(b, 4);
}

void CLegacyArchive::WriteU64(uint64_t v)
{
    WriteU32(uint32_t(v));
    WriteU32(uint32_t(v >> 32));
}

void CLegacyArchive::WriteDouble(double v)
{
    uint64_t bits;
    std::memcpy(&bits, &v, sizeof bits);
    WriteU64(bits);
}

void CLegacyArchive::WriteCount(uint64_t n)
{
    if (n < 0xFFFF) return WriteU16(uint16_t(n));
    WriteU16(0xFFFF);
    if (n < 0xFFFFFFFFu) return WriteU32(uint32_t(n));
    WriteU32(0xFFFFFFFFu);
    WriteU64(n);
}

void CLegacyArchive::WriteString(const WCHAR* text)
{
    size_t len = 0;
    if (text)
        while (text[len]) ++len;
    if (len == 0) return WriteU32(0);
    if (m_wide) {
        WriteU32(uint32_t(len + 1));
        for (size_t i = 0; i <= len; ++i) WriteU16(text[i]);
        return;
    }
    const int need = WideCharToMultiByte(CP_ACP, 0, text, int(len), nullptr, 0, nullptr, nullptr);
    std::vector<char> bytes(need > 0 ? size_t(need) : 0);
    if (need > 0) WideCharToMultiByte(CP_ACP, 0, text, int(len), bytes.data(), need, nullptr, nullptr);
    WriteU32(uint32_t(bytes.size()));
    Write(bytes.data(), bytes.size());
}
