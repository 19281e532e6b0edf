// Small text helpers shared by the S3 side's sources.
#pragma once

#include <cstring>
#include <string>

#include "net/HttpText.h"
#include "platform/codepage.h"
#include "platform/time.h"
#include "platform/wintypes.h"

namespace s3text {

inline bool IsSuccess(DWORD status) { return status >= 200 && status < 300; }

// The text after an XML declaration (and the blanks before it).
inline const char* SkipDeclaration(const char* text)
{
    while (*text == ' ' || *text == '\r' || *text == '\n' || *text == '\t') ++text;
    if (std::strncmp(text, "<?xml", 5) == 0) {
        const char* end = std::strstr(text, "?>");
        return end ? end + 2 : text;
    }
    return text;
}

// The RFC 1123 date of a file time, as "x-amz-meta-lastmodified" holds it.
inline std::u16string HttpDate(const FILETIME& time)
{
    SYSTEMTIME st{};
    FileTimeToSystemTime(&time, &st);
    char text[64] = {};
    FormatHttpDateA(&st, text, sizeof text);
    return WideFromUtf8(text);
}

} // namespace s3text
