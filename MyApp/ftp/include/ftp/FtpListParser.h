// The reader of folder listings: one LIST line (UNIX, MS-DOS, EPLF, VMS, a
// numeric-first family, MVS data sets, member lists, an owner-first form
// and a name-size-date-weekday form) or one MLSD line into one record. The
// date is reported as written on the line; no time zone is applied (EPLF
// and the numeric-first epoch form excepted).
#pragma once

#include <cstdint>
#include <string>

#include "foundation/Calendar.h"
#include "platform/wintypes.h"

namespace nsFTP {

struct tagFTP_LIST_ENTRY {
    std::u16string name;
    std::u16string nameLower;   // reserved
    std::u16string permissions;
    std::u16string owner;        // owner and group joined by single spaces
    std::u16string linkTarget;
    int64_t size = 0;            // -1 and -2: unknown
    BYTE isFolder = 0;
    int32_t kind = 0;            // 0 plain, 1 symbolic link, 2 MLSD cdir, 3 MLSD pdir
    int32_t year = 0, month = 0, day = 0, hour = 0, minute = 0, second = 0;   // year 0: none
    BYTE hasTime = 0;
    BYTE hasDate = 0;
};

constexpr int FTP_LIST_KIND_LINK = 1, FTP_LIST_KIND_CDIR = 2, FTP_LIST_KIND_PDIR = 3;

// 1 when every byte is below 0x80 (also for no bytes), 2 when the bytes are
// valid UTF-8 with at least one multi-byte sequence, 0 otherwise.
int ClassifyUtf8(const void* data, uint32_t count);

// The state of one listing: how names are decoded, which line format
// matched last and which month-name set matched last.
class CFtpListResult {
public:
    // codePage: 65001 UTF-8, 0 detect (UTF-8 while names say so, else the
    // ANSI code page), anything else that code page.
    explicit CFtpListResult(UINT codePage);
    virtual ~CFtpListResult() = default;

    // The local time a listed date without a year is placed before; the
    // current local time unless set.
    void SetNow(const SYSTEMTIME& localNow);

    // line: the bytes without the line end, NUL-terminated. 1 when a
    // format accepted it and the record holds it, else 0.
    int ParseLine(const char* line, int length, tagFTP_LIST_ENTRY& record);
    int ParseMlsdLine(const char* line, tagFTP_LIST_ENTRY& record);

    // The format (1-9) that accepted the last line, 0 before any.
    int RememberedFormat() const { return m_remembered; }
    int Utf8Counter() const { return m_utf8Counter; }

private:
    friend struct CListLine;
    void Decode(const char* bytes, size_t length, std::u16string& out, bool counts);
    int MonthFromToken(const char* bytes, size_t length);
    void FixYear(tagFTP_LIST_ENTRY& r);

    UINT m_codePage;
    int m_utf8Counter = 8;
    int m_remembered = 0;
    CMonthLookup m_months;
    SYSTEMTIME m_now{};
    bool m_haveNow = false;
};

}   // namespace nsFTP
