#include <gtest/gtest.h>

#include <utility>
#include <vector>

#include "engine/ProgressItem.h"

namespace {

using Ranges = std::vector<std::pair<int, int>>;

// Tree items are only keys of the list; any distinct addresses do.
CFileTreeItem* Item(int n) { return reinterpret_cast<CFileTreeItem*>(static_cast<uintptr_t>(0x1000 + 16 * n)); }

Ranges RangesOf(const CProgressItem& list, int row)
{
    Ranges out;
    const FILE_ITEM_PROGRESS& r = list.GetRow(row);
    for (int i = 0; i < r.rangeCount; ++i) out.emplace_back(r.ranges[i][0], r.ranges[i][1]);
    return out;
}

struct Report {
    WORD flags;
    WORD start;
    WORD end;
};

struct RangeCase {
    const char* name;
    std::vector<Report> reports;
    Ranges expected;   // empty: no row is left
    int kind;          // the row's kind afterwards
};

}   // namespace

TEST(ProgressItem, ReportsOfOneFileMergeAsTheTableSays)
{
    const std::vector<RangeCase> cases = {
        {"gap filled joins all", {{1, 0, 3000}, {1, 5000, 6000}, {1, 3000, 5000}}, {{0, 6000}}, 1},
        {"adjacent range stays apart", {{1, 0, 3000}, {1, 3001, 4000}}, {{0, 3000}, {3001, 4000}}, 1},
        {"overlap joins the later range", {{1, 0, 3000}, {1, 3001, 4000}, {1, 2000, 3500}}, {{0, 4000}}, 1},
        {"range before the first is inserted", {{1, 5000, 6000}, {1, 1000, 2000}}, {{1000, 2000}, {5000, 6000}}, 1},
        {"contained range changes nothing", {{1, 1000, 5000}, {1, 2000, 3000}}, {{1000, 5000}}, 1},
        // A range that starts before one and reaches beyond it keeps both
        // parts (and joins what it touches).
        {"range over another takes its whole length", {{1, 5000, 6000}, {1, 3000, 7000}}, {{3000, 7000}}, 1},
        {"reversed report uses the larger end", {{1, 4000, 1000}}, {{4000, 4000}}, 1},
        {"zero report of the same kind is ignored", {{1, 0, 4000}, {1, 0, 0}}, {{0, 4000}}, 1},
        {"zero report of another kind restarts", {{1, 0, 4000}, {2, 0, 0}}, {{0, 0}}, 2},
        {"report of another kind restarts the row",
         {{1, 0, 1000}, {1, 2000, 3000}, {1, 5000, 6000}, {3, 7000, 8000}},
         {{7000, 8000}},
         3},
        {"whole-file report removes the row", {{1, 0, 4000}, {1, 0, 10000}}, {}, 0},
        {"first whole-file report makes a row", {{1, 0, 10000}}, {{0, 10000}}, 1},
        {"done report without a row does nothing", {{1 | PROGRESS_FILE_DONE, 0, 500}}, {}, 0},
        {"done on one range removes the row", {{1, 0, 2000}, {1 | PROGRESS_FILE_DONE, 0, 2000}}, {}, 0},
        {"done on open slices keeps the row",
         {{1, 0, 2500}, {1, 5000, 7500}, {1 | PROGRESS_FILE_DONE, 0, 0}},
         {{0, 2500}, {5000, 7500}},
         1},
        {"done on slices joined into one removes the row",
         {{1, 0, 5000}, {1, 6000, 10000}, {1, 4000, 6000}, {1 | PROGRESS_FILE_DONE, 0, 0}},
         {},
         0},
    };
    for (const RangeCase& c : cases) {
        SCOPED_TRACE(c.name);
        CProgressItem list;
        for (const Report& r : c.reports) list.UpdateProgress(Item(1), r.flags, r.start, r.end);
        if (c.expected.empty()) {
            EXPECT_EQ(0, list.GetRowCount());
            EXPECT_EQ(-1, list.FindRow(Item(1), PROGRESS_KIND_ANY));
            continue;
        }
        ASSERT_EQ(1, list.GetRowCount());
        EXPECT_EQ(c.expected, RangesOf(list, 0));
        EXPECT_EQ(c.kind, list.GetRow(0).kind & PROGRESS_KIND_MASK);
    }
}

TEST(ProgressItem, AHundredAndFirstDisjointRangeIsIgnored)
{
    CProgressItem list;
    for (int i = 0; i < 101; ++i)
        list.UpdateProgress(Item(1), 1, static_cast<WORD>(i * 90), static_cast<WORD>(i * 90 + 10));
    ASSERT_EQ(1, list.GetRowCount());
    EXPECT_EQ(kMaxProgressRanges, list.GetRow(0).rangeCount);
    EXPECT_EQ(99 * 90 + 10, list.GetRow(0).ranges[99][1]);
    // Nor is a range inserted before the others into a full row.
    CProgressItem front;
    for (int i = 0; i < 100; ++i)
        front.UpdateProgress(Item(1), 1, static_cast<WORD>(100 + i * 90), static_cast<WORD>(100 + i * 90 + 10));
    front.UpdateProgress(Item(1), 1, 0, 10);
    EXPECT_EQ(100, front.GetRow(0).ranges[0][0]);
    // A report that joins ranges still works in a full row.
    front.UpdateProgress(Item(1), 1, 110, 190);
    EXPECT_EQ(99, front.GetRow(0).rangeCount);
}

TEST(ProgressItem, RowsAreKeptPerItemAndFoundByKind)
{
    CProgressItem list;
    list.UpdateProgress(Item(1), 1, 0, 1000);
    list.UpdateProgress(Item(2), 2, 0, 2000);
    list.UpdateProgress(Item(3), 1, 0, 3000);
    EXPECT_EQ(3, list.GetRowCount());
    EXPECT_EQ(1, list.FindRow(Item(2), 2));
    EXPECT_EQ(-1, list.FindRow(Item(2), 1));
    EXPECT_EQ(1, list.FindRow(Item(2), PROGRESS_KIND_ANY));
    EXPECT_EQ(1, list.FindRow(Item(2), 0x12));   // only the low 4 bits count
    list.UpdateProgress(Item(2), 2, 0, 10000);
    EXPECT_EQ(2, list.GetRowCount());
    EXPECT_EQ(1, list.FindRow(Item(3), 1));
    EXPECT_EQ((Ranges{{0, 1000}}), RangesOf(list, 0));
}

TEST(ProgressItem, CompletionOfRowsAndOfIndexesOutOfRange)
{
    CProgressItem list;
    EXPECT_FALSE(list.IsRowComplete(0));
    EXPECT_FALSE(list.IsRowComplete(-1));
    EXPECT_TRUE(CProgressItem::IsRangeComplete(nullptr));
    EXPECT_EQ(nullptr, list.GetRow(5).item);
    EXPECT_EQ(0, list.GetRow(5).rangeCount);

    list.UpdateProgress(Item(1), 1, 0, 9999);
    EXPECT_FALSE(list.IsRowComplete(0));
    list.UpdateProgress(Item(2), 1, 0, 5000);
    list.UpdateProgress(Item(2), 1, 5002, 10000);   // 4998 + 5000 = 9998
    EXPECT_FALSE(list.IsRowComplete(1));
    list.UpdateProgress(Item(3), 1, 0, 4000);
    list.UpdateProgress(Item(3), 1, 4002, 10000);   // 4000 + 5998 = 9998
    list.UpdateProgress(Item(3), 1, 4000, 4002);    // joins them: 10000
    EXPECT_TRUE(list.IsRowComplete(2));
    EXPECT_FALSE(list.IsRowComplete(3));
}
