#include "tasks/LegacyFields.h"

#include <atomic>
#include <cstdlib>
#include <cstring>
#include <vector>

#include "foundation/SecretProtection.h"

namespace {

constexpr uint32_t kDefaultMask = 0x5A3C96E1;
std::atomic<uint32_t> g_mask{kDefaultMask};

void Unmask(uint8_t* bytes, size_t n)
{
    const uint32_t mask = GetLegacyPasswordMask();
    for (size_t i = 0; i + 4 <= n; i += 4) {
        uint32_t w;
        std::memcpy(&w, bytes + i, 4);
        w ^= mask;
        std::memcpy(bytes + i, &w, 4);
    }
}

}  // namespace

void SetLegacyPasswordMask(uint32_t mask) { g_mask = mask ? mask : kDefaultMask; }
uint32_t GetLegacyPasswordMask() { return g_mask; }

void ReadLegacyPasswordField(CLegacyArchive& ar, WCHAR* field, uint32_t fieldBytes, uint32_t version)
{
    const size_t units = fieldBytes / 2;
    std::memset(field, 0, units * sizeof(WCHAR));
    if (version > LEGACY_PROTECTED_PASSWORDS) {
        const uint32_t length = ar.ReadU32();
        const uint64_t padded = (uint64_t(length) + 3) & ~uint64_t(3);
        if (padded > ar.Remaining()) throw CLegacyArchiveError("password past the end of archive");
        std::vector<uint8_t> data(static_cast<size_t>(padded));
        ar.Read(data.data(), data.size());
        if (length == 0) return;
        std::vector<uint8_t> plain(fieldBytes, 0);
        DWORD size = fieldBytes;
        if (!UnprotectSecret(data.data(), length, plain.data(), &size)) return;
        std::memcpy(field, plain.data(), (size / 2) * 2);
        field[units - 1] = 0;
        return;
    }
    uint8_t raw[64];
    ar.Read(raw, sizeof raw);
    Unmask(raw, sizeof raw);
    const size_t n = units < 32 ? units : 32;
    for (size_t i = 0; i < n; ++i) field[i] = static_cast<WCHAR>(raw[2 * i] | (raw[2 * i + 1] << 8));
    field[n - 1] = 0;   // the 32nd unit, or the field's last
}

void ReadLegacyLogonTriple(CLegacyArchive& ar, WCHAR** block, uint32_t* units)
{
    *block = nullptr;
    *units = 0;
    const uint32_t count = ar.ReadU32();
    if (count > ar.Remaining() / 2) throw CLegacyArchiveError("logon past the end of archive");
    if (count == 0) return;
    std::vector<uint8_t> raw(size_t(count) * 2);
    ar.Read(raw.data(), raw.size());
    Unmask(raw.data(), raw.size());
    auto* text = static_cast<WCHAR*>(std::calloc(size_t(count) + 1, sizeof(WCHAR)));
    if (!text) throw CLegacyArchiveError("out of memory");
    for (uint32_t i = 0; i < count; ++i) text[i] = static_cast<WCHAR>(raw[2 * i] | (raw[2 * i + 1] << 8));
    *block = text;
    *units = count;
}
