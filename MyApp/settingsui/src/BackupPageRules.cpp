/*
 * Rules for the backup settings: the interval between full backups, the naming and keeping of
 * dated subfolders, and the check of the backup folder. Texts from the page are turned into the
 * record's numbers, and out-of-range keeping days are rewritten in the caller's text for the user
 * to see. SaveBackupSchedule returns 1 for valid input, whereas CheckBackupTarget returns 0 for
 * it, so their results must not be tested alike.
 */
#include "settingsui/BackupPageRules.h"

#include <cmath>
#include <cstdio>
#include <cstdlib>

#include "foundation/FileUtils.h"
#include "foundation/PathUtils.h"
#include "platform/codepage.h"
#include "platform/system.h"
#include "platform/time.h"
#include "platform/wstr.h"
#include "tasks/SideKinds.h"
#include "tasks/SyncItem.h"

namespace {

std::u16string BackupAscii(const char* text)
{
    std::u16string s;
    for (const char* p = text; *p; ++p) s += static_cast<char16_t>(*p);
    return s;
}

std::u16string BackupDate(const SYSTEMTIME& t)
{
    char text[16];
    std::snprintf(text, sizeof text, "%04u%02u%02u", t.wYear, t.wMonth, t.wDay);
    return BackupAscii(text);
}

SYSTEMTIME BackupLocal(const FILETIME& f)
{
    FILETIME local{};
    SYSTEMTIME st{};
    FileTimeToLocalFileTime(&f, &local);
    FileTimeToSystemTime(&local, &st);
    return st;
}

// A signed decimal number, false for any other text.
bool BackupInteger(const std::u16string& text, long long& n)
{
    size_t i = 0;
    bool negative = false;
    if (i < text.size() && (text[i] == u'-' || text[i] == u'+')) negative = text[i++] == u'-';
    // Refuses an empty text or a lone sign. At most 10 characters, sign included, keep the sum
    // below far within long long.
    if (i >= text.size() || text.size() > 10) return false;
    n = 0;
    for (; i < text.size(); ++i) {
        if (text[i] < u'0' || text[i] > u'9') return false;
        n = n * 10 + (text[i] - u'0');
    }
    if (negative) n = -n;
    return true;
}

}   // namespace

std::u16string FullBackupDaysText(uint32_t minutes)
{
    char text[48];
    // Whole days show without decimals: 2880 gives "2", 2160 gives "1.50000".
    if (minutes % 1440 == 0) std::snprintf(text, sizeof text, "%u", minutes / 1440);
    else std::snprintf(text, sizeof text, "%.5f", minutes / 1440.0);
    return BackupAscii(text);
}

uint32_t FullBackupMinutes(const std::u16string& days)
{
    const std::string narrow = Utf8FromWide(days.substr(0, 30));
    char* end = nullptr;
    const double d = std::strtod(narrow.c_str(), &end);
    // strtod stops at the first character that does not fit, so "2 days" counts as 2; no number,
    // zero, a negative or an infinite value gives 0.
    if (end == narrow.c_str() || !std::isfinite(d) || d <= 0) return 0;
    const double minutes = d * 24 * 60;
    // Capped before the cast, because converting a double too large for uint32_t is undefined. A
    // part of a minute is dropped.
    return minutes >= 4294967295.0 ? 0xFFFFFFFFu : static_cast<uint32_t>(minutes);
}

bool OffersTimeRangeMode(const tagSYNC_FILTER& f)
{
    return f.bDesignatedTimeRange && (f.iTimeType == 2 || f.iTimeType == 3 || f.iTimeType == 4);
}

std::u16string BackupExampleName(uint32_t mode, bool zip, const SYSTEMTIME& now, const tagSYNC_FILTER& filter)
{
    std::u16string name;
    char text[32];
    switch (mode) {
    case SUBFOLDER_PER_DAY: name = BackupDate(now); break;
    case SUBFOLDER_PER_RUN:
        std::snprintf(text, sizeof text, "%04u%02u%02u-%02u%02u%02u", now.wYear, now.wMonth, now.wDay, now.wHour,
                      now.wMinute, now.wSecond);
        name = BackupAscii(text);
        break;
    case SUBFOLDER_PER_WEEK: {
        FILETIME f{};
        SystemTimeToFileTime(&now, &f);
        uint64_t ticks = (static_cast<uint64_t>(f.dwHighDateTime) << 32) | f.dwLowDateTime;
        // Goes back to the week's Sunday (wDayOfWeek 0) in 100 ns ticks, 864000000000 a day, so
        // month and year borders come out right: Wednesday 1 May 2024 less 3 days gives 20240428.
        // now.wDayOfWeek must be filled in correctly.
        ticks -= static_cast<uint64_t>(now.wDayOfWeek) * 864000000000ULL;
        f.dwLowDateTime = static_cast<DWORD>(ticks);
        f.dwHighDateTime = static_cast<DWORD>(ticks >> 32);
        SYSTEMTIME sunday{};
        FileTimeToSystemTime(&f, &sunday);
        name = BackupDate(sunday);
        break;
    }
    case SUBFOLDER_PER_MONTH:
        std::snprintf(text, sizeof text, "%04u%02u01", now.wYear, now.wMonth);
        name = BackupAscii(text);
        break;
    case SUBFOLDER_TIME_RANGE: {
        const SYSTEMTIME from = BackupLocal(filter.ftFrom), to = BackupLocal(filter.ftTo);
        name = BackupDate(from);
        const bool sameDay = from.wYear == to.wYear && from.wMonth == to.wMonth && from.wDay == to.wDay;
        // Types 2 and 4 also name the end when it falls on another day, as in "20240301,20240305";
        // type 3 shows the start alone.
        if ((filter.iTimeType == 2 || filter.iTimeType == 4) && !sameDay) name += u"," + BackupDate(to);
        break;
    }
    default: return {};
    }
    return zip ? name + u".zip" : u"/" + name;
}

uint32_t PreservingDaysAfterModeChange(uint32_t from, uint32_t to, uint32_t days)
{
    // 60 days are proposed only when subfolders are switched on; a change between two subfolder
    // modes keeps the user's number.
    return to != SUBFOLDER_NONE && from == SUBFOLDER_NONE ? 60 : days;
}

// Returns 0 when no mode is chosen, with nothing stored, or when the keeping days were corrected.
// In the second case the corrected number is already in both the record and the text, and saving
// again accepts it.
int SaveBackupSchedule(tagSYNC_BACKUP& b, int mode, const std::u16string& fullDays, std::u16string& preserving)
{
    if (mode < 0) return 0;
    b.dwSubFolderMode = static_cast<uint32_t>(mode);
    b.dwFullBackupMinutes = FullBackupMinutes(fullDays);
    if (mode == SUBFOLDER_NONE) {
        b.iMaxPreservingDays = 0;
        return 1;
    }
    long long n = 0;
    if (!BackupInteger(preserving, n)) n = 0;
    if (mode == SUBFOLDER_PER_WEEK && n < 0) {
        n = 8;
        preserving = u"8";
        b.iMaxPreservingDays = 8;
        return 0;
    }
    // 1 to 30 days are raised to 32, longer than any month; 0 and 31 pass unchanged.
    if (mode == SUBFOLDER_PER_MONTH && n >= 1 && n <= 30) {
        preserving = u"32";
        b.iMaxPreservingDays = 32;
        return 0;
    }
    b.iMaxPreservingDays = static_cast<uint32_t>(n < 0 ? 0 : n);
    return 1;
}

int CheckBackupTarget(tagSYNC_ITEM& t)
{
    tagSYNC_SIDE& side = t.Backup.SideB;
    if (!side.szFolder[0]) return 1;
    // Must come before the comparisons below, which read szRootPath.
    side.ResolveRootPath(nullptr);
    if (BackupInsideSyncedFolder(&t)) return kBackupInsideSides;
    // The side itself counts as well as its sub-folders.
    for (const tagSYNC_SIDE* s : {&t.General.Side1, &t.General.Side2}) {
        // A side without a resolved root is compared by its folder text. Trailing separators are
        // cut from both, but a lone "/" stays, so "/data/" and "/Data" count as the same folder
        // when the file system kinds match.
        std::u16string a = s->szRootPath[0] ? s->szRootPath : s->szFolder, b = side.szRootPath;
        while (a.size() > 1 && (a.back() == u'/' || a.back() == u'\\')) a.pop_back();
        while (b.size() > 1 && (b.back() == u'/' || b.back() == u'\\')) b.pop_back();
        if (s->dwFileSys == side.dwFileSys && !a.empty() && WcsICmp(a.c_str(), b.c_str()) == 0) return kBackupInsideSides;
    }
    // The form of the path is checked for local and share targets only; other kinds are accepted
    // once they lie outside both sides.
    if (IsLocalOrShareSideKind(side.dwFileSys)) {
        const int kind = PathKind(side.szFolder);
        if (kind == 1) return 3;
        if (kind == 0 && !IsValidPathText(side.szFolder)) return 2;
    }
    return 0;
}
