// The share and zip pages in-process: what a typed share path stores, the
// accounts' fields, the focus a logon problem asks for; the zip page's
// archives in the tree and what it refuses. The share page against a real
// smbd: its tree lists what the server lists, a deep path is walked, a
// wrong password is told and nothing saved.
#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <cstdlib>
#include <fstream>
#include <set>
#include <string>
#include <sys/stat.h>

#include "BrowseTestPump.h"
#include "browseui/LocalPages.h"
#include "desktop/UiServices.h"
#include "platform/afxwin.h"
#include "platform/codepage.h"
#include "platform/messages.h"
#include "platform/errors.h"
#include "platform/errortext.h"
#include "platform/netshare.h"
#include "platform/winuser.h"
#include "support/SmbServer.h"
#include "support/TempDir.h"
#include "14-browseui.h"

namespace {

struct LocalPagesFixture : testing::Test {
    TempDir dir;
    CFrameWnd* frame = new CFrameWnd;   // deletes itself with its window

    void SetUp() override
    {
        ASSERT_TRUE(frame->CreateEx(0, nullptr, u"Picker", WS_OVERLAPPEDWINDOW, RECT{0, 0, 700, 600}, nullptr, 0));
        ::ShowWindow(frame->m_hWnd, SW_SHOW);
    }
    void TearDown() override { frame->DestroyWindow(); }
    void Open(CDlgBrowse_Base& page, const std::u16string& root, const CVykPropertyBag& bag)
    {
        ASSERT_TRUE(page.CreatePage(frame->m_hWnd));
        ::MoveWindow(page.m_hWnd, 0, 0, 600, 500, TRUE);
        page.LoadSettings(root, bag);
        ::ShowWindow(page.m_hWnd, SW_SHOW);
    }
    static std::u16string Text(const CWnd& page, int id)
    {
        WCHAR text[512] = {};
        GetDlgItemTextW(page.m_hWnd, id, text, 512);
        return text;
    }
    static void Type(const CWnd& page, int id, const std::u16string& text)
    {
        SetDlgItemTextW(page.m_hWnd, id, text.c_str());
    }
    static std::set<std::u16string> Children(CFileTree_FileSys& tree, HTREEITEM parent)
    {
        std::set<std::u16string> names;
        for (HTREEITEM c = tree.GetChildItem(parent); c; c = tree.GetNextSiblingItem(c))
            if (CFileTree_Item* r = tree.GetItemRecord(c)) names.insert(r->name);
        return names;
    }
    static bool HasFocus(const CWnd& page, int id)
    {
        const HWND control = GetDlgItem(page.m_hWnd, id), focus = ::GetFocus();
        return focus && (focus == control || ::IsChild(control, focus));
    }
    static bool Listed(CFileTree_FileSys& tree, HTREEITEM item)
    {
        CFileTree_Item* r = tree.GetItemRecord(item);
        return r && r->child && r->child->loaded;
    }
};

std::u16string g_localPagesBox;
int LocalPagesAnswerOk(const WCHAR* text, const WCHAR*, UINT)
{
    g_localPagesBox = text ? text : u"";
    return IDOK;
}

}   // namespace

TEST(ShareResource, TypedPathsAreCutAfterTheShare)
{
    struct Case {
        const char16_t* typed;
        bool share;
        const char16_t* root;
        const char16_t* resource;
    } cases[] = {
        {u"nas:\\\\srv\\share\\dir", true, u"\\\\srv\\share\\dir", u"\\\\srv\\share\\"},
        {u"NaS:\\\\srv\\share\\dir\\sub", true, u"\\\\srv\\share\\dir\\sub", u"\\\\srv\\share\\"},
        {u"\\\\srv\\share", true, u"\\\\srv\\share", u"\\\\srv\\share"},
        {u"\\\\127.0.0.1:4455\\data\\a", true, u"\\\\127.0.0.1:4455\\data\\a", u"\\\\127.0.0.1:4455\\data\\"},
        {u"smb://srv/share/d #1", true, u"\\\\srv\\share\\d #1", u"\\\\srv\\share\\"},
        {u"\\\\srv", false, u"", u""},
        {u"nas:\\\\srv", false, u"", u""},
        {u"", false, u"", u""},
    };
    for (const Case& c : cases) {
        std::u16string root, resource;
        EXPECT_EQ(c.share, CutShareResource(c.typed, root, resource)) << Utf8FromWide(c.typed);
        if (!c.share) continue;
        EXPECT_EQ(std::u16string(c.root), root) << Utf8FromWide(c.typed);
        EXPECT_EQ(std::u16string(c.resource), resource) << Utf8FromWide(c.typed);
    }
}

// The fields as stored: the share cut from the path, a change of only the
// service account counted, passwords never in clear, a drive path shown
// as none, a bare server refused.
TEST_F(LocalPagesFixture, ShareFieldsAreStoredAndOnlyAChangeCountsTwo)
{
    CDlgBrowse_Network page(nullptr);
    CVykPropertyBag bag;
    bag.SetString("szNetUser", u"alice");
    bag.SetProtectedString("szNetPassword", u"pw-share-1");
    Open(page, u"C:\\data", bag);
    EXPECT_EQ(u"", Text(page, IDC_BROWSE_PATH)) << "a drive path is no share";
    EXPECT_EQ(u"alice", Text(page, IDC_SHARE_USER));
    EXPECT_EQ(u"pw-share-1", Text(page, IDC_SHARE_PASSWORD));

    Type(page, IDC_BROWSE_PATH, u"nas:\\\\srv\\share\\dir");
    EXPECT_EQ(2, page.ReadSettings()) << "the share is new";
    EXPECT_EQ(1, page.ReadSettings()) << "nothing changed since";
    Type(page, IDC_SHARE_SERVICE_USER, u"svc");
    EXPECT_EQ(2, page.ReadSettings()) << "only the service user changed";

    std::u16string root;
    CVykPropertyBag saved;
    ASSERT_EQ(1, page.SaveSettings(root, saved, 0));
    EXPECT_EQ(u"\\\\srv\\share\\dir", root);
    EXPECT_EQ(u"\\\\srv\\share\\", std::u16string(saved.GetString("szNetResource")));
    EXPECT_EQ(u"\\\\srv\\share\\dir", std::u16string(saved.GetString("strRootDir")));
    EXPECT_EQ(u"svc", std::u16string(saved.GetString("szSvcUser")));
    for (int i = 0; i < saved.GetCount(); ++i) {
        const CVykProperty* p = saved.GetAt(i);
        const WCHAR* v = p->kind == PROPERTY_TEXT ? static_cast<const WCHAR*>(p->value) : nullptr;
        if (v) EXPECT_EQ(std::u16string::npos, std::u16string(v).find(u"pw-share-1")) << p->GetName();
    }
    Type(page, IDC_BROWSE_PATH, u"\\\\srv");
    EXPECT_EQ(0, page.SaveSettings(root, saved, 1)) << "no share after the server";
    EXPECT_TRUE(HasFocus(page, IDC_BROWSE_PATH));
    page.DestroyWindow();
}

// A logon problem on the share asks the page to focus its password field
// (a user is set) once 1.5 s have passed; the request is then used up.
TEST_F(LocalPagesFixture, AShareLogonRequestFocusesThePasswordAfterItsDelay)
{
    ShareLogonFocusRequest() = 1;
    CDlgBrowse_Network page(nullptr);
    CVykPropertyBag bag;
    bag.SetString("szNetUser", u"alice");
    const auto start = std::chrono::steady_clock::now();
    Open(page, u"\\\\srv\\share", bag);
    EXPECT_EQ(IDC_SHARE_PASSWORD, page.FocusTarget());
    ASSERT_TRUE(PumpUntil([&] { return ::GetFocus() == GetDlgItem(page.m_hWnd, IDC_SHARE_PASSWORD); }));
    EXPECT_GE(std::chrono::steady_clock::now() - start, std::chrono::milliseconds(1400));
    EXPECT_EQ(0, ShareLogonFocusRequest());
    page.DestroyWindow();
}

// Zip archives (any case) stand in the tree without an expand button,
// other files not at all; a folder is refused, a new archive taken; two
// passwords that differ refuse OK with the focus on the confirmation but
// are kept when another kind is chosen; cleared protection stays hidden
// through "Less" and "More".
TEST_F(LocalPagesFixture, ZipPageListsArchivesAndRefusesWhatCannotBeOne)
{
    ASSERT_EQ(0, std::system(("mkdir '" + dir.Path() + "/sub' && : > '" + dir.Path() + "/a 100%.zip' && : > '" +
                              dir.Path() + "/B.ZIP' && : > '" + dir.Path() + "/c.txt'")
                                 .c_str()));
    CDlgBrowse_ZIP page(nullptr);
    const std::u16string folder = WideFromUtf8(dir.Path());
    Open(page, folder, CVykPropertyBag());
    CFileTree_FileSys& tree = page.Tree();
    HTREEITEM at = nullptr;
    ASSERT_TRUE(PumpUntil([&] {
        at = tree.GetSelectedItem();
        return at && tree.GetItemPath(at) == folder;
    }));
    tree.Expand(at, TVE_EXPAND);
    ASSERT_TRUE(PumpUntil([&] { return Children(tree, at).size() == 3; })) << Children(tree, at).size();
    EXPECT_EQ((std::set<std::u16string>{u"a 100%.zip", u"B.ZIP", u"sub"}), Children(tree, at));
    EXPECT_FALSE(tree.ItemHasChildren(tree.FindChildItem(at, u"B.ZIP")));
    EXPECT_TRUE(tree.ItemHasChildren(tree.FindChildItem(at, u"sub")));

    std::u16string root;
    CVykPropertyBag saved;
    EXPECT_EQ(0, page.SaveSettings(root, saved, 1)) << "a folder is no archive";
    EXPECT_TRUE(HasFocus(page, IDC_BROWSE_PATH));
    const std::u16string archive = folder + u"/x #1.zip";
    Type(page, IDC_BROWSE_PATH, archive);
    CheckDlgButton(page.m_hWnd, IDC_ZIP_PROTECT, BST_CHECKED);
    SendMessageW(page.m_hWnd, WM_COMMAND, MAKEWPARAM(IDC_ZIP_PROTECT, BN_CLICKED), 0);
    EXPECT_TRUE(::IsWindowVisible(GetDlgItem(page.m_hWnd, IDC_ZIP_CONFIRM)));
    Type(page, IDC_ZIP_PASSWORD, u"first");
    Type(page, IDC_ZIP_CONFIRM, u"second");
    SendDlgItemMessageW(page.m_hWnd, IDC_ZIP_METHOD, CB_SETCURSEL, 3, 0);
    EXPECT_EQ(0, page.SaveSettings(root, saved, 1));
    EXPECT_TRUE(HasFocus(page, IDC_ZIP_CONFIRM));
    ASSERT_EQ(1, page.SaveSettings(root, saved, 0)) << "leaving for another kind";
    WCHAR kept[64] = {};
    uint32_t size = sizeof(kept);
    ASSERT_TRUE(saved.GetProtectedData("szPassword", kept, &size));
    EXPECT_EQ(u"first", std::u16string(kept));
    EXPECT_EQ(3, saved.GetInt("iEncryptionAlgorithm"));
    EXPECT_EQ(archive, std::u16string(saved.GetString("szZipFile")));
    Type(page, IDC_ZIP_CONFIRM, u"first");
    ASSERT_EQ(1, page.SaveSettings(root, saved, 1));
    EXPECT_EQ(archive, root);

    CheckDlgButton(page.m_hWnd, IDC_ZIP_PROTECT, BST_UNCHECKED);
    SendMessageW(page.m_hWnd, WM_COMMAND, MAKEWPARAM(IDC_ZIP_PROTECT, BN_CLICKED), 0);
    for (int i = 0; i < 2; ++i)
        SendMessageW(page.m_hWnd, WM_COMMAND, MAKEWPARAM(IDC_BROWSE_MORE, BN_CLICKED),
                     reinterpret_cast<LPARAM>(GetDlgItem(page.m_hWnd, IDC_BROWSE_MORE)));
    EXPECT_TRUE(::IsWindowVisible(GetDlgItem(page.m_hWnd, IDC_ZIP_PROTECT)));
    for (int id : {IDC_ZIP_PASSWORD, IDC_ZIP_CONFIRM, IDC_ZIP_METHOD})
        EXPECT_FALSE(::IsWindowVisible(GetDlgItem(page.m_hWnd, id))) << id;
    ASSERT_EQ(1, page.SaveSettings(root, saved, 1));
    EXPECT_EQ(0, saved.GetInt("bProtect"));
    page.DestroyWindow();
}

// Against smbd: the tree lists the server, the shares it lists and the
// share's folders, a path two levels into the share is walked to, and a
// wrong password is told with the server's answer and refuses OK.
TEST_F(LocalPagesFixture, SharePageBrowsesARealShareAndRefusesAWrongPassword)
{
    SmbServer server("share-page-pw");
    if (!server.Error().empty()) GTEST_SKIP() << server.Error();
    const std::string share = server.ShareFolder();
    ASSERT_EQ(0, std::system(("mkdir -p '" + share + "/a/b/c' '" + share + "/x 100%' '" + share + "/#y' && : > '" +
                              share + "/f.txt'")
                                 .c_str()));
    CDlgBrowse_Network page(nullptr);
    CVykPropertyBag bag;
    bag.SetString("szNetUser", WideFromUtf8(server.User()).c_str());
    bag.SetProtectedString("szNetPassword", u"share-page-pw");
    const std::u16string deep = server.SharePath() + u"\\a\\b";
    Open(page, deep, bag);
    CFileTree_FileSys& tree = page.Tree();
    ASSERT_TRUE(PumpUntil([&] {
        HTREEITEM s = tree.GetSelectedItem();
        return s && Text(page, IDC_BROWSE_PATH) == deep;
    })) << Utf8FromWide(Text(page, IDC_BROWSE_PATH)) << " root " << tree.RootItem() << " "
        << (tree.GetItemRecord(tree.RootItem()) ? Utf8FromWide(tree.GetItemRecord(tree.RootItem())->status) : "-");
    // Network, the server, its shares as the server lists them, then what
    // the share holds.
    const std::u16string host = server.SharePath().substr(2, server.SharePath().rfind(u'\\') - 2);
    EXPECT_EQ(std::set<std::u16string>{host}, Children(tree, tree.RootItem()));
    const HTREEITEM computer = tree.FindChildItem(tree.RootItem(), host);
    EXPECT_EQ(std::set<std::u16string>{u"data"}, Children(tree, computer)) << "the fixture's one disk share";
    const HTREEITEM data = tree.FindChildItem(computer, u"data");
    EXPECT_EQ((std::set<std::u16string>{u"a", u"x 100%", u"#y"}), Children(tree, data)) << "folders only";
    EXPECT_EQ(server.SharePath(), tree.GetItemPath(data));

    SetMessageBoxHook(LocalPagesAnswerOk);
    Type(page, IDC_SHARE_PASSWORD, u"wrong");
    std::u16string root;
    CVykPropertyBag saved;
    EXPECT_EQ(0, page.SaveSettings(root, saved, 1));
    EXPECT_NE(std::u16string::npos, g_localPagesBox.find(server.SharePath())) << Utf8FromWide(g_localPagesBox);
    WCHAR refused[256] = {};
    FormatMessageW(FORMAT_MESSAGE_FROM_SYSTEM | FORMAT_MESSAGE_IGNORE_INSERTS, nullptr, ERROR_LOGON_FAILURE, 0, refused,
                   256, nullptr);
    std::u16string answer = refused;
    while (!answer.empty() && (answer.back() == u'\n' || answer.back() == u'\r' || answer.back() == u' ')) answer.pop_back();
    ASSERT_FALSE(answer.empty());
    EXPECT_NE(std::u16string::npos, g_localPagesBox.find(answer)) << "the server's answer: " << Utf8FromWide(g_localPagesBox);
    EXPECT_EQ(0, saved.GetCount()) << "nothing saved";
    g_localPagesBox.clear();
    Type(page, IDC_SHARE_PASSWORD, u"share-page-pw");
    EXPECT_EQ(1, page.SaveSettings(root, saved, 1)) << Utf8FromWide(g_localPagesBox);
    SetMessageBoxHook(nullptr);
    EXPECT_EQ(deep, root);
    page.DestroyWindow();
    WNetCancelConnection2W(server.SharePath().c_str(), 0, TRUE);
}
