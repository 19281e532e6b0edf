// The binary archive of older versions (task ".knf" and result ".kns"
// files): little-endian values, the class-library count and strings. The
// reader works on bytes held in memory and checks every count against what
// is left, so a damaged file ends in CLegacyArchiveError and never reads
// past its end.
#pragma once

#include <cstddef>
#include <cstdint>
#include <stdexcept>
#include <vector>

#include "platform/wintypes.h"

constexpr uint16_t LEGACY_ARCHIVE_MARKER = 0xAA55;
// Both archives open with this text and its terminator.
constexpr char LEGACY_ARCHIVE_MAGIC[8] = "VYK_FDS";
// The newest version known, and the one result archives are written in.
constexpr uint32_t LEGACY_ARCHIVE_VERSION = 0x3B000102;

// What the user is told; "%s" stands for the archive's path.
constexpr char16_t LEGACY_REPORT_INVALID_TASKS[] = u"Invalid setting file [%s]!";
constexpr char16_t LEGACY_REPORT_INVALID_RESULTS[] = u"Invalid result file [%s]!";
constexpr char16_t LEGACY_REPORT_NEWER[] = u"Can not read newer setting file [%s]!";

class CLegacyArchiveError : public std::runtime_error {
public:
    using std::runtime_error::runtime_error;
    // report: what the user is told, "%s" standing for the file's path.
    CLegacyArchiveError(const char* what, const char16_t* report) : std::runtime_error(what), report(report) {}
    const char16_t* report = nullptr;
};

// The string width of the last task archive read; result archives, which
// do not store it, are read with it (wide until a task archive was read).
bool LegacyArchiveWideStrings();
void SetLegacyArchiveWideStrings(bool wide);

class CLegacyArchive {
public:
    // Reading: the bytes are copied. wide: the width of the strings.
    CLegacyArchive(const void* data, size_t size, bool wide);
    // Writing into the archive's own buffer (Bytes()).
    explicit CLegacyArchive(bool wide = true);

    bool IsStoring() const { return m_storing; }
    bool IsWide() const { return m_wide; }
    void SetWide(bool wide) { m_wide = wide; }
    size_t Position() const { return m_pos; }
    size_t Remaining() const { return m_data.size() - m_pos; }
    const std::vector<uint8_t>& Bytes() const { return m_data; }

    // Each throws CLegacyArchiveError when the archive ends first.
    void Read(void* out, size_t n);
    void Skip(size_t n);
    uint8_t ReadU8();
    uint16_t ReadU16();
    uint32_t ReadU32();
    int32_t ReadI32() { return static_cast<int32_t>(ReadU32()); }
    uint64_t ReadU64();
    double ReadDouble();
    // 16-bit, 0xFFFF then 32-bit, 0xFFFFFFFF then 64-bit.
    uint64_t ReadCount();
    // A string into a field of n units, always terminated. A longer text is
    // consumed and cut to n - 1 units, so the fields after it stay in step.
    void ReadString(WCHAR* field, size_t n);
    // A heap text (malloc) of the stored length, null for an empty one.
    WCHAR* ReadAllocatedString();

    void Write(const void* data, size_t n);
    void WriteU8(uint8_t v) { Write(&v, 1); }
    void WriteU16(uint16_t v);
    void WriteU32(uint32_t v);
    void WriteU64(uint64_t v);
    void WriteDouble(double v);
    void WriteCount(uint64_t n);
    // Wide: the count with the terminator, then the units; narrow: the
    // count and the ANSI bytes.
    void WriteString(const WCHAR* text);

private:
    std::vector<uint8_t> m_data;
    size_t m_pos = 0;
    bool m_wide = true;
    bool m_storing = false;
};
