/*
 * Checks ExpandDateMacros, which replaces date and time macros in a text. The result is 1 when
 * something was expanded, 0 when there was no macro, and negative on an error. Except where the
 * current time is wanted, the tests pass one fixed moment, so the expected texts are constants.
 */
#include <gtest/gtest.h>

#include <string>

#include "foundation/DateMacros.h"
#include "support/TestText.h"

namespace {

// The third field of SYSTEMTIME is the weekday, counted from Sunday as 0, and the day of the month
// comes fourth.
const SYSTEMTIME kPi{2026, 3, 6, 14, 9, 5, 7, 0};   // Saturday, 14 March 2026, 09:05:07

std::u16string Expand(const std::u16string& text, int* result, int size = 512, const SYSTEMTIME* t = &kPi)
{
    // Filling with '#' instead of zeros makes a missing terminator visible in the compared text.
    std::u16string out(static_cast<size_t>(size), u'#');
    int length = size;
    *result = ExpandDateMacros(text.c_str(), out.data(), &length, t);
    return out.c_str();
}

} // namespace

TEST(DateMacros, ExpandsThePictures)
{
    struct Case {
        const char16_t* text;
        const char16_t* out;
        int result;
    };
    // A trailing minus and number subtracts days from a date: 14 March less 14 is 28 February. In
    // a time picture it changes nothing, and the dashes inside yyyy-MM-dd stay text.
    const Case cases[] = {
        {u"Backup_<date:yyyyMMdd>", u"Backup_20260314", 1},
        {u"<date:yyyyMMdd-1>", u"20260313", 1},
        {u"<date:yyyyMMdd- 1>", u"20260313", 1},
        {u"<date:yyyyMMdd-14>", u"20260228", 1},
        {u"<date:yyyy-MM-dd>", u"2026-03-14", 1},
        {u"<date:Short>", u"3/14/2026", 1},
        {u"<date:long>", u"Saturday, March 14, 2026", 1},
        {u"<DATE:Short>", u"3/14/2026", 1},   // the user's locale; English here
        {u"<Date:ddd d MMM yy>", u"Sat 14 Mar 26", 1},
        {u"<time:HH.mm.ss>", u"09.05.07", 1},
        {u"<time:HH.mm-5>", u"09.05", 1},
        {u"<time:hh tt>", u"09 ", 1},   // 24-hour: no marker
        {u"<date:'Week of' d>", u"Week of 14", 1},
        {u"a<b>c", u"a<b>c", 0},
        {u"x<date:yyyy", u"x<date:yyyy", -1},
        {u"<x><date:yyyy>", u"<x>2026", 1},
        {u"", u"", 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(U8(c.text));
        int result = 99;
        EXPECT_EQ(std::u16string(c.out), Expand(c.text, &result));
        EXPECT_EQ(c.result, result);
    }
}

TEST(DateMacros, LimitsAndLengths)
{
    int result = 0;
    // A picture of 128 characters is one too long; 127 pass the check.
    const std::u16string longPicture = u"<date:" + std::u16string(128, u'y') + u">";
    int length = 100;
    WCHAR out[100];
    EXPECT_EQ(-2, ExpandDateMacros(longPicture.c_str(), out, &length, &kPi));
    EXPECT_EQ(0, length);
    const std::u16string fits = u"<date:" + std::u16string(127, u'\'') + u">";
    length = 100;
    EXPECT_NE(-2, ExpandDateMacros(fits.c_str(), out, &length, &kPi));

    // A buffer of exactly the expanded length is too small by its terminator.
    EXPECT_EQ(u"Backup_2026031", Expand(u"Backup_<date:yyyyMMdd>", &result, 15));
    // The 15 characters need 16 with the terminator, so 14 are kept.
    EXPECT_EQ(-3, result);
    // Without a buffer only the length is measured.
    length = 0;
    EXPECT_EQ(1, ExpandDateMacros(u"Backup_<date:yyyyMMdd>", nullptr, &length, &kPi));
    EXPECT_EQ(15, length);
    // The current time, taken once for every macro of the call.
    length = 100;
    EXPECT_EQ(1, ExpandDateMacros(u"<time:HHmmss>|<time:HHmmss>", out, &length, nullptr));
    // Each time takes six characters, and index 6 is the bar between them.
    const std::u16string both(out);
    EXPECT_EQ(both.substr(0, 6), both.substr(7));
}
