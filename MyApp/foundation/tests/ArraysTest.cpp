#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "foundation/Arrays.h"

namespace {

struct Point {
    int x, y;
};

struct Item {
    int key;
};
int CompareItem(const void* key, const Item* stored)
{
    const int a = static_cast<const Item*>(key)->key;
    return a < stored->key ? -1 : a > stored->key;
}

// A record with a variable-length text, ordered by its key.
struct Named {
    int key;
    tagVAR_DATA varData;
    static int Compare(const Named* a, const Named* b) { return a->key < b->key ? -1 : a->key > b->key; }
};

Named MakeNamed(int key, const char* text)
{
    Named n{};
    n.key = key;
    n.varData.data = const_cast<char*>(text);
    n.varData.dataSize = text ? static_cast<uint32_t>(std::strlen(text)) : 0;
    return n;
}

std::string TextOf(const Named* n) { return std::string(static_cast<const char*>(n->varData.data), n->varData.dataSize); }

// Every record's block lies at pool + offset and holds its own text.
void ExpectConsistent(const CVarArray<Named>& a, const std::vector<std::pair<int, std::string>>& expected)
{
    ASSERT_EQ(static_cast<int>(expected.size()), a.GetCount());
    for (int i = 0; i < a.GetCount(); ++i) {
        const Named* n = a.GetAt(i);
        EXPECT_EQ(expected[i].first, n->key);
        if (n->varData.data) {
            EXPECT_EQ(a.GetPool() + n->varData.dataOffset, n->varData.data);
            EXPECT_EQ(expected[i].second, TextOf(n));
        }
    }
}

} // namespace

TEST(CArrayT, InsertsByIndexAndFindsLinearly)
{
    CArrayT<Point> a;
    EXPECT_EQ(0, a.GetAt(-1).x);
    EXPECT_EQ(0, a.GetAt(0).x) << "the empty element outside the array";
    EXPECT_EQ(0, a.InsertAt({1, 1}, 0));
    EXPECT_EQ(1, a.InsertAt({2, 2}, 1));
    EXPECT_EQ(2, a.InsertAt({5, 5}, 5)) << "a position beyond the end appends";
    EXPECT_EQ(0, a.InsertAt({0, 0}, 0));
    EXPECT_EQ(4, a.GetCount());
    EXPECT_EQ(0, a.GetAt(0).x);
    EXPECT_EQ(5, a.GetAt(3).x);
    EXPECT_EQ(3, a.Find({5, 5}));
    EXPECT_EQ(-1, a.Find({5, 6}));
    a.SetComparator([](const Point* p, const Point* q) { return p->x - q->x; });
    EXPECT_EQ(3, a.Find({5, 6})) << "the comparator decides equality";
    EXPECT_EQ(0, a.RemoveAt(4));
    EXPECT_EQ(1, a.RemoveAt(0));
    EXPECT_EQ(1, a.GetAt(0).x);
    const int capacity = a.GetCapacity();
    a.RemoveAt(0);
    EXPECT_EQ(capacity, a.GetCapacity()) << "never shrinks otherwise";
    a.RemoveAt(0);
    a.RemoveAt(0);
    EXPECT_EQ(0, a.GetCapacity()) << "removing the last element frees the block";
}

TEST(CPntrArray, KeepsPointersSortedAndShrinksByGrowSteps)
{
    std::vector<Item> items(17);
    for (int i = 0; i < 17; ++i) items[i].key = 16 - i;
    CPntrArray<Item> a(8);
    a.SetComparator(CompareItem);
    for (auto& it : items) a.InsertSorted(&it);
    EXPECT_EQ(17, a.GetCount());
    EXPECT_EQ(24, a.GetCapacity());
    for (int i = 0; i < 17; ++i) EXPECT_EQ(i, a.GetAt(i)->key);
    a.RemoveAt(0);
    EXPECT_EQ(24, a.GetCapacity()) << "7 free slots";
    a.RemoveAt(0);
    EXPECT_EQ(16, a.GetCapacity()) << "more than one grow step free";
    EXPECT_EQ(15, a.GetCount());
    EXPECT_EQ(nullptr, a.GetAt(-1));

    Item twin{5};
    const int before = a.GetCount();
    int pos = -1;
    EXPECT_EQ(0, a.Search(&twin, &pos));
    EXPECT_EQ(pos, a.InsertSorted(&twin));
    EXPECT_EQ(before, a.GetCount()) << "an equal item replaces the stored pointer";
    EXPECT_EQ(&twin, a.GetAt(pos));

    Item last{100}, first{-5};
    EXPECT_EQ(before, a.Append(&last));
    EXPECT_EQ(0, a.InsertAt(&first, -1, 0));
    EXPECT_EQ(&first, a.GetAt(0));
    a.RemoveAll();
    EXPECT_EQ(0, a.GetCapacity());
}

TEST(CPntrArray, WorksOnAPrivateHeap)
{
    CPntrArray<Item> a(4);
    ASSERT_EQ(1, a.SetHeap(INVALID_HANDLE_VALUE));
    a.SetComparator(CompareItem);
    std::vector<Item> items(10);
    for (int i = 0; i < 10; ++i) {
        items[i].key = (i * 7) % 10;
        a.InsertSorted(&items[i]);
    }
    for (int i = 0; i < 10; ++i) EXPECT_EQ(i, a.GetAt(i)->key);
    EXPECT_EQ(0, a.SetHeap(nullptr)) << "only on an empty array";
}

TEST(CVarArray, GrowsThePoolByItsStep)
{
    CVarArray<Named> small(8, 512);
    small.Add(MakeNamed(1, "abc"));
    EXPECT_EQ(512, small.GetPoolCapacity());
    EXPECT_EQ(4, small.GetPoolUsed()) << "blocks are padded to 4 bytes";
    const std::string big(600, 'b');
    CVarArray<Named> large(8, 512);
    large.Add(MakeNamed(1, big.c_str()));
    EXPECT_EQ(1024, large.GetPoolCapacity());
    EXPECT_EQ(8, large.GetCapacity());
    large.Add(MakeNamed(2, big.c_str()));
    EXPECT_EQ(2048, large.GetPoolCapacity()) << "later growth by the difference rounded up to the step";
    ExpectConsistent(large, {{1, big}, {2, big}});
}

TEST(CVarArray, ResizingABlockMovesTheOthers)
{
    CVarArray<Named> a(8, 512);
    a.Add(MakeNamed(1, "sixsix"));
    a.Add(MakeNamed(2, "two"));
    a.Add(MakeNamed(3, "three"));
    const uint32_t off2 = a.GetAt(1)->varData.dataOffset, off3 = a.GetAt(2)->varData.dataOffset;
    ASSERT_EQ(1, a.SetItemData(0, "tententen!", 10));
    EXPECT_EQ(off2 + 4, a.GetAt(1)->varData.dataOffset);
    EXPECT_EQ(off3 + 4, a.GetAt(2)->varData.dataOffset);
    ExpectConsistent(a, {{1, "tententen!"}, {2, "two"}, {3, "three"}});
    ASSERT_EQ(1, a.SetItemData(0, "x", 1));
    ExpectConsistent(a, {{1, "x"}, {2, "two"}, {3, "three"}});
    EXPECT_EQ(4 + 4 + 8, a.GetPoolUsed());
    EXPECT_EQ(0, a.SetItemData(3, "x", 1));
}

TEST(CVarArray, SortedAddReplacesOrKeepsDuplicates)
{
    CVarArray<Named> unique(8, 512, nullptr, false);
    for (int k : {5, 1, 3}) unique.Add(MakeNamed(k, "v"));
    unique.Add(MakeNamed(5, "replaced"));
    ExpectConsistent(unique, {{1, "v"}, {3, "v"}, {5, "replaced"}});

    CVarArray<Named> dups(8, 512, nullptr, true);
    for (int k : {5, 1, 3}) dups.Add(MakeNamed(k, "v"));
    EXPECT_EQ(3, dups.Add(MakeNamed(5, "second")));
    EXPECT_EQ(2, dups.Add(MakeNamed(3, "after3")));
    ExpectConsistent(dups, {{1, "v"}, {3, "v"}, {3, "after3"}, {5, "v"}, {5, "second"}});
}

TEST(CVarArray, RemovesBlocksAndEmptiesOnTheLast)
{
    CVarArray<Named> a(2, 64);
    ASSERT_EQ(1, a.Setup(2, 64, INVALID_HANDLE_VALUE, false));
    for (int k = 0; k < 6; ++k) a.Add(MakeNamed(k, std::string(k + 1, static_cast<char>('a' + k)).c_str()));
    EXPECT_EQ(0, a.Setup(8, 512, nullptr, false)) << "setup only on an empty array";
    EXPECT_EQ(1, a.RemoveAt(1));
    ExpectConsistent(a, {{0, "a"}, {2, "ccc"}, {3, "dddd"}, {4, "eeeee"}, {5, "ffffff"}});
    const int used = a.GetPoolUsed();
    EXPECT_EQ(1, a.RemoveAt(4));
    EXPECT_EQ(used, a.GetPoolUsed()) << "the last block's bytes stay counted";
    EXPECT_EQ(0, a.RemoveAt(9));
    // Adding a copy of a record whose text lies in the array's own pool
    // (taken afresh each time: insertion may move the pool).
    for (int k = 10; k < 30; ++k) {
        Named n = *a.GetAt(0);
        n.key = k;
        ASSERT_GE(a.Add(n), 0);
    }
    EXPECT_EQ("a", TextOf(a.GetAt(a.GetCount() - 1)));
    CVarArray<Named> b;
    b = a;
    EXPECT_EQ(a.GetCount(), b.GetCount());
    EXPECT_EQ("eeeee", TextOf(b.GetAt(3)));
    EXPECT_NE(a.GetAt(3)->varData.data, b.GetAt(3)->varData.data) << "the pool is duplicated";
    while (a.GetCount() > 1) a.RemoveAt(0);
    a.RemoveAt(0);
    EXPECT_EQ(nullptr, a.GetPool());
    EXPECT_EQ(0, a.GetCapacity());
}

TEST(CVarArray, RecordsWithoutData)
{
    CVarArray<Named> a;
    EXPECT_EQ(0, a.Add(MakeNamed(1, nullptr)));
    EXPECT_EQ(nullptr, a.GetAt(0)->varData.data);
    EXPECT_EQ(0u, a.GetAt(0)->varData.dataSize);
    EXPECT_EQ(1, a.Add(MakeNamed(2, "x")));
    ExpectConsistent(a, {{1, ""}, {2, "x"}});
    int pos = -1;
    const Named key = MakeNamed(2, nullptr);
    EXPECT_EQ(0, a.Search(&key, &pos));
    EXPECT_EQ(1, pos);
}
