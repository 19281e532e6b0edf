// The local page's namespace with the home, XDG folders and mount table of
// the test: the Desktop's items and This PC open at start, the trash and
// kernel folders never shown, a picture folder reached through Libraries,
// a folder of another mount through This PC, new folders named after those
// there, and a rename the folder refuses taken back.
#include <gtest/gtest.h>

#include <cstdlib>
#include <fstream>
#include <set>
#include <string>
#include <sys/stat.h>
#include <unistd.h>

#include "BrowseTestPump.h"
#include "browseui/BrowsePages.h"
#include "browseui/ShellSpace.h"
#include "platform/afxwin.h"
#include "platform/codepage.h"
#include "platform/username.h"
#include "platform/winuser.h"
#include "support/TempDir.h"
#include "14-browseui.h"

namespace {

struct ShellSpaceFixture : testing::Test {
    TempDir dir;
    std::string home, volume;
    CFrameWnd* frame = new CFrameWnd;   // deletes itself with its window
    std::string savedHome;

    void SetUp() override
    {
        savedHome = getenv("HOME") ? getenv("HOME") : "";
        home = dir.Join("home");
        volume = dir.Join("vol 100%");
        ASSERT_EQ(0, std::system(("mkdir -p '" + home + "/.config' '" + home + "/Pics/x #1' '" + home +
                                  "/Documents' '" + home + "/.local/share/Trash' '" + volume + "/deep/er'")
                                     .c_str()));
        std::ofstream(home + "/.config/user-dirs.dirs") << "XDG_PICTURES_DIR=\"$HOME/Pics\"\n";
        std::ofstream(dir.Join("mountinfo"))
            << "1 0 8:1 / / rw - ext4 /dev/sda1 rw\n"
            << "2 1 0:5 / /proc rw - proc proc rw\n"
            << "3 1 8:2 / " << dir.Join("vol\\040100%") << " rw - ext4 /dev/sdb1 rw\n";
        setenv("HOME", home.c_str(), 1);
        unsetenv("XDG_CONFIG_HOME");
        unsetenv("XDG_DATA_HOME");
        setenv("TARVENIX_MOUNTINFO", dir.Join("mountinfo").c_str(), 1);
        ASSERT_TRUE(frame->CreateEx(0, nullptr, u"Picker", WS_OVERLAPPEDWINDOW, RECT{0, 0, 700, 600}, nullptr, 0));
    }
    void TearDown() override
    {
        frame->DestroyWindow();
        setenv("HOME", savedHome.c_str(), 1);
        unsetenv("TARVENIX_MOUNTINFO");
        ::chmod((home + "/Documents").c_str(), 0755);
    }
    static std::set<std::u16string> Shown(CFileTree_FileSys& tree, HTREEITEM parent)
    {
        std::set<std::u16string> names;
        for (HTREEITEM c = tree.GetChildItem(parent); c; c = tree.GetNextSiblingItem(c))
            if (CFileTree_Item* r = tree.GetItemRecord(c)) names.insert(r->name);
        return names;
    }
    static HTREEITEM Child(CFileTree_FileSys& tree, HTREEITEM parent, const std::u16string& name)
    {
        return parent ? tree.FindChildItem(parent, name) : nullptr;
    }
    // Selected, and the path box shows it.
    static bool Selected(CDlgBrowse_LocalFolder& page, const std::u16string& path)
    {
        HTREEITEM s = page.Tree().GetSelectedItem();
        WCHAR text[1024] = {};
        GetDlgItemTextW(page.m_hWnd, IDC_BROWSE_PATH, text, 1024);
        return s && page.Tree().GetItemPath(s) == path && path == text;
    }
};

std::u16string ShellSpaceUser()
{
    WCHAR user[128] = {};
    DWORD size = 128;
    return GetUserNameW(user, &size) ? std::u16string(user) : u"Home";
}

}   // namespace

TEST_F(ShellSpaceFixture, TheDesktopShowsWhatTheUserHasAndNotWhatIsHidden)
{
    CDlgBrowse_LocalFolder page(nullptr);
    ASSERT_TRUE(page.CreatePage(frame->m_hWnd));
    ::MoveWindow(page.m_hWnd, 0, 0, 600, 500, TRUE);
    page.LoadSettings(u"", CVykPropertyBag());
    ::ShowWindow(page.m_hWnd, SW_SHOW);
    CFileTree_FileSys& tree = page.Tree();
    ASSERT_TRUE(PumpUntil([&] { return tree.RootItem() != nullptr; }));
    const HTREEITEM root = tree.RootItem();
    const std::set<std::u16string> desktop{ShellSpaceUser(), u"Documents", u"Pictures", u"Libraries", u"This PC"};
    ASSERT_TRUE(PumpUntil([&] { return Shown(tree, root) == desktop; })) << [&] { std::string a; for (auto& n : Shown(tree, root)) a += Utf8FromWide(n) + "|"; return a; }();
    // This PC opens by itself, with the mounts that hold files.
    const HTREEITEM pc = Child(tree, root, u"This PC");
    ASSERT_TRUE(PumpUntil([&] { return Shown(tree, pc).size() == 2; })) << Shown(tree, pc).size();
    EXPECT_EQ((std::set<std::u16string>{u"File System", u"vol 100%"}), Shown(tree, pc));
    EXPECT_TRUE(tree.GetItemState(pc, TVIS_EXPANDED) & TVIS_EXPANDED);
    const HTREEITEM fs = Child(tree, pc, u"File System");
    tree.Expand(fs, TVE_EXPAND);
    ASSERT_TRUE(PumpUntil([&] { return !Shown(tree, fs).empty(); }));
    for (const char16_t* hidden : {u"proc", u"sys", u"dev"}) EXPECT_EQ(0u, Shown(tree, fs).count(hidden));
    EXPECT_EQ(1u, Shown(tree, fs).count(u"tmp")) << "a real folder of the root";

    // A picture folder through the Pictures library; the trash stays out of
    // its folder.
    const std::u16string pictures = WideFromUtf8(home + "/Pics/x #1");
    page.LoadSettings(pictures, CVykPropertyBag());
    ASSERT_TRUE(PumpUntil([&] { return Selected(page, pictures); }));
    EXPECT_EQ(u"Desktop/Libraries/Pictures/x #1", tree.TreeItemPath(tree.GetSelectedItem()));
    const std::u16string share = WideFromUtf8(home + "/.local/share");
    page.LoadSettings(share, CVykPropertyBag());
    ASSERT_TRUE(PumpUntil([&] { return Selected(page, share); }));
    EXPECT_EQ(u"Desktop/" + ShellSpaceUser() + u"/.local/share", tree.TreeItemPath(tree.GetSelectedItem()));
    tree.Expand(tree.GetSelectedItem(), TVE_EXPAND);
    PumpUntil([] { return false; }, 300);
    EXPECT_EQ(0u, Shown(tree, tree.GetSelectedItem()).count(u"Trash"));

    // Another mount through This PC.
    const std::u16string deep = WideFromUtf8(volume + "/deep/er");
    page.LoadSettings(deep, CVykPropertyBag());
    ASSERT_TRUE(PumpUntil([&] { return Selected(page, deep); }));
    EXPECT_EQ(u"Desktop/This PC/vol 100%/deep/er", tree.TreeItemPath(tree.GetSelectedItem()));

    // The namespace's own items keep their names.
    NMTVDISPINFOW begin{};
    begin.hdr.hwndFrom = tree.m_hWnd;
    begin.hdr.idFrom = IDC_BROWSE_TREE;
    begin.hdr.code = TVN_BEGINLABELEDITW;
    begin.item.hItem = pc;
    LRESULT refused = 0;
    page.OnNotify(IDC_BROWSE_TREE, reinterpret_cast<LPARAM>(&begin), &refused);
    EXPECT_EQ(TRUE, refused);
    tree.SelectItem(pc);
    EXPECT_EQ(0, page.NewFolder()) << "no folder in This PC itself";
    page.DestroyWindow();
}

TEST_F(ShellSpaceFixture, NewFoldersAreNumberedAndARefusedRenameChangesNothing)
{
    ASSERT_EQ(0, ::mkdir((home + "/Documents/old").c_str(), 0755));
    CDlgBrowse_LocalFolder page(nullptr);
    ASSERT_TRUE(page.CreatePage(frame->m_hWnd));
    ::MoveWindow(page.m_hWnd, 0, 0, 600, 500, TRUE);
    const std::u16string documents = WideFromUtf8(home + "/Documents");
    page.LoadSettings(documents, CVykPropertyBag());
    ::ShowWindow(page.m_hWnd, SW_SHOW);
    CFileTree_FileSys& tree = page.Tree();
    ASSERT_TRUE(PumpUntil([&] { return Selected(page, documents); }));
    const HTREEITEM folder = tree.GetSelectedItem();
    ASSERT_TRUE(PumpUntil([&] { return tree.FindChildItem(folder, u"old") != nullptr; }));
    for (const char* name : {"newfolder", "newfolder1"}) {
        ASSERT_EQ(1, page.NewFolder());
        ::SendMessageW(tree.m_hWnd, TVM_ENDEDITLABELNOW, FALSE, 0);
        PumpUntil([] { return false; }, 50);
        struct stat st{};
        EXPECT_EQ(0, ::stat((home + "/Documents/" + name).c_str(), &st)) << name;
        tree.SelectItem(folder);
    }
    // A folder that refuses the rename (read-only; for root, whose writes
    // pass, the new name taken by a folder that is not empty): nothing
    // changes on disk and the name is edited again.
    const HTREEITEM made = tree.FindChildItem(folder, u"newfolder");
    ASSERT_NE(nullptr, made);
    ASSERT_EQ(0, ::chmod((home + "/Documents").c_str(), 0555));
    const bool writable = ::access((home + "/Documents").c_str(), W_OK) == 0;
    if (writable) ASSERT_EQ(0, std::system(("mkdir -p '" + home + "/Documents/renamed/in'").c_str()));
    tree.SelectItem(made);
    ASSERT_NE(nullptr, tree.EditLabel(made));
    const HWND edit = reinterpret_cast<HWND>(::SendMessageW(tree.m_hWnd, TVM_GETEDITCONTROL, 0, 0));
    ASSERT_NE(nullptr, edit);
    ::SetWindowTextW(edit, u"renamed");
    ::SendMessageW(tree.m_hWnd, TVM_ENDEDITLABELNOW, FALSE, 0);
    ASSERT_TRUE(PumpUntil([&] { return ::SendMessageW(tree.m_hWnd, TVM_GETEDITCONTROL, 0, 0) != 0; }))
        << "edited again";
    ::SendMessageW(tree.m_hWnd, TVM_ENDEDITLABELNOW, TRUE, 0);
    struct stat st{};
    EXPECT_EQ(0, ::stat((home + "/Documents/newfolder").c_str(), &st));
    EXPECT_EQ(writable, ::stat((home + "/Documents/renamed/in").c_str(), &st) == 0);
    EXPECT_EQ(u"newfolder", tree.GetItemRecord(made)->name);
    page.DestroyWindow();
}
