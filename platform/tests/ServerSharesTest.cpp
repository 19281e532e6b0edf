// The shares a real smbd lists: its disk share for the right account, a
// refusal for a wrong password, and a server that is not there.
#include <gtest/gtest.h>

#include "platform/errors.h"
#include "platform/netshare.h"
#include "support/SmbServer.h"

TEST(ServerShares, TheServersDiskSharesAreListedForItsAccount)
{
    SmbServer server("server-shares-pw");
    ASSERT_EQ("", server.Error());
    const std::u16string share = server.SharePath();
    const std::u16string host = share.substr(0, share.rfind(u'\\'));
    const std::u16string user(server.User().begin(), server.User().end());
    std::vector<std::u16string> shares;
    ASSERT_EQ(0u, WNetEnumServerShares(host.c_str(), user.c_str(), u"server-shares-pw", shares));
    EXPECT_EQ(std::vector<std::u16string>{u"data"}, shares) << "IPC$ left out";
    EXPECT_EQ(static_cast<DWORD>(ERROR_LOGON_FAILURE), WNetEnumServerShares(host.c_str(), user.c_str(), u"wrong", shares));
    EXPECT_TRUE(shares.empty());
    EXPECT_NE(0u, WNetEnumServerShares(u"\\\\127.0.0.1:1", nullptr, nullptr, shares));
}
