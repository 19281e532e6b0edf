/*
 * Tests the privilege calls on the process's own token against what the Linux kernel says the
 * process may do. Token opens and closes the handle, One builds a request for a single privilege,
 * and EffectiveCaps supplies the expected outcome. The results therefore depend on the account
 * running the tests, and one step runs a helper process with fewer capabilities.
 */
#include <gtest/gtest.h>

#include <fstream>
#include <string>
#include <vector>

#include "platform/security.h"
#include "support/ChildProcess.h"

namespace {

// The effective capabilities as the kernel reports them, read here on our
// own so the layer's answer is checked against an independent source.
unsigned long long EffectiveCaps()
{
    std::ifstream in("/proc/self/status");
    std::string line;
    // The seven characters of "CapEff:" are cut off, and stoull skips the blank after them and
    // reads the mask as hexadecimal. If no such line turns up, the result is 0, which callers take
    // as no capabilities.
    while (std::getline(in, line))
        if (line.rfind("CapEff:", 0) == 0) return std::stoull(line.substr(7), nullptr, 16);
    return 0;
}

// The handle carries just the rights passed in, which lets a test leave one out on purpose. The
// null initializer of h runs before the constructor body, so a failed open leaves null rather than
// garbage.
struct Token {
    explicit Token(DWORD access) { EXPECT_TRUE(OpenProcessToken(GetCurrentProcess(), access, &h)); }
    ~Token() { CloseHandle(h); }
    HANDLE h = nullptr;
};

TOKEN_PRIVILEGES One(const char16_t* name, DWORD attributes)
{
    TOKEN_PRIVILEGES tp{};
    tp.PrivilegeCount = 1;
    tp.Privileges[0].Attributes = attributes;
    EXPECT_TRUE(LookupPrivilegeValueW(nullptr, name, &tp.Privileges[0].Luid));
    return tp;
}

TEST(Privileges, NamesLookUpToTheWindowsNumbers)
{
    LUID luid{};
    ASSERT_TRUE(LookupPrivilegeValueW(nullptr, u"SeBackupPrivilege", &luid));
    EXPECT_EQ(17u, luid.LowPart);
    // An empty system name works like a null one, and letter case does not matter. Another
    // machine's name is refused.
    ASSERT_TRUE(LookupPrivilegeValueW(u"", u"secreateglobalprivilege", &luid));
    EXPECT_EQ(30u, luid.LowPart);
    EXPECT_FALSE(LookupPrivilegeValueW(nullptr, u"SeMadeUpPrivilege", &luid));
    EXPECT_EQ(ERROR_NO_SUCH_PRIVILEGE, GetLastError());
    EXPECT_FALSE(LookupPrivilegeValueW(u"otherhost", u"SeBackupPrivilege", &luid));
}

// Held exactly when the capabilities behind it are effective: as root
// everything, with CAP_DAC_READ_SEARCH dropped no backup privilege.
TEST(Privileges, EnablingFollowsTheCapabilities)
{
    Token t(TOKEN_ADJUST_PRIVILEGES | TOKEN_QUERY);
    // Bit 2 is CAP_DAC_READ_SEARCH: a mask of 0x4 gives 1, a mask of 0x3 gives 0.
    const bool canBackup = (EffectiveCaps() >> 2) & 1;
    TOKEN_PRIVILEGES tp = One(SE_BACKUP_NAME, SE_PRIVILEGE_ENABLED);
    // The call returns TRUE even when the privilege could not be granted, so only the last error
    // tells the two outcomes apart.
    ASSERT_TRUE(AdjustTokenPrivileges(t.h, FALSE, &tp, 0, nullptr, nullptr));
    EXPECT_EQ(canBackup ? ERROR_SUCCESS : ERROR_NOT_ALL_ASSIGNED, GetLastError());
    tp = One(SE_CHANGE_NOTIFY_NAME, SE_PRIVILEGE_ENABLED);
    ASSERT_TRUE(AdjustTokenPrivileges(t.h, FALSE, &tp, 0, nullptr, nullptr));
    EXPECT_EQ(ERROR_SUCCESS, GetLastError());

    const bool canDropCaps = (EffectiveCaps() >> 8) & 1;   // CAP_SETPCAP, for setpriv
    if (!canBackup || !canDropCaps) return;
    // A capability missing from the bounding set is not regained when setpriv executes the helper,
    // even as root. The helper's first line of output is the error number it got.
    ChildProcess reduced({"/usr/bin/setpriv", "--bounding-set=-dac_read_search", "--", TVX_PLATFORM_TEST_HELPER,
                          "priv", "SeBackupPrivilege"});
    std::string line;
    ASSERT_TRUE(reduced.ReadLine(line));
    EXPECT_EQ("1300", line);   // ERROR_NOT_ALL_ASSIGNED: never pretended
    EXPECT_EQ(0, reduced.Wait());
}

TEST(Privileges, PreviousStateRestoresTheToken)
{
    Token t(TOKEN_ADJUST_PRIVILEGES | TOKEN_QUERY);
    // Returns the token's whole privilege list as raw bytes, cut to the length reported, so
    // comparing two snapshots catches a change in any entry.
    auto snapshot = [&] {
        std::vector<BYTE> buf(1024);
        DWORD len = 0;
        EXPECT_TRUE(GetTokenInformation(t.h, TokenPrivileges, buf.data(), static_cast<DWORD>(buf.size()), &len));
        buf.resize(len);
        return buf;
    };
    const std::vector<BYTE> before = snapshot();
    TOKEN_PRIVILEGES off = One(SE_CREATE_GLOBAL_NAME, 0);   // enabled by default: this changes it
    std::vector<BYTE> prev(64);
    DWORD len = 0;
    EXPECT_FALSE(AdjustTokenPrivileges(t.h, FALSE, &off, 4, reinterpret_cast<PTOKEN_PRIVILEGES>(prev.data()), &len));
    EXPECT_EQ(ERROR_INSUFFICIENT_BUFFER, GetLastError());
    // One entry needs a 4-byte count, an 8-byte LUID and 4 bytes of attributes.
    EXPECT_EQ(16u, len);
    EXPECT_EQ(before, snapshot());   // a failed call changes nothing
    ASSERT_TRUE(AdjustTokenPrivileges(t.h, FALSE, &off, static_cast<DWORD>(prev.size()),
                                      reinterpret_cast<PTOKEN_PRIVILEGES>(prev.data()), &len));
    EXPECT_NE(before, snapshot());
    // The saved state has the same layout as a request, so it is passed back as it is. The unequal
    // snapshots before this prove there was something to restore.
    ASSERT_TRUE(AdjustTokenPrivileges(t.h, FALSE, reinterpret_cast<PTOKEN_PRIVILEGES>(prev.data()), 0, nullptr,
                                      nullptr));
    EXPECT_EQ(before, snapshot());
}

TEST(Privileges, TokenRightsAndRemovalAreRefused)
{
    TOKEN_PRIVILEGES tp = One(SE_CHANGE_NOTIFY_NAME, SE_PRIVILEGE_ENABLED);
    BYTE prev[64];
    DWORD len = 0;
    {
        Token queryOnly(TOKEN_QUERY);
        EXPECT_FALSE(AdjustTokenPrivileges(queryOnly.h, FALSE, &tp, 0, nullptr, nullptr));
        EXPECT_EQ(ERROR_ACCESS_DENIED, GetLastError());
    }
    Token adjustOnly(TOKEN_ADJUST_PRIVILEGES);
    // Asking for the previous state reads the token, so the adjust right alone is not enough.
    EXPECT_FALSE(AdjustTokenPrivileges(adjustOnly.h, FALSE, &tp, sizeof prev, reinterpret_cast<PTOKEN_PRIVILEGES>(prev), &len));
    EXPECT_EQ(ERROR_ACCESS_DENIED, GetLastError());
    tp.Privileges[0].Attributes = SE_PRIVILEGE_REMOVED;
    // No previous state is requested here, so the access check passes and the refusal concerns the
    // removal itself.
    EXPECT_FALSE(AdjustTokenPrivileges(adjustOnly.h, FALSE, &tp, 0, nullptr, nullptr));
    EXPECT_EQ(ERROR_NOT_SUPPORTED, GetLastError());
    HANDLE other = nullptr;
    EXPECT_FALSE(OpenProcessToken(reinterpret_cast<HANDLE>(1234), TOKEN_QUERY, &other));
}

} // namespace
