// Modification times of remote files: MDTM reads them; MFMT, MDTM with a
// time or SITE UTIME set them, whichever the server takes. Every reply
// moves the method's confidence level, so a method found missing is not
// tried again and one that worked is tried first.
#include <cstring>

#include "ftp/FtpClient.h"
#include "platform/files.h"
#include "platform/time.h"
#include "platform/wstr.h"

namespace nsFTP {

namespace {

bool Confirmed(int level, int max) { return level == max; }

void Lower(int32_t& level, int32_t max)
{
    if (level > 0 && level < max) --level;
}

uint64_t ULARGE(const FILETIME& t) { return (static_cast<uint64_t>(t.dwHighDateTime) << 32) | t.dwLowDateTime; }

bool Has(const std::u16string& s, const char16_t* part) { return s.find(part) != std::u16string::npos; }

std::u16string Stamp(const FILETIME& t, bool seconds)
{
    SYSTEMTIME st{};
    FileTimeToSystemTime(&t, &st);
    return seconds ? WcsFormat(u"%04u%02u%02u%02u%02u%02u", st.wYear, st.wMonth, st.wDay, st.wHour, st.wMinute, st.wSecond)
                   : WcsFormat(u"%04u%02u%02u%02u%02u", st.wYear, st.wMonth, st.wDay, st.wHour, st.wMinute);
}

}   // namespace

// The name a time command carries (after entering its folder when CWD
// comes first); false when there is none to send.
bool CFtpClient::TimeCommandName(const WCHAR* path, bool set, std::u16string& name)
{
    if (!path || !*path) return false;
    std::u16string p = path;
    if (set && p == u"/") return false;
    const int folderMark = !p.empty() && p.back() == u'/' ? 1 : 0;
    if (set && folderMark) p.pop_back();
    const WCHAR* part = nullptr;
    if (!EnterParentFolder(p.c_str(), set ? folderMark : 0, set ? folderMark : 0, &part)) return false;
    name = part ? part : u"";
    return !(set && name.empty());
}

int CFtpClient::QueryMdtm(const WCHAR* path, FILETIME* time, int applyBias)
{
    std::u16string name;
    if (!TimeCommandName(path, false, name)) return 0;
    tagFTP_REPLY reply;
    if (ExecuteCommand(name.empty() ? u"MDTM" : (u"MDTM " + name).c_str(), reply)) return 0;
    tagFTP_DETECTION& d = m_detection;
    if (reply.code[0] != u'2') {
        if (Has(reply.line, u"not understood")) d.iMDTMReadLevel = 0;
        else Lower(d.iMDTMReadLevel, d.iMDTMReadMax);
        SetReplyError(reply.line.c_str());
        return 0;
    }
    size_t at = 3;
    while (at < reply.line.size() && reply.line[at] == u' ') ++at;
    if (reply.line.size() < at + 14) return 0;
    int v[14];
    for (int i = 0; i < 14; ++i) v[i] = reply.line[at + i] - u'0';
    SYSTEMTIME st{};
    st.wYear = static_cast<WORD>(v[0] * 1000 + v[1] * 100 + v[2] * 10 + v[3]);
    st.wMonth = static_cast<WORD>(v[4] * 10 + v[5]);
    st.wDay = static_cast<WORD>(v[6] * 10 + v[7]);
    st.wHour = static_cast<WORD>(v[8] * 10 + v[9]);
    st.wMinute = static_cast<WORD>(v[10] * 10 + v[11]);
    st.wSecond = static_cast<WORD>(v[12] * 10 + v[13]);
    FILETIME ft{};
    bool digits = true;
    for (int x : v) digits = digits && x >= 0 && x <= 9;
    // A date the calendar does not have (month 0, 31 April) is refused as
    // well as the out-of-range fields.
    if (!digits || st.wMonth > 12 || st.wDay >= 32 || st.wHour >= 24 || st.wMinute >= 60 || st.wSecond >= 60 ||
        !SystemTimeToFileTime(&st, &ft)) {
        ReportFtpError(u"Invalid timestamp.");
        return 0;
    }
    d.iMDTMReadLevel = d.iMDTMReadMax;
    if (applyBias && d.lGetMDTMBias) AddMinutesToFileTime(d.lGetMDTMBias, &ft);
    SetReplyError(nullptr);
    if (time) *time = ft;
    return 1;
}

int CFtpClient::SetTimeCommand(int method, const WCHAR* path, const FILETIME* utc, int applyBias, int form)
{
    if (!utc) return 0;
    std::u16string name;
    if (!TimeCommandName(path, true, name)) return 0;
    tagFTP_DETECTION& d = m_detection;
    int32_t* level;
    int32_t max, bias;
    switch (method) {
    case 0: level = &d.iMFMTLevel, max = d.iMFMTMax, bias = d.lMFMTBias; break;
    case 1: level = &d.iMDTMSetLevel, max = d.iMDTMSetMax, bias = d.lMDTMBias; break;
    default: level = &d.iUTIMELevel, max = d.iUTIMEMax, bias = d.lUTIMEBias; break;
    }
    FILETIME t = *utc;
    if (applyBias && bias) SubtractMinutesFromFileTime(bias, &t);
    std::u16string command;
    if (method == 0) {
        command = u"MFMT " + Stamp(t, true) + u" " + name;
    } else if (method == 1) {
        const WCHAR separator = d.bMDTMSemicolon == 1 && m_serverKind != 6 ? u';' : u' ';
        command = u"MDTM " + Stamp(t, true) + separator + name;
    } else {
        if (form == -1) form = d.iUTIMEForm;
        const std::u16string t14 = Stamp(t, true);
        command = form == 1 ? u"SITE UTIME " + name + u" " + t14 + u" " + t14 + u" " + t14 + u" UTC"
                            : u"SITE UTIME " + Stamp(t, false) + u" " + name;
    }
    tagFTP_REPLY reply;
    if (ExecuteCommand(command.c_str(), reply) && ExecuteCommand(command.c_str(), reply)) return 0;
    if (reply.code[0] == u'2') {
        *level = max;
        return 1;
    }
    if (!Confirmed(*level, max)) {
        const std::u16string& line = reply.line;
        if (Has(line, u"not understood") || Has(line, u"unknown") || Has(line, u"Unknown") ||
            (method == 0 && Has(line, u"Could not perform")))
            *level = 0;
        else if (method == 1 && Confirmed(d.iMDTMReadLevel, d.iMDTMReadMax) && Has(line, u"No such"))
            *level = 0;   // the server took the time for a file name
        else
            Lower(*level, max);
    }
    SetReplyError(reply.line.c_str());
    return 0;
}

int CFtpClient::SetTimeMfmt(const WCHAR* path, const FILETIME* utc, int applyBias) { return SetTimeCommand(0, path, utc, applyBias, 0); }
int CFtpClient::SetTimeMdtm(const WCHAR* path, const FILETIME* utc, int applyBias) { return SetTimeCommand(1, path, utc, applyBias, 0); }
int CFtpClient::SetTimeUtime(const WCHAR* path, const FILETIME* utc, int applyBias, int form)
{
    return SetTimeCommand(2, path, utc, applyBias, form);
}

int CFtpClient::QueryFileTime(const WCHAR* path, FILETIME* modified, BYTE* precision)
{
    if (!IsCarried(path)) return 0;
    if (m_detection.iMDTMReadLevel <= 0) return 0;
    if (!QueryMdtm(path, modified, 1)) return 0;
    if (precision) *precision = 3;
    return 1;
}

int CFtpClient::ChangeFileTime(const WCHAR* path, const FILETIME* modified)
{
    if (!IsCarried(path)) return 0;
    // No time (1601 or a null pointer) is refused and changes nothing.
    if (!path || !*path || !modified || (modified->dwHighDateTime == 0 && modified->dwLowDateTime == 0)) return 0;
    ForgetCachedListing();
    const tagFTP_DETECTION& d = m_detection;
    if (Confirmed(d.iMFMTLevel, d.iMFMTMax)) return SetTimeMfmt(path, modified, 1);
    if (Confirmed(d.iUTIMELevel, d.iUTIMEMax)) return SetTimeUtime(path, modified, 1, -1);
    if (!Confirmed(d.iMDTMSetLevel, d.iMDTMSetMax)) {
        int r = 0;
        if (d.iMFMTLevel > 0 && (r = SetTimeMfmt(path, modified, 1))) return r;
        if (d.iUTIMELevel > 0 && (r = SetTimeUtime(path, modified, 1, -1))) return r;
        if (d.iMDTMSetLevel <= 0) return r;
    }
    return SetTimeMdtm(path, modified, 1);
}

int CFtpClient::CanSetFileTime()
{
    const tagFTP_DETECTION& d = m_detection;
    return d.iMFMTLevel > 0 || d.iMDTMSetLevel > 0 || d.iUTIMELevel > 0 ? 1 : 0;
}

int CFtpClient::CanQueryFileTime() { return Confirmed(m_detection.iMDTMReadLevel, m_detection.iMDTMReadMax) ? 1 : 0; }

}   // namespace nsFTP

namespace nsFTP {

int CFtpClient::ServerTimeToUtc(FILETIME* time)
{
    if (!time) return 0;
    if (m_detection.bMLSD) {
        AddMinutesToFileTime(m_detection.lMLSDBias, time);
        return 0;
    }
    if (!m_timeZone.enabled) return 0;
    // The converter goes from UTC to the server's time; the way back takes
    // the standard offset first, then corrects by what the forward
    // conversion gives for that guess (daylight saving).
    FILETIME guess = *time;
    AddMinutesToFileTime(static_cast<int64_t>(m_timeZone.bias) + m_timeZone.standardBias, &guess);
    for (int round = 0; round < 2; ++round) {
        FILETIME back = guess;
        TimeZoneConvToLocal(&m_timeZone, &back);
        const int64_t diff = (static_cast<int64_t>(ULARGE(*time)) - static_cast<int64_t>(ULARGE(back)));
        if (diff == 0) break;
        const uint64_t corrected = ULARGE(guess) + diff;
        guess.dwLowDateTime = static_cast<DWORD>(corrected);
        guess.dwHighDateTime = static_cast<DWORD>(corrected >> 32);
    }
    *time = guess;
    return 1;
}

int CFtpClient::ListEntryToFileItem(const tagFTP_LIST_ENTRY& entry, WIN32_FIND_DATAW* item)
{
    if (!item || entry.kind != 0) return 0;
    std::memset(item, 0, sizeof *item);
    item->dwFileAttributes = entry.isFolder ? FILE_ATTRIBUTE_DIRECTORY : FILE_ATTRIBUTE_NORMAL;
    const uint64_t size = entry.size > 0 ? static_cast<uint64_t>(entry.size) : 0;
    item->nFileSizeHigh = static_cast<DWORD>(size >> 32);
    item->nFileSizeLow = static_cast<DWORD>(size);
    const size_t n = entry.name.size() < MAX_PATH - 1 ? entry.name.size() : MAX_PATH - 1;
    std::memcpy(item->cFileName, entry.name.data(), n * sizeof(WCHAR));
    SYSTEMTIME st{};
    st.wYear = static_cast<WORD>(entry.year);
    st.wMonth = static_cast<WORD>(entry.month);
    st.wDay = static_cast<WORD>(entry.day);
    if (entry.hasTime) {
        st.wHour = static_cast<WORD>(entry.hour);
        st.wMinute = static_cast<WORD>(entry.minute);
        st.wSecond = static_cast<WORD>(entry.second);
    }
    FILETIME ft{};
    if (entry.year > 0 && SystemTimeToFileTime(&st, &ft)) item->ftLastWriteTime = ft;
    item->ftCreationTime = item->ftLastAccessTime = item->ftLastWriteTime;
    return 1;
}

}   // namespace nsFTP
