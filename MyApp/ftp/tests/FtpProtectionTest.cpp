// FTPS against pyftpdlib, which refuses a clear data channel ("550 SSL/TLS
// required on the data channel."), with sides whose settings do not ask for
// a protected one: the first connection switches to PROT P after the
// refusal and tries again; a worker's connection made from it (as the
// engine makes them, CopyStateFrom) asks for PROT P from its first transfer.
#include <gtest/gtest.h>

#include <algorithm>
#include <string>

#include "foundation/Buffers.h"
#include "ftp/FtpReply.h"
#include "support/ToolRun.h"

#include "FtpHarness.h"

namespace {

using Harness = FtpHarnessT<true, PyftpdServer>;

nsFTP::CFtpClient* OpenClearSide()
{
    auto* fs = new nsFTP::CFtpClient(0x80000);
    fs->SetRetryPause(50);
    CVykPropertyBag bag;
    Harness::Fill(bag);
    bag.SetInt("bProtectDataChannel", 0);
    if (!fs->LoadSettings(&bag)) {
        fs->Release();
        return nullptr;
    }
    return fs;
}

TEST(FtpProtection, ARefusedClearDataChannelSwitchesToProtectedAndWorkersStartProtected)
{
    ASSERT_TRUE(Harness::StartServer());
    const std::u16string file = Harness::SideRoot() + u"/prot.txt";
    nsFTP::CFtpClient* primary = OpenClearSide();
    ASSERT_NE(nullptr, primary);
    EXPECT_EQ(0u, primary->WriteFileData(file.c_str(), "data", 4, 1)) << Utf8FromWide(primary->GetLastErrorTextW());
    std::string stored;
    RunTool("cat '" + Harness::BackingRoot() + "/prot.txt'", &stored);
    EXPECT_EQ(stored, "data");

    const size_t before = Harness::Server()->Commands().size();
    nsFTP::CFtpClient* worker = OpenClearSide();
    ASSERT_NE(nullptr, worker);
    worker->CopyStateFrom(primary);
    CBuf back;
    EXPECT_EQ(0u, worker->ReadFileData(file.c_str(), &back, 100, 1)) << Utf8FromWide(worker->GetLastErrorTextW());
    EXPECT_EQ(4u, back.Size());
    const std::vector<std::string> all = Harness::Server()->Commands();
    const std::vector<std::string> sent(all.begin() + static_cast<std::ptrdiff_t>(std::min(before, all.size())), all.end());
    std::string joined;
    for (const std::string& c : sent) joined += c + "\n";
    // No clear try first: the worker knows what the first connection learned.
    EXPECT_EQ(std::count(sent.begin(), sent.end(), "PROT C"), 0) << joined;
    EXPECT_EQ(std::count(sent.begin(), sent.end(), "PROT P"), 1) << joined;

    worker->Release();
    primary->Release();
    RunTool("rm -f '" + Harness::BackingRoot() + "/prot.txt'");
    Harness::StopServer();
}

// Refusals of a clear data channel, by code and wording, from the servers
// in use; other refusals and plain FTP are left as they are.
struct RefusalProbe : nsFTP::CFtpClient {
    RefusalProbe() : CFtpClient(0x1000) {}
    bool Noted(const char16_t* line, int useSsl, int level)
    {
        m_conn.iUseSSL = useSsl;
        m_protectionLevel = level;
        m_bClearDataRefused = 0;
        nsFTP::tagFTP_REPLY reply;
        nsFTP::ParseReplyLine(reply, line);
        NoteClearDataRefusal(reply);
        return m_bClearDataRefused != 0;
    }
};

TEST(FtpProtection, RefusalsOfAClearDataChannelAreKnownByCodeAndWording)
{
    struct Case {
        const char16_t* line;
        int useSsl;
        int level;
        bool noted;
    };
    const Case cases[] = {
        {u"550 SSL/TLS required on the data channel.", 2, 0, true},   // pyftpdlib
        {u"522 Data connections must be encrypted.", 2, 2, true},      // vsftpd
        {u"522 SSL/TLS required on the data channel", 2, 2, true},     // proftpd
        {u"534 Policy Requires SSL.", 2, 0, true},
        {u"550 TLS Required", 2, 0, true},
        {u"550 SSL/TLS required on the data channel.", 2, 1, false},   // already protected
        {u"550 SSL/TLS required on the data channel.", 0, 0, false},   // plain FTP
        {u"550 No such file or directory.", 2, 0, false},
        {u"425 TLS session of data connection not resumed.", 2, 0, false},
        {u"530 SSL/TLS required on the control channel.", 2, 0, false},
    };
    auto* probe = new RefusalProbe;
    for (const Case& c : cases) EXPECT_EQ(probe->Noted(c.line, c.useSsl, c.level), c.noted) << Utf8FromWide(c.line);
    probe->Release();
}

}   // namespace
