#include <gtest/gtest.h>

#include <string>

#include "platform/errors.h"
#include "platform/netshare.h"
#include "support/SmbServerSuite.h"

namespace {

constexpr char kPassword[] = "Pa55-w0rd!x7";

std::u16string Wide(const std::string& s) { return std::u16string(s.begin(), s.end()); }

DWORD Connect(const std::u16string& share, const std::u16string& user, const std::u16string& password)
{
    NETRESOURCEW r{};
    r.dwScope = RESOURCE_GLOBALNET;
    r.dwType = RESOURCETYPE_DISK;
    r.dwUsage = RESOURCEUSAGE_CONNECTABLE;
    std::u16string remote = share;
    r.lpRemoteName = remote.data();
    return WNetAddConnection2W(&r, password.c_str(), user.c_str(), CONNECT_TEMPORARY);
}

bool Connected(const std::u16string& share)
{
    NETRESOURCEW r{};
    r.dwScope = RESOURCE_CONNECTED;
    r.dwType = RESOURCETYPE_DISK;
    std::u16string remote = share;
    r.lpRemoteName = remote.data();
    NETCONNECTINFOSTRUCT info{};
    info.cbStructure = sizeof info;
    return MultinetGetConnectionPerformanceW(&r, &info) == 0;
}

class NetShare : public SmbServerSuite<kPassword> {};

} // namespace

TEST_F(NetShare, RightPasswordConnectsAndCancelForgets)
{
    const std::u16string share = server->SharePath();
    EXPECT_FALSE(Connected(share));
    ASSERT_EQ(0u, Connect(share, Wide(server->User()), Wide(kPassword)));
    EXPECT_TRUE(Connected(share));
    EXPECT_TRUE(Connected(share + u"\\")) << "a trailing separator names the same share";
    // Again with the same user: still fine.
    EXPECT_EQ(0u, Connect(share, Wide(server->User()), Wide(kPassword)));
    // Another user on a connected share conflicts.
    EXPECT_EQ(ERROR_SESSION_CREDENTIAL_CONFLICT, Connect(share, u"somebody-else", u"x"));
    EXPECT_EQ("", CommandLinesHolding(kPassword));
    EXPECT_EQ(0u, WNetCancelConnection2W(share.c_str(), 0, TRUE));
    EXPECT_FALSE(Connected(share));
    EXPECT_EQ(ERROR_NOT_CONNECTED, WNetCancelConnection2W(share.c_str(), 0, TRUE));
}

TEST_F(NetShare, WrongPasswordIsALogonFailure)
{
    const std::u16string share = server->SharePath();
    EXPECT_EQ(ERROR_LOGON_FAILURE, Connect(share, Wide(server->User()), u"not-the-password"));
    EXPECT_FALSE(Connected(share));
    EXPECT_EQ(ERROR_LOGON_FAILURE, Connect(share, u"no-such-user", Wide(kPassword)));
    // A right password after a wrong one is not answered from a stale session.
    ASSERT_EQ(0u, Connect(share, Wide(server->User()), Wide(kPassword)));
    EXPECT_EQ(0u, WNetCancelConnection2W(share.c_str(), 0, TRUE));
    const std::string log = server->Log();
    EXPECT_EQ(std::string::npos, log.find(kPassword));
    EXPECT_EQ(std::string::npos, log.find("not-the-password"));
    EXPECT_EQ("", CommandLinesHolding(kPassword));
}

TEST_F(NetShare, MissingShareOrServerAndBadNames)
{
    const std::string base = "\\\\127.0.0.1:" + std::to_string(server->Port());
    EXPECT_EQ(ERROR_BAD_NET_NAME, Connect(Wide(base + "\\no-such-share"), Wide(server->User()), Wide(kPassword)));
    EXPECT_EQ(ERROR_BAD_NETPATH, Connect(u"\\\\127.0.0.1:1\\data", Wide(server->User()), Wide(kPassword)));
    EXPECT_EQ(ERROR_BAD_NET_NAME, Connect(u"\\\\127.0.0.1", Wide(server->User()), Wide(kPassword)));
    EXPECT_EQ(ERROR_BAD_NET_NAME, Connect(u"/home/local", Wide(server->User()), Wide(kPassword)));
    EXPECT_EQ(ERROR_BAD_NET_NAME, Connect(Wide(base + "\\data\\sub"), Wide(server->User()), Wide(kPassword)));
    // The smb:// form names the same share.
    const std::u16string url = Wide("smb://127.0.0.1:" + std::to_string(server->Port()) + "/data");
    ASSERT_EQ(0u, Connect(url, Wide(server->User()), Wide(kPassword)));
    EXPECT_TRUE(Connected(server->SharePath()));
    EXPECT_EQ(0u, WNetCancelConnection2W(server->SharePath().c_str(), 0, TRUE));
}
