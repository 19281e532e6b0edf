#include <gtest/gtest.h>

#include <fstream>
#include <iterator>
#include <string>

#include "filesys/SyncFileSysNetShare.h"
#include "foundation/MsgLog.h"
#include "platform/codepage.h"
#include "platform/errors.h"
#include "platform/netshare.h"
#include "support/SmbServer.h"
#include "support/TempDir.h"

namespace {

std::string FileText(const std::string& path)
{
    std::ifstream in(path, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), {});
}

int Load(CSyncFileSysNetShare& fs, const std::u16string& share, const std::string& user, const std::u16string& password)
{
    CVykPropertyBag bag;
    bag.SetString("szNetResource", share.c_str());
    bag.SetString("szNetUser", WideFromUtf8(user).c_str());
    bag.SetProtectedString("szNetPassword", password.c_str());
    return fs.LoadSettings(&bag);
}

} // namespace

TEST(NetShareFileSys, WithoutAResourceThePathsAreUsedAsTheyAre)
{
    auto* fs = new CSyncFileSysNetShare();
    CVykPropertyBag bag;
    bag.SetString("szNetUser", u"nobody");
    EXPECT_EQ(1, fs->LoadSettings(&bag));
    EXPECT_EQ(FILESYS_NETSHARE, fs->GetFileSysType());
    EXPECT_EQ(1, fs->IsLocalPath(nullptr, nullptr, nullptr));
    EXPECT_EQ(1, fs->CanOpenInPlace());
    fs->Release();
}

TEST(NetShareFileSys, WrongPasswordFailsWithOneLogLine)
{
    // A password of 63 characters and its terminator fills the 128-byte
    // buffer exactly; one character more does not fit and is never sent cut.
    const std::string longest(63, 'p');
    SmbServer server(longest);
    ASSERT_EQ("", server.Error());
    TempDir dir;
    const std::string log = dir.Join("app.log");
    AppLogSetPath(WideFromUtf8(log).c_str());
    AppLogOpen();
    const std::u16string share = server.SharePath();
    {
        CSyncFileSysNetShare fs;
        EXPECT_EQ(0, Load(fs, share, server.User(), u"wrong-password"));
        EXPECT_NE(0u, fs.GetLastErrorCode());
        AppLogFlush();
        const std::string text = FileText(log);
        const std::string line = "NetLogon failed.-" + Utf8FromWide(share);
        EXPECT_NE(std::string::npos, text.find(line)) << text;
        EXPECT_EQ(text.find(line), text.rfind(line));
        EXPECT_EQ(std::string::npos, text.find("wrong-password"));
    }
    {
        CSyncFileSysNetShare fs;
        EXPECT_EQ(0, Load(fs, share, server.User(), WideFromUtf8(longest + "p")));
        EXPECT_EQ(ERROR_INVALID_PASSWORD, fs.GetLastErrorCode());
    }
    {
        CSyncFileSysNetShare fs;
        EXPECT_EQ(1, Load(fs, share, server.User(), WideFromUtf8(longest)));
        EXPECT_EQ(0u, fs.WriteFileData((share + u"\\in.txt").c_str(), "share", 5, 1));
        EXPECT_EQ("share", FileText(server.ShareFolder() + "/in.txt"));
    }
    WNetCancelConnection2W(share.c_str(), 0, TRUE);
    AppLogSetPath(nullptr);
}
