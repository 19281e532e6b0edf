// The "host" or "host:port" settings of the drives' hosts.
#include <gtest/gtest.h>

#include "clouddrive/CloudDriveFrame.h"
#include "platform/codepage.h"

TEST(HostSetting, AHostAloneKeepsThePortAndAPortMustBeANumberFrom1To65535)
{
    struct Case {
        const char16_t* text;
        bool valid;
        const char* host;
        INTERNET_PORT port;
    };
    // Leading zeros count as digits, so "h:00443" gives 443; 65536 must fail, not wrap to 0 in a
    // 16-bit port.
    const Case cases[] = {
        {u"api.example.com", true, "api.example.com", 7},
        {u"127.0.0.1:8443", true, "127.0.0.1", 8443},
        {u"h:1", true, "h", 1},
        {u"h:65535", true, "h", 65535},
        {u"h:00443", true, "h", 443},
        {u"", false, "", 7},
        {u"h:", false, "h", 7},
        {u":443", false, "", 7},
        {u"h:0", false, "h", 7},
        {u"h:65536", false, "h", 7},
        {u"h:123456", false, "h", 7},
        {u"h:12a", false, "h", 7},
        {u"h:-1", false, "h", 7},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(Utf8FromWide(c.text));
        std::u16string host;
        // No row parses to 7, so an expected 7 proves the port was left untouched.
        INTERNET_PORT port = 7;
        EXPECT_EQ(c.valid, SplitHostSetting(c.text, host, port));
        // Refused settings are checked too: "h:65536" fails yet still sets "h", so only the return
        // value tells whether a setting is valid.
        EXPECT_EQ(c.host, Utf8FromWide(host));
        EXPECT_EQ(c.port, port);
    }
}
