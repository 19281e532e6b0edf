// Sides made on the picker's FTP and SFTP pages as a user makes them (the
// server's certificate or host key trusted on the page's question, the
// folder typed after browsing) run as tasks in the service: a tree with
// old times and awkward names goes up and down, a rerun moves nothing.
#include <gtest/gtest.h>

#include <memory>
#include <string>

#include "RemoteRows.h"
#include "browseui/FtpPages.h"
#include "desktop/UiServices.h"
#include "platform/afxwin.h"
#include "platform/codepage.h"
#include "platform/messages.h"
#include "platform/uiapp.h"
#include "support/SshdServer.h"
#include "support/TestCa.h"
#include "support/ToolRun.h"
#include "support/VsftpdServer.h"
#include "tasks/SideKinds.h"
#include "14-browseui.h"

namespace {

using namespace remoterow;

int g_pickedQuestions = 0;
int PickedYes(const WCHAR*, const WCHAR*, UINT)
{
    ++g_pickedQuestions;
    return IDYES;
}

bool PumpPicked(const std::function<bool()>& done)
{
    for (int i = 0; i < 6000; ++i) {
        MSG msg;
        while (PeekMessageW(&msg, nullptr, 0, 0, PM_REMOVE)) {
            TranslateMessage(&msg);
            DispatchMessageW(&msg);
        }
        if (done()) return true;
        MsgWaitForMultipleObjectsEx(0, nullptr, 5, QS_ALLINPUT, 0);
    }
    return done();
}

// The page opened on the server at "/", the one question answered yes,
// the folder typed once the tree lists, then OK: the side it hands back.
template <class Page>
CVykPropertyBag PickOnPage(const CVykPropertyBag& typed, const std::string& folder, std::string& error)
{
    // The pages run on this thread, on the toolkit's offscreen platform.
    static const bool gui = [] {
        setenv("QT_QPA_PLATFORM", "offscreen", 1);
        static int argc = 1;
        static char name[] = "tvx_e2e_tests";
        static char* argv[] = {name, nullptr};
        return UiInitialize(argc, argv) != FALSE;
    }();
    if (!gui) {
        error = "no GUI thread";
        return CVykPropertyBag();
    }
    g_pickedQuestions = 0;
    SetMessageBoxHook(&PickedYes);
    CFrameWnd* frame = new CFrameWnd;   // deletes itself with its window
    frame->CreateEx(0, nullptr, u"Picker", WS_OVERLAPPEDWINDOW, RECT{0, 0, 760, 640}, nullptr, 0);
    auto page = std::make_unique<Page>(frame);
    page->CreatePage(frame->m_hWnd);
    page->LoadSettings(u"/", typed);
    ::ShowWindow(page->m_hWnd, SW_SHOW);
    const bool listed = PumpPicked([&] {
        CFileTree_Item* r = page->Tree().GetItemRecord(page->Tree().RootItem());
        return r && r->child && r->child->Count() > 0;
    });
    if (!listed) error = "the page's tree listed nothing";
    if (g_pickedQuestions != 1) error += " questions asked: " + std::to_string(g_pickedQuestions);
    SetDlgItemTextW(page->m_hWnd, IDC_BROWSE_PATH, WideFromUtf8(folder).c_str());
    std::u16string root;
    CVykPropertyBag side;
    if (!page->SaveSettings(root, side, 1)) error += " the page refused its settings";
    page->DestroyWindow();
    page.reset();
    frame->DestroyWindow();
    SetMessageBoxHook(nullptr);
    return side;
}

// vsftpd with explicit TLS from a CA nobody trusts: the page's question
// is the only trust the side has.
class PickedFtpsRemote : public FolderRemote {
public:
    PickedFtpsRemote()
        : m_server(VsftpdServer::Options{m_ca.CertFile(), m_ca.KeyFile(),
                                         {"write_enable=YES", "anon_upload_enable=YES", "anon_other_write_enable=YES",
                                          "anon_mkdir_write_enable=YES", "anon_umask=022", "force_dot_files=YES"}})
    {
        RunTool("mkdir -p " + Q(Backing()) + " && chmod 777 " + Q(Backing()));
        // The tree walks down from "/" through the server's own folders.
        RunTool("chmod 755 " + Q(m_server.RootFolder() + "/..") + " " + Q(m_server.RootFolder()));
        CVykPropertyBag typed;
        typed.SetString("szServer", u"localhost");
        typed.SetString("szUser", u"anonymous");
        typed.SetInt("iPort", int(m_server.Port()));
        typed.SetInt("iUseSSL", 2);
        typed.SetInt("bProtectDataChannel", 1);
        typed.SetInt("bPassive", 1);
        if (m_ca.Error().empty() && m_server.Error().empty()) m_side = PickOnPage<CDlgBrowse_FTP>(typed, Backing(), m_pickError);
    }
    std::string Error() const override
    {
        return m_ca.Error().empty() ? (m_server.Error().empty() ? m_pickError : m_server.Error()) : m_ca.Error();
    }
    std::string Backing() const override { return m_server.RootFolder() + "/pub"; }
    E2eSide Side() const override
    {
        const CVykPropertyBag side = m_side;
        return E2eSide{SIDE_FTP, Backing(), [side](CVykPropertyBag& bag) { bag.CopyFrom(side); }};
    }
    bool KeepsTimes() const override { return false; }
    const CVykPropertyBag& Picked() const { return m_side; }
    const TestCa& Ca() const { return m_ca; }

private:
    TestCa m_ca;
    VsftpdServer m_server;
    CVykPropertyBag m_side;
    std::string m_pickError;
};

class PickedSftpRemote : public FolderRemote {
public:
    PickedSftpRemote() : m_server(SshdServer::Options{})
    {
        RunTool("mkdir -p " + Q(Backing()));
        CVykPropertyBag typed;
        typed.SetString("szServer", u"127.0.0.1");
        typed.SetInt("iPort", int(m_server.Port()));
        typed.SetString("szUser", WideFromUtf8(m_server.User()).c_str());
        typed.SetProtectedString("szPassword", WideFromUtf8(m_server.Password()).c_str());
        if (m_server.Error().empty()) m_side = PickOnPage<CDlgBrowse_SFTP>(typed, Backing(), m_pickError);
    }
    std::string Error() const override { return m_server.Error().empty() ? m_pickError : m_server.Error(); }
    std::string Backing() const override { return m_server.DataFolder() + "/tree"; }
    E2eSide Side() const override
    {
        const CVykPropertyBag side = m_side;
        return E2eSide{SIDE_SFTP, Backing(), [side](CVykPropertyBag& bag) { bag.CopyFrom(side); }};
    }
    const CVykPropertyBag& Picked() const { return m_side; }
    const SshdServer& Server() const { return m_server; }

private:
    SshdServer m_server;
    CVykPropertyBag m_side;
    std::string m_pickError;
};

}   // namespace

TEST(PickedServer, FtpsSideTrustedOnThePageRuns)
{
    PickedFtpsRemote r;
    ASSERT_EQ("", r.Error());
    std::string printed;
    ASSERT_EQ(0, RunTool("openssl x509 -noout -fingerprint -sha256 -in " + Q(r.Ca().CertFile()), &printed));
    std::string digits;
    for (char c : printed.substr(printed.find('=') + 1))
        if (std::isxdigit(static_cast<unsigned char>(c))) digits += char(std::tolower(c));
    std::string stored = Utf8FromWide(r.Picked().GetString("Adv.CertThumbprint"));
    for (char& c : stored) c = char(std::tolower(c));
    EXPECT_EQ(digits, stored);
    EXPECT_EQ(WideFromUtf8(r.Backing() + "/"), std::u16string(r.Picked().GetString("strRootDir")));
    MirrorUpAndDown(r);
}

TEST(PickedServer, SftpSideWithTheHostKeyTakenOnThePageRuns)
{
    PickedSftpRemote r;
    ASSERT_EQ("", r.Error());
    EXPECT_EQ(r.Server().HostFingerprint(), Utf8FromWide(r.Picked().GetString("Adv.HostKeyFingerprint")));
    EXPECT_FALSE(r.Picked().Find("Adv.bAcceptFirstHostKey"));
    MirrorUpAndDown(r);
}
