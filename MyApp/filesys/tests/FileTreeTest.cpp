#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "filesys/FileTree.h"
#include "filesys/MarkedNames.h"
#include "support/TestText.h"

namespace {

int Add(CFileTreeNode& node, const char16_t* name, int folder, int side, uint64_t time = 100, uint64_t size = 5,
        int* isNew = nullptr, int copyName = 0)
{
    int fresh = 0;
    const int r = node.AddEntry(name, folder, side, time, size, folder ? 0x10 : 0x20, copyName, ~0ULL, 3,
                                isNew ? isNew : &fresh, 0, 0, 3, 0);
    return r;
}

std::vector<std::u16string> Names(const CFileTreeNode& node)
{
    std::vector<std::u16string> out;
    for (int i = 0; i < node.GetCount(); ++i) out.push_back(node.GetItem(i)->GetName());
    return out;
}

// Field by field, and the links of the copy stand on their own.
void ExpectDeepEqual(const CFileTreeNode& a, const CFileTreeNode& b, const std::string& path = "")
{
    ASSERT_EQ(a.GetCount(), b.GetCount()) << path;
    EXPECT_EQ(0, std::memcmp(a.engineTotals, b.engineTotals, sizeof a.engineTotals));
    EXPECT_EQ(a.listingResult, b.listingResult);
    for (int i = 0; i < a.GetCount(); ++i) {
        const CFileTreeItem* x = a.GetItem(i);
        const CFileTreeItem* y = b.GetItem(i);
        const std::string where = path + "/" + U8(x->GetName());
        SCOPED_TRACE(where);
        EXPECT_NE(x, y);
        EXPECT_EQ(std::u16string(x->GetName()), std::u16string(y->GetName()));
        EXPECT_EQ(x->nameSize, y->nameSize);
        EXPECT_EQ(x->action, y->action);
        EXPECT_EQ(x->result, y->result);
        EXPECT_EQ(x->filterFlags, y->filterFlags);
        EXPECT_EQ(x->marks, y->marks);
        EXPECT_EQ(0, std::memcmp(&x->side1, &y->side1, sizeof x->side1));
        EXPECT_EQ(0, std::memcmp(&x->side2, &y->side2, sizeof x->side2));
        EXPECT_EQ(&b, y->owner);
        ASSERT_EQ(x->IsFolder(), y->IsFolder());
        if (x->child) {
            EXPECT_NE(x->child, y->child);
            EXPECT_EQ(y, y->child->GetParentItem());
            ExpectDeepEqual(*x->child, *y->child, where);
        }
    }
}

} // namespace

TEST(FileTree, BothSidesIntoOneItem)
{
    CFileTreeNode root;
    int isNew = 0;
    const int a = Add(root, u"Report.doc", 0, kSideFirst, 111, 10, &isNew);
    ASSERT_GE(a, 0);
    EXPECT_EQ(1, isNew);
    const int b = Add(root, u"REPORT.DOC", 0, kSideSecond, 222, 20, &isNew);
    EXPECT_EQ(a, b);
    EXPECT_EQ(0, isNew);
    ASSERT_EQ(1, root.GetCount());
    CFileTreeItem* item = root.GetItem(a);
    EXPECT_EQ(u"Report.doc", std::u16string(item->GetName()));
    EXPECT_EQ(1, item->side1.Current());
    EXPECT_EQ(1, item->side2.Current());
    EXPECT_EQ(111u, +item->side1.time);
    EXPECT_EQ(20u, +item->side2.size);
    EXPECT_EQ(0x18, item->side1.mark & 0x18);
    EXPECT_EQ(-1, item->result);
    EXPECT_EQ(1, item->IsOnOtherSide(0));
    EXPECT_EQ(1, item->GetDepth());

    // With copy-name the second side's spelling is taken over.
    CFileTreeNode spelled;
    CFileTreeItem* s = spelled.GetItem(Add(spelled, u"Report.doc", 0, kSideFirst));
    Add(spelled, u"report.DOC", 0, kSideSecond, 222, 20, nullptr, 1);
    EXPECT_EQ(u"report.DOC", std::u16string(s->GetName()));

    const int dir = Add(root, u"Sub", 1, kSideFirst);
    ASSERT_GE(dir, 0);
    CFileTreeItem* sub = root.GetItem(dir);
    ASSERT_NE(nullptr, sub->child);
    EXPECT_EQ(sub, sub->child->GetParentItem());
    EXPECT_EQ(0, root.FindIndex(u"sub", 1));   // folders come first
    EXPECT_EQ(-1, root.FindIndex(u"sub", 0));
    EXPECT_EQ(0, root.FindIndex(u"SUB", 2));
    EXPECT_EQ(-1, root.FindIndex(u"", 2));
    Add(*sub->child, u"deep.txt", 0, kSideSecond);
    EXPECT_EQ(2, sub->child->GetItem(0)->GetDepth());
    EXPECT_EQ(1, CFileTreeNode::IsAncestorOfItem(&root, sub->child->GetItem(0)));
    EXPECT_EQ(0, CFileTreeNode::IsAncestorOfItem(sub->child, item));
    EXPECT_EQ(sub, root.FindItemByChild(sub->child));
    EXPECT_EQ(1, root.CountFolders(1));
}

TEST(FileTree, KindAndCaseConflicts)
{
    // A folder on the first side, a file of that name on the second: one
    // item, still a folder, with the conflict as its result.
    CFileTreeNode root;
    Add(root, u"a.txt", 0, kSideFirst);
    const int f = Add(root, u"Thing", 1, kSideFirst);
    const int g = Add(root, u"thing", 0, kSideSecond);
    EXPECT_EQ(f, g);
    ASSERT_EQ(2, root.GetCount());
    CFileTreeItem* thing = root.GetItem(f);
    EXPECT_EQ(static_cast<int32_t>(0x84D406CCu), thing->result);
    EXPECT_NE(nullptr, thing->child) << "the child stays while the other side has the item";
    EXPECT_EQ(1, thing->side2.Current());

    // A file on the first side, a folder on the second: it becomes a
    // folder and moves before the files.
    CFileTreeNode node;
    Add(node, u"a.txt", 0, kSideFirst);
    Add(node, u"x", 0, kSideFirst);
    const int x = Add(node, u"x", 1, kSideSecond);
    ASSERT_EQ(0, x);
    EXPECT_EQ(kFileFolderConflict, node.GetItem(0)->result);
    EXPECT_NE(nullptr, node.GetItem(0)->child);
    EXPECT_EQ(0, node.FindIndex(u"x", 1));

    // A folder known only from the snapshot, now listed as a file on its
    // side: it simply becomes a file.
    CFileTreeNode was;
    CFileTreeItem* old = was.GetItem(Add(was, u"y", 1, kSideFirst));
    old->side1.state = 1 << 3;
    Add(was, u"b", 1, kSideFirst);
    const int y = Add(was, u"y", 0, kSideFirst);
    ASSERT_GE(y, 0);
    EXPECT_EQ(nullptr, was.GetItem(y)->child);
    EXPECT_EQ(-1, was.GetItem(y)->result);
    EXPECT_EQ(1, y) << "after the folder b";

    // Two names on one case-sensitive side that differ only in case.
    CFileTreeNode side;
    const int d = Add(side, u"Data.txt", 0, kSideSecond, 1, 1);
    const int e = Add(side, u"data.txt", 0, kSideSecond, 2, 2);
    EXPECT_EQ(d, e);
    CFileTreeItem* data = side.GetItem(d);
    EXPECT_EQ(kFileFolderConflict, data->result);
    EXPECT_EQ(1u, +data->side2.size) << "the first listing is not overwritten";
    EXPECT_EQ(u"Data.txt", std::u16string(data->GetName()));
    // A folder and a file of one name on one side as well.
    const int h = Add(side, u"both", 1, kSideFirst);
    EXPECT_EQ(h, Add(side, u"both", 0, kSideFirst));
    EXPECT_EQ(kFileFolderConflict, side.FindItem(u"both", 1)->result);
    // The other side's spelling is no conflict.
    CFileTreeNode other;
    const int o = Add(other, u"a.txt", 0, kSideFirst);
    Add(other, u"A.TXT", 0, kSideSecond);
    EXPECT_EQ(-1, other.GetItem(o)->result);
    // The twin may come with the spelling the other side gave the item.
    CFileTreeNode later;
    const int l = Add(later, u"a.txt", 0, kSideSecond);
    EXPECT_EQ(l, Add(later, u"A.txt", 0, kSideFirst, 1, 1));
    EXPECT_EQ(l, Add(later, u"a.txt", 0, kSideFirst, 2, 2));
    EXPECT_EQ(kFileFolderConflict, later.GetItem(l)->result);
    EXPECT_EQ(1u, +later.GetItem(l)->side1.size);
}

// Sides that both tell case apart: every spelling is an item of its own,
// found by its own spelling only, in a node and in the nodes below it.
TEST(FileTree, ExactCaseKeepsEverySpelling)
{
    CFileTreeNode root;
    root.SetCompareMode(kTreeCompareExactCase);
    const int dir = Add(root, u"Dir", 1, kSideFirst);
    CFileTreeNode* child = root.GetItem(dir)->child;
    ASSERT_NE(nullptr, child);
    for (CFileTreeNode* node : {&root, child}) {
        for (const char16_t* name : {u"a.txt", u"A.txt", u"B.txt"}) Add(*node, name, 0, kSideFirst);
        Add(*node, u"A.txt", 0, kSideSecond);
        const std::vector<std::u16string> all = Names(*node);
        const std::vector<std::u16string> files(all.end() - 3, all.end());
        EXPECT_EQ((std::vector<std::u16string>{u"A.txt", u"a.txt", u"B.txt"}), files);
        for (int i = 0; i < node->GetCount(); ++i) EXPECT_EQ(-1, node->GetItem(i)->result);
        const CFileTreeItem* upper = node->FindItem(u"A.txt", 0);
        ASSERT_NE(nullptr, upper);
        EXPECT_EQ(1, upper->side2.Current());
        EXPECT_EQ(0, node->FindItem(u"a.txt", 0)->side2.Current());
        EXPECT_EQ(nullptr, node->FindItem(u"b.txt", 0));
    }
    EXPECT_EQ(nullptr, root.FindItem(u"dir", 1));
}

TEST(FileTree, NameOrder)
{
    struct Case {
        const char16_t* a;
        const char16_t* b;
        int folder;
        int mode;
        int sign;   // of CompareTreeNames(a, b)
    } cases[] = {
        {u"_KV8_abc.KV_", u"zzz", 0, 0, 1},          // marked names after unmarked ones
        {u"zzz", u"_kv8_abc.kv_.txt", 0, 0, -1},
        {u"_KV8_Text.KV_", u"_kv8_TEXT.KV_", 0, 0, 0},
        {u"_KV8_abc", u"zzz", 0, 0, 1},              // marker without the end still marked
        {u"_KV8_abc", u"abc", 0, 0, 1},
        {u"desktop.ini", u"zzz", 0, 0, 1},
        {u"DESKTOP.INI", u"zzz", 0, 2, 1},
        {u"desktop.ini", u"DESKTOP.ini", 0, 0, 0},
        {u"@tag@b", u"@tag@a", 0, 1, 0},             // mode 1: the tags only
        {u"@tag@b", u"@tag@a", 0, 2, 1},             // mode 2: the rests
        {u"@tag@b", u"@tag@a", 1, 2, 0},             // folders: mode 2 acts as 1
        {u"@tag@b", u"@tag@a", 0, 0, 1},
        {u"@@x", u"@@y", 0, 1, -1},                  // "@@" is no tag
        {u"abc", u"ABD", 0, 0, -1},
        {u"a", u"A", 0, 0, 0},
        // Exact case: equal without case, then by code unit; otherwise the
        // order without case stands.
        {u"a", u"A", 0, kTreeCompareExactCase, 1},
        {u"A.txt", u"A.txt", 0, kTreeCompareExactCase, 0},
        {u"abc", u"ABD", 0, kTreeCompareExactCase, -1},
        {u"B", u"a", 0, kTreeCompareExactCase, 1},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(U8(c.a) + " vs " + U8(c.b) + " mode " + std::to_string(c.mode));
        const int r = CompareTreeNames(c.folder, c.a, c.b, c.mode);
        EXPECT_EQ(c.sign, (r > 0) - (r < 0));
        const int back = CompareTreeNames(c.folder, c.b, c.a, c.mode);
        EXPECT_EQ(-c.sign, (back > 0) - (back < 0));
    }

    // A node keeps folders first, then files, each in that order.
    CFileTreeNode root;
    for (const char16_t* n : {u"desktop.ini", u"_KV8_x.KV_.doc", u"b.txt", u"A.txt"}) Add(root, n, 0, kSideFirst);
    for (const char16_t* n : {u"zdir", u"Adir"}) Add(root, n, 1, kSideFirst);
    EXPECT_EQ((std::vector<std::u16string>{u"Adir", u"zdir", u"A.txt", u"b.txt", u"desktop.ini", u"_KV8_x.KV_.doc"}),
              Names(root));
    for (const char16_t* n : {u"desktop.ini", u"_KV8_x.KV_.doc", u"b.txt", u"a.TXT", u"zdir", u"adir"})
        EXPECT_GE(root.FindIndex(n, 2), 0) << U8(n);

    // Second name parts: the key's is found by its separator, the item's by
    // its offset; an item without one sorts first.
    CFileTreeNode parts;
    const int plain = Add(parts, u"f.txt", 0, kSideFirst);
    const int withSecond = Add(parts, u"f.txt==>B", 0, kSideFirst);
    ASSERT_NE(plain, withSecond);
    CFileTreeItem* second = parts.GetItem(withSecond);
    ASSERT_EQ(1, withSecond);
    second->secondPartOffset = 5 * 2;   // the separator after "f.txt"
    EXPECT_EQ(u"==>B", std::u16string(second->GetSecondNamePart()));
    EXPECT_LT(parts.GetItem(0)->Compare(second, 0), 0);
    EXPECT_EQ(0, CompareNameWithTreeItem(0, u"f.txt==>B", second, 0));
    EXPECT_GT(CompareNameWithTreeItem(0, u"f.txt==>C", second, 0), 0);
    EXPECT_LT(CompareNameWithTreeItem(0, u"f.txt==>A", second, 0), 0);
    EXPECT_LT(CompareNameWithTreeItem(1, u"f.txt", second, 0), 0) << "a folder key before a file";
    // Listing the plain name again cuts the second part off for good.
    second->Reset();
    EXPECT_EQ(u"f.txt", std::u16string(second->GetName()));
    EXPECT_EQ(12, second->nameSize);
}

// The logical sizes, kept beside the size when they are 0, unknown or the
// size itself: only other values take memory of their own, a size written
// alone leaves them as they were, a commit saves them, and copies carry
// them.
TEST(FileTree, LogicalSizesStayWhatTheyWereSet)
{
    CFileTreeNode plain;
    plain.AddEntry(u"f.txt", 0, 1, 9, 500, 0, 0, ~0ULL, 3, nullptr, 0, 0, 0, 0);
    const uint64_t lean = plain.MemoryUse(nullptr);
    const struct {
        uint64_t logical;
        bool own;   // memory of its own as listed
    } cases[] = {{0, false}, {~0ULL, false}, {500, false}, {12345, true}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.logical);
        CFileTreeNode node;
        const int at = node.AddEntry(u"f.txt", 0, 1, 9, 500, 0, 0, c.logical, 3, nullptr, 0, 0, 0, 0);
        CFileTreeItem* item = node.GetItem(at);
        ASSERT_NE(nullptr, item);
        EXPECT_EQ(c.logical, item->SecondSize(1));
        EXPECT_EQ(c.own, node.MemoryUse(nullptr) > lean);
        item->SetSize(1, 700);
        EXPECT_EQ(700u, +item->side2.size);
        EXPECT_EQ(c.logical, item->SecondSize(1));
        item->UpdateSideInfo(1, -1);
        EXPECT_EQ(700u, +item->side2.savedSize);
        EXPECT_EQ(c.logical, item->SavedSecondSize(1));
        EXPECT_EQ(~0ULL, item->SecondSize(0)) << "the other side keeps its own";
        item->TakeSide(0, item, 1);
        EXPECT_EQ(c.logical, item->SecondSize(0));
        CFileTreeNode other;
        ASSERT_GE(other.AddItem(item, 0), 0);
        EXPECT_EQ(c.logical, other.GetItem(0)->SavedSecondSize(1));
        EXPECT_EQ(c.logical, other.GetItem(0)->SecondSize(0));
    }
}

// The backup result: pending (as every compared item is) and 0 cost no
// memory of their own; other values do, and every value survives a change
// of the item's name, a copy and the neighbours of its run going first.
TEST(FileTree, BackupResultsStayWhatTheyWereSet)
{
    const int32_t values[] = {-1, 0, -10, kFileFolderConflict, -1, 0};
    CFileTreeNode plain;
    plain.AddEntry(u"f.txt", 0, 1, 9, 500, 0, 0, ~0ULL, 3, nullptr, 0, 0, 0, 0);
    const uint64_t lean = plain.MemoryUse(nullptr);
    const uint16_t sizes[] = {12, 12, 12};
    for (int32_t value : values) {
        SCOPED_TRACE(value);
        CFileTreeNode node;
        node.AddEntry(u"f.txt", 0, 1, 9, 500, 0, 0, ~0ULL, 3, nullptr, 0, 0, 0, 0);
        CFileTreeItem* item = node.GetItem(0);
        EXPECT_EQ(0, item->SecondResult()) << "a listed item";
        EXPECT_TRUE(item->SetSecondResult(value));
        EXPECT_EQ(value, item->SecondResult());
        EXPECT_EQ(value != 0 && value != -1, node.MemoryUse(nullptr) > lean);
        ASSERT_NE(nullptr, item->SetName(u"a name much longer than the room it was made with"));
        EXPECT_EQ(value, item->SecondResult());
        CFileTreeNode other;
        ASSERT_GE(other.AddItem(item, 0), 0);
        EXPECT_EQ(value, other.GetItem(0)->SecondResult());

        // In a run: the middle item's neighbours go first, its place in the
        // run shares the word the pending mark is kept in.
        CFileTreeItem* made[3] = {};
        ASSERT_EQ(1, node.NewItems(sizes, 3, made));
        made[1]->SetSecondResult(value);
        node.FreeItem(made[0]);
        node.FreeItem(made[2]);
        EXPECT_EQ(value, made[1]->SecondResult());
        made[1]->SetSecondResult(value == -1 ? 0 : -1);
        EXPECT_EQ(value == -1 ? 0 : -1, made[1]->SecondResult());
        node.FreeItem(made[1]);
    }
}

TEST(FileTree, SideRecordsAndFilters)
{
    CFileTreeNode records;
    CFileTreeItem* holder = records.NewItem(0);
    ASSERT_NE(nullptr, holder);
    tagSIDE_INFO& r = holder->side1;
    r.state = 7;
    holder->ResetSide(0);
    EXPECT_EQ(0, r.state);
    EXPECT_EQ(0x18, r.mark);
    EXPECT_EQ(3, r.timeFlags);
    EXPECT_EQ(~0ULL, holder->SecondSize(0));
    EXPECT_EQ(0u, holder->SavedSecondSize(0));
    EXPECT_EQ(~0ULL, +r.savedSize);

    r.state = 4;
    r.time = 9;
    holder->UpdateSideInfo(0, -2);
    EXPECT_EQ(4, r.Current());
    EXPECT_EQ(4, r.Saved());
    EXPECT_EQ(9u, +r.savedTime);
    r.state = static_cast<uint8_t>((r.state & ~7) | 1);
    holder->UpdateSideInfo(0, -2);
    EXPECT_EQ(0, r.Current());
    EXPECT_EQ(1, r.Saved());
    EXPECT_EQ(4, r.mark & 7) << "the backup of the saved state";
    holder->UpdateSideInfo(0, 5);
    EXPECT_EQ(5, r.Saved());
    EXPECT_EQ(1, r.mark & 7);
    holder->UpdateSideInfo(0, -3);
    EXPECT_EQ(1, r.Saved());
    records.FreeItem(holder);

    EXPECT_EQ(1, GetFilterState(0x41));
    EXPECT_EQ(2, GetFilterState(0x06));
    EXPECT_EQ(0, GetFilterState(0x04));
    EXPECT_EQ(0, GetFilterState(0x100));
    EXPECT_EQ(1, GetFilterState(0));

    CFileTreeNode node;
    CFileTreeItem* item = node.GetItem(Add(node, u"a", 0, 0));
    SetFilterFlags(item, 0xC, 4, 0);
    EXPECT_EQ(0, item->GetFilterState());
    SetFilterFlags(item, 0x3, 2, 0);
    EXPECT_EQ(2, item->GetFilterState());
    SetFilterFlags(item, 0xC, 8, 0);   // a bits 0-1 decision stands
    EXPECT_EQ(0x6, item->filterFlags);
    // A new listing clears bits 2-3 and 8-15 unless bits 0-1 decided.
    CFileTreeItem* other = node.GetItem(Add(node, u"b", 0, 0));
    other->filterFlags = 0x30C;
    Add(node, u"b", 0, 1);
    EXPECT_EQ(0x0, other->filterFlags);
}

TEST(FileTree, PruneKeepsWhatHoldsSomething)
{
    CFileTreeNode root;
    CFileTreeItem* empty = root.GetItem(Add(root, u"empty", 1, kSideFirst));
    CFileTreeItem* full = root.GetItem(Add(root, u"full", 1, kSideFirst));
    Add(*full->child, u"kept.txt", 0, kSideSecond);
    CFileTreeItem* gone = full->child->GetItem(Add(*full->child, u"gone.txt", 0, kSideSecond));
    CFileTreeItem* saved = root.GetItem(Add(root, u"saved.txt", 0, kSideFirst));
    root.ClearSideInfoAll(kSideBoth, 0);   // commits the root's items only
    EXPECT_EQ(0, full->side1.Current());
    EXPECT_EQ(1, full->side1.Saved());
    EXPECT_EQ(1, gone->side2.Current());
    gone->side2.state = 0;
    saved->side1.state = 1 << 3;   // only in the snapshot
    empty->side1.state = 0;

    root.PruneItems(0);
    EXPECT_EQ((std::vector<std::u16string>{u"full", u"saved.txt"}), Names(root)) << "saved states keep";
    EXPECT_EQ((std::vector<std::u16string>{u"kept.txt"}), Names(*full->child));
    root.PruneItems(1);
    EXPECT_EQ((std::vector<std::u16string>{u"full"}), Names(root));

    // Removing out of range does nothing.
    root.RemoveAt(-1);
    root.RemoveAt(root.GetCount());
    EXPECT_EQ(1, root.GetCount());
    EXPECT_EQ(-1, root.RemoveByName(u"nothing", 2));
    EXPECT_EQ(0, root.RemoveByName(u"FULL", 2));
    EXPECT_EQ(0, root.GetCount());
}

TEST(FileTree, CopyTreeIsDeepAndEqual)
{
    CFileTreeNode root;
    root.engineTotals[4] = 77;
    root.listingResult = 5;
    for (int d = 0; d < 3; ++d) {
        const std::u16string dir = u"dir" + std::u16string(1, char16_t(u'0' + d));
        CFileTreeItem* folder = root.GetItem(Add(root, dir.c_str(), 1, d % 2));
        for (int f = 0; f < 4; ++f) {
            const std::u16string name = u"f" + std::u16string(1, char16_t(u'a' + f)) + u".txt";
            CFileTreeItem* item = folder->child->GetItem(Add(*folder->child, name.c_str(), 0, f % 2, f, f * 10));
            item->action = ITEM_ACTION_COPY_1TO2;
            item->result = f;
            item->SetViewData(99);
        }
        Add(*folder->child, u"inner", 1, 0);
    }
    root.GetItem(0)->marks = kMarkChanged | kMarkVisit;

    CFileTreeNode copy;
    copy.flagA = 1;
    copy.CopyTree(&root);
    EXPECT_EQ(0, copy.flagA);
    ExpectDeepEqual(root, copy);
    EXPECT_EQ(0u, copy.GetItem(0)->child->GetItem(1)->ViewData()) << "view data is not copied";
    EXPECT_EQ(1, copy.HasChangedItems());
    EXPECT_EQ(4, copy.CountFolders(1) - 2);

    // Each owns its own: freeing the source leaves the copy whole.
    root.RemoveAll();
    EXPECT_EQ(3, copy.GetCount());
    EXPECT_EQ(5, copy.GetItem(2)->child->GetCount());
}

TEST(FileTree, AddMergeRename)
{
    CFileTreeNode a, b;
    CFileTreeItem* src = b.GetItem(Add(b, u"dir", 1, kSideSecond));
    Add(*src->child, u"x.txt", 0, kSideSecond);
    // A copy into another node: a new, empty child.
    const int i = a.AddItem(src, 1);
    ASSERT_GE(i, 0);
    CFileTreeItem* copied = a.GetItem(i);
    ASSERT_NE(nullptr, copied->child);
    EXPECT_EQ(0, copied->child->GetCount());
    EXPECT_EQ(1, copied->side2.Current());
    // Onto an existing entry: the entry takes over the given sub-tree.
    CFileTreeNode* subtree = src->child;
    copied->SetViewData(7);
    EXPECT_EQ(i, a.AddItem(src, 1));
    EXPECT_EQ(subtree, copied->child);
    EXPECT_EQ(nullptr, src->child);
    EXPECT_EQ(copied, subtree->GetParentItem());
    EXPECT_EQ(7u, copied->ViewData());

    CFileTreeNode* given = new CFileTreeNode();
    CFileTreeNode tmp;
    CFileTreeItem* folder = tmp.GetItem(Add(tmp, u"merged", 1, kSideFirst));
    const int m = a.MergeItem(given, folder, 1);
    ASSERT_GE(m, 0);
    EXPECT_EQ(given, a.GetItem(m)->child);
    EXPECT_EQ(a.GetItem(m), given->GetParentItem());

    // Into a node with other extra records the name still comes along.
    CFileTreeNode withExtras;
    withExtras.SetExtraRecordCount(2);
    const int e = withExtras.AddItem(a.FindItem(u"dir", 1), 1);
    ASSERT_GE(e, 0);
    EXPECT_EQ(u"dir", std::u16string(withExtras.GetItem(e)->GetName()));

    CFileTreeItem* f = a.GetItem(Add(a, u"old.txt", 0, kSideFirst));
    Add(a, u"zzz.txt", 0, kSideFirst);
    ASSERT_NE(nullptr, a.RenameItem(f, u"aaa.txt"));
    EXPECT_EQ(f, a.FindItem(u"AAA.TXT", 0));
    EXPECT_EQ(nullptr, a.FindItem(u"old.txt", 0));
    EXPECT_EQ((std::vector<std::u16string>{u"dir", u"merged", u"aaa.txt", u"zzz.txt"}), Names(a));
}

TEST(FileTree, ExtraRecordsAndAssign)
{
    CFileTreeNode three;
    three.SetExtraRecordCount(3);
    CFileTreeItem* item = three.GetItem(three.AddEntry(u"f", 0, 4, 11, 22, 0, 0, 33, 3, nullptr, 0, 0, 0, 0));
    ASSERT_EQ(3, item->GetExtraRecordCount());
    EXPECT_EQ(0, item->side1.Current());
    EXPECT_EQ(1, item->GetExtraRecord(1)->state & 7);
    EXPECT_EQ(22u, +item->GetExtraRecord(1)->size);
    EXPECT_EQ(~0ULL, +item->GetExtraRecord(0)->word);
    EXPECT_EQ(1, item->HasExtraState());
    item->SetAction(8);
    EXPECT_EQ(8u, item->GetExtraRecord(2)->value);
    item->SetExtraValue(3, 1);
    EXPECT_EQ(1u, item->GetExtraRecord(0)->value);

    CFileTreeNode none;
    CFileTreeItem* other = none.GetItem(Add(none, u"g", 0, kSideFirst));
    other->action = 3;
    EXPECT_EQ(0, other->Assign(item, 1)) << "different extra-record counts";
    EXPECT_EQ(8u, other->action);
    EXPECT_EQ(u"g", std::u16string(other->GetName())) << "the name needs equal counts";

    CFileTreeItem* same = three.GetItem(Add(three, u"h", 0, kSideFirst));
    EXPECT_EQ(1, same->Assign(item, 1));
    EXPECT_EQ(u"f", std::u16string(same->GetName()));
    EXPECT_EQ(22u, +same->GetExtraRecord(1)->size);

    // A name longer than the room made for it moves to its own block.
    ASSERT_NE(nullptr, same->SetName(u"a much longer name than before.txt"));
    EXPECT_EQ(u"a much longer name than before.txt", std::u16string(same->GetName()));
    ASSERT_NE(nullptr, same->SetName(u"s"));
    EXPECT_EQ(4, same->nameSize);
}

TEST(FileTree, MarkedItemsAreFound)
{
    CFileTreeNode node;
    WCHAR marked[300] = u"report.docx";
    const uint64_t time = 0x01DA000012345678ULL, size = 500;
    ASSERT_EQ(1, MakeMarkedName(marked, 300, &time, &size, 7, 0));
    std::u16string slice = std::u16string(marked) + u"._slice_";
    Add(node, marked, 0, kSideSecond);
    Add(node, slice.c_str(), 0, kSideSecond);
    Add(node, u"report.docx", 0, kSideFirst);
    CFileTreeItem* sliceItem = nullptr;
    CFileTreeItem* whole = node.FindStoredItems(u"report.docx", &sliceItem);
    ASSERT_NE(nullptr, whole);
    EXPECT_EQ(std::u16string(marked), std::u16string(whole->GetName()));
    ASSERT_NE(nullptr, sliceItem);
    EXPECT_EQ(slice, std::u16string(sliceItem->GetName()));
    EXPECT_EQ(nullptr, node.FindStoredItems(u"other.docx", &sliceItem));
    EXPECT_EQ(nullptr, sliceItem);

    WCHAR shortName[17];
    const WCHAR* digest = nullptr;
    ParseMarkedName(marked, 0, shortName, &digest);
    ASSERT_NE(nullptr, digest);
    EXPECT_EQ(node.FindItem(u"report.docx", 0), node.FindMarkedItem(digest));
}

TEST(FileTree, WalksOverTheSubTree)
{
    CFileTreeNode root;
    CFileTreeItem* dir = root.GetItem(Add(root, u"d", 1, kSideBoth == 2 ? kSideFirst : 0));
    CFileTreeItem* f = dir->child->GetItem(Add(*dir->child, u"f", 0, kSideFirst));
    EXPECT_EQ(0, root.HasChangedItems());
    root.MarkAllChanged(ITEM_ACTION_DELETE_1);
    EXPECT_EQ(1, root.HasChangedItems());
    EXPECT_EQ(ITEM_ACTION_DELETE_1, f->action);
    EXPECT_EQ(1, root.GetSettledSides(1, 1)) << "everything on side 1 leaves it";
    f->action = ITEM_ACTION_COPY_1TO2;
    EXPECT_EQ(0, root.GetSettledSides(1, 1));
    EXPECT_EQ(2, root.GetSettledSides(2, 1)) << "nothing present on side 2";

    root.ResetItemsAll();
    EXPECT_EQ(0u, f->action);
    EXPECT_EQ(-1, f->result);
    f->side1.state = 3;
    root.ResetItemStateAll(kSideBoth, 1);
    EXPECT_EQ(3, f->side1.Current()) << "engine states survive";
    EXPECT_EQ(0, dir->side1.Current());

    f->marks = kMarkVisit | kMarkChanged;
    root.ClearVisitMarksAll();
    EXPECT_EQ(kMarkChanged, f->marks);
    EXPECT_EQ(1, root.AreAllFilteredOut(1) == 0);
    root.SetFilterFlagsAll(0x3, 1, 0);
    EXPECT_EQ(1, root.AreAllFilteredOut(1));
    EXPECT_EQ(0, root.HasIncludedItemsOnSide(-1, 1));

    // A parent known only from the snapshot is pending on that side.
    dir->side2.state = 1 << 3;
    EXPECT_EQ(1, f->HasPendingAncestor(1));
    EXPECT_EQ(0, f->HasPendingAncestor(0));
    dir->side2.state |= 1;
    EXPECT_EQ(0, dir->child->HasPendingAncestor(1));
}

TEST(FileTree, LoadRequests)
{
    tagLOAD_REQUEST a, b;
    ClearLoadRequest(&a);
    ClearLoadRequest(&b);
    WCHAR name[] = u"Folder";
    a.name = name;
    a.value = 3;
    ASSERT_EQ(1, CopyLoadRequest(&a, &b));
    EXPECT_NE(a.name, b.name);
    EXPECT_EQ(0, LoadRequestDiffers(&a, &b));
    b.name[0] = u'f';
    EXPECT_EQ(0, LoadRequestDiffers(&a, &b));
    b.value = 4;
    EXPECT_EQ(1, LoadRequestDiffers(&a, &b));
    std::free(b.name);
}

// A stored folder's items are made in one allocation: each still lives,
// is renamed and is freed on its own, in any order, and the node's memory
// count includes them.
TEST(FileTree, ItemsMadeTogetherLiveAndGoOneByOne)
{
    CFileTreeNode root;
    root.SetExtraRecordCount(2);
    const uint16_t sizes[] = {4, 40, 2 * 9, 6};
    CFileTreeItem* made[4] = {};
    ASSERT_EQ(1, root.NewItems(sizes, 4, made));
    const char16_t* names[] = {u"a", u"a longer name of 19", u"x.txt bb", u"zz"};
    for (int i = 0; i < 4; ++i) {
        ASSERT_NE(nullptr, made[i]);
        ASSERT_NE(nullptr, made[i]->SetName(names[i]));
        ASSERT_NE(nullptr, made[i]->GetExtraRecord(1));
        const uint64_t word = made[i]->GetExtraRecord(1)->word;   // a packed field: read, not bound
        EXPECT_EQ(~0ULL, word);
        made[i]->side1.size = 10u + i;
        made[i]->owner = &root;
        ASSERT_GE(root.AddItem(made[i], 0), 0);   // copied in, the made one freed
        root.FreeItem(made[i]);
    }
    ASSERT_EQ(1, root.NewItems(sizes, 4, made));
    for (int i = 0; i < 4; ++i) made[i]->SetName(names[i]);
    // A name longer than its room moves out of the run and back.
    ASSERT_NE(nullptr, made[3]->SetName(u"a name much longer than the room it was made with"));
    for (int i : {2, 0, 3, 1}) root.FreeItem(made[i]);
    uint64_t nameBytes = 0;
    EXPECT_GT(root.MemoryUse(&nameBytes), 4 * sizeof(CFileTreeItem));
    EXPECT_EQ(4, root.GetCount());
    EXPECT_EQ(12u, +root.FindItem(u"x.txt bb", 0)->side1.size);
    root.RemoveAll();
    EXPECT_EQ(0, root.GetCount());

    // A large folder's run (mapped) goes item by item as well.
    std::vector<uint16_t> many(600, 12);
    std::vector<CFileTreeItem*> items(many.size());
    ASSERT_EQ(1, root.NewItems(many.data(), static_cast<int>(many.size()), items.data()));
    for (size_t i = 0; i < items.size(); ++i) {
        const std::u16string name = u"n" + std::u16string(1, char16_t(u'a' + i % 26)) + u"-" +
                                    std::u16string(1, char16_t(u'a' + i / 26));
        ASSERT_NE(nullptr, items[i]->SetName(name.c_str()));
        ASSERT_GE(root.AddItem(items[i], 0), 0);
        root.FreeItem(items[i]);
    }
    EXPECT_EQ(600, root.GetCount());
    for (int i = 599; i >= 0; i -= 2) root.RemoveAt(i);
    EXPECT_EQ(300, root.GetCount());
}

// Large folders' items sit in mapped blocks: a place given back is handed
// out again as new, the room not used yet is given back without touching
// the items, and a block goes once its last item does.
TEST(FileTree, LargeFoldersReuseTheirBlocksAndGiveThemBack)
{
    const uint64_t before = TreeRunBlockBytes();
    std::vector<uint16_t> sizes(1500, 12);
    std::vector<CFileTreeItem*> a(sizes.size()), b(sizes.size()), c(sizes.size());
    CFileTreeNode one, two, three;
    for (CFileTreeNode* node : {&one, &two, &three}) node->SetExtraRecordCount(1);
    ASSERT_EQ(1, one.NewItems(sizes.data(), static_cast<int>(sizes.size()), a.data()));
    ASSERT_EQ(1, two.NewItems(sizes.data(), static_cast<int>(sizes.size()), b.data()));
    for (CFileTreeItem* item : a) {
        ASSERT_NE(nullptr, item->SetName(u"old name"));
        item->side1.size = item->side2.size = 77;
        item->side1.time = 123456789;
        item->action = 0x10001;
        item->result = 5;
        item->marks = 0xFF;
        item->SetSecondResult(9);
        item->GetExtraRecord(0)->word = 42;
    }
    for (size_t i = 0; i < b.size(); ++i) b[i]->side1.size = i;
    for (CFileTreeItem* item : a) one.FreeItem(item);
    TrimTreeRunBlocks();
    for (size_t i = 0; i < b.size(); ++i) ASSERT_EQ(i, +b[i]->side1.size);   // packed fields: read, not bound
    // The places the first folder left, while the second still holds its
    // block, and room given back.
    ASSERT_EQ(1, three.NewItems(sizes.data(), static_cast<int>(sizes.size()), c.data()));
    ASSERT_EQ(1, two.NewItems(sizes.data(), static_cast<int>(sizes.size()), a.data()));
    c.insert(c.end(), a.begin(), a.end());
    CFileTreeNode fresh;
    fresh.SetExtraRecordCount(1);
    CFileTreeItem* made = fresh.NewItem(12);   // an item of its own, as new
    ASSERT_NE(nullptr, made);
    const uint64_t freshWord = made->GetExtraRecord(0)->word;
    for (CFileTreeItem* item : c) {
        EXPECT_EQ(nullptr, item->Name());
        EXPECT_EQ(+made->side1.size, +item->side1.size);
        EXPECT_EQ(+made->side2.size, +item->side2.size);
        EXPECT_EQ(+made->side1.time, +item->side1.time);
        EXPECT_EQ(made->action, item->action);
        EXPECT_EQ(made->result, item->result);
        EXPECT_EQ(made->marks, item->marks);
        EXPECT_EQ(made->SecondResult(), item->SecondResult());
        const uint64_t word = item->GetExtraRecord(0)->word;
        EXPECT_EQ(freshWord, word);
        if (::testing::Test::HasFailure()) break;
    }
    fresh.FreeItem(made);
    for (CFileTreeItem* item : b) two.FreeItem(item);
    for (size_t i = 0; i < c.size(); ++i) (i < sizes.size() ? three : two).FreeItem(c[i]);
    EXPECT_EQ(before, TreeRunBlockBytes()) << "every block went with its last item";
}
