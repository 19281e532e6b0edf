// GetDateFormatW and GetTimeFormatW: Windows pictures over English names
// or the names of the user's installed locale.
#include <cstdlib>
#include <cstring>
#include <langinfo.h>
#include <locale.h>
#include <string>

#include "platform/codepage.h"
#include "platform/errors.h"
#include "platform/time.h"

namespace {

// The words and default pictures of one locale. The day arrays start at Sunday, as wDayOfWeek
// does, and the month arrays at January as 0, so wMonth has to be shifted by one before it indexes
// them. The am and pm strings may be empty where a locale uses a 24-hour clock.
struct LocaleNames {
    std::u16string days[7], shortDays[7], months[12], shortMonths[12], am, pm;
    std::u16string shortDate, longDate, time;
};

LocaleNames English()
{
    static const char* const kDays[] = {"Sunday", "Monday", "Tuesday", "Wednesday", "Thursday", "Friday", "Saturday"};
    static const char* const kMonths[] = {"January", "February", "March",     "April",   "May",      "June",
                                          "July",    "August",   "September", "October", "November", "December"};
    LocaleNames n;
    for (int i = 0; i < 7; ++i) {
        n.days[i] = WideFromUtf8(kDays[i]);
        // The English short forms are the first three letters, so Wednesday gives Wed and
        // September gives Sep.
        n.shortDays[i] = n.days[i].substr(0, 3);
    }
    for (int i = 0; i < 12; ++i) {
        n.months[i] = WideFromUtf8(kMonths[i]);
        n.shortMonths[i] = n.months[i].substr(0, 3);
    }
    n.am = u"AM";
    n.pm = u"PM";
    n.shortDate = u"M/d/yyyy";
    n.longDate = u"dddd, MMMM d, yyyy";
    n.time = u"h:mm:ss tt";
    return n;
}

// A strftime format as a Windows picture.
std::u16string PictureOf(const char* f)
{
    // The pictures made here are read back by Expand, so "%d.%m.%Y" becomes "dd.MM.yyyy" and
    // prints 5 March 2024 as 05.03.2024.
    std::u16string out;
    for (; f && *f; ++f) {
        if (static_cast<unsigned char>(*f) >= 0x80) {
            // Literal text beyond ASCII ("%Y年%m月%d日") is UTF-8.
            const char* end = f;
            while (static_cast<unsigned char>(*end) >= 0x80) ++end;
            out += WideFromUtf8(std::string_view(f, static_cast<size_t>(end - f)));
            // Stops on the last byte of the run, because the loop's own ++f then moves on to the
            // first ASCII character after it.
            f = end - 1;
            continue;
        }
        if (*f != '%') {
            // A literal letter has to be quoted, or Expand would take one such as h for a field.
            // Digits and punctuation stand for themselves there and go in bare.
            if ((*f >= 'a' && *f <= 'z') || (*f >= 'A' && *f <= 'Z') || *f == '\'') {
                out += u'\'';
                out += static_cast<char16_t>(*f);
                out += u'\'';
            } else {
                out += static_cast<char16_t>(*f);
            }
            continue;
        }
        switch (*++f) {
        case 'd': out += u"dd"; break;
        case 'e': out += u"d"; break;
        case 'm': out += u"MM"; break;
        case 'b': case 'h': out += u"MMM"; break;
        case 'B': out += u"MMMM"; break;
        case 'a': out += u"ddd"; break;
        case 'A': out += u"dddd"; break;
        case 'Y': out += u"yyyy"; break;
        case 'y': out += u"yy"; break;
        case 'H': out += u"HH"; break;
        case 'I': out += u"hh"; break;
        case 'M': out += u"mm"; break;
        case 'S': out += u"ss"; break;
        case 'p': out += u"tt"; break;
        case 'T': out += u"HH:mm:ss"; break;
        case 'R': out += u"HH:mm"; break;
        case 'r': out += u"hh:mm:ss tt"; break;
        case 'D': out += u"MM/dd/yy"; break;
        case 'F': out += u"yyyy-MM-dd"; break;
        // A lone % at the end of the format: f now stands on the terminating null, and the loop's
        // ++f would step past it, so the function returns from here.
        case 0: return out;
        default: break;
        }
    }
    return out;
}

// The user's locale where it is installed; English otherwise (and for the
// C and POSIX locales).
LocaleNames UserNames()
{
    const char* name = nullptr;
    // The usual precedence for time formatting: LC_ALL overrides LC_TIME, which overrides LANG. A
    // variable set to an empty string counts as unset.
    for (const char* var : {"LC_ALL", "LC_TIME", "LANG"}) {
        const char* v = std::getenv(var);
        if (v && *v) {
            name = v;
            break;
        }
    }
    // Comparing one letter lets "C.UTF-8" count as the C locale too. The en_US names take the
    // built-in table as well, which gives M/d/yyyy and h:mm:ss tt without asking the installed
    // locale.
    if (!name || std::strncmp(name, "C", 1) == 0 || std::strcmp(name, "POSIX") == 0 || std::strncmp(name, "en_US", 5) == 0)
        return English();
    locale_t loc = newlocale(LC_TIME_MASK | LC_CTYPE_MASK, name, nullptr);
    if (!loc) return English();
    LocaleNames n;
    // Copies each item out as a string of its own. nl_langinfo_l returns pointers into the
    // locale's data, so nothing may keep them beyond freelocale below.
    auto text = [&](nl_item item) { return WideFromUtf8(nl_langinfo_l(item, loc)); };
    for (int i = 0; i < 7; ++i) {
        n.days[i] = text(static_cast<nl_item>(DAY_1 + i));
        n.shortDays[i] = text(static_cast<nl_item>(ABDAY_1 + i));
    }
    for (int i = 0; i < 12; ++i) {
        n.months[i] = text(static_cast<nl_item>(MON_1 + i));
        n.shortMonths[i] = text(static_cast<nl_item>(ABMON_1 + i));
    }
    n.am = text(AM_STR);
    n.pm = text(PM_STR);
    n.shortDate = PictureOf(nl_langinfo_l(D_FMT, loc));
    // This order is fixed and not read from the locale; only the names in it are the locale's.
    // With English words it would read "Monday, 5 January 2026".
    n.longDate = u"dddd, d MMMM yyyy";
    n.time = PictureOf(nl_langinfo_l(T_FMT, loc));
    freelocale(loc);
    return n;
}

// Pads with leading zeros up to width but never cuts digits off: 5 in width 2 gives "05", while
// 2024 in width 1 stays "2024".
std::u16string Number(int v, int width)
{
    std::string s = std::to_string(v);
    while (static_cast<int>(s.size()) < width) s.insert(s.begin(), '0');
    return std::u16string(s.begin(), s.end());
}

// Expands a picture; date fields when dates is set, time fields otherwise.
std::u16string Expand(const std::u16string& picture, const SYSTEMTIME& t, const LocaleNames& n, bool dates,
                      bool force24)
{
    std::u16string out;
    for (size_t i = 0; i < picture.size();) {
        const char16_t c = picture[i];
        // Quoted text is copied without its quotes, and two quotes in a row inside it stand for
        // one: 'o''clock' gives o'clock. Text without a closing quote runs to the end of the
        // picture.
        if (c == u'\'') {
            size_t j = i + 1;
            for (; j < picture.size(); ++j) {
                if (picture[j] != u'\'') {
                    out += picture[j];
                } else if (j + 1 < picture.size() && picture[j + 1] == u'\'') {
                    out += u'\'';
                    ++j;
                } else {
                    break;
                }
            }
            i = j + 1;
            continue;
        }
        // The length of a run of equal letters picks the form of the field, so d, dd, ddd and dddd
        // are four different requests.
        size_t run = 1;
        while (i + run < picture.size() && picture[i + run] == c) ++run;
        const int r = static_cast<int>(run);
        bool used = true;
        if (dates && c == u'd') {
            if (r <= 2) out += Number(t.wDay, r);
            else if (r == 3) out += n.shortDays[t.wDayOfWeek % 7];
            else out += n.days[t.wDayOfWeek % 7];
        } else if (dates && c == u'M') {
            // Maps wMonth 1 to index 0 and 12 to index 11. The remainder keeps the index inside
            // the array for other values too.
            const int m = (t.wMonth + 11) % 12;
            if (r <= 2) out += Number(t.wMonth, r);
            else if (r == 3) out += n.shortMonths[m];
            else out += n.months[m];
        } else if (dates && c == u'y') {
            // For the year 2005, y gives 5, yy gives 05, and both yyy and yyyy give 2005; a longer
            // run pads further, so yyyyy gives 02005.
            if (r <= 2) out += Number(t.wYear % 100, r);
            else out += Number(t.wYear, r == 3 ? 4 : r);
        } else if (dates && c == u'g') {
            out += u"A.D.";
        } else if (!dates && (c == u'h' || c == u'H')) {
            const bool twelve = c == u'h' && !force24;
            int h = t.wHour;
            // On the twelve-hour clock both 0 and 12 show as 12, and 13 shows as 1. A capital H or
            // force24 keeps the hour as it is.
            if (twelve) h = h % 12 == 0 ? 12 : h % 12;
            out += Number(h, r >= 2 ? 2 : 1);
        } else if (!dates && c == u'm') {
            out += Number(t.wMinute, r >= 2 ? 2 : 1);
        } else if (!dates && c == u's') {
            out += Number(t.wSecond, r >= 2 ? 2 : 1);
        } else if (!dates && c == u't') {
            // A forced 24-hour clock drops the marker but still consumes the letters. Otherwise t
            // gives the first character of the marker and tt the whole of it.
            if (!force24) {
                const std::u16string& marker = t.wHour < 12 ? n.am : n.pm;
                out += r == 1 ? marker.substr(0, 1) : marker;
            }
        } else {
            used = false;
        }
        // A letter of the other kind is copied unchanged, so an H in a date picture stays an H.
        // Separators take this path too.
        if (!used) out.append(run, c);
        i += run;
    }
    return out;
}

// Sizes and results count UTF-16 units with the terminating null, so "3/5/2024" needs 9. A size of
// 0 only asks for that number, even when out is null; a short buffer is left untouched and 0
// returned.
int Deliver(const std::u16string& text, LPWSTR out, int size)
{
    const int needed = static_cast<int>(text.size()) + 1;
    if (size == 0) return needed;
    if (!out || size < needed) {
        SetLastError(ERROR_INSUFFICIENT_BUFFER);
        return 0;
    }
    std::memcpy(out, text.c_str(), static_cast<size_t>(needed) * sizeof(WCHAR));
    return needed;
}

LocaleNames NamesFor(LCID locale)
{
    return locale == LOCALE_USER_DEFAULT || locale == LOCALE_SYSTEM_DEFAULT ? UserNames() : English();
}

bool ValidDate(const SYSTEMTIME& t)
{
    FILETIME ft;
    SYSTEMTIME probe = t;
    // The clock fields are cleared so that the date alone decides; a caller's odd hour must not
    // make a date picture fail.
    probe.wHour = probe.wMinute = probe.wSecond = probe.wMilliseconds = 0;
    return SystemTimeToFileTime(&probe, &ft) != 0;
}

} // namespace

// GetLocaleInfoW's LOCALE_SSHORTDATE and LOCALE_STIMEFORMAT.
std::u16string LocaleFormatPicture(LCID locale, bool shortDate)
{
    const LocaleNames n = NamesFor(locale);
    return shortDate ? n.shortDate : n.time;
}

int GetDateFormatW(LCID locale, DWORD flags, const SYSTEMTIME* date, LPCWSTR format, LPWSTR out, int size)
{
    // A picture of the caller's own and a request for a standard one exclude each other.
    if (size < 0 || (format && (flags & (DATE_SHORTDATE | DATE_LONGDATE)))) {
        SetLastError(ERROR_INVALID_PARAMETER);
        return 0;
    }
    SYSTEMTIME t;
    if (date) t = *date;
    else GetLocalTime(&t);
    if (!ValidDate(t)) {
        SetLastError(ERROR_INVALID_PARAMETER);
        return 0;
    }
    // The day of week follows from the date, as Windows computes it.
    FILETIME ft;
    SYSTEMTIME day = t;
    day.wHour = day.wMinute = day.wSecond = day.wMilliseconds = 0;
    // This cannot fail, since ValidDate has just converted the same value. The way back through
    // FILETIME fills in wDayOfWeek, replacing whatever the caller left in that field.
    SystemTimeToFileTime(&day, &ft);
    FileTimeToSystemTime(&ft, &day);
    t.wDayOfWeek = day.wDayOfWeek;
    const LocaleNames n = NamesFor(locale);
    const std::u16string picture = format ? std::u16string(format) : (flags & DATE_LONGDATE) ? n.longDate : n.shortDate;
    return Deliver(Expand(picture, t, n, true, false), out, size);
}

int GetTimeFormatW(LCID locale, DWORD flags, const SYSTEMTIME* time, LPCWSTR format, LPWSTR out, int size)
{
    if (size < 0) {
        SetLastError(ERROR_INVALID_PARAMETER);
        return 0;
    }
    SYSTEMTIME t;
    if (time) t = *time;
    else GetLocalTime(&t);
    // The clock fields alone are checked; the date in the structure may be anything, since Expand
    // does not read it for a time picture. A leap second of 60 is refused.
    if (t.wHour > 23 || t.wMinute > 59 || t.wSecond > 59 || t.wMilliseconds > 999) {
        SetLastError(ERROR_INVALID_PARAMETER);
        return 0;
    }
    const LocaleNames n = NamesFor(locale);
    const std::u16string picture = format ? std::u16string(format) : n.time;
    // With the picture "h:mm:ss tt" and English names, five minutes past midnight comes out as
    // "12:05:00 AM".
    return Deliver(Expand(picture, t, n, false, (flags & TIME_FORCE24HOURFORMAT) != 0), out, size);
}
