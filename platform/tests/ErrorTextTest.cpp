/*
 * Checks the texts FormatMessageW gives for system error codes, the last error it leaves on
 * failure, and that the constants in errors.h have a text. Lookups go through Text, which turns a
 * failed call into an empty string, so the last error is read straight after it. The final test
 * takes its codes from the header's source, not from a list kept here.
 */
#include <gtest/gtest.h>

#include <fstream>
#include <regex>
#include <string>

#include "platform/errors.h"
#include "platform/errortext.h"

namespace {

std::u16string Text(DWORD code, DWORD size = 400)
{
    std::u16string buffer(size, u'#');
    // The returned count leaves out the terminator, so substr(0, n) is exactly the text; zero
    // means failure.
    const DWORD n = FormatMessageW(FORMAT_MESSAGE_FROM_SYSTEM | FORMAT_MESSAGE_IGNORE_INSERTS, nullptr, code,
                                   LANG_USER_DEFAULT, buffer.data(), size, nullptr);
    return n ? buffer.substr(0, n) : std::u16string();
}

} // namespace

TEST(FormatMessageW, SystemTextsOfWin32ErrorsAndHresults)
{
    struct Case {
        DWORD code;
        const char16_t* text;
    };
    static const Case kCases[] = {
        {0, u"The operation completed successfully.\r\n"},
        {ERROR_ACCESS_DENIED, u"Access is denied.\r\n"},
        {0x80070005u, u"Access is denied.\r\n"},   // HRESULT of the Win32 facility
        {ERROR_FILENAME_EXCED_RANGE, u"The filename or extension is too long.\r\n"},
        {ERROR_CANCELLED, u"The operation was canceled by the user.\r\n"},
        {0x80004005u, u"Unspecified error\r\n"},
        {0x8000FFFFu, u"Catastrophic failure\r\n"},
        {0x8007000Eu, u"Not enough memory resources are available to complete this operation.\r\n"},
    };
    for (const Case& c : kCases) {
        SCOPED_TRACE(c.code);
        EXPECT_EQ(c.text, Text(c.code));
    }
}

TEST(FormatMessageW, FailuresSetTheLastError)
{
    EXPECT_EQ(u"", Text(0x84D303E9u));
    EXPECT_EQ(ERROR_MR_MID_NOT_FOUND, GetLastError());
    EXPECT_EQ(u"", Text(ERROR_ACCESS_DENIED, 19));   // 17 characters, CR LF and the terminator need 20
    EXPECT_EQ(ERROR_INSUFFICIENT_BUFFER, GetLastError());
    EXPECT_EQ(u"Access is denied.\r\n", Text(ERROR_ACCESS_DENIED, 20));
    WCHAR buffer[64];
    // A caller's own string as the source is refused as a bad parameter, and so is the null buffer
    // further down.
    EXPECT_EQ(0u, FormatMessageW(FORMAT_MESSAGE_FROM_STRING, u"x", 0, 0, buffer, 64, nullptr));
    EXPECT_EQ(ERROR_INVALID_PARAMETER, GetLastError());
    EXPECT_EQ(0u, FormatMessageW(FORMAT_MESSAGE_FROM_SYSTEM, nullptr, 5, 0, nullptr, 64, nullptr));
    EXPECT_EQ(ERROR_INVALID_PARAMETER, GetLastError());
}

TEST(FormatMessageW, EveryErrorNumberOfTheLayerHasItsText)
{
    // A number added to errors.h needs its text in posix/errortext.cpp, so
    // that formatting a code the layer returns never comes out empty.
    std::ifstream header(std::string(TVX_SOURCE_DIR) + "/platform/include/platform/errors.h");
    ASSERT_TRUE(header.good());
    // Group 1 is the name for the failure message, group 2 the value. A constant must stay on one
    // line and in decimal to be matched here.
    const std::regex constant(R"(constexpr DWORD (\w+) = (\d+);)");
    int checked = 0;
    for (std::string line; std::getline(header, line);) {
        std::smatch m;
        if (!std::regex_search(line, m, constant)) continue;
        ++checked;
        EXPECT_NE(u"", Text(static_cast<DWORD>(std::stoul(m[2].str())))) << m[1].str() << " has no text";
    }
    // Without a lower bound, a pattern that matched nothing would let the test pass with no code
    // checked.
    EXPECT_GT(checked, 50);
}
