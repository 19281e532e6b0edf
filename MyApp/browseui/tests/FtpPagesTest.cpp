// The FTP and SFTP pages: what their boxes store, the TLS radios, and
// the first connection to real servers on 127.0.0.1 (vsftpd with TLS from
// a test CA, sshd): an untrusted certificate or unknown host key is shown
// and stored only on yes, a refused logon is told in words.
#include <gtest/gtest.h>

#include <algorithm>
#include <fstream>
#include <string>
#include <pwd.h>
#include <sys/stat.h>
#include <unistd.h>
#include <vector>

#include "BrowseTestPump.h"
#include "browseui/FtpPages.h"
#include "desktop/UiServices.h"
#include "platform/afxwin.h"
#include "platform/codepage.h"
#include "support/SshdServer.h"
#include "support/TempDir.h"
#include "support/TestCa.h"
#include "support/ToolRun.h"
#include "support/VsftpdServer.h"
#include "14-browseui.h"

namespace {

// The message boxes shown, and the answers given in turn (then No).
struct FtpBoxes {
    // Held in function statics because the message box hook is a plain function without an object.
    // The list outlives a test, so the fixture clears it in SetUp, and some tests clear it again
    // between pages.
    static std::vector<std::u16string>& Shown()
    {
        static std::vector<std::u16string> shown;
        return shown;
    }
    static std::vector<int>& Answers()
    {
        static std::vector<int> answers;
        return answers;
    }
    // Records the text and takes the oldest queued answer. With none queued it answers No, so an
    // unexpected question neither waits for a user nor accepts a key. A null text is still
    // recorded, as an empty string, to keep the count of boxes right.
    static int Hook(const WCHAR* text, const WCHAR*, UINT)
    {
        Shown().push_back(text ? text : u"");
        if (Answers().empty()) return IDNO;
        const int a = Answers().front();
        Answers().erase(Answers().begin());
        return a;
    }
};

std::string FtpLower(std::string s)
{
    // The characters go through unsigned char because tolower is undefined for negative values,
    // which a plain char above 127 may have.
    std::transform(s.begin(), s.end(), s.begin(), [](unsigned char c) { return std::tolower(c); });
    return s;
}

// Serves the FTP and the SFTP page alike. A test may destroy the page's window and put a new page
// object in its place to start afresh; the frame stays the same throughout.
template <class Page>
struct FtpPageFixture : testing::Test {
    CFrameWnd* frame = new CFrameWnd;   // deletes itself with its window
    std::unique_ptr<Page> page;

    void SetUp() override
    {
        FtpBoxes::Shown().clear();
        FtpBoxes::Answers().clear();
        // Installed before the page exists, so that no question it asks can open a real box and
        // block the test.
        SetMessageBoxHook(&FtpBoxes::Hook);
        ASSERT_TRUE(frame->CreateEx(0, nullptr, u"Picker", WS_OVERLAPPEDWINDOW, RECT{0, 0, 760, 640}, nullptr, 0));
        page = std::make_unique<Page>(frame);
    }
    void TearDown() override
    {
        // The page's window goes before its object, and both before the frame that hosts them. The
        // hook is removed last, so a box shown during this clean-up is still answered.
        if (page && page->m_hWnd) page->DestroyWindow();
        page.reset();
        frame->DestroyWindow();
        SetMessageBoxHook(nullptr);
    }
    // The window is created first, because LoadSettings fills its controls. With a server in the
    // bag, opening the page is enough to start a connection, so tests wait for the first box right
    // after this call.
    void Open(const std::u16string& root, const CVykPropertyBag& bag)
    {
        ASSERT_TRUE(page->CreatePage(frame->m_hWnd));
        ::MoveWindow(page->m_hWnd, 0, 0, 700, 600, TRUE);
        page->LoadSettings(root, bag);
        ::ShowWindow(page->m_hWnd, SW_SHOW);
    }
    void Type(int id, const std::u16string& text) { SetDlgItemTextW(page->m_hWnd, id, text.c_str()); }
    std::u16string Text(int id)
    {
        WCHAR t[300] = {};
        GetDlgItemTextW(page->m_hWnd, id, t, 300);
        return t;
    }
    // Reads the control's own style bit. IsWindowVisible would also ask whether the parents are
    // shown, and the frame is created without WS_VISIBLE.
    bool Visible(int id) { return (::GetWindowLongPtrW(::GetDlgItem(page->m_hWnd, id), GWL_STYLE) & WS_VISIBLE) != 0; }
    std::string Lines()
    {
        std::string all;
        for (int i = 0; i < page->MessageList().GetCount(); ++i)
            all += Utf8FromWide(page->MessageList().GetMessageText(i)) + "\n";
        return all;
    }
    // The names of the folder the tree walked down to, once listed (an
    // empty folder never counts).
    std::vector<std::u16string> SelectedNames(const std::u16string& path, int ms = 20000)
    {
        std::vector<std::u16string> names;
        PumpUntil(
            [&] {
                HTREEITEM at = page->Tree().GetSelectedItem();
                CFileTree_Item* r = page->Tree().GetItemRecord(at);
                if (!r || !r->child || r->child->Count() == 0) return false;
                if (NormaliseFtpRoot(page->Tree().GetItemPath(at)) != NormaliseFtpRoot(path)) return false;
                names.clear();
                for (int i = 0; i < r->child->Count(); ++i) names.push_back(r->child->At(i)->name);
                return true;
            },
            ms);
        return names;
    }
    // The count runs from the last time Shown() was cleared, so the second question on a page is
    // awaited with n = 2.
    bool BoxShown(size_t n) { return PumpUntil([&] { return FtpBoxes::Shown().size() >= n; }); }
};

using FtpPage = FtpPageFixture<CDlgBrowse_FTP>;
using SftpPage = FtpPageFixture<CDlgBrowse_SFTP>;

}   // namespace

TEST(FtpPageText, ServerAndRootAreCleaned)
{
    struct Case {
        std::u16string typed, stored;
        bool dropped;
    };
    for (const Case& c : {Case{u"  FTP://example ", u"example", true}, Case{u"sftp://host", u"host", true},
                          Case{u"Ftp:sftp://x", u"x", true}, Case{u"//h", u"h", true}, Case{u"plain", u"plain", false}}) {
        std::u16string s = c.typed;
        EXPECT_EQ(CleanFtpServerText(s), c.dropped) << Utf8FromWide(c.typed);
        EXPECT_EQ(s, c.stored);
    }
    // Backslashes become slashes, a doubled one becomes a single slash, and a final slash is
    // added. The empty path becomes the root.
    EXPECT_EQ(NormaliseFtpRoot(u"\\pub\\\\data"), u"/pub/data/");
    EXPECT_EQ(NormaliseFtpRoot(u""), u"/");
    EXPECT_EQ(NormaliseFtpRoot(u"/a/"), u"/a/");
}

// ReadSettings returns 0 when it refuses the input and otherwise how far the change reaches. The
// cases below give 1 for no change or a new timeout, 2 for another user, folder or password, and 3
// for another server.
TEST_F(FtpPage, ReadSettingsTellsWhatChanged)
{
    CVykPropertyBag bag;
    bag.SetString("strRootDir", u"/");
    Open(u"/", bag);
    EXPECT_EQ(Text(IDC_FTP_PORT), u"21");
    EXPECT_EQ(Text(IDC_FTP_TIMEOUT), u"180");
    EXPECT_TRUE(IsDlgButtonChecked(page->m_hWnd, IDC_FTP_PASSIVE));
    // Empty server: refused.
    EXPECT_EQ(page->ReadSettings(1), 0);
    Type(IDC_FTP_SERVER, u"FTP://example");
    // A typed scheme is refused once while the box is corrected to "example". The next call
    // accepts the corrected name and returns 1, so the name no longer counts as a change by then.
    EXPECT_EQ(page->ReadSettings(1), 0);
    EXPECT_EQ(Text(IDC_FTP_SERVER), u"example");
    EXPECT_EQ(page->ReadSettings(1), 1);
    Type(IDC_FTP_TIMEOUT, u"60");
    EXPECT_EQ(page->ReadSettings(1), 1);
    Type(IDC_FTP_USER, u"someone");
    EXPECT_EQ(page->ReadSettings(1), 2);
    Type(IDC_FTP_SERVER, u"other");
    EXPECT_EQ(page->ReadSettings(1), 3);
    Type(IDC_BROWSE_PATH, u"\\pub\\\\data");
    EXPECT_EQ(page->ReadSettings(1), 2);
    Type(IDC_FTP_PASSWORD, u"pw");
    EXPECT_EQ(page->ReadSettings(1), 2);
    std::u16string root;
    CVykPropertyBag out;
    ASSERT_EQ(page->SaveSettings(root, out, 1), 1);
    EXPECT_EQ(root, u"/pub/data/");
    EXPECT_EQ(std::u16string(out.GetString("strRootDir")), u"/pub/data/");
    EXPECT_EQ(out.GetInt("iTimeOut"), 60);
    EXPECT_EQ(out.GetInt("bSupportFrontPage"), 0);
    // The password is kept protected, never in clear.
    EXPECT_EQ(out.GetString("szPassword") ? std::u16string(out.GetString("szPassword")).find(u"pw") : 0,
              std::u16string::npos);
    WCHAR pw[64] = {};
    // The size is in bytes: 64 characters of two bytes each make 128.
    uint32_t size = 128;
    ASSERT_TRUE(out.GetProtectedData("szPassword", pw, &size));
    EXPECT_EQ(std::u16string(pw), u"pw");
    Type(IDC_BROWSE_PATH, u"");
    // Saves into the same bag again: an emptied path box gives "/" and not an empty root.
    ASSERT_EQ(page->SaveSettings(root, out, 1), 1);
    EXPECT_EQ(root, u"/");
}

TEST_F(FtpPage, TlsModesMoveTheDefaultPortOnly)
{
    Open(u"/", CVykPropertyBag());
    EXPECT_FALSE(Visible(IDC_FTP_PROTECT_DATA));
    EXPECT_FALSE(Visible(IDC_FTP_PADLOCK));
    const auto click = [&](int id) {
        // CheckRadioButton moves the mark but sends no notification, so the click message that
        // makes the page react is sent separately.
        CheckRadioButton(page->m_hWnd, IDC_FTP_TLS_NORMAL, IDC_FTP_TLS_EXPLICIT, id);
        ::SendMessageW(page->m_hWnd, WM_COMMAND, MAKEWPARAM(id, BN_CLICKED), 0);
    };
    click(IDC_FTP_TLS_IMPLICIT);
    // The port follows the mode because the box still held the default 21. Going back to normal
    // turns 990 into 21 again, while a typed 2121 stays through both later clicks.
    EXPECT_EQ(Text(IDC_FTP_PORT), u"990");
    EXPECT_TRUE(IsDlgButtonChecked(page->m_hWnd, IDC_FTP_PROTECT_DATA));
    EXPECT_TRUE(Visible(IDC_FTP_PROTECT_DATA));
    EXPECT_TRUE(Visible(IDC_FTP_PADLOCK));
    // Nothing trusted yet: the padlock is off.
    EXPECT_FALSE(::IsWindowEnabled(::GetDlgItem(page->m_hWnd, IDC_FTP_PADLOCK)));
    click(IDC_FTP_TLS_NORMAL);
    EXPECT_EQ(Text(IDC_FTP_PORT), u"21");
    EXPECT_FALSE(Visible(IDC_FTP_PROTECT_DATA));
    EXPECT_FALSE(Visible(IDC_FTP_PADLOCK));
    Type(IDC_FTP_PORT, u"2121");
    click(IDC_FTP_TLS_EXPLICIT);
    EXPECT_EQ(Text(IDC_FTP_PORT), u"2121");
    EXPECT_EQ(page->SettingsCopy().GetInt("iUseSSL"), 2);
    click(IDC_FTP_TLS_NORMAL);
    EXPECT_EQ(Text(IDC_FTP_PORT), u"2121");
}

TEST_F(FtpPage, UntrustedCertificateIsShownAndStoredOnYes)
{
    TestCa ca;
    ASSERT_EQ(ca.Error(), "");
    VsftpdServer::Options tls{ca.CertFile(), ca.KeyFile(), {}};
    VsftpdServer explicitTls(tls);
    // Added after explicitTls was constructed, so only the second server expects TLS from the
    // first byte. Both use the same certificate, and one fingerprint serves for both cases.
    tls.extraLines.push_back("implicit_ssl=YES");
    VsftpdServer implicitTls(tls);
    for (VsftpdServer* s : {&explicitTls, &implicitTls}) {
        ASSERT_EQ(s->Error(), "");
        // The folder name has an accented letter, a space and a '#', characters that a listing or
        // a path built from it could easily spoil.
        mkdir((s->RootFolder() + "/Caf\xC3\xA9 #1").c_str(), 0755);
        mkdir((s->RootFolder() + "/pub").c_str(), 0755);
        // The tree walks down from "/": the server's own folder must list.
        const std::string top = s->RootFolder().substr(0, s->RootFolder().rfind('/'));
        chmod(top.c_str(), 0755);
    }
    std::string printed;
    ASSERT_EQ(RunTool("openssl x509 -noout -fingerprint -sha256 -in '" + ca.CertFile() + "'", &printed), 0);
    std::string digits;
    // The tool prints a label, '=' and pairs of digits with colons between them. Keeping the hex
    // digits after the '=' leaves 64 for the 32 bytes of a SHA-256 hash.
    for (char c : printed.substr(printed.find('=') + 1))
        if (std::isxdigit(static_cast<unsigned char>(c))) digits += c;
    ASSERT_EQ(digits.size(), 64u);
    struct Case {
        VsftpdServer* server;
        int mode;
    };
    for (const Case& c : {Case{&explicitTls, 2}, Case{&implicitTls, 1}}) {
        SCOPED_TRACE(c.mode);
        // Each case starts with a new page, so the certificate accepted for the first server is
        // not carried into the second case.
        if (page && page->m_hWnd) page->DestroyWindow();
        page = std::make_unique<CDlgBrowse_FTP>(frame);
        FtpBoxes::Shown().clear();
        CVykPropertyBag bag;
        bag.SetString("szServer", u"localhost");
        bag.SetString("szUser", u"anonymous");
        bag.SetInt("iPort", static_cast<int>(c.server->Port()));
        bag.SetInt("iUseSSL", c.mode);
        bag.SetInt("bProtectDataChannel", 1);
        bag.SetInt("bPassive", 1);
        const std::u16string root = WideFromUtf8(c.server->RootFolder());
        bag.SetString("strRootDir", NormaliseFtpRoot(root).c_str());
        Open(root, bag);
        // By default nothing connects to an unverified server: asked, No.
        ASSERT_TRUE(BoxShown(1));
        EXPECT_NE(FtpLower(Utf8FromWide(FtpBoxes::Shown()[0])).find(FtpLower(digits)), std::string::npos)
            << Utf8FromWide(FtpBoxes::Shown()[0]);
        // After a No the page still knows the key it was offered, but its settings have no
        // thumbprint.
        EXPECT_EQ(FtpLower(Utf8FromWide(page->OfferedKey())), FtpLower(digits));
        EXPECT_FALSE(page->SettingsCopy().Find("Adv.CertThumbprint"));
        // Go again, Yes: stored, the tree lists what the server has.
        FtpBoxes::Answers() = {IDYES};
        // The answer is queued before Apply because the question comes later, while BoxShown pumps
        // messages. Apply returns 1 for the accepted settings, not for a finished connection.
        ASSERT_EQ(page->Apply(), 1);
        ASSERT_TRUE(BoxShown(2));
        const std::vector<std::u16string> names = SelectedNames(root);
        EXPECT_EQ(FtpLower(Utf8FromWide(page->SettingsCopy().GetString("Adv.CertThumbprint"))), FtpLower(digits));
        std::string listed;
        // curl acts as an independent client for the expected names. It is told not to verify the
        // certificate, since the test CA is unknown to it.
        RunTool("curl -s -k --ssl-reqd --list-only " + std::string(c.mode == 1 ? "ftps" : "ftp") +
                    "://127.0.0.1:" + std::to_string(c.server->Port()) + "/",
                &listed);
        std::vector<std::u16string> expected;
        size_t at = 0;
        while (at < listed.size()) {
            // Lines may end in CR LF. For "pub\r\n" the first pass stores "pub" and the next finds
            // an empty piece at the LF, which the test on `end > at` skips.
            size_t end = listed.find_first_of("\r\n", at);
            if (end == std::string::npos) end = listed.size();
            if (end > at) expected.push_back(WideFromUtf8(listed.substr(at, end - at)));
            at = end + 1;
        }
        // Both lists are sorted because the tree and the server may order names differently.
        std::sort(expected.begin(), expected.end());
        std::vector<std::u16string> got = names;
        std::sort(got.begin(), got.end());
        EXPECT_EQ(got, expected) << listed << Lines() << "status: "
                                 << Utf8FromWide(page->Tree().GetItemPath(page->Tree().GetSelectedItem()));
        // The two folders made above. Without this check, two empty lists would pass as equal.
        EXPECT_EQ(got.size(), 2u);
        EXPECT_TRUE(::IsWindowEnabled(::GetDlgItem(page->m_hWnd, IDC_FTP_PADLOCK)));
        // Still two boxes: listing the folder after the Yes raised no further question.
        EXPECT_EQ(FtpBoxes::Shown().size(), 2u);
    }
    // Another certificate on the same server is refused again.
    CVykPropertyBag bag = page->SettingsCopy();
    // A thumbprint of the right length that does not match. The bag comes from the loop's last
    // case, so it holds the port and mode of implicitTls, the server opened next.
    bag.SetString("Adv.CertThumbprint", std::u16string(64, u'a').c_str());
    page->DestroyWindow();
    page = std::make_unique<CDlgBrowse_FTP>(frame);
    FtpBoxes::Shown().clear();
    Open(WideFromUtf8(implicitTls.RootFolder()), bag);
    ASSERT_TRUE(BoxShown(1));
    EXPECT_NE(FtpLower(Utf8FromWide(FtpBoxes::Shown()[0])).find(FtpLower(digits)), std::string::npos);
    // The No leaves the stored thumbprint as it was; the offered one does not replace it.
    EXPECT_EQ(std::u16string(page->SettingsCopy().GetString("Adv.CertThumbprint")), std::u16string(64, u'a'));
}

TEST_F(FtpPage, RefusedLogonIsToldInWords)
{
    // No certificate or key is given, so this server speaks plain FTP and the only question can be
    // about the logon.
    VsftpdServer plain({"", "", {}});
    ASSERT_EQ(plain.Error(), "");
    CVykPropertyBag bag;
    bag.SetString("szServer", u"127.0.0.1");
    bag.SetString("szUser", u"someone");
    // A distinctive password, so that the searches below can tell whether it turns up in the box,
    // the page's message list or the server's log.
    bag.SetProtectedString("szPassword", u"Wr0ng-Secret");
    bag.SetInt("iPort", static_cast<int>(plain.Port()));
    Open(u"/", bag);
    ASSERT_TRUE(BoxShown(1));
    const std::u16string text = FtpBoxes::Shown()[0];
    EXPECT_NE(text.find(u"Failed to connect to 127.0.0.1."), std::u16string::npos) << Utf8FromWide(text);
    EXPECT_NE(text.find(u"Error:"), std::u16string::npos);
    // Compares with the length of the same message without an error text. A longer one means that
    // words follow "Error:".
    EXPECT_GT(text.size(), std::u16string(u"Failed to connect to 127.0.0.1.\nError: \nContinue?").size());
    EXPECT_EQ(text.find(u"Wr0ng-Secret"), std::u16string::npos);
    for (int i = 0; i < page->MessageList().GetCount(); ++i)
        EXPECT_EQ(std::u16string(page->MessageList().GetMessageText(i)).find(u"Wr0ng-Secret"), std::u16string::npos);
    EXPECT_EQ(plain.Log().find("Wr0ng-Secret"), std::string::npos);
    // "Continue?" Yes: the tree lists through the unconnected client and
    // tells the listing's error in "Status", never an empty folder.
    FtpBoxes::Answers() = {IDYES};
    ASSERT_EQ(page->Apply(), 1);
    ASSERT_TRUE(BoxShown(2));
    // The listing runs on after the box is answered, so the test pumps until the root's record has
    // a status text.
    ASSERT_TRUE(PumpUntil([&] {
        CFileTree_Item* r = page->Tree().GetItemRecord(page->Tree().RootItem());
        return r && !r->status.empty();
    }));
    CFileTree_Item* root = page->Tree().GetItemRecord(page->Tree().RootItem());
    EXPECT_EQ(root->child ? root->child->Count() : 0, 0);
}

TEST_F(SftpPage, HostKeyIsAskedAtFirstUseAndKeyLogonWorks)
{
    SshdServer sshd({});
    ASSERT_EQ(sshd.Error(), "");
    {
        // A file name with '%' and '#'. The temporary stream closes at the end of the statement,
        // so the file is complete before the page connects.
        std::ofstream(sshd.DataFolder() + "/a%b#c.txt") << "x";
        mkdir((sshd.DataFolder() + "/Sub").c_str(), 0755);
    }
    std::string printed;
    ASSERT_EQ(RunTool("ssh-keygen -lf '" + sshd.HostPublicKeyFile() + "'", &printed), 0);
    // Cuts the part from "SHA256:" up to the next space out of the tool's line. This is the form
    // in which the page shows and stores the host key, so it can be compared as it is.
    const std::string keygen = printed.substr(printed.find("SHA256:"), printed.find(' ', printed.find("SHA256:")) -
                                                                            printed.find("SHA256:"));
    ASSERT_EQ(keygen, sshd.HostFingerprint());

    // A new page: the SFTP defaults; a typed scheme is cut and refused once.
    Open(u"", CVykPropertyBag());
    EXPECT_EQ(Text(IDC_FTP_PORT), u"22");
    EXPECT_EQ(Text(IDC_FTP_TIMEOUT), u"180");
    // The SFTP page has no TLS radios at all, whereas the FTP page has them and hides other
    // controls by mode.
    EXPECT_EQ(::GetDlgItem(page->m_hWnd, IDC_FTP_TLS_NORMAL), nullptr);
    Type(IDC_FTP_SERVER, u"sftp://127.0.0.1");
    Type(IDC_FTP_PORT, WideFromUtf8(std::to_string(sshd.Port())));
    Type(IDC_FTP_USER, WideFromUtf8(sshd.User()));
    Type(IDC_FTP_PASSWORD, WideFromUtf8(sshd.Password()));
    Type(IDC_BROWSE_PATH, WideFromUtf8(sshd.DataFolder()));
    // Refused because of the typed scheme; the box is corrected, and the Apply below goes through
    // with the same input.
    EXPECT_EQ(page->ReadSettings(1), 0);
    EXPECT_EQ(Text(IDC_FTP_SERVER), u"127.0.0.1");
    // The first connection asks; No stores nothing.
    ASSERT_EQ(page->Apply(), 1);
    // No answer is queued, so the hook says No to the host key question.
    ASSERT_TRUE(BoxShown(1));
    EXPECT_NE(FtpBoxes::Shown()[0].find(WideFromUtf8(keygen)), std::u16string::npos)
        << Utf8FromWide(FtpBoxes::Shown()[0]);
    EXPECT_FALSE(page->SettingsCopy().Find("Adv.HostKeyFingerprint"));
    // Yes: the key is stored and the folder listed.
    FtpBoxes::Answers() = {IDYES};
    ASSERT_EQ(page->Apply(), 1);
    ASSERT_TRUE(BoxShown(2));
    EXPECT_EQ(Utf8FromWide(page->SettingsCopy().GetString("Adv.HostKeyFingerprint")), keygen);
    // A folder the user gave stays; a page without one starts at the logon folder.
    EXPECT_EQ(page->RootPath(), NormaliseFtpRoot(WideFromUtf8(sshd.DataFolder())));
    {
        CVykPropertyBag none = page->SettingsCopy();
        // Removed and not set to "/", because a given root is kept. Without the key the page takes
        // the folder the server reports after logon, here the home of the user running the test.
        none.Remove("strRootDir");
        page->DestroyWindow();
        page = std::make_unique<CDlgBrowse_SFTP>(frame);
        FtpBoxes::Shown().clear();
        Open(u"", none);
        const std::string home = getpwuid(getuid())->pw_dir;
        ASSERT_TRUE(PumpUntil([&] { return page->RootPath() == WideFromUtf8(home); })) << Utf8FromWide(page->RootPath());
        EXPECT_EQ(Text(IDC_BROWSE_PATH), WideFromUtf8(home));
    }
    // Key logon with the stored key: no further question; "/" is kept.
    CVykPropertyBag keyed = page->SettingsCopy();
    // The bag already holds the accepted host key, so changing to key logon must not raise the
    // question again.
    keyed.SetInt("Adv.iPublicKey", 1);
    keyed.SetString("Adv.szKeyFile", WideFromUtf8(sshd.UserKeyFile()).c_str());
    keyed.SetString("strRootDir", u"/");
    page->DestroyWindow();
    page = std::make_unique<CDlgBrowse_SFTP>(frame);
    FtpBoxes::Shown().clear();
    Open(u"/", keyed);
    const std::vector<std::u16string> names = SelectedNames(u"/");
    // "etc" is expected in the real root folder, since the server shows the machine's own file
    // system.
    EXPECT_NE(std::find(names.begin(), names.end(), u"etc"), names.end());
    EXPECT_EQ(page->RootPath(), u"/");
    // The streamed text is evaluated when the check fails, so the access to entry 0 does not
    // happen with an empty list.
    EXPECT_TRUE(FtpBoxes::Shown().empty()) << Utf8FromWide(FtpBoxes::Shown()[0]);
    // With a wrong key pass phrase the logon is refused in words.
    page->DestroyWindow();
    page = std::make_unique<CDlgBrowse_SFTP>(frame);
    // With key logon, szPassword carries the pass phrase of the key file, so a wrong value stops
    // the logon before any folder is listed.
    keyed.SetProtectedString("szPassword", u"not-the-phrase");
    Open(u"/", keyed);
    // The list was checked to be empty just before, so one box is enough to know that it belongs
    // to this connection.
    ASSERT_TRUE(BoxShown(1));
    EXPECT_NE(FtpBoxes::Shown()[0].find(u"Failed to connect to 127.0.0.1."), std::u16string::npos)
        << Utf8FromWide(FtpBoxes::Shown()[0]);
    EXPECT_EQ(FtpBoxes::Shown()[0].find(u"not-the-phrase"), std::u16string::npos);
}
