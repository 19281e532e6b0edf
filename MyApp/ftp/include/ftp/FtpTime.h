// What the FTP client knows about its server's time handling, and the
// minute arithmetic on FILETIME values (100 ns units) that the detection,
// the file-time commands and the listings share.
#pragma once

#include <cstdint>

#include "platform/wintypes.h"

namespace nsFTP {

struct tagFTP_DETECTION {
    int32_t iMFMTMax, iMFMTLevel;
    int32_t iMDTMSetMax, iMDTMSetLevel;
    int32_t bMDTMSemicolon;
    int32_t iMDTMFormat;
    int32_t iUTIMEMax, iUTIMELevel;
    int32_t iMDTMReadMax, iMDTMReadLevel;
    int32_t iUTIMEForm;
    int32_t bMLSD;
    int32_t bMLST;
    int32_t lMLSDBias;
    int32_t lMFMTBias;
    int32_t lMDTMBias;
    int32_t lUTIMEBias;
    int32_t lGetMDTMBias;
};

// Every maximum 16, every level 15, the rest 0.
void InitDetection(tagFTP_DETECTION& record);
// Levels one below their maximum, flags, form and biases 0; the MDTM
// format stays.
void ResetDetection(tagFTP_DETECTION& record);
void CopyDetection(tagFTP_DETECTION& to, const tagFTP_DETECTION& from);

constexpr int64_t kFileTimeMinute = 600000000;

// (a - b) in whole minutes, truncated toward zero.
void MinutesBetween(const FILETIME& a, const FILETIME& b, int64_t* minutes);
// As MinutesBetween, rounded to the nearest quarter hour when round is set
// (7 -> 15, 6 -> 0, -7 -> 0, -8 -> -15).
void RoundedMinutesBetween(const FILETIME& a, const FILETIME& b, int64_t* minutes, int round);
// The server's shift of listed against reference, rounded: 1 and
// bias = -difference when it lies within 780 minutes, else 0 and bias 0.
int ServerBiasFromTimes(const FILETIME& listed, const FILETIME& reference, int32_t* bias);
void AddMinutesToFileTime(int64_t minutes, FILETIME* time);
void SubtractMinutesFromFileTime(int64_t minutes, FILETIME* time);

}   // namespace nsFTP
