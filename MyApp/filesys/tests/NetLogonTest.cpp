#include <gtest/gtest.h>

#include <atomic>
#include <fcntl.h>
#include <pwd.h>
#include <random>
#include <string>
#include <sys/stat.h>
#include <thread>
#include <unistd.h>

#include "filesys/LocalFileOps.h"
#include "filesys/NetLogon.h"
#include "foundation/ServiceBuild.h"
#include "platform/errors.h"
#include "platform/netshare.h"
#include "platform/system.h"
#include "support/NativeFiles.h"
#include "support/SmbServerSuite.h"
#include "support/TempDir.h"
#include "support/ToolRun.h"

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
              CNetLogon().ConnectShare(share.c_str(), Wide(server->User()).c_str(), u"wrong-password", FALSE));
    EXPECT_EQ(0, CNetLogon::IsShareConnected(share.c_str()));
    EXPECT_EQ(ERROR_LOGON_FAILURE, CNetLogon().ConnectShare(share.c_str(), u"@", nullptr, FALSE))
        << "no credentials: a guest, which this server refuses";
    ASSERT_EQ(0u, CNetLogon().ConnectShare((share + u"\\").c_str(), Wide(server->User()).c_str(),
                                          Wide(kPassword).c_str(), FALSE));
    EXPECT_EQ(1, CNetLogon::IsShareConnected(share.c_str()));
    EXPECT_EQ("", CommandLinesHolding(kPassword));
    EXPECT_EQ(std::string::npos, server->Log().find(kPassword));
    EXPECT_EQ(std::string::npos, server->Log().find("wrong-password"));
    EXPECT_EQ(ERROR_FILENAME_EXCED_RANGE,
              CNetLogon().ConnectShare((share + u"\\" + std::u16string(300, u'x')).c_str(), u"u", u"p", FALSE));
}

TEST_F(NetLogon, AUserWithADomainIsTriedOnceMoreAlone)
{
    const std::u16string share = server->SharePath();
    ASSERT_EQ(0u, CNetLogon().ConnectShare(share.c_str(), Wide(server->User() + "@NO.SUCH.DOMAIN").c_str(),
                                          Wide(kPassword).c_str(), FALSE));
    EXPECT_EQ(1, CNetLogon::IsShareConnected(share.c_str()));
    ASSERT_EQ(0u, WNetCancelConnection2W(share.c_str(), 0, TRUE));
    EXPECT_EQ(ERROR_LOGON_FAILURE, CNetLogon().ConnectShare(share.c_str(), Wide(server->User() + "@X").c_str(),
                                                           u"wrong-password", FALSE));
}

TEST_F(NetLogon, ALocalCopyOntoTheShare)
{
    const std::u16string share = server->SharePath();
    ASSERT_EQ(0u, CNetLogon().ConnectShare(share.c_str(), Wide(server->User()).c_str(), Wide(kPassword).c_str(),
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

namespace {

// The service's form of the object for one test.
struct ServiceForm {
    ServiceForm() { SetServiceBuild(true); }
    ~ServiceForm() { SetServiceBuild(false); }
};

// A local account made for the test and removed after it.
struct LocalAccount {
    std::string name = "tvxlogon" + std::to_string(::getpid());
    std::string password = "Svc-Pass-" + std::to_string(::getpid());
    std::string error;
    uid_t uid = 0;
    LocalAccount()
    {
        if (RunTool("useradd -M -N -s /usr/sbin/nologin " + name + " 2>&1") != 0 ||
            RunToolWithInput("chpasswd", name + ":" + password + "\n") != 0) {
            error = "useradd/chpasswd failed";
            return;
        }
        const passwd* pw = ::getpwnam(name.c_str());
        if (pw) uid = pw->pw_uid;
    }
    ~LocalAccount() { RunTool("userdel " + name + " 2>/dev/null"); }
};

uid_t OwnerOf(const std::string& path)
{
    struct stat st {};
    return ::stat(path.c_str(), &st) == 0 ? st.st_uid : static_cast<uid_t>(-1);
}

} // namespace

TEST_F(NetLogon, TheServiceReusesALiveConnectionAndCancelsItsOwnAtTheEnd)
{
    ServiceForm service;
    const std::u16string share = server->SharePath();
    {
        CNetLogon logon;
        ASSERT_EQ(0u, logon.ConnectShare(share.c_str(), Wide(server->User()).c_str(), Wide(kPassword).c_str(), FALSE));
        EXPECT_EQ(1, logon.IsShareListed(share.c_str()));
        // Alive: used again, nothing is sent to the server (a wrong password
        // would be refused).
        EXPECT_EQ(0u, logon.ConnectShare(share.c_str(), Wide(server->User()).c_str(), u"wrong-password", FALSE));
        // Dead: connected anew with what is given now.
        ASSERT_EQ(0u, WNetCancelConnection2W(share.c_str(), 0, TRUE));
        EXPECT_EQ(ERROR_LOGON_FAILURE,
                  logon.ConnectShare(share.c_str(), Wide(server->User()).c_str(), u"wrong-password", FALSE));
        ASSERT_EQ(0u, logon.ConnectShare(share.c_str(), Wide(server->User()).c_str(), Wide(kPassword).c_str(), FALSE));
        EXPECT_EQ(1, CNetLogon::IsShareConnected(share.c_str()));
    }
    EXPECT_EQ(0, CNetLogon::IsShareConnected(share.c_str()));
    EXPECT_EQ(std::string::npos, server->Log().find("wrong-password"));
}

TEST(ServiceLogon, ALocalUserIsCheckedAndTheThreadReachesFilesAsThatUser)
{
    LocalAccount account;
    ASSERT_EQ("", account.error);
    TempDir dir;
    ::chmod(dir.Path().c_str(), 0777);
    const std::string closed = dir.Join("closed");
    ::mkdir(closed.c_str(), 0755);
    // A thread that runs beside the one that logs on keeps its identity.
    std::atomic<int> step{0};
    std::thread other([&] {
        while (step.load() == 0) Sleep(5);
        WriteNative(dir.Join("other-thread"), "o");
        step = 2;
    });
    CNetLogon logon;
    EXPECT_EQ(ERROR_LOGON_FAILURE, logon.LogonService(Wide(account.name).c_str(), u"not-the-password"));
    EXPECT_EQ(ERROR_LOGON_FAILURE, logon.LogonService(u"no-such-user-here", u"x"));
    EXPECT_EQ(0, logon.GetState());
    // ".\name" is the local account itself.
    ASSERT_EQ(0u, logon.LogonService(Wide(".\\" + account.name).c_str(), Wide(account.password).c_str()));
    EXPECT_EQ(1, logon.GetState());
    WriteNative(dir.Join("as-user"), "u");
    EXPECT_EQ(account.uid, OwnerOf(dir.Join("as-user")));
    step = 1;
    other.join();
    EXPECT_EQ(0u, OwnerOf(dir.Join("other-thread")));
    // A folder only root may write to is closed to the user now.
    const int fd = ::open((closed + "/x").c_str(), O_WRONLY | O_CREAT, 0644);
    EXPECT_LT(fd, 0);
    if (fd >= 0) ::close(fd);
    logon.Logoff();
    EXPECT_EQ(0, logon.GetState());
    WriteNative(dir.Join("as-root"), "r");
    EXPECT_EQ(0u, OwnerOf(dir.Join("as-root")));
}
