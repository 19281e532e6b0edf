// The file view's rules on a small compared tree: actions by presence,
// backup marks, a folder's contents and parent, the exclusion edits of a
// task's filter and sub-folder list, and the status texts.
#include <gtest/gtest.h>

#include <unordered_map>

#include "engine/Kestranehroniser.h"
#include "filesys/FileTree.h"
#include "tasks/TaskOptions.h"
#include "views/FileViewRules.h"

namespace {

// An item on the sides given (1, 2 or 3 for both).
CFileTreeItem* AddOn(CFileTreeNode& node, const char16_t* name, int folder, int sides)
{
    int fresh = 0, index = -1;
    for (int side = 0; side < 2; ++side)
        if (sides & (1 << side))
            index = node.AddEntry(name, folder, side, 100, 5, folder ? 0x10 : 0x20, 0, ~0ULL, 3, &fresh, 0, 0, 3, 0);
    CFileTreeItem* item = node.GetItem(index);
    if (item) {
        item->marks = ITEM_MARK_SELECTED | ITEM_MARK_PREV_SELECTED;
        item->action = item->actionExtra = 0;
    }
    return item;
}

TEST(FileViewRules, ActionsFollowTheItemsSides)
{
    CFileTreeNode root;
    CFileTreeItem* only2 = AddOn(root, u"only2.txt", 0, 2);
    CFileTreeItem* only1 = AddOn(root, u"only1.txt", 0, 1);
    CFileTreeItem* both = AddOn(root, u"both.txt", 0, 3);
    CFileTreeItem* folder = AddOn(root, u"dir", 1, 3);
    ASSERT_TRUE(only2 && only1 && both && folder && folder->child);
    ASSERT_TRUE(ViewItemOnSide(only2, 1) && !ViewItemOnSide(only2, 0));
    struct Row {
        CFileTreeItem* item;
        uint32_t request;
        uint32_t action;
        bool checked;
    } rows[] = {
        {only2, ITEM_ACTION_DELETES, ITEM_ACTION_DELETE_2, true},
        {only1, ITEM_ACTION_DELETES, ITEM_ACTION_DELETE_1, true},
        {both, ITEM_ACTION_DELETES, ITEM_ACTION_DELETES, true},
        {only2, ITEM_ACTION_COPY_1TO2, 0, false},   // nothing to copy: unchecked file
        {only1, ITEM_ACTION_COPY_1TO2, ITEM_ACTION_COPY_1TO2, true},
        {only1, ITEM_ACTION_TIME_1TO2, 0, false},
        {both, ITEM_ACTION_TIME_2TO1, ITEM_ACTION_TIME_2TO1, true},
        {folder, ITEM_ACTION_COPY_1TO2, 0, true},   // refused on a folder on both sides: its compared check
        {both, 0x10000, 0, false},                  // not a command's action
    };
    tagVIEW_ACTION_OPTIONS options;
    options.showMode = VIEW_SHOW_ALL;
    for (const Row& r : rows) {
        SetViewItemAction(r.item, r.request, options);
        EXPECT_EQ(r.action, r.item->action) << r.request;
        EXPECT_EQ(r.checked, IsViewItemChecked(r.item)) << r.request;
    }
    // Restore: the compared action and check come back.
    only2->actionExtra = ITEM_ACTION_COPY_2TO1;
    only2->marks |= ITEM_MARK_PREV_SELECTED;
    EXPECT_TRUE(SetViewItemAction(only2, 0, options));
    EXPECT_EQ(ITEM_ACTION_COPY_2TO1, only2->action);
    EXPECT_TRUE(IsViewItemChecked(only2));
    EXPECT_FALSE(SetViewItemAction(only2, 0, options)) << "nothing changes twice";
}

TEST(FileViewRules, BackupMarksComeWithCopiesUnlessCtrlShiftIsHeld)
{
    CFileTreeNode root;
    CFileTreeItem* both = AddOn(root, u"a.txt", 0, 3);
    tagVIEW_ACTION_OPTIONS options;
    options.keepsBackups = true;
    options.showMode = VIEW_SHOW_ALL;
    SetViewItemAction(both, ITEM_ACTION_COPY_1TO2, options);
    EXPECT_EQ(ITEM_ACTION_COPY_1TO2 | ITEM_ACTION_BACKUP_2, both->action);
    SetViewItemAction(both, ITEM_ACTION_DELETE_1, options);
    EXPECT_EQ(ITEM_ACTION_DELETE_1 | ITEM_ACTION_BACKUP_1, both->action);
    both->SetSecondResult(0);
    options.withoutBackup = true;
    SetViewItemAction(both, ITEM_ACTION_COPY_2TO1, options);
    EXPECT_EQ(ITEM_ACTION_COPY_2TO1, both->action);
    EXPECT_EQ(-1, both->SecondResult()) << "the backup result is reset";
}

TEST(FileViewRules, AFolderPassesTheRequestOnAndACopyKeepsItsDeletedParent)
{
    CFileTreeNode root;
    CFileTreeItem* folder = AddOn(root, u"dir", 1, 1);
    ASSERT_TRUE(folder && folder->child);
    CFileTreeItem* a = AddOn(*folder->child, u"a.txt", 0, 1);
    CFileTreeItem* b = AddOn(*folder->child, u"b.txt", 0, 1);
    b->marks = 0;   // unchecked: mode 0 leaves it alone
    tagVIEW_ACTION_OPTIONS options;
    SetViewItemAction(folder, ITEM_ACTION_DELETE_1, options);
    EXPECT_EQ(ITEM_ACTION_DELETE_1, folder->action);
    EXPECT_EQ(ITEM_ACTION_DELETE_1, a->action);
    EXPECT_EQ(0u, b->action);
    // Copying one file out of the folder to be deleted: the folder is made on side 2 instead.
    SetViewItemAction(a, ITEM_ACTION_COPY_1TO2, options);
    EXPECT_EQ(ITEM_ACTION_COPY_1TO2, folder->action);
    EXPECT_TRUE(IsViewItemChecked(folder));
}

TEST(FileViewRules, ShowModesAdmitCheckedChangedOrAllItems)
{
    CFileTreeNode root;
    CFileTreeItem* changed = AddOn(root, u"a", 0, 3);
    changed->marks |= ITEM_MARK_DIFFERS;
    changed->action = ITEM_ACTION_COPY_1TO2;
    CFileTreeItem* same = AddOn(root, u"same", 0, 3);
    same->marks = 0;
    EXPECT_TRUE(IsViewItemAdmitted(changed, VIEW_SHOW_CHECKED));
    EXPECT_FALSE(IsViewItemAdmitted(same, VIEW_SHOW_CHECKED));
    EXPECT_TRUE(IsViewItemAdmitted(changed, VIEW_SHOW_CHANGED));
    EXPECT_FALSE(IsViewItemAdmitted(same, VIEW_SHOW_CHANGED));
    EXPECT_TRUE(IsViewItemAdmitted(same, VIEW_SHOW_ALL));
    EXPECT_TRUE(IsViewItemAdmitted(changed, VIEW_SHOW_FULL_BACKUP));
}

TEST(FileViewRules, ExcludingATypeEditsTheTypeFilter)
{
    tagSYNC_FILTER filter;
    EXPECT_TRUE(ExcludeTypeInFilter(filter, u"*.txt", false));
    EXPECT_EQ(std::u16string(u"*.txt"), filter.szTypes);
    EXPECT_EQ(1u, filter.bExclude);
    EXPECT_TRUE(ExcludeTypeInFilter(filter, u"*.doc", false));
    EXPECT_TRUE(ExcludeTypeInFilter(filter, u"*.TXT", false)) << "a duplicate is ignored";
    EXPECT_EQ(std::u16string(u"*.txt;*.doc"), filter.szTypes);
    EXPECT_TRUE(ExcludeTypeInFilter(filter, u"*.doc", true));
    EXPECT_TRUE(ExcludeTypeInFilter(filter, u"*.txt", true));
    EXPECT_EQ(std::u16string(u""), filter.szTypes);
    EXPECT_EQ(1u, filter.bExclude);
    // An inclusion list with a label loses the type and gets it back.
    tagSYNC_FILTER inclusion;
    std::u16string text = u"Docs|*.txt;*.doc";
    std::copy(text.begin(), text.end(), inclusion.szTypes);
    inclusion.szTypes[text.size()] = 0;
    EXPECT_TRUE(ExcludeTypeInFilter(inclusion, u"*.doc", false));
    EXPECT_EQ(std::u16string(u"Docs|*.txt"), inclusion.szTypes);
    EXPECT_TRUE(ExcludeTypeInFilter(inclusion, u"*.doc", true));
    EXPECT_EQ(std::u16string(u"Docs|*.txt;*.doc"), inclusion.szTypes);
    EXPECT_EQ(0u, inclusion.bExclude);
}

TEST(FileViewRules, ExcludingAFolderNameAddsItToTheSubFolderListAndHidesEveryOne)
{
    tagSYNC_EXCLUDEINCLUDE lists;
    EXPECT_TRUE(ExcludeFolderName(lists, u"a\\tmp\\", false));
    EXPECT_EQ(std::u16string(u"\\tmp"), lists.szExcludeSub);
    EXPECT_TRUE(ExcludeFolderName(lists, u"cache", false));
    EXPECT_TRUE(ExcludeFolderName(lists, u"tmp", true));
    EXPECT_EQ(std::u16string(u"\\cache"), lists.szExcludeSub);
    EXPECT_FALSE(ExcludeFolderName(lists, u"\\", false)) << "a bare separator is refused";

    CFileTreeNode root;
    CFileTreeItem* tmp = AddOn(root, u"tmp", 1, 3);
    CFileTreeItem* other = AddOn(root, u"src", 1, 3);
    CFileTreeItem* deep = AddOn(*other->child, u"tmp", 1, 1);
    auto isTmp = [](const CFileTreeItem* item, const void*) {
        return item->IsFolder() && std::u16string(item->GetName()) == u"tmp";
    };
    std::unordered_map<const CFileTreeItem*, uint32_t> saved;
    EXPECT_EQ(2, HideViewItems(&root, isTmp, nullptr, false, saved));
    EXPECT_FALSE(IsViewItemChecked(tmp));
    EXPECT_TRUE(IsFilteredOut(deep->filterFlags));
    EXPECT_EQ(2, HideViewItems(&root, isTmp, nullptr, true, saved));
    EXPECT_TRUE(IsViewItemChecked(tmp) && IsViewItemChecked(deep));
    EXPECT_FALSE(IsFilteredOut(deep->filterFlags));
}

TEST(FileViewRules, StatusTexts)
{
    struct {
        uint64_t speed;
        const char16_t* text;
    } speeds[] = {{1048576, u"1024.000 KB/S"}, {1048577, u"1.000 MB/S"}, {0, u"0.000 KB/S"}, {512, u"0.500 KB/S"}};
    for (const auto& s : speeds) EXPECT_EQ(std::u16string(s.text), FormatViewSpeed(s.speed, u"KB/S", u"MB/S"));
    EXPECT_EQ(std::u16string(u"1.000 MB/s"), FormatViewSpeed(1048577, u"", u"")) << "missing strings";
    EXPECT_EQ(std::u16string(u"62:05"), FormatViewRemaining(3725));
    EXPECT_EQ(std::u16string(u"00:00"), FormatViewRemaining(0));
    EXPECT_EQ(std::u16string(u"180:00"), FormatViewRemaining(10800));
    EXPECT_EQ(std::u16string(), FormatViewRemaining(0xFFFFFFFFu));
    EXPECT_EQ(std::u16string(u"a b c"), CleanBackupComment(u"  a/b:c  "));
    EXPECT_EQ(std::u16string(u"x y"), CleanBackupComment(u"x|\"*?\\ y"));
    EXPECT_EQ(std::u16string(u""), CleanBackupComment(u" // "));
    EXPECT_EQ(126u, CleanBackupComment(std::u16string(300, u'k')).size());
    EXPECT_EQ(std::u16string(u".txt"), ViewPathExtension(u"dir.v2\\a.txt"));
    EXPECT_EQ(std::u16string(u""), ViewPathExtension(u"dir.v2\\noext"));
    EXPECT_EQ(std::u16string(u""), ViewPathExtension(u"trailing."));
}

}   // namespace
