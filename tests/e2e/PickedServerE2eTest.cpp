// Sides made on the picker's FTP and SFTP pages as a user makes them (the
// server's certificate or host key trusted on the page's question, the
// folder typed after browsing) run as tasks in the service: a tree with
// old times and awkward names goes up and down, a rerun moves nothing.
#include <gtest/gtest.h>

#include <functional>
#include <memory>
#include <sys/stat.h>
#include <string>

#include "../../MyApp/browseui/tests/BrowseTestPump.h"
#include "RemoteRows.h"
#include "browseui/FtpPages.h"
#include "browseui/RaidPage.h"
#include "settingsui/TargetPicker.h"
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

// The pages run on this thread, on the toolkit's offscreen platform.
bool PickedGui()
{
    static const bool gui = [] {
        setenv("QT_QPA_PLATFORM", "offscreen", 1);
        static int argc = 1;
        static char name[] = "tvx_e2e_tests";
        static char* argv[] = {name, nullptr};
        return UiInitialize(argc, argv) != FALSE;
    }();
    return gui;
}

// The page opened on the server at "/", the one question answered yes,
// the folder typed once the tree lists, then OK: the side it hands back.
template <class Page>
CVykPropertyBag PickOnPage(const CVykPropertyBag& typed, const std::string& folder, std::string& error)
{
    if (!PickedGui()) {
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
    const bool listed = PumpUntil([&] {
        CFileTree_Item* r = page->Tree().GetItemRecord(page->Tree().RootItem());
        return r && r->child && r->child->Count() > 0;
    }, 30000);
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

// The RAID page opened on a saved side (or none): the steps run on the
// open page, then OK; the side it hands back.
CVykPropertyBag RaidOnPage(const CVykPropertyBag& saved, const std::function<void(CDlgBrowse_RAID&)>& steps)
{
    CVykPropertyBag side;
    if (!PickedGui()) return side;
    CFrameWnd* frame = new CFrameWnd;   // deletes itself with its window
    frame->CreateEx(0, nullptr, u"Picker", WS_OVERLAPPEDWINDOW, RECT{0, 0, 760, 640}, nullptr, 0);
    auto page = std::make_unique<CDlgBrowse_RAID>(frame);
    page->CreatePage(frame->m_hWnd);
    page->LoadSettings(u"/tree", saved);
    steps(*page);
    std::u16string root;
    EXPECT_EQ(1, page->SaveSettings(root, side, 1));
    page->DestroyWindow();
    page.reset();
    frame->DestroyWindow();
    return side;
}

void PickLocalMember(CDlgBrowse_RAID& page, const std::string& folder)
{
    tagPICKER_ANSWER a;
    a.kind = SIDE_LOCAL;
    a.location = WideFromUtf8(folder);
    QueuePickerAnswer(a);
}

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

// Three local members added on the RAID page, the last the parity: the
// side stores a tree and gives it back whole; a member changed on the page
// is rebuilt by the next run, and an unchanged rerun moves nothing.
TEST(PickedServer, RaidSideMadeOnThePageStoresRebuildsAndRestores)
{
    E2eScratch s;
    const std::string one = s.Path("one"), back = s.Path("back");
    std::vector<E2eFile> files;
    for (const E2eFile& f : AwkwardFiles())
        if (f.path.size() < 200) files.push_back(f);
    MakeTree(one, files);
    const std::string data0 = s.Path("data0"), data1 = s.Path("data1"), parity = s.Path("parity"), fresh = s.Path("fresh");
    for (const std::string& m : {data0, data1, parity, fresh, back}) ::mkdir(m.c_str(), 0755);
    const CVykPropertyBag made = RaidOnPage(CVykPropertyBag(), [&](CDlgBrowse_RAID& page) {
        for (const std::string& m : {data0, data1, parity}) {
            PickLocalMember(page, m);
            page.EditMember(-1);
        }
        page.ClickMember(2, true);
        SetDlgItemTextW(page.m_hWnd, IDC_RAID_PASSWORD, u"page pass #1");
    });
    ASSERT_EQ(7, made.GetCount()) << "three members, HaveTable, Password, strRootDir, MD5";
    const E2eSide raid{SIDE_RAID, "/tree", [made](CVykPropertyBag& bag) { bag.CopyFrom(made); }};
    E2eProject p(s.Path("p.qmvr"));
    tagSYNC_ITEM& up = p.AddTask(E2eMode::Mirror, LocalSide(one), raid);
    tagSYNC_ITEM& down = p.AddTask(E2eMode::Mirror, raid, LocalSide(back));
    p.Save();
    const E2eRun stored = s.Run(p, up);
    ASSERT_EQ(0, stored.exitCode) << stored << s.AppLog();
    ASSERT_EQ(0, ReadTaskResult(p.Path(), up.General.dwTaskID).failed) << s.AppLog();
    EXPECT_MOVES_NOTHING(s, p, up, one, data0, data1, parity);

    // The second member moved to another folder on the page.
    const CVykPropertyBag modified = RaidOnPage(up.General.Side2.Property, [&](CDlgBrowse_RAID& page) {
        page.ClickMember(1, false);
        PickLocalMember(page, fresh);
        page.EditMember(1);
    });
    CRaidMemberList list;
    ASSERT_EQ(1, list.Load(modified));
    int fresh_at = -1;
    for (int i = 0; i < list.GetCount(); ++i)
        if (std::u16string(list.GetAt(i)->targetSettings.GetString("strRootDir")) == WideFromUtf8(fresh + "/")) fresh_at = i;
    ASSERT_GE(fresh_at, 0);
    EXPECT_EQ(RAID_REBUILD_NEW, list.GetAt(fresh_at)->rebuild);
    for (tagSYNC_ITEM* t : {&up, &down}) {
        CVykPropertyBag& side = t == &up ? t->General.Side2.Property : t->General.Side1.Property;
        side.RemoveAll();
        side.CopyFrom(modified);
    }
    p.Save();
    const E2eRun rebuilt = s.Run(p, up);
    ASSERT_EQ(0, rebuilt.exitCode) << rebuilt << s.AppLog();
    EXPECT_EQ(0, ReadTaskResult(p.Path(), up.General.dwTaskID).failed) << s.AppLog();
    EXPECT_GT(Snapshot(fresh).size(), 5u);
    // The old member's folder is left alone; the tree comes back from the new list.
    const E2eRun restored = s.Run(p, down);
    ASSERT_EQ(0, restored.exitCode) << restored << s.AppLog();
    const auto differences = TreeDifferences(Snapshot(one), Snapshot(back), E2eCompare{.modes = false});
    EXPECT_TRUE(differences.empty()) << JoinLines(differences);
    EXPECT_MOVES_NOTHING(s, p, down, back);
}
