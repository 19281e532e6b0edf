// The locale's short-date and time pictures as GetLocaleInfoW gives them
// are the ones GetDateFormatW and GetTimeFormatW format with.
#include <gtest/gtest.h>

#include <cstdlib>
#include <string>

#include "platform/nls.h"
#include "platform/time.h"

namespace {

// Gives an empty string when the call reports 0, which the test asserts on before it formats with
// the result.
std::u16string LocalePicture(LCTYPE type)
{
    WCHAR text[80] = {};
    const int n = GetLocaleInfoW(LOCALE_USER_DEFAULT, type, text, 80);
    return n > 0 ? std::u16string(text) : std::u16string();
}

}   // namespace

TEST(LocalePicture, ShortDateAndTimePicturesFormatAsTheLocalesOwnForms)
{
    // The third value is the weekday: Wednesday 15 July 2026, 21:05:09. Hour 21 and the one-digit
    // minute expose a wrong hour clock or lost padding.
    const SYSTEMTIME t{2026, 7, 3, 15, 21, 5, 9, 0};
    for (const char* lang : {"C", "de_DE.UTF-8", "en_GB.UTF-8"}) {
        // Must precede the lookups, so that pictures and formatted texts come from the same
        // locale.
        setenv("LC_ALL", lang, 1);
        const std::u16string date = LocalePicture(LOCALE_SSHORTDATE), time = LocalePicture(LOCALE_STIMEFORMAT);
        ASSERT_FALSE(date.empty()) << lang;
        ASSERT_FALSE(time.empty()) << lang;
        WCHAR byFlag[80] = {}, byPicture[80] = {};
        GetDateFormatW(LOCALE_USER_DEFAULT, DATE_SHORTDATE, &t, nullptr, byFlag, 80);
        GetDateFormatW(LOCALE_USER_DEFAULT, 0, &t, date.c_str(), byPicture, 80);
        EXPECT_EQ(std::u16string(byFlag), std::u16string(byPicture)) << lang;
        GetTimeFormatW(LOCALE_USER_DEFAULT, 0, &t, nullptr, byFlag, 80);
        GetTimeFormatW(LOCALE_USER_DEFAULT, 0, &t, time.c_str(), byPicture, 80);
        EXPECT_EQ(std::u16string(byFlag), std::u16string(byPicture)) << lang;
    }
    unsetenv("LC_ALL");
    WCHAR small[2] = {};
    // Two units hold one character and the terminator; the call must report 0, not a cut-off
    // picture.
    EXPECT_EQ(0, GetLocaleInfoW(LOCALE_USER_DEFAULT, LOCALE_SSHORTDATE, small, 2)) << "too small a buffer";
}
