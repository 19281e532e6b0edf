#include "ftp/FtpTime.h"

namespace nsFTP {

void InitDetection(tagFTP_DETECTION& r)
{
    r = tagFTP_DETECTION{};
    r.iMFMTMax = r.iMDTMSetMax = r.iUTIMEMax = r.iMDTMReadMax = 16;
    r.iMFMTLevel = r.iMDTMSetLevel = r.iUTIMELevel = r.iMDTMReadLevel = 15;
}

void ResetDetection(tagFTP_DETECTION& r)
{
    r.iMFMTLevel = r.iMFMTMax - 1;
    r.iMDTMSetLevel = r.iMDTMSetMax - 1;
    r.iUTIMELevel = r.iUTIMEMax - 1;
    r.iMDTMReadLevel = r.iMDTMReadMax - 1;
    r.bMDTMSemicolon = 0;
    r.iUTIMEForm = 0;
    r.bMLSD = r.bMLST = 0;
    r.lMLSDBias = r.lMFMTBias = r.lMDTMBias = r.lUTIMEBias = r.lGetMDTMBias = 0;
}

void CopyDetection(tagFTP_DETECTION& to, const tagFTP_DETECTION& from) { to = from; }

static int64_t Ticks(const FILETIME& t)
{
    return static_cast<int64_t>((static_cast<uint64_t>(t.dwHighDateTime) << 32) | t.dwLowDateTime);
}

static void SetTicks(FILETIME* t, int64_t v)
{
    const uint64_t u = static_cast<uint64_t>(v);
    t->dwLowDateTime = static_cast<DWORD>(u & 0xFFFFFFFFu);
    t->dwHighDateTime = static_cast<DWORD>(u >> 32);
}

void MinutesBetween(const FILETIME& a, const FILETIME& b, int64_t* minutes)
{
    *minutes = (Ticks(a) - Ticks(b)) / kFileTimeMinute;
}

void RoundedMinutesBetween(const FILETIME& a, const FILETIME& b, int64_t* minutes, int round)
{
    int64_t m;
    MinutesBetween(a, b, &m);
    if (round) m = m >= 0 ? ((m + 8) / 15) * 15 : ((m - 7) / 15) * 15;
    *minutes = m;
}

int ServerBiasFromTimes(const FILETIME& listed, const FILETIME& reference, int32_t* bias)
{
    int64_t m;
    RoundedMinutesBetween(listed, reference, &m, 1);
    if (m < -780 || m > 780) {
        *bias = 0;
        return 0;
    }
    *bias = static_cast<int32_t>(-m);
    return 1;
}

void AddMinutesToFileTime(int64_t minutes, FILETIME* time)
{
    if (minutes != 0) SetTicks(time, Ticks(*time) + minutes * kFileTimeMinute);
}

void SubtractMinutesFromFileTime(int64_t minutes, FILETIME* time)
{
    if (minutes != 0) SetTicks(time, Ticks(*time) - minutes * kFileTimeMinute);
}

}   // namespace nsFTP
