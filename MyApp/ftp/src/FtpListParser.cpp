// The listing reader. Formats work on the line's bytes in place; only the
// fields that end up in the record are converted to wide text.
#include "ftp/FtpListParser.h"

#include <cstdint>
#include <cstring>
#include <ctime>
#include <string_view>

#include "platform/codepage.h"
#include "platform/system.h"
#include "platform/time.h"

namespace nsFTP {

// Turns the lines of an FTP folder listing into records, whatever style the server writes them in.
// ParseLine hands a line to a table of format readers, each working on its own CListLine cursor,
// and remembers the one that succeeded so that the next line tries it first. The readers share the
// date, time and size helpers and pass text back through Decode, which picks the code page and
// adapts as names go by. That memory, the UTF-8 counter and the reference time live in
// CFtpListResult, so one object should read one listing from start to end. ParseMlsdLine is a
// separate entry for fact lines and shares only Decode and the small helpers.
int ClassifyUtf8(const void* data, uint32_t count)
{
    const BYTE* p = static_cast<const BYTE*>(data);
    uint32_t pending = 0, ascii = 0;
    BYTE mask = 0;
    for (uint32_t i = 0; i < count; ++i) {
        const BYTE x = p[i];
        if (pending > 0) {
            if ((x & 0xC0) != 0x80) return 0;
            // The mask catches overlong forms in the first byte after the lead: E0 80 80 fails
            // because 80 & 20 is 0, while E0 A0 80 passes. It is cleared after that one byte,
            // since later bytes may hold any value.
            if (mask) {
                if ((x & mask) == 0) return 0;
                mask = 0;
            }
            --pending;
        } else if (x < 0x80) {
            ++ascii;
        } else if ((x & 0xE0) == 0xC0) {
            // C0 and C1 could only encode ASCII in two bytes, so they are refused here without a
            // mask.
            if ((x & 0x1E) == 0) return 0;
            pending = 1;
        } else if ((x & 0xF0) == 0xE0) {
            pending = 2, mask = x == 0xE0 ? 0x20 : 0;
        } else if ((x & 0xF8) == 0xF0) {
            pending = 3, mask = x == 0xF0 ? 0x30 : 0;
        } else if ((x & 0xFC) == 0xF8) {
            pending = 4, mask = x == 0xF8 ? 0x38 : 0;
        } else if ((x & 0xFE) == 0xFC) {
            pending = 5, mask = x == 0xFC ? 0x3C : 0;
        } else {
            return 0;
        }
    }
    // 1 is pure ASCII, also for zero bytes, and 2 is UTF-8 with at least one longer sequence. A
    // sequence cut off at the end gives 0, like any bad byte.
    if (ascii == count) return 1;
    return pending == 0 ? 2 : 0;
}

namespace {

using Sv = std::string_view;

// A value a format cannot stand behind (an impossible date): the whole line
// is left unparsed.
struct ListLineError {};

bool IsBlank(char c) { return c == ' ' || c == '\t'; }
bool IsDigit(char c) { return c >= '0' && c <= '9'; }

bool AllDigits(Sv t)
{
    if (t.empty()) return false;
    for (char c : t)
        if (!IsDigit(c)) return false;
    return true;
}

// Leading decimal digits; saturates instead of overflowing.
int64_t Number(Sv t)
{
    int64_t n = 0;
    for (char c : t) {
        if (!IsDigit(c)) break;
        // The limit leaves room for one more digit up to 9. Text without a leading digit gives 0,
        // so callers that must tell "0" from no number check AllDigits first.
        if (n > (INT64_MAX - 9) / 10) return INT64_MAX;
        n = n * 10 + (c - '0');
    }
    return n;
}

bool EndsWithDigit(Sv t) { return !t.empty() && IsDigit(t.back()); }

// Accepts plain bytes or a number with a K, M, G or T suffix, and leaves size alone when it
// returns false. ParseUnix relies on the false answer to go on looking for the size column.
bool SizeWithUnit(Sv t, int64_t& size)
{
    if (AllDigits(t)) {
        size = Number(t);
        return true;
    }
    if (t.size() < 2) return false;
    int shift;
    switch (t.back()) {
    case 'K': case 'k': shift = 10; break;
    case 'M': case 'm': shift = 20; break;
    case 'G': case 'g': shift = 30; break;
    case 'T': case 't': shift = 40; break;
    default: return false;
    }
    const Sv body = t.substr(0, t.size() - 1);
    if (body[0] == '.') return false;
    int64_t digits = 0;
    int after = -1;
    for (char c : body) {
        if (c == '.') {
            after = 0;
            continue;
        }
        if (!IsDigit(c)) return false;
        if (digits > (INT64_MAX >> 41)) return false;
        digits = digits * 10 + (c - '0');
        if (after >= 0) ++after;
    }
    // The point is dropped while reading and made good after the shift, so the fraction survives:
    // "1.5K" gives digits 15 and after 1, then 15 << 10 is 15360, and one division by 10 leaves
    // 1536.
    int64_t value = digits << shift;
    for (int i = 0; i < after; ++i) value /= 10;
    size = value;
    return true;
}

bool IsSep(char c) { return c == '.' || c == '/' || c == '-'; }

// The ANSI code page's bytes as wide text (precomposed where the code page
// has a choice).
int AnsiToWide(const char* bytes, size_t length, WCHAR* out, int size)
{
    const UINT cp = GetACP();
    // MultiByteToWideChar refuses MB_PRECOMPOSED for UTF-8, hence the 0. As the length is
    // explicit, the output gets no terminator; callers cut or terminate it by the returned count.
    return MultiByteToWideChar(cp, cp == CP_UTF8 ? 0 : MB_PRECOMPOSED, bytes, static_cast<int>(length), out, size);
}

}   // namespace

// One line being read: the position and the shared routines.
struct CListLine {
    CFtpListResult& owner;
    const char* begin;
    const char* end;
    const char* pos;

    CListLine(CFtpListResult& o, const char* line, int length) : owner(o), begin(line), pos(line)
    {
        // A zero byte inside the given length ends the line, so tokens never contain one.
        const char* stop = static_cast<const char*>(std::memchr(line, 0, static_cast<size_t>(length)));
        end = stop ? stop : line + length;
    }

    bool Next(Sv& token)
    {
        while (pos < end && IsBlank(*pos)) ++pos;
        if (pos >= end) return false;
        const char* start = pos;
        while (pos < end && !IsBlank(*pos)) ++pos;
        token = Sv(start, static_cast<size_t>(pos - start));
        return true;
    }
    // The name column of ls-style lines: one blank follows the time or
    // year, so further blanks belong to the name (" lead").
    bool NameAfterOneBlank(Sv& token)
    {
        if (pos > begin && pos + 1 < end && *pos == ' ' && !IsBlank(pos[-1])) {
            const char* after = pos + 1;
            const char* probe = after;
            while (probe < end && IsBlank(*probe)) ++probe;
            if (probe < end) {
                token = Sv(after, static_cast<size_t>(end - after));
                pos = end;
                return true;
            }
        }
        return Rest(token);
    }
    bool Rest(Sv& token)
    {
        while (pos < end && IsBlank(*pos)) ++pos;
        if (pos >= end) return false;
        token = Sv(pos, static_cast<size_t>(end - pos));
        pos = end;
        return true;
    }

    // counts tells Decode whether text that is not multi-byte UTF-8 may use up the trial counter;
    // columns such as owner and permissions pass false.
    void Set(std::u16string& field, Sv bytes, bool counts) { owner.Decode(bytes.data(), bytes.size(), field, counts); }
    void AddOwner(tagFTP_LIST_ENTRY& r, Sv bytes)
    {
        std::u16string piece;
        Set(piece, bytes, false);
        if (!r.owner.empty()) r.owner += u' ';
        r.owner += piece;
    }
    int Month(Sv t) { return owner.MonthFromToken(t.data(), t.size()); }
    void FixYear(tagFTP_LIST_ENTRY& r) { owner.FixYear(r); }

    // Finds the order of the three parts from the first one. "2004-01-29" starts with the year,
    // "29.01.2004" with the day because of the dot, and "01-29-04" with the month. Anything behind
    // a third separator is ignored, and r is written only when the whole date is accepted.
    bool ParseDate(Sv t, tagFTP_LIST_ENTRY& r)
    {
        if (t.empty() || t[0] == '-') return false;
        size_t s1 = 0;
        while (s1 < t.size() && !IsSep(t[s1])) ++s1;
        if (s1 + 1 >= t.size()) return false;
        const Sv first = t.substr(0, s1);
        bool yearFirst = false, dayFirst = false;
        int year = 0, month = 0, day = 0;
        if (!AllDigits(first)) {
            month = Month(first);
        } else if (first.size() == 4) {
            year = static_cast<int>(Number(first));
            if (year < 1900) return false;
            yearFirst = true;
        } else {
            if (first.size() > 2) return false;
            const int v = static_cast<int>(Number(first));
            if (v == 0) return false;
            // Without a dot the first number is a month as long as it can be one: "01/02/04" is 2
            // January, but "13/05/99" is 13 May.
            if (t[s1] == '.' || v > 12) {
                if (v > 31) return false;
                day = v, dayFirst = true;
            } else {
                month = v;
            }
        }
        size_t s2 = s1 + 1;
        int second = 0;
        while (s2 < t.size() && !IsSep(t[s2])) {
            second = second * 10 + (static_cast<unsigned char>(t[s2]) - '0');
            // Checked after each character so that the next multiplication by 10 still fits an
            // int.
            if (second > 100000 || second < -100000) return false;
            ++s2;
        }
        if (s2 + 1 >= t.size()) return false;
        if (yearFirst || dayFirst) {
            if (second < 1 || second > 12) return false;
            month = second;
        } else {
            if (second < 1 || second > 31) return false;
            day = second;
        }
        size_t s3 = s2 + 1;
        while (s3 < t.size() && !IsSep(t[s3])) ++s3;
        const int third = static_cast<int>(Number(t.substr(s2 + 1, s3 - s2 - 1)) > 100000 ? 100000 : Number(t.substr(s2 + 1, s3 - s2 - 1)));
        if (yearFirst) {
            if (third < 1 || third > 31) return false;
            day = third;
        } else {
            year = third;
            // Short years: 04 becomes 2004 and 99 becomes 1999. Three digits count from 1900, so
            // 104 also becomes 2004.
            if (year < 50) year += 2000;
            else if (year < 1000) year += 1900;
        }
        r.year = year, r.month = month, r.day = day;
        r.hasDate = 1;
        return true;
    }

    // Reads "10:30", "10:30PM" or "10:30p"; the suffix counts only directly behind the minutes,
    // and seconds are skipped. hasTime and hour are already changed when it fails, and r.second is
    // left for the caller to set.
    bool ParseTime(Sv t, tagFTP_LIST_ENTRY& r)
    {
        r.hasTime = 1;
        r.hour = 0;
        if (t.empty() || t[0] == ':') return false;
        size_t i = 0;
        int hour = 0;
        while (i < t.size() && t[i] != ':') {
            if (!IsDigit(t[i])) return false;
            hour = hour * 10 + (t[i] - '0');
            if (hour > 24) return false;
            ++i;
        }
        if (i + 1 >= t.size()) return false;
        ++i;
        int minute = 0;
        const size_t minuteStart = i;
        while (i < t.size() && IsDigit(t[i])) {
            minute = minute * 10 + (t[i] - '0');
            if (minute > 59) return false;
            ++i;
        }
        if (i == minuteStart) return false;
        if (i < t.size()) {
            // 1:05p becomes 13:05, while 12 PM must stay 12.
            if ((t[i] == 'P' || t[i] == 'p') && hour < 12) hour += 12;
            // 12 AM is the first hour of the day.
            else if ((t[i] == 'A' || t[i] == 'a') && hour == 12) hour = 0;
        }
        r.hour = hour, r.minute = minute;
        return true;
    }
};

CFtpListResult::CFtpListResult(UINT codePage) : m_codePage(codePage) {}

void CFtpListResult::SetNow(const SYSTEMTIME& localNow)
{
    m_now = localNow;
    m_haveNow = true;
}

void CFtpListResult::Decode(const char* bytes, size_t length, std::u16string& out, bool counts)
{
    out.clear();
    if (length == 0) return;
    bool ansi = false;
    UINT cp = m_codePage;
    // Code page 0 means detect. While the counter is above 0, each text is tested; multi-byte
    // UTF-8 sets it back to 8, and other counted text, plain ASCII included, takes one off. At 0
    // the test is no longer made and everything is read as ANSI.
    if (cp == 0) {
        ansi = true;
        if (m_utf8Counter > 0) {
            if (ClassifyUtf8(bytes, static_cast<uint32_t>(length)) == 2) {
                ansi = false, cp = CP_UTF8;
                m_utf8Counter = 8;
            } else if (counts) {
                --m_utf8Counter;
            }
        }
    }
    // One unit per byte is enough, since even a four-byte UTF-8 sequence makes only two UTF-16
    // units. A failed conversion leaves out empty.
    out.resize(length + 1);
    const int n = ansi ? AnsiToWide(bytes, length, out.data(), static_cast<int>(out.size()))
                       : MultiByteToWideChar(cp, 0, bytes, static_cast<int>(length), out.data(), static_cast<int>(out.size()));
    out.resize(n > 0 ? static_cast<size_t>(n) : 0);
}

int CFtpListResult::MonthFromToken(const char* bytes, size_t length)
{
    if (length == 0 || length > 7) return 0;
    WCHAR wide[16] = {};
    // A size of 15 keeps the last element of wide free for the terminator set below.
    const int n = AnsiToWide(bytes, length, wide, 15);
    if (n <= 0) return 0;
    wide[n] = 0;
    return m_months.MonthFromName(wide);
}

void CFtpListResult::FixYear(tagFTP_LIST_ENTRY& r)
{
    // The clock is read once and then kept, so all lines of a listing are measured against the
    // same moment. SetNow puts in another reference time.
    if (!m_haveNow) {
        GetLocalTime(&m_now);
        m_haveNow = true;
    }
    // Month and day have to be in range before DaysInMonth and the key use them. The throw ends
    // the line in ParseLine, with no other format tried, so callers must fill month, day and time,
    // second included, before the call.
    if (r.month < 1 || r.month > 12 || r.day < 1 || r.day > 31 || r.hour < 0 || r.hour > 23 || r.minute < 0 ||
        r.minute > 59 || r.second < 0 || r.second > 59)
        throw ListLineError{};
    int year = m_now.wYear;
    const auto key = [](int mo, int d, int h, int mi, int s) {
        // A sorting key and not real seconds: 32 days a month is enough to keep the order of dates
        // within a year.
        return ((((static_cast<int64_t>(mo) * 32 + d) * 24 + h) * 60 + mi) * 60) + s;
    };
    // A date later in the year than now must be from last year. With now at 10 March 2024, "Dec 24
    // 10:00" becomes 2023 and "Mar 1 10:00" stays 2024.
    if (key(r.month, r.day, r.hour, r.minute, r.second) > key(m_now.wMonth, m_now.wDay, m_now.wHour, m_now.wMinute, m_now.wSecond))
        --year;
    // 29 February of a year without it: the last year that had one (the
    // file is older than this year's listing date anyway).
    for (int back = 0; r.day > DaysInMonth(year, r.month); ++back) {
        // Eight steps cover the longest gap between leap years, around a century year such as
        // 2100. A day that no year has, such as 31 April, ends here instead of looping on.
        if (back >= 8) throw ListLineError{};
        --year;
    }
    if (year < 1970) throw ListLineError{};
    r.year = year;
}

namespace {

bool StartsWithTypeByte(Sv t)
{
    // strchr also finds the terminator of its own string, so a zero byte has to be ruled out
    // separately.
    return !t.empty() && std::strchr("bcdlps-", t[0]) != nullptr && t[0] != 0;
}

void TrimTrailing(Sv& t, const char* what)
{
    while (!t.empty() && std::strchr(what, t.back())) t.remove_suffix(1);
}

// Reads ls-style lines: permissions, link count, owner columns, size, date, then time or year, and
// the name. The number of owner columns varies, so the size is found by a search and the date is
// then taken from the token after it.
bool ParseUnix(CListLine& c, tagFTP_LIST_ENTRY& r)
{
    Sv t1;
    if (!c.Next(t1) || !StartsWithTypeByte(t1)) return false;
    std::string perms(t1);
    // A type byte standing alone has its rights in the next token; both are joined with a blank,
    // and such lines have no link count.
    const bool joined = t1.size() == 1;
    if (joined) {
        Sv more;
        if (!c.Next(more)) return false;
        perms += ' ';
        perms += more;
    }
    r.isFolder = perms[0] == 'd' || perms[0] == 'l';
    r.kind = perms[0] == 'l' ? FTP_LIST_KIND_LINK : 0;
    c.Set(r.permissions, perms, false);
    if (!joined) {
        Sv t2;
        if (!c.Next(t2)) return false;
        if (t2 == "folder" && r.isFolder) {
        } else if (AllDigits(t2)) {
            Sv o;
            if (!c.Next(o)) return false;
            c.AddOwner(r, o);
        } else {
            c.AddOwner(r, t2);
            const Sv p(perms);
            if (p.size() >= 4 && (p.substr(p.size() - 3) == "FTP" || p.substr(p.size() - 3) == "FTS" || p.substr(p.size() - 3) == "TCP")) {
                Sv o;
                if (!c.Next(o)) return false;
                c.AddOwner(r, o);
            }
        }
    }
    Sv p, n, before;
    bool haveBefore = false;
    if (!c.Next(p) || !c.Next(n)) return false;
    Sv date;
    // Slides along the line until a size turns up; p, before and n are the tokens in hand. In
    // "user group 1234 Jan", user is already taken, n is 1234 and group goes to the owner. In
    // "user 1234 Jan", p is 1234 and n already starts the date. For a group such as "domain
    // users", the loop goes round once more and both words join the owner.
    for (;;) {
        int64_t size = 0;
        if (SizeWithUnit(n, size)) {
            c.AddOwner(r, p);
            if (haveBefore) c.AddOwner(r, before);
            r.size = size;
            if (!c.Next(date)) return false;
            break;
        }
        if (AllDigits(p)) {
            r.size = Number(p);
            date = n;
            break;
        }
        const bool nMonth = c.Month(n) != 0;
        if (nMonth && !EndsWithDigit(p) && haveBefore && EndsWithDigit(before)) {
            c.AddOwner(r, p);
            p = before;
            haveBefore = false;
        }
        // An owner column and the size can run together: "staff1234" in front of the month is
        // split into "staff" for the owner and 1234 for the size.
        if (nMonth && EndsWithDigit(p)) {
            size_t k = p.size();
            while (k > 0 && IsDigit(p[k - 1])) --k;
            if (k > 0) c.AddOwner(r, p.substr(0, k));
            r.size = Number(p.substr(k));
            date = n;
            break;
        }
        if (haveBefore) c.AddOwner(r, before);
        before = n;
        haveBefore = true;
        if (!c.Next(n)) return false;
    }

    // The date.
    r.year = 0;
    r.second = 0;
    bool yearWritten = false;
    Sv m, dd;
    bool comma = false;
    const auto split3 = [](Sv d, char sep, Sv parts[3]) {
        int count = 0;
        size_t start = 0;
        for (size_t i = 0; i <= d.size() && count < 3; ++i) {
            if (i == d.size() || d[i] == sep) {
                parts[count++] = d.substr(start, i - start);
                start = i + 1;
            }
        }
        return count;
    };
    const char sep = date.find('-') != Sv::npos ? '-' : (date.find('/') != Sv::npos ? '/' : 0);
    if (sep) {
        Sv parts[3];
        const int count = split3(date, sep, parts);
        if (count == 2) {
            m = parts[0], dd = parts[1];
        } else {
            // A first part of four characters is the year; otherwise the year comes last. Day and
            // month are told apart by size: "29/01/2004" and "01/29/2004" both give month 01 and
            // day 29, because a second part above 12 cannot be a month.
            const Sv a = parts[0], b = parts[1], cc = parts[2];
            if (a.size() == 4) {
                r.year = static_cast<int>(Number(a));
                m = b, dd = cc;
                if (Number(b) > 12) std::swap(m, dd);
            } else {
                if (a.empty()) return false;
                if (sep == '/' && a.size() != 2) return false;
                r.year = static_cast<int>(Number(cc) > 100000 ? 100000 : Number(cc));
                m = b, dd = a;
                if (Number(b) > 12) m = a, dd = b;
            }
            yearWritten = r.year != 0;
        }
    } else {
        m = date;
        if (!c.Next(dd)) return false;
        if (dd.size() >= 2 && dd.back() == ',' && dd[dd.size() - 2] != ',' && dd[dd.size() - 2] != '.') {
            dd.remove_suffix(1);
            comma = true;
        } else {
            TrimTrailing(dd, ",.");
        }
        size_t k = 0;
        while (k < dd.size() && IsDigit(dd[k])) ++k;
        // A day written with a non-ASCII suffix is cut down to its digits.
        if (k > 0 && k < dd.size() && static_cast<unsigned char>(dd[k]) >= 0x80) dd = dd.substr(0, k);
    }
    // Covers "29 Jan": the second token has no number, so it must be the month, and the two change
    // places.
    if (Number(dd) == 0) {
        std::swap(m, dd);
        comma = false;
    }
    const char* beforeT = c.pos;
    Sv t;
    if (!c.Next(t)) return false;
    TrimTrailing(m, ",.");
    if (m.empty()) return false;
    bool monthIsYear = false;
    // Year-first dates in separate tokens, such as "2004 01 29": m is the year, dd the month, and
    // the token in t has to be the day.
    if (Number(m) >= 1001) {
        monthIsYear = true;
        r.year = static_cast<int>(Number(m) > 100000 ? 100000 : Number(m));
        yearWritten = true;
        const int64_t mo = Number(dd);
        if (mo < 1 || mo > 12) return false;
        r.month = static_cast<int>(mo);
    } else {
        int mo = c.Month(m);
        if (mo == 0) {
            size_t k = 0;
            while (k < m.size() && IsDigit(m[k])) ++k;
            // When the month table does not know the token, only digits followed by a non-ASCII
            // character still pass as a month number.
            if (k == 0 || k >= m.size() || static_cast<unsigned char>(m[k]) < 0x80) return false;
            const int64_t v = Number(m);
            if (v < 1 || v > 12) return false;
            mo = static_cast<int>(v);
        }
        r.month = mo;
        const int64_t d = Number(dd);
        if (d < 1 || d > 31) return false;
        r.day = static_cast<int>(d);
    }
    size_t split = t.find(':');
    if (split == Sv::npos) split = t.find('.');
    if (split == Sv::npos) split = t.find('-');
    if (split != Sv::npos) {
        // A day taken from a year-first date still needs its own token.
        if (monthIsYear) return false;
        // The clamp keeps the cast to int within range; with no year in the line, FixYear then
        // rejects such an hour or minute.
        r.hour = static_cast<int>(Number(t.substr(0, split)) > 1000 ? 1000 : Number(t.substr(0, split)));
        r.minute = static_cast<int>(Number(t.substr(split + 1)) > 1000 ? 1000 : Number(t.substr(split + 1)));
        r.hasTime = 1;
        // The year is worked out only now because FixYear compares the full month, day and time
        // with the reference time.
        if (r.year == 0) c.FixYear(r);
    } else if (monthIsYear) {
        const int64_t d = Number(t);
        if (d < 1 || d > 31) return false;
        r.day = static_cast<int>(d);
        r.hasTime = 0;
    } else if (r.year == 0) {
        r.hasTime = 0;
        r.year = static_cast<int>(Number(t) > 100000 ? 100000 : Number(t));
        yearWritten = r.year != 0;
        if (comma) {
            // 'Jan 29, 2004 10:30'
            const char* save = c.pos;
            Sv tt;
            // The time after a comma date is optional. A token that is not exactly in HH:MM shape
            // at its start belongs to the name, so the position is put back.
            if (c.Next(tt) && tt.size() >= 5 && IsDigit(tt[0]) && IsDigit(tt[1]) && tt[2] == ':' && IsDigit(tt[3]) &&
                IsDigit(tt[4]) && Number(tt) < 24 && Number(tt.substr(3)) < 60) {
                r.hour = static_cast<int>(Number(tt));
                r.minute = static_cast<int>(Number(tt.substr(3)));
                r.hasTime = 1;
            } else {
                c.pos = save;
            }
        }
    } else {
        // The year was written in the date: this token begins the name.
        c.pos = beforeT;
        r.hasTime = 0;
    }
    if (r.year == 0) return false;
    if (!r.hasTime) r.hour = 0, r.minute = 0;

    Sv rest;
    if (!c.NameAfterOneBlank(rest)) return false;
    Sv name = rest;
    r.linkTarget.clear();
    if (r.kind == FTP_LIST_KIND_LINK) {
        // The first " -> " parts name and target. A link without an arrow is still accepted, with
        // an empty target.
        const size_t arrow = rest.find(" -> ");
        if (arrow != Sv::npos) {
            name = rest.substr(0, arrow);
            c.Set(r.linkTarget, rest.substr(arrow + 4), false);
        }
        if (name.empty()) return false;
    }
    // Removes one type mark of the kind ls -F adds behind a name.
    if (!name.empty() && (name.back() == '*' || name.back() == '/' || name.back() == '|')) name.remove_suffix(1);
    if (name.empty()) return false;
    c.Set(r.name, name, true);
    // hasDate tells whether the year stood in the line; for a year supplied by FixYear it stays 0
    // although r.year is filled.
    r.hasDate = yearWritten ? 1 : 0;
    return true;
}

bool ParseMsDos(CListLine& c, tagFTP_LIST_ENTRY& r)
{
    Sv t1, t2, t3, rest;
    // A first token of digits only is left to ParseNumericFirst, and one starting with a type byte
    // to the ls-style reader.
    if (!c.Next(t1) || StartsWithTypeByte(t1) || AllDigits(t1) || !c.ParseDate(t1, r)) return false;
    if (!c.Next(t2) || !c.ParseTime(t2, r)) return false;
    if (!c.Next(t3)) return false;
    if (t3 == "<DIR>") {
        r.isFolder = 1;
        r.size = -1;
    } else {
        r.isFolder = 0;
        std::string digits;
        // Sizes may have thousands separators: "1,234" is read as 1234. A folder has the size -1
        // instead.
        for (char ch : t3)
            if (ch != ',') digits += ch;
        r.size = Number(digits);
    }
    if (!c.Rest(rest)) return false;
    r.second = 0;
    c.Set(r.name, rest, true);
    return true;
}

// Seconds since 1970 as this machine's local time (the process's one
// reading of the zone).
void LocalFromEpoch(int64_t seconds, tagFTP_LIST_ENTRY& r)
{
    constexpr int64_t kUnixEpochTicks = 116444736000000000LL;
    constexpr int64_t kMaxSeconds = (INT64_MAX - kUnixEpochTicks) / 10000000LL;
    FILETIME utc{}, local{};
    SYSTEMTIME st{};
    // Number can return INT64_MAX, so the range is checked before the multiplication by 10000000,
    // which would overflow. Times that cannot be converted end up with -1 in the date, hour and
    // minute.
    const bool inRange = seconds >= -(kUnixEpochTicks / 10000000LL) && seconds <= kMaxSeconds;
    if (inRange) utc = FileTimeFromU64(static_cast<ULONGLONG>(seconds * 10000000LL + kUnixEpochTicks));
    if (!inRange || !FileTimeToLocalFileTime(&utc, &local) || !FileTimeToSystemTime(&local, &st)) {
        r.year = r.month = r.day = r.hour = r.minute = -1;
        return;
    }
    r.year = st.wYear, r.month = st.wMonth, r.day = st.wDay;
    r.hour = st.wHour, r.minute = st.wMinute, r.second = st.wSecond;
}

// Reads "+" followed by comma-separated facts, a tab and the name, as in "+/,m0,<tab>docs". It
// works on the whole line from c.begin and fills a new entry, so nothing that an earlier format
// wrote into r stays behind.
bool ParseEplf(CListLine& c, tagFTP_LIST_ENTRY& r)
{
    const Sv line(c.begin, static_cast<size_t>(c.end - c.begin));
    if (line.empty() || line[0] != '+') return false;
    const size_t tab = line.find('\t');
    if (tab == Sv::npos || tab + 1 >= line.size()) return false;
    tagFTP_LIST_ENTRY fresh;
    // -2 remains when the line has no size fact, which keeps it apart from a real size of 0.
    fresh.size = -2;
    const Sv nameBytes = line.substr(tab + 1);
    fresh.name.resize(nameBytes.size() + 1);
    const int n = AnsiToWide(nameBytes.data(), nameBytes.size(), fresh.name.data(), static_cast<int>(fresh.name.size()));
    fresh.name.resize(n > 0 ? static_cast<size_t>(n) : 0);
    Sv facts = line.substr(1, tab - 1);
    while (!facts.empty()) {
        const size_t comma = facts.find(',');
        const Sv f = facts.substr(0, comma);
        facts = comma == Sv::npos ? Sv() : facts.substr(comma + 1);
        if (f == "/") {
            fresh.isFolder = 1;
        } else if (f.size() > 1 && f[0] == 's' && AllDigits(f.substr(1))) {
            fresh.size = Number(f.substr(1));
        } else if (f.size() > 1 && f[0] == 'm' && AllDigits(f.substr(1))) {
            LocalFromEpoch(Number(f.substr(1)), fresh);
            fresh.hasTime = 1;
            fresh.hasDate = 1;
        } else if (f.size() == 5 && f[0] == 'u' && f[1] == 'p') {
            // The five characters are "up" and three more: "up644" gives the permissions "644".
            c.Set(fresh.permissions, f.substr(2), false);
        }
    }
    r = std::move(fresh);
    return true;
}

// Reads "NAME.TXT;1 12/15 29-JAN-2004 10:30 [OWNER] (RIGHTS)". The semicolon in the first token is
// what marks the format. Time and owner may be missing, but once there is an owner, the rights
// must follow.
bool ParseVms(CListLine& c, tagFTP_LIST_ENTRY& r)
{
    Sv t1, t2, t3, t4;
    if (!c.Next(t1)) return false;
    const size_t semi = t1.find(';');
    if (semi == Sv::npos) return false;
    tagFTP_LIST_ENTRY fresh;
    // The ".DIR" is cut out and the version kept, so "SUB.DIR;1" becomes the folder "SUB;1". The
    // test for more than 4 makes sure that a name is left.
    if (semi > 4 && t1.substr(semi - 4, 4) == ".DIR") {
        fresh.isFolder = 1;
        std::string name(t1.substr(0, semi - 4));
        name += t1.substr(semi);
        c.Set(fresh.name, name, false);
    } else {
        c.Set(fresh.name, t1, false);
    }
    if (!c.Next(t2)) return false;
    const Sv blocks = t2.substr(0, t2.find('/'));
    if (!AllDigits(blocks)) return false;
    // The size is given in blocks of 512 bytes, and only the number before a slash counts: "12/15"
    // gives 6144. Too large a count saturates.
    fresh.size = Number(blocks) > (INT64_MAX / 512) ? INT64_MAX : Number(blocks) * 512;
    if (!c.Next(t3)) return false;
    fresh.hasDate = 1;
    const size_t d1 = t3.find('-');
    if (d1 == Sv::npos) return false;
    const size_t d2 = t3.find('-', d1 + 1);
    if (d2 == Sv::npos) return false;
    const int64_t day = Number(t3.substr(0, d1));
    if (!AllDigits(t3.substr(0, d1)) || day < 1 || day > 31) return false;
    fresh.day = static_cast<int>(day);
    const Sv monthName = t3.substr(d1 + 1, d2 - d1 - 1);
    fresh.month = monthName.size() < 15 ? c.Month(monthName) : 0;
    fresh.year = static_cast<int>(Number(t3.substr(d2 + 1)) > 100000 ? 100000 : Number(t3.substr(d2 + 1)));
    Sv ownerToken;
    bool haveOwner = false;
    if (c.Next(t4)) {
        const size_t colon = t4.find(':');
        if (colon != Sv::npos && colon != 0 && colon != t4.size() - 1) {
            const int64_t hour = Number(t4.substr(0, colon)), minute = Number(t4.substr(colon + 1));
            if (hour > 23 || minute > 59) return false;
            fresh.hour = static_cast<int>(hour), fresh.minute = static_cast<int>(minute);
            fresh.hasTime = 1;
            haveOwner = c.Next(ownerToken);
        } else {
            // Without a usable colon the token is no time but already the owner.
            ownerToken = t4;
            haveOwner = true;
        }
    }
    if (haveOwner) {
        if (ownerToken.size() > 2 && ownerToken.front() == '[' && ownerToken.back() == ']')
            ownerToken = ownerToken.substr(1, ownerToken.size() - 2);
        c.Set(fresh.owner, ownerToken, false);
        Sv rest;
        if (!c.Rest(rest)) return false;
        if (rest.size() > 2 && rest.front() == '(' && rest.back() == ')') rest = rest.substr(1, rest.size() - 2);
        c.Set(fresh.permissions, rest, false);
    }
    r = std::move(fresh);
    return true;
}

// Handles three layouts that begin with a number. If the second token is not a number, the first
// one is the size, followed by either a month name or attributes and a date; if it is, the line is
// in mode form.
bool ParseNumericFirst(CListLine& c, tagFTP_LIST_ENTRY& r)
{
    Sv t1, t2;
    if (!c.Next(t1) || StartsWithTypeByte(t1) || !AllDigits(t1) || !c.Next(t2)) return false;
    if (!AllDigits(t2)) {
        if (t2.size() >= 15) return false;
        r.size = Number(t1);
        r.second = 0;
        const int month = c.Month(t2);
        if (month) {
            // '1234 Jan 29, 2004 10:30 name'
            Sv d, y, tm, rest;
            if (!c.Next(d)) return false;
            if (!d.empty() && d.back() == ',') d.remove_suffix(1);
            const int64_t day = Number(d);
            if (!AllDigits(d) || day < 1 || day > 31) return false;
            if (!c.Next(y) || !AllDigits(y)) return false;
            int64_t year = Number(y);
            if (year < 50) year += 2000;
            else if (year < 1000) year += 1900;
            if (!c.Next(tm)) return false;
            const size_t colon = tm.find(':');
            if (colon == Sv::npos || colon == 0 || colon + 1 >= tm.size()) return false;
            if (!AllDigits(tm.substr(0, colon)) || !IsDigit(tm[colon + 1])) return false;
            const int64_t hour = Number(tm.substr(0, colon)), minute = Number(tm.substr(colon + 1));
            if (hour > 24 || minute > 59) return false;
            if (!c.Rest(rest)) return false;
            // In this layout the date and time are stored only after all checks have passed.
            r.month = month, r.day = static_cast<int>(day), r.year = static_cast<int>(year > 100000 ? 100000 : year);
            r.hour = static_cast<int>(hour), r.minute = static_cast<int>(minute);
            r.hasDate = 1, r.hasTime = 1;
            r.isFolder = 0;
            if (rest.size() >= 2 && (rest.back() == '\\' || rest.back() == '/')) {
                r.isFolder = 1;
                rest.remove_suffix(1);
            }
            c.Set(r.name, rest, true);
            return true;
        }
        r.isFolder = 0;
        Sv t = t2;
        // Skips attribute words until a token with a dash, taken as the date. In "0 DIR 01-29-04
        // 10:30 docs", DIR sets the folder flag on the way.
        for (;;) {
            if (t == "dir" || t == "DIR") r.isFolder = 1;
            if (t.find('-') != Sv::npos) {
                if (!c.ParseDate(t, r)) return false;
                break;
            }
            if (!c.Next(t)) return false;
        }
        Sv tm, rest;
        if (!c.Next(tm)) return false;
        const size_t colon = tm.find(':');
        if (colon == Sv::npos) return false;
        r.hour = static_cast<int>(Number(tm.substr(0, colon)) > 1000 ? 1000 : Number(tm.substr(0, colon)));
        r.minute = static_cast<int>(Number(tm.substr(colon + 1)) > 1000 ? 1000 : Number(tm.substr(colon + 1)));
        r.hasTime = 1;
        if (r.year == 0) c.FixYear(r);
        if (!c.Rest(rest)) return false;
        // A folder can also be marked behind the name: "docs <DIR>" becomes the folder "docs",
        // with the blanks before the mark removed.
        if (rest.size() > 6) {
            const Sv tail = rest.substr(rest.size() - 5);
            if ((tail[0] == '<') && (tail[1] == 'D' || tail[1] == 'd') && (tail[2] == 'I' || tail[2] == 'i') &&
                (tail[3] == 'R' || tail[3] == 'r') && tail[4] == '>') {
                r.isFolder = 1;
                rest.remove_suffix(5);
                while (!rest.empty() && IsBlank(rest.back())) rest.remove_suffix(1);
            }
        }
        c.Set(r.name, rest, true);
        r.hasDate = 1;
        return true;
    }
    // Mode form: mode, links, owner id, size, seconds since 1970, name.
    Sv t3, t4, t5, rest;
    if (!c.Next(t3) || !c.Next(t4) || !c.Next(t5) || !c.Rest(rest)) return false;
    c.Set(r.permissions, t1, false);
    // The second digit decides: "040755" is a folder, "100644" is not.
    r.isFolder = t1.size() >= 2 && t1[1] == '4';
    r.size = Number(t4);
    // The low 32 bits are read as a signed number, so 4294967295 means -1, one second before 1970.
    // The result is stored as UTC, unlike the times from LocalFromEpoch.
    const int32_t seconds = static_cast<int32_t>(static_cast<uint32_t>(Number(t5) & 0xFFFFFFFF));
    const time_t tt = seconds;
    struct tm utc {};
    if (!gmtime_r(&tt, &utc)) return false;
    r.year = utc.tm_year + 1900, r.month = utc.tm_mon + 1, r.day = utc.tm_mday;
    r.hour = utc.tm_hour, r.minute = utc.tm_min, r.second = utc.tm_sec;
    r.hasTime = 1, r.hasDate = 1;
    c.Set(r.name, rest, true);
    return true;
}

// Reads lines such as "VOL001 3390 2004/01/29 1 15 FB 80 6160 PS NAME". "VSAM" in place of the
// date means that only a single name follows, without date or time.
bool ParseMvs(CListLine& c, tagFTP_LIST_ENTRY& r)
{
    Sv t1, t2, t3;
    if (!c.Next(t1) || !c.Next(t2) || !c.Next(t3)) return false;
    if (t3 == "VSAM") {
        Sv rest;
        if (!c.Rest(rest) || rest.find(' ') != Sv::npos) return false;
        r.isFolder = 0;
        r.hasTime = 0;
        c.Set(r.name, rest, true);
        return true;
    }
    if (!c.ParseDate(t3, r)) return false;
    Sv t4, t5, t6, a, b, org, name;
    if (!c.Next(t4) || !AllDigits(t4) || !c.Next(t5)) return false;
    // Two numbers normally precede the format code. When they have run together, t4 has at least
    // six digits and t5 is already the code, so no further token is read.
    if (AllDigits(t5)) {
        if (!c.Next(t6) || AllDigits(t6)) return false;
    } else if (t4.size() < 6) {
        return false;
    }
    if (!c.Next(a) || !AllDigits(a) || !c.Next(b) || !AllDigits(b) || !c.Next(org)) return false;
    if (org == "PO") {
        r.isFolder = 1;
        r.size = -1;
    } else {
        r.isFolder = 0;
        // A fixed figure, as no size is taken from the line; "PO" entries are folders with -1.
        r.size = 100;
    }
    if (!c.Next(name)) return false;
    r.hasTime = 0;
    r.hour = r.minute = r.second = 0;
    c.Set(r.name, name, true);
    return true;
}

// The name comes first and the second of two dates is used, as in "NAME 01.03 2004/01/01
// 2004/01/29 10:30 120 110 0 USER". The first of the three numbers, 120 here, is stored as the
// size; the last token must exist but is not used.
bool ParseMemberList(CListLine& c, tagFTP_LIST_ENTRY& r)
{
    Sv t1, t2, t3, t4, t5, t6, t7, t8, t9;
    if (!c.Next(t1) || !c.Next(t2) || !c.Next(t3) || !c.Next(t4) || !c.ParseDate(t4, r)) return false;
    if (!c.Next(t5) || !c.ParseTime(t5, r)) return false;
    if (!c.Next(t6) || !AllDigits(t6) || !c.Next(t7) || !AllDigits(t7) || !c.Next(t8) || !AllDigits(t8)) return false;
    if (!c.Next(t9)) return false;
    r.size = Number(t6);
    r.isFolder = 0;
    r.second = 0;
    c.Set(r.name, t1, false);
    return true;
}

// Reads owner, size, date, time, one token that is dropped, and a name that may contain blanks. A
// slash at the end marks a folder and is removed; a name of only "/" is refused.
bool ParseOwnerFirst(CListLine& c, tagFTP_LIST_ENTRY& r)
{
    Sv t1, t2, t3, t4, t5, rest;
    if (!c.Next(t1) || !c.Next(t2) || !AllDigits(t2) || !c.Next(t3) || !c.ParseDate(t3, r)) return false;
    if (!c.Next(t4) || !c.ParseTime(t4, r) || !c.Next(t5) || !c.Rest(rest)) return false;
    r.isFolder = 0;
    if (rest.back() == '/') {
        if (rest.size() == 1) return false;
        r.isFolder = 1;
        rest.remove_suffix(1);
    }
    c.Set(r.owner, t1, false);
    r.size = Number(t2);
    r.second = 0;
    c.Set(r.name, rest, true);
    return true;
}

bool ParseWeekday(CListLine& c, tagFTP_LIST_ENTRY& r)
{
    Sv t1, t2, t3, t4, t5;
    if (!c.Next(t1) || !c.Next(t2) || !AllDigits(t2) || !c.Next(t3) || !c.ParseDate(t3, r)) return false;
    // The dot at the end of the fourth token is what marks this format, as in "notes.txt 1234
    // 29.01.04 Thu. 10:30". The weekday is not compared with the date.
    if (!c.Next(t4) || t4.back() != '.' || !c.Next(t5) || !c.ParseTime(t5, r)) return false;
    r.size = Number(t2);
    r.isFolder = 0;
    r.kind = 0;
    r.second = 0;
    r.permissions.clear();
    r.owner.clear();
    c.Set(r.name, t1, false);
    return true;
}

using FormatFn = bool (*)(CListLine&, tagFTP_LIST_ENTRY&);
// The order matters, as the first reader that accepts a line wins. ParseLine stores the index plus
// one, with 0 for none, and has the count of 9 in its loop as well.
constexpr FormatFn kFormats[9] = {ParseUnix, ParseMsDos, ParseEplf, ParseVms, ParseNumericFirst,
                                  ParseMvs, ParseMemberList, ParseOwnerFirst, ParseWeekday};

}   // namespace

// Returns 1 for a parsed line and 0 otherwise. After 0 the record may hold parts written by
// formats that gave up, so it must not be used.
int CFtpListResult::ParseLine(const char* line, int length, tagFTP_LIST_ENTRY& record)
{
    if (!line || length <= 0) return 0;
    record.owner.clear();
    // A kind or link left by an earlier line would make a plain entry look
    // like a link.
    record.kind = 0;
    record.linkTarget.clear();
    try {
        if (m_remembered) {
            CListLine c(*this, line, length);
            if (kFormats[m_remembered - 1](c, record)) return 1;
        }
        for (int i = 0; i < 9; ++i) {
            // The remembered format has already failed on this line.
            if (i + 1 == m_remembered) continue;
            record.owner.clear();
            record.kind = 0;
            CListLine c(*this, line, length);
            if (kFormats[i](c, record)) {
                m_remembered = i + 1;
                return 1;
            }
        }
    } catch (const ListLineError&) {
        // An impossible date stops the search instead of letting a later format misread the line.
        // The remembered format stays as it was.
        return 0;
    } catch (const std::exception&) {
        return 0;
    }
    return 0;
}

// Reads a zero-terminated line such as "type=file;size=12;modify=20040129103000; name". Type, size
// and modify must all be there, in any order; other facts are skipped.
int CFtpListResult::ParseMlsdLine(const char* line, tagFTP_LIST_ENTRY& record)
{
    if (!line) return 0;
    record.permissions.clear();
    record.isFolder = 0;
    record.kind = 0;
    const char* p = line;
    bool type = false, size = false, modify = false;
    const auto factIs = [](const char* at, const char* name) {
        const size_t n = std::strlen(name);
        // Letters are lowered on the line's side only, so name must be in lower case. The end of
        // the line differs from every character of name, which stops the comparison before it runs
        // past.
        for (size_t i = 0; i < n; ++i) {
            char a = at[i];
            if (a >= 'A' && a <= 'Z') a = static_cast<char>(a - 'A' + 'a');
            if (a != name[i]) return false;
        }
        return true;
    };
    while (*p && *p != ' ') {
        const char* search = p;
        if (factIs(p, "type=")) {
            const char* v = p + 5;
            // Folders need no size fact: 0 is set and counted as given, or the final check would
            // refuse them.
            if (factIs(v, "dir;")) record.isFolder = 1, record.size = 0, size = true;
            else if (factIs(v, "file;")) record.isFolder = 0;
            else if (factIs(v, "cdir;")) record.kind = FTP_LIST_KIND_CDIR, record.isFolder = 1, record.size = 0, size = true;
            else if (factIs(v, "pdir;")) record.kind = FTP_LIST_KIND_PDIR, record.isFolder = 1, record.size = 0, size = true;
            else return 0;
            type = true;
        } else if (factIs(p, "modify=")) {
            const char* v = p + 7;
            for (int i = 0; i < 14; ++i)
                if (!IsDigit(v[i])) return 0;
            const auto num = [v](int at, int n) {
                int x = 0;
                for (int i = 0; i < n; ++i) x = x * 10 + (v[at + i] - '0');
                return x;
            };
            // The digits are stored as sent, without a shift to local time. A fraction behind them
            // is passed over by the search for the semicolon.
            record.year = num(0, 4), record.month = num(4, 2), record.day = num(6, 2);
            record.hour = num(8, 2), record.minute = num(10, 2), record.second = num(12, 2);
            record.hasTime = 1, record.hasDate = 1;
            modify = true;
            search = v + 14;
        } else if (factIs(p, "size=")) {
            record.size = Number(Sv(p + 5, std::strlen(p + 5)));
            size = true;
        }
        const char* semi = std::strchr(search, ';');
        // Each fact must end in a semicolon, the last one included.
        if (!semi) return 0;
        p = semi + 1;
    }
    if (*p != ' ' || !type || !size || !modify) return 0;
    // Exactly one blank parts the facts from the name, so further blanks belong to the name.
    ++p;
    Decode(p, std::strlen(p), record.name, true);
    return 1;
}

}   // namespace nsFTP
