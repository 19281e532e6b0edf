#include "settingsui/SchedulePageRules.h"

#include <cmath>
#include <sstream>

#include "foundation/Calendar.h"
#include "platform/codepage.h"
#include "platform/files.h"
#include "platform/nls.h"
#include "settingsui/MyPropertyPage.h"
#include "tasks/SyncItem.h"

namespace {

bool ScheduleFolderHasPercent(const tagSYNC_SIDE& s)
{
    for (const WCHAR* p = s.szFolder; *p; ++p)
        if (*p == u'%') return true;
    return false;
}

// mountinfo escapes space, tab, newline and backslash as \ooo.
std::string ScheduleUnescapeMount(const std::string& s)
{
    std::string out;
    for (size_t i = 0; i < s.size(); ++i) {
        if (s[i] == '\\' && i + 3 < s.size() && s[i + 1] >= '0' && s[i + 1] <= '3') {
            out += static_cast<char>((s[i + 1] - '0') * 64 + (s[i + 2] - '0') * 8 + (s[i + 3] - '0'));
            i += 3;
        } else {
            out += s[i];
        }
    }
    return out;
}

}   // namespace

bool CanBeServiceTask(const tagSYNC_ITEM& t)
{
    const tagSYNC_ENCRYPTION& e = t.Encryption;
    if ((e.dwEncryptOpt == ENCRYPT_FOLDER1 || e.dwEncryptOpt == ENCRYPT_FOLDER2) && !e.bRememberPassword) return false;
    for (const tagSYNC_SIDE* s : {&t.General.Side1, &t.General.Side2}) {
        if (ScheduleFolderHasPercent(*s)) return false;
        if (s->dwFileSys & (SIDE_OUTLOOK | SIDE_WINDOWS_MAIL)) return false;
    }
    return true;
}

bool CanMonitorTaskInRealTime(const tagSYNC_ITEM& t)
{
    const bool one = IsLocalOrShareSideKind(t.General.Side1.dwFileSys);
    const bool two = IsLocalOrShareSideKind(t.General.Side2.dwFileSys);
    switch (t.General.iDirection) {
    case DIRECTION_2_TO_1: return two;
    case DIRECTION_BOTH: return one || two;
    default: return one;
    }
}

bool HasRemovableSide(const tagSYNC_ITEM& t)
{
    for (const tagSYNC_SIDE* s : {&t.General.Side1, &t.General.Side2}) {
        if (!IsLocalOrShareSideKind(s->dwFileSys) || !s->szFolder[0]) continue;
        const UINT type = GetDriveTypeW(s->szFolder);
        if (type == DRIVE_REMOVABLE || type == DRIVE_REMOTE || type == DRIVE_CDROM) return true;
    }
    return false;
}

std::vector<std::u16string> ScheduleWeekdayNames()
{
    std::vector<std::u16string> names;
    for (LCTYPE type : {LOCALE_SDAYNAME7, LOCALE_SDAYNAME1, LOCALE_SDAYNAME2, LOCALE_SDAYNAME3, LOCALE_SDAYNAME4,
                        LOCALE_SDAYNAME5, LOCALE_SDAYNAME6}) {
        WCHAR text[80] = {};
        GetLocaleInfoW(LOCALE_USER_DEFAULT, type, text, 80);
        names.emplace_back(text);
    }
    return names;
}

void DesignateSchedule(tagSYNC_SCHEDULE& s, bool checked)
{
    if (!checked) {
        s.ScheduleMode &= ~SCHEDULE_TIMED;
        return;
    }
    s.ScheduleMode |= SCHEDULE_TIMED;
    if (s.wType == 0) {
        s.ScheduleMode = SCHEDULE_TIMED;
        ApplyScheduleKind(s, SCHEDULE_WEEKLY, SYSTEMTIME{});
    }
}

void ApplyScheduleKind(tagSYNC_SCHEDULE& s, uint16_t kind, const SYSTEMTIME& now)
{
    if (kind == s.wType || kind < SCHEDULE_ONCE || kind > SCHEDULE_EVERY_MINUTES) return;
    s.wType = kind;
    s.dwDayWord = 0;
    switch (kind) {
    case SCHEDULE_ONCE: {
        s.Once.wYear = now.wYear;
        s.Once.wMonth = static_cast<uint8_t>(now.wMonth - 1);
        s.Once.wDay = static_cast<uint8_t>(now.wDay);
        s.wHourB = static_cast<uint8_t>(now.wHour);
        const int next = (now.wMinute + 5) / 5 * 5;
        s.wMinB = static_cast<uint8_t>(next >= 60 ? 59 : next);
        s.wMinInterval = 240;
        break;
    }
    case SCHEDULE_HOURLY:
        s.EveryHour.dwHour = 0xFFFFFF;
        s.wMinB = 0;
        s.wMinInterval = 30;
        break;
    case SCHEDULE_WEEKLY:
        s.EveryDay.wDay = 127;
        s.wHourB = 20;
        s.wMinB = 0;
        s.wMinInterval = 600;
        break;
    case SCHEDULE_MONTHLY:
        s.EveryMonth.wType = 5;
        s.EveryMonth.wDay = 0;
        s.wHourB = 8;
        s.wMinB = 30;
        s.wMinInterval = 480;
        break;
    default:
        s.EveryMinutes.wMinutes = 15;
        break;
    }
}

tagSCHEDULE_BOXES SwitchServiceTask(tagSYNC_ITEM& t, bool on, std::string_view mountinfo)
{
    tagSYNC_SCHEDULE& s = t.Schedule;
    const bool realtime = (s.ScheduleMode & SCHEDULE_REALTIME) != 0;
    tagSCHEDULE_BOXES b;
    if (on) {
        if (!realtime && !(s.ScheduleMode & SCHEDULE_TIMED)) DesignateSchedule(s, true);
        b.scheduleEnabled = false;
        s.ScheduleMode &= ~(SCHEDULE_ON_DEVICE | 0x10u);
        RewriteServiceTaskSides(t, mountinfo);
    } else {
        b.scheduleEnabled = !realtime;
    }
    b.deviceEnabled = !on;
    b.programStartEnabled = !realtime;
    t.bServiceTask = on ? 1 : 0;
    return b;
}

tagSCHEDULE_BOXES SwitchRealTime(tagSYNC_ITEM& t, bool on, bool newTask)
{
    tagSYNC_SCHEDULE& s = t.Schedule;
    tagSCHEDULE_BOXES b;
    if (on) {
        s.ScheduleMode |= SCHEDULE_REALTIME | SCHEDULE_AT_PROGRAM_START;
        s.ScheduleMode &= ~SCHEDULE_TIMED;
        b.scheduleEnabled = false;
        const DWORD drives = SIDE_GOOGLE_DRIVE | SIDE_AMAZON_DRIVE;
        if (newTask && ((t.General.Side1.dwFileSys | t.General.Side2.dwFileSys) & drives)) {
            t.Misc.MonitorSyncCycle = 300;
            t.Misc.MonitorSyncIdle = 6;
        }
    } else {
        s.ScheduleMode &= ~SCHEDULE_REALTIME;
        b.scheduleEnabled = !t.bServiceTask;
        if (t.bServiceTask && !(s.ScheduleMode & SCHEDULE_TIMED)) DesignateSchedule(s, true);
    }
    b.deviceEnabled = !t.bServiceTask;
    b.programStartEnabled = !on;
    return b;
}

tagSCHEDULE_RANGE OnceScheduleRange(const tagSYNC_SCHEDULE& s)
{
    SYSTEMTIME st{};
    st.wYear = s.Once.wYear;
    st.wMonth = static_cast<WORD>(s.Once.wMonth + 1 > 12 ? 12 : s.Once.wMonth + 1);
    st.wDay = s.Once.wDay;
    const double d = SystemTimeToDate(st);
    tagSCHEDULE_RANGE r;
    r.minimum = d;
    r.maximum = d + 1.5;
    r.start = d + (s.wHourB * 60 + s.wMinB) / 1440.0;
    r.end = r.start + s.wMinInterval / 1440.0;
    return r;
}

void StoreOnceRange(tagSYNC_SCHEDULE& s, double start, double end)
{
    SYSTEMTIME st{};
    DateToSystemTime(std::floor(start), &st);
    s.Once.wYear = st.wYear;
    s.Once.wMonth = static_cast<uint8_t>(st.wMonth - 1);
    s.Once.wDay = static_cast<uint8_t>(st.wDay);
    const long m = std::lround((start - std::floor(start)) * 1440);
    s.wHourB = static_cast<uint8_t>(m / 60 - (m / 1440) * 24);
    s.wMinB = static_cast<uint8_t>(m % 60);
    s.wMinInterval = static_cast<uint16_t>(std::lround((end - start) * 1440));
}

void StoreDayRange(tagSYNC_SCHEDULE& s, double start, double end)
{
    const long t = std::lround(start);
    s.wHourB = static_cast<uint8_t>(t / 60);
    s.wMinB = static_cast<uint8_t>(t % 60);
    s.wMinInterval = static_cast<uint16_t>(std::lround(end - start));
}

bool ReadStartDelay(tagSYNC_SCHEDULE& s, std::u16string& text)
{
    long long n = PageUnsignedNumber(text);
    if (n < 0) n = 0;
    s.wStartDelay = static_cast<uint16_t>(n & 0xFFFF);
    if (s.wStartDelay <= 3600) return true;
    s.wStartDelay = 3600;
    text = u"3600";
    return false;
}

bool ReadEveryMinutes(tagSYNC_SCHEDULE& s, std::u16string& text)
{
    long long n = PageUnsignedNumber(text);
    if (n < 0) n = 0;
    const uint16_t m = static_cast<uint16_t>(n & 0xFFFF);
    s.EveryMinutes.wMinutes = m == 0 ? 1 : m > 1440 ? 1440 : m;
    if (s.EveryMinutes.wMinutes == m) return true;
    text = PageNumberText(s.EveryMinutes.wMinutes);
    return false;
}

std::u16string ServicePathOfMountedShare(std::u16string_view path, std::string_view mountinfo)
{
    const std::string p = Utf8FromWide(path);
    std::istringstream lines{std::string(mountinfo)};
    std::string line, best, bestSource;
    while (std::getline(lines, line)) {
        std::istringstream f(line);
        std::string id, parent, dev, root, point, field;
        if (!(f >> id >> parent >> dev >> root >> point)) continue;
        while (f >> field && field != "-") {}
        std::string type, source;
        if (!(f >> type >> source)) continue;
        point = ScheduleUnescapeMount(point);
        source = ScheduleUnescapeMount(source);
        std::string unc;
        if (type == "cifs" || type == "smb3") {
            if (source.rfind("//", 0) != 0) continue;
            unc = source;
        } else if (type == "nfs" || type == "nfs4") {
            const size_t colon = source.find(':');
            if (colon == std::string::npos || colon == 0) continue;
            std::string share = source.substr(colon + 1);
            if (share.empty() || share[0] != '/') share = "/" + share;
            unc = "//" + source.substr(0, colon) + share;
        }
        if (!unc.empty() && root != "/") unc += ScheduleUnescapeMount(root);
        while (unc.size() > 2 && unc.back() == '/') unc.pop_back();
        const bool under = p == point || (p.size() > point.size() && p.compare(0, point.size(), point) == 0 &&
                                          (point == "/" || p[point.size()] == '/'));
        // The innermost mount holds the path (a local one too); later lines
        // mount over earlier ones.
        if (under && point.size() >= best.size()) {
            best = point;
            bestSource = unc;
        }
    }
    if (best.empty() || bestSource.empty()) return std::u16string(path);
    return WideFromUtf8(bestSource + (best == "/" ? p : p.substr(best.size())));
}

void RewriteServiceTaskSides(tagSYNC_ITEM& t, std::string_view mountinfo)
{
    const auto rewrite = [&](tagSYNC_SIDE& s) {
        if (!IsLocalOrShareSideKind(s.dwFileSys) || !s.szFolder[0]) return;
        const std::u16string out = ServicePathOfMountedShare(s.szFolder, mountinfo);
        if (out.size() >= static_cast<size_t>(kSideFolderSize) || out == s.szFolder) return;
        std::char_traits<char16_t>::copy(s.szFolder, out.c_str(), out.size() + 1);
    };
    rewrite(t.General.Side1);
    rewrite(t.General.Side2);
    if (t.Backup.bBackup) rewrite(t.Backup.SideB);
}
