// The folder tree over the local file system, in-process on the toolkit's
// offscreen platform: listings come from the loader thread and fill the
// tree on the window's thread.
#include <gtest/gtest.h>

#include <atomic>
#include <cstdlib>
#include <functional>
#include <string>
#include <sys/stat.h>

#include "BrowseTestPump.h"
#include "browseui/FileTreeFileSys.h"
#include "filesys/SyncFileSysBasic.h"
#include "platform/afxwin.h"
#include "platform/codepage.h"
#include "platform/errors.h"
#include "platform/messages.h"
#include "platform/uiapp.h"
#include "support/TempDir.h"

namespace {

class CTreeTestEnvironment : public testing::Environment {
public:
    void SetUp() override
    {
        setenv("QT_QPA_PLATFORM", "offscreen", 1);
        static int argc = 1;
        static char name[] = "tvx_browseui_tests";
        static char* argv[] = {name, nullptr};
        ASSERT_TRUE(UiInitialize(argc, argv));
    }
};
const testing::Environment* const g_treeEnvironment = testing::AddGlobalTestEnvironment(new CTreeTestEnvironment);

// Hands out one local file system; counts what the tree asked for.
struct CLocalSource : CInitFileSys {
    CSyncFileSys* fs = nullptr;
    int opened = 0;
    CSyncFileSys* OpenFileSys() override
    {
        ++opened;
        if (!fs) {
            auto* basic = new CSyncFileSysBasic();
            CVykPropertyBag none;
            basic->LoadSettings(&none);
            fs = basic;
        }
        return fs;
    }
    void CloseFileSys() override {}
    ~CLocalSource()
    {
        if (fs) fs->Release();
    }
};


struct TreeFixture : testing::Test {
    TempDir dir;
    CFrameWnd* frame = new CFrameWnd;   // deletes itself with its window
    CFileTree_FileSys tree;
    CLocalSource source;
    std::u16string root;

    void SetUp() override
    {
        ASSERT_TRUE(frame->CreateEx(0, nullptr, u"Tree", WS_OVERLAPPEDWINDOW, RECT{0, 0, 400, 600}, nullptr, 0));
        ASSERT_TRUE(tree.Create(WS_CHILD | WS_VISIBLE | TVS_HASBUTTONS, RECT{0, 0, 400, 600}, frame, 1000));
        root = WideFromUtf8(dir.Path());
    }
    void TearDown() override
    {
        tree.StopLoader();
        tree.Disconnect();   // while the source lives
        tree.DestroyWindow();
        frame->DestroyWindow();
    }
    std::vector<std::u16string> Children(HTREEITEM item) const
    {
        std::vector<std::u16string> names;
        for (HTREEITEM c = tree.GetChildItem(item); c; c = tree.GetNextSiblingItem(c))
            if (CFileTree_Item* r = tree.GetItemRecord(c)) names.push_back(r->name);
        return names;
    }
    bool Listed(HTREEITEM item) const
    {
        CFileTree_Item* r = tree.GetItemRecord(item);
        return r && r->child && r->child->loaded && tree.GetChildItem(item);
    }
    // The root's folder "shut" (holding "in") refused: its error beside it,
    // no children; once allowed, expanding it again lists it.
    void RefusedThenListed(const std::function<void()>& allow)
    {
        HTREEITEM top = tree.InitRoot(&source, root);
        ASSERT_TRUE(PumpUntil([&] { return Listed(top); }));
        HTREEITEM shut = tree.GetChildItem(top);
        ASSERT_NE(nullptr, shut);
        tree.Expand(shut, TVE_EXPAND);
        ASSERT_TRUE(PumpUntil([&] { return !tree.GetItemRecord(shut)->status.empty(); }));
        EXPECT_NE(std::u16string::npos, tree.GetItemRecord(shut)->status.find(u"denied"))
            << Utf8FromWide(tree.GetItemRecord(shut)->status);
        EXPECT_EQ(nullptr, tree.GetChildItem(shut)) << "a refused folder is never shown empty-listed";
        allow();
        tree.Expand(shut, TVE_COLLAPSE);
        tree.Expand(shut, TVE_EXPAND);
        ASSERT_TRUE(PumpUntil([&] { return Listed(shut); }));
        EXPECT_TRUE(tree.GetItemRecord(shut)->status.empty());
        EXPECT_EQ((std::vector<std::u16string>{u"in"}), Children(shut));
    }
};

}   // namespace

// Each folder shows once, in name order, however often it is expanded;
// a walk to a path selects its last folder.
TEST_F(TreeFixture, ListsEachFolderOnceAndWalksDownToAPath)
{
    ASSERT_EQ(0, std::system(("mkdir -p '" + dir.Path() + "/a/b/c' '" + dir.Path() + "/B #2' '" + dir.Path() +
                              "/100%' && touch '" + dir.Path() + "/file.txt'")
                                 .c_str()));
    HTREEITEM top = tree.InitRoot(&source, root);
    ASSERT_TRUE(PumpUntil([&] { return Listed(top); }));
    EXPECT_EQ((std::vector<std::u16string>{u"100%", u"a", u"B #2"}), Children(top)) << "folders only, name order";
    tree.Expand(top, TVE_COLLAPSE);
    tree.Expand(top, TVE_EXPAND);
    EXPECT_EQ(3u, Children(top).size());

    tree.RequestSelectPath(root + u"/a/b");
    ASSERT_TRUE(PumpUntil([&] {
        HTREEITEM s = tree.GetSelectedItem();
        return s && tree.GetItemPath(s) == root + u"/a/b";
    }));
    HTREEITEM b = tree.GetSelectedItem();
    ASSERT_TRUE(PumpUntil([&] { return Listed(b); })) << "the folder reached shows what it holds";
    EXPECT_EQ((std::vector<std::u16string>{u"c"}), Children(b));
    EXPECT_EQ(1, source.opened) << "one file system for every listing";
}

// More than sixteen folders expanded at once: the requests over the queue's
// limit are dropped, and those folders list when expanded again.
TEST_F(TreeFixture, FoldersOverTheQueueLimitListWhenExpandedAgain)
{
    std::string make = "cd '" + dir.Path() + "' && mkdir";
    for (int i = 0; i < 20; ++i) make += " d" + std::to_string(10 + i) + " d" + std::to_string(10 + i) + "/x";
    ASSERT_EQ(0, std::system(make.c_str()));
    HTREEITEM top = tree.InitRoot(&source, root);
    ASSERT_TRUE(PumpUntil([&] { return Listed(top); }));
    std::vector<HTREEITEM> items;
    for (HTREEITEM c = tree.GetChildItem(top); c; c = tree.GetNextSiblingItem(c)) items.push_back(c);
    ASSERT_EQ(20u, items.size());
    for (HTREEITEM c : items) tree.Expand(c, TVE_EXPAND);
    ASSERT_TRUE(PumpUntil([&] {
        for (HTREEITEM c : items) tree.Expand(c, TVE_EXPAND);
        for (HTREEITEM c : items)
            if (!Listed(c)) return false;
        return true;
    })) << "a dropped folder stayed marked as listed";
    for (HTREEITEM c : items) EXPECT_EQ((std::vector<std::u16string>{u"x"}), Children(c));
}

// A folder that cannot be listed keeps the error beside it and lists again
// once it can be read.
TEST_F(TreeFixture, UnreadableFolderShowsTheErrorAndListsAgain)
{
    if (geteuid() == 0) GTEST_SKIP() << "the owner of every file reads a folder without rights";
    ASSERT_EQ(0, std::system(("mkdir -p '" + dir.Path() + "/shut/in' && chmod 000 '" + dir.Path() + "/shut'").c_str()));
    RefusedThenListed([&] { chmod((dir.Path() + "/shut").c_str(), 0755); });
}

namespace {

// A local file system that refuses to list folders named "shut" while
// told to, as a server answers a folder without rights.
struct CRefusingFileSys : CSyncFileSysBasic {
    std::atomic<bool> refuse{true};
    DWORD ListFolder(const WCHAR* path, BYTE*& list, int32_t& capacity, int depth, int reserved, DWORD flags) override
    {
        const std::u16string p = path;
        // The listed path ends in the file system's separator.
        if (refuse && p.size() >= 5 && p.compare(p.size() - 5, 4, u"shut") == 0) {
            SetLastErrorCode(ERROR_ACCESS_DENIED);
            return ERROR_ACCESS_DENIED;
        }
        return CSyncFileSysBasic::ListFolder(path, list, capacity, depth, reserved, flags);
    }
};

}   // namespace

// The same for a refusal of the file system itself, whoever runs the test.
TEST_F(TreeFixture, AFolderTheFileSystemRefusesShowsItsErrorAndListsAgain)
{
    ASSERT_EQ(0, std::system(("mkdir -p '" + dir.Path() + "/shut/in'").c_str()));
    auto* refusing = new CRefusingFileSys();
    CVykPropertyBag none;
    ASSERT_TRUE(refusing->LoadSettings(&none));
    source.fs = refusing;
    RefusedThenListed([&] { refusing->refuse = false; });
}
