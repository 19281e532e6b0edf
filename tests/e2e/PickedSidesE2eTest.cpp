// Sides chosen on the picker's share and zip pages, as a user fills them,
// then run by the service program: a tree mirrored onto a real smbd share
// (a rerun moves nothing, a run killed with SIGKILL is completed by the
// next), and an archive written with the page's AES 256-bit choice that
// 7-Zip opens with the password and refuses without it.
#include <gtest/gtest.h>

#include <csignal>
#include <cstdlib>
#include <fstream>
#include <sstream>
#include <sys/stat.h>

#include "E2eProject.h"
#include "browseui/LocalPages.h"
#include "platform/afxwin.h"
#include "platform/codepage.h"
#include "platform/messages.h"
#include "platform/netshare.h"
#include "platform/uiapp.h"
#include "platform/winuser.h"
#include "support/SmbServer.h"
#include "support/ToolRun.h"
#include "14-browseui.h"

namespace {

// The test server is set up with this value, the page's password field is filled with it, and the
// saved task file is searched for it.
constexpr char kSharePassword[] = "picked-share-pw";

// Inside single quotes the shell takes every character as it stands except the quote itself, so
// that one closes the string, adds an escaped quote and opens it again: a'b becomes 'a'\''b'.
std::string PickedQuoted(const std::string& path)
{
    std::string out = "'";
    for (char c : path) out += c == '\'' ? std::string("'\\''") : std::string(1, c);
    return out + "'";
}

// The window thread's messages handled until done() (20 s at most).
template <class F>
bool PickedPumpUntil(F done)
{
    // 4000 rounds with a wait of at most 5 ms each give the 20 s. A message ends a wait early, so
    // a busy queue uses up its rounds sooner.
    for (int i = 0; i < 4000; ++i) {
        MSG msg;
        // The queue is emptied before done() is asked, so the condition sees what the handled
        // messages changed.
        while (PeekMessageW(&msg, nullptr, 0, 0, PM_REMOVE)) {
            TranslateMessage(&msg);
            DispatchMessageW(&msg);
        }
        if (done()) return true;
        MsgWaitForMultipleObjectsEx(0, nullptr, 5, QS_ALLINPUT, 0);
    }
    // One more look, for a condition that came true during the last wait.
    return done();
}

// A page in a window of its own on the toolkit's offscreen platform.
struct PickedPageHost {
    // Made before the constructor body runs, so before UiInitialize; its window comes only with
    // CreateEx. Since DestroyWindow frees the object, the host must not delete it as well.
    CFrameWnd* frame = new CFrameWnd;   // deletes itself with its window
    PickedPageHost()
    {
        // Must be set before UiInitialize, because the toolkit picks its platform as it starts.
        // With a DISPLAY present the environment stays as it is.
        if (!getenv("DISPLAY")) setenv("QT_QPA_PLATFORM", "offscreen", 1);
        // Static, so the arguments outlive this constructor. Each test makes its own host, so
        // within one process UiInitialize may be called again and must still return true.
        static int argc = 1;
        static char name[] = "tvx_e2e_tests";
        static char* argv[] = {name, nullptr};
        EXPECT_TRUE(UiInitialize(argc, argv));
        EXPECT_TRUE(frame->CreateEx(0, nullptr, u"Picker", WS_OVERLAPPEDWINDOW, RECT{0, 0, 700, 600}, nullptr, 0));
    }
    ~PickedPageHost() { frame->DestroyWindow(); }
    void Open(CDlgBrowse_Base& page, const std::u16string& root)
    {
        // A failed ASSERT here leaves only Open: the failure is recorded, but the calling test
        // goes on to its next line.
        ASSERT_TRUE(page.CreatePage(frame->m_hWnd));
        ::MoveWindow(page.m_hWnd, 0, 0, 600, 500, TRUE);
        page.LoadSettings(root, CVykPropertyBag());
        ::ShowWindow(page.m_hWnd, SW_SHOW);
    }
};

std::u16string PageText(const CWnd& page, int id)
{
    // Holds 511 characters and the terminator; longer text comes back cut.
    WCHAR text[512] = {};
    GetDlgItemTextW(page.m_hWnd, id, text, 512);
    return text;
}

std::string FileBytes(const std::string& path)
{
    // A file that cannot be opened gives an empty string, not an error.
    std::ifstream in(path, std::ios::binary);
    std::ostringstream bytes;
    bytes << in.rdbuf();
    return bytes.str();
}

// Looks for the secret as plain bytes and as UTF-16 little endian, where "pw" is stored as p, 0,
// w, 0. Putting a zero after each byte gives the right wide form for ASCII secrets only.
bool HoldsSecret(const std::string& bytes, const std::string& secret)
{
    std::string wide;
    for (char c : secret) wide += std::string(1, c) + '\0';
    return bytes.find(secret) != std::string::npos || bytes.find(wide) != std::string::npos;
}

// The share's server gives files its own permission bits and keeps times
// to the microsecond.
std::vector<std::string> ShareDifferences(const std::string& a, const std::string& b)
{
    E2eCompare how;
    how.modes = false;
    // 1000 ns is the one microsecond.
    how.timeResolutionNs = 1000;
    return TreeDifferences(Snapshot(a), Snapshot(b), how);
}

}   // namespace

TEST(PickedSides, AShareChosenOnItsPageTakesAMirroredTree)
{
    SmbServer server(kSharePassword);
    ASSERT_EQ("", server.Error());
    E2eScratch s;
    // The same folder is reached in two ways: the task writes through the share, while the checks
    // read it straight from the server's disk.
    const std::string local = s.Path("local"), shared = server.ShareFolder() + "/picked 100% #1";
    ::mkdir(shared.c_str(), 0777);
    MakeTree(local, AwkwardFiles());

    std::u16string root;
    CVykPropertyBag bag;
    {
        // Declared before the page, so the page goes first and the frame last. The block ends the
        // whole picker before the task runs; only root and bag leave it.
        PickedPageHost host;
        CDlgBrowse_Network page(nullptr);
        // Typed as a user types it, with the account in its fields.
        host.Open(page, u"");
        const std::u16string typed = server.SharePath() + u"\\picked 100% #1";
        // Typed with a "nas:" prefix that the page has to drop: the field after Apply and the root
        // handed back must both equal the path without it.
        SetDlgItemTextW(page.m_hWnd, IDC_BROWSE_PATH, (u"nas:" + typed).c_str());
        SetDlgItemTextW(page.m_hWnd, IDC_SHARE_USER, WideFromUtf8(server.User()).c_str());
        SetDlgItemTextW(page.m_hWnd, IDC_SHARE_PASSWORD, WideFromUtf8(kSharePassword).c_str());
        ASSERT_EQ(1, page.Apply());
        ASSERT_TRUE(PickedPumpUntil([&] { return page.Tree().GetSelectedItem() && PageText(page, IDC_BROWSE_PATH) == typed; }))
            << Utf8FromWide(PageText(page, IDC_BROWSE_PATH));
        ASSERT_EQ(1, page.SaveSettings(root, bag, 1));
        EXPECT_EQ(typed, root);
        page.DestroyWindow();
        // TRUE asks for the disconnect even if something on the share is still open.
        WNetCancelConnection2W(server.SharePath().c_str(), 0, TRUE);
    }

    E2eProject p(s.Path("p.qmvr"));
    // The bag is captured by value, so the side carries its own copy of the settings.
    const E2eSide side{SIDE_SHARE, Utf8FromWide(root), [bag](CVykPropertyBag& b) { b.CopyFrom(bag); }};
    tagSYNC_ITEM& t = p.AddTask(E2eMode::Mirror, LocalSide(local), side);
    p.Save();
    EXPECT_FALSE(HoldsSecret(FileBytes(p.Path()), kSharePassword)) << "the password in clear in the task file";

    const E2eRun run = s.Run(p, t);
    ASSERT_EQ(0, run.exitCode) << run << s.AppLog();
    const auto differences = ShareDifferences(local, shared);
    EXPECT_TRUE(differences.empty()) << JoinLines(differences);
    EXPECT_MOVES_NOTHING(s, p, t, local, shared);

    // More to copy; the run killed once the first of it is on the share.
    MakeTree(local + "/more", ManyFiles(300, 2048, 4));
    // The kill comes once four entries are there, long before all 300 files are copied.
    const E2eRun killed = s.RunKilledWhen(p, t, [&] { return CountEntries(shared + "/more") > 3; });
    // 128 + 9 = 137, the usual code for a process ended by SIGKILL. A run that finished before the
    // kill would fail here.
    EXPECT_EQ(128 + SIGKILL, killed.exitCode) << killed;
    // Nothing is tidied up in between: the rerun starts from whatever the killed run left on the
    // share.
    const E2eRun rerun = s.Run(p, t);
    ASSERT_EQ(0, rerun.exitCode) << rerun << s.AppLog();
    const auto after = ShareDifferences(local, shared);
    EXPECT_TRUE(after.empty()) << JoinLines(after);
}

TEST(PickedSides, AZipChosenOnItsPageIsWrittenWithItsAes256Password)
{
    E2eScratch s;
    const std::string local = s.Path("local"), arch = s.Path("arch"), archive = arch + "/picked #1.zip";
    MakeTree(local, AwkwardFiles());
    ::mkdir(arch.c_str(), 0755);
    // The space and the % make the password depend on correct quoting in the 7z commands below.
    const std::string password = "zip pw %1";

    std::u16string root;
    CVykPropertyBag bag;
    {
        PickedPageHost host;
        CDlgBrowse_ZIP page(nullptr);
        host.Open(page, u"");
        SetDlgItemTextW(page.m_hWnd, IDC_BROWSE_PATH, WideFromUtf8(archive).c_str());
        CheckDlgButton(page.m_hWnd, IDC_ZIP_PROTECT, BST_CHECKED);
        // CheckDlgButton changes the box without notifying the page, so the click is sent by hand.
        SendMessageW(page.m_hWnd, WM_COMMAND, MAKEWPARAM(IDC_ZIP_PROTECT, BN_CLICKED), 0);
        SetDlgItemTextW(page.m_hWnd, IDC_ZIP_PASSWORD, WideFromUtf8(password).c_str());
        SetDlgItemTextW(page.m_hWnd, IDC_ZIP_CONFIRM, WideFromUtf8(password).c_str());
        // "AES 256-bit", the list's last entry.
        ASSERT_EQ(4, SendDlgItemMessageW(page.m_hWnd, IDC_ZIP_METHOD, CB_GETCOUNT, 0, 0));
        // The index counts from zero, so 3 is the last of the four entries.
        SendDlgItemMessageW(page.m_hWnd, IDC_ZIP_METHOD, CB_SETCURSEL, 3, 0);
        ASSERT_EQ(1, page.SaveSettings(root, bag, 1));
        page.DestroyWindow();
    }
    EXPECT_EQ(WideFromUtf8(archive), root);

    E2eProject p(s.Path("p.qmvr"));
    const E2eSide side{SIDE_ZIP, Utf8FromWide(root), [bag](CVykPropertyBag& b) { b.CopyFrom(bag); }};
    tagSYNC_ITEM& t = p.AddTask(E2eMode::Mirror, LocalSide(local), side);
    p.Save();
    EXPECT_FALSE(HoldsSecret(FileBytes(p.Path()), password)) << "the password in clear in the task file";
    const E2eRun run = s.Run(p, t);
    ASSERT_EQ(0, run.exitCode) << run << s.AppLog();

    std::string out;
    EXPECT_EQ(0, RunTool("7z t -bd -p" + PickedQuoted(password) + " " + PickedQuoted(archive) + " 2>&1", &out)) << out;
    // The switch is -p with its value joined on, so the password tried here is "wrong".
    EXPECT_NE(0, RunTool("7z t -bd -pwrong " + PickedQuoted(archive) + " 2>&1", &out)) << out;
    // -slt prints the properties of each entry, among them the Method line looked for next.
    ASSERT_EQ(0, RunTool("7z l -slt -bd -p" + PickedQuoted(password) + " " + PickedQuoted(archive), &out)) << out;
    EXPECT_NE(std::string::npos, out.find("Method = AES-256")) << out;
    const std::string unzipped = s.Path("unzipped");
    ASSERT_EQ(0, RunTool("7z x -bd -y -p" + PickedQuoted(password) + " -o" + PickedQuoted(unzipped) + " " +
                             PickedQuoted(archive) + " 2>&1",
                         &out))
        << out;
    E2eCompare whole;
    // 1000000000 ns is one second.
    whole.timeResolutionNs = 1000000000;   // zip entries keep whole seconds
    const auto differences = TreeDifferences(Snapshot(local), Snapshot(unzipped), whole);
    EXPECT_TRUE(differences.empty()) << JoinLines(differences);
    EXPECT_MOVES_NOTHING(s, p, t, local, arch);
}
