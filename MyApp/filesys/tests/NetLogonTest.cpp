#include <gtest/gtest.h>

#include <random>
#include <string>

#include "filesys/LocalFileOps.h"
#include "filesys/NetLogon.h"
#include "platform/errors.h"
#include "platform/netshare.h"
#include "support/NativeFiles.h"
#include "support/SmbServerSuite.h"
#include "support/TempDir.h"

namespace {

constexpr char kPassword[] = "Logon-Secret-42";

std::u16string Wide(const std::string& s) { return std::u16string(s.begin(), s.end()); }

class NetLogon : public SmbServerSuite<kPassword> {
protected:
    void TearDown() override { WNetCancelConnection2W(server->SharePath().c_str(), 0, TRUE); }
};

} // namespace

TEST_F(NetLogon, ConnectsWithTheRightPasswordOnly)
{
    const std::u16string share = server->SharePath();
    EXPECT_EQ(0, CNetLogon::IsShareConnected(share.c_str()));
    EXPECT_EQ(ERROR_LOGON_FAILURE,
              CNetLogon::ConnectShare(share.c_str(), Wide(server->User()).c_str(), u"wrong-password", FALSE));
    EXPECT_EQ(0, CNetLogon::IsShareConnected(share.c_str()));
    EXPECT_EQ(ERROR_LOGON_FAILURE, CNetLogon::ConnectShare(share.c_str(), u"@", nullptr, FALSE))
        << "no credentials: a guest, which this server refuses";
    ASSERT_EQ(0u, CNetLogon::ConnectShare((share + u"\\").c_str(), Wide(server->User()).c_str(),
                                          Wide(kPassword).c_str(), FALSE));
    EXPECT_EQ(1, CNetLogon::IsShareConnected(share.c_str()));
    EXPECT_EQ("", CommandLinesHolding(kPassword));
    EXPECT_EQ(std::string::npos, server->Log().find(kPassword));
    EXPECT_EQ(std::string::npos, server->Log().find("wrong-password"));
    EXPECT_EQ(ERROR_FILENAME_EXCED_RANGE,
              CNetLogon::ConnectShare((share + u"\\" + std::u16string(300, u'x')).c_str(), u"u", u"p", FALSE));
}

TEST_F(NetLogon, AUserWithADomainIsTriedOnceMoreAlone)
{
    const std::u16string share = server->SharePath();
    ASSERT_EQ(0u, CNetLogon::ConnectShare(share.c_str(), Wide(server->User() + "@NO.SUCH.DOMAIN").c_str(),
                                          Wide(kPassword).c_str(), FALSE));
    EXPECT_EQ(1, CNetLogon::IsShareConnected(share.c_str()));
    ASSERT_EQ(0u, WNetCancelConnection2W(share.c_str(), 0, TRUE));
    EXPECT_EQ(ERROR_LOGON_FAILURE, CNetLogon::ConnectShare(share.c_str(), Wide(server->User() + "@X").c_str(),
                                                           u"wrong-password", FALSE));
}

TEST_F(NetLogon, ALocalCopyOntoTheShare)
{
    const std::u16string share = server->SharePath();
    ASSERT_EQ(0u, CNetLogon::ConnectShare(share.c_str(), Wide(server->User()).c_str(), Wide(kPassword).c_str(),
                                          FALSE));
    TempDir dir;
    const std::string source = dir.Join("big.bin");
    std::string data(300000, '\0');
    std::mt19937 r(3);
    for (auto& c : data) c = static_cast<char>(r());
    std::ofstream(source, std::ios::binary) << data;
    const std::u16string target = share + u"\\copy.bin";
    ASSERT_TRUE(CopyLocalFile(Wide(source).c_str(), target.c_str(), nullptr, nullptr, nullptr, kCopyVerifyCrc))
        << GetLastError();
    EXPECT_EQ(data, ReadNative(server->ShareFolder() + "/copy.bin"));
}
