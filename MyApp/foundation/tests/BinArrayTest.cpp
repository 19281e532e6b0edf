#include <gtest/gtest.h>

#include <algorithm>
#include <random>
#include <vector>

#include "foundation/BinArray.h"

namespace {

int CompareInts(const void* a, const void* b)
{
    const int x = *static_cast<const int*>(a), y = *static_cast<const int*>(b);
    return x < y ? -1 : x > y;
}

// Records of two ints compared by the first only, to see which one is kept.
struct Pair {
    int key, value;
};
int ComparePairs(const void* a, const void* b) { return CompareInts(a, b); }

std::vector<int> Contents(const CBinArray& a)
{
    std::vector<int> v;
    for (uint32_t i = 0; i < a.Count(); ++i) v.push_back(*static_cast<int*>(a.At(i)));
    return v;
}

} // namespace

TEST(BinarySearchRecords, GivesTheExactInsertionPointForEverySortedArray)
{
    for (uint32_t count = 1; count <= 40; ++count) {
        std::vector<int> records(count);
        for (uint32_t i = 0; i < count; ++i) records[i] = static_cast<int>(2 * i + 2);
        for (int key = 0; key <= static_cast<int>(2 * count + 3); ++key) {
            uint32_t pos = 99;
            const int r = BinarySearchRecords(&pos, &key, records.data(), count, sizeof(int), CompareInts);
            const auto expected = static_cast<uint32_t>(std::lower_bound(records.begin(), records.end(), key) - records.begin());
            const uint32_t insertion = r == 0 ? pos : (r < 0 ? pos : pos + 1);
            ASSERT_EQ(expected, insertion) << "count " << count << " key " << key;
            ASSERT_EQ(key % 2 == 0 && key >= 2 && key <= static_cast<int>(2 * count), r == 0);
        }
    }
    uint32_t pos = 5;
    int key = 1;
    EXPECT_EQ(-1, BinarySearchRecords(&pos, &key, nullptr, 3, sizeof(int), CompareInts));
    EXPECT_EQ(0u, pos);
}

TEST(SortRecords, SortsAscending)
{
    std::vector<int> v{5, 3, 9, 1, 3, 0};
    EXPECT_EQ(1, SortRecords(v.data(), static_cast<uint32_t>(v.size()), sizeof(int), CompareInts));
    EXPECT_EQ((std::vector<int>{0, 1, 3, 3, 5, 9}), v);
    EXPECT_EQ(0, SortRecords(v.data(), 0, sizeof(int), CompareInts));
}

TEST(CBinArray, KeepsKeysSortedAndUnique)
{
    CBinArray a;
    int k = 1;
    EXPECT_EQ(0, a.Insert(&k, false, 0, nullptr)) << "no comparator yet";
    EXPECT_EQ(0, a.Init(nullptr, 4));
    ASSERT_EQ(1, a.Init(CompareInts, sizeof(int)));
    std::mt19937 rng(7);
    std::vector<int> expected;
    for (int i = 0; i < 200; ++i) {
        const int v = static_cast<int>(rng() % 100);
        const bool had = std::find(expected.begin(), expected.end(), v) != expected.end();
        int at = -1;
        EXPECT_EQ(had ? 2 : 1, a.Insert(&v, false, 0, &at));
        EXPECT_EQ(v, *static_cast<int*>(a.At(static_cast<uint32_t>(at))));
        if (!had) expected.insert(std::lower_bound(expected.begin(), expected.end(), v), v);
    }
    EXPECT_EQ(expected, Contents(a));
}

TEST(CBinArray, OverwritesAnEqualKey)
{
    CBinArray a;
    a.Init(ComparePairs, sizeof(Pair));
    Pair p{1, 10}, q{1, 20};
    EXPECT_EQ(1, a.Insert(&p, false, 0, nullptr));
    EXPECT_EQ(2, a.Insert(&q, false, 0, nullptr));
    EXPECT_EQ(1u, a.Count());
    EXPECT_EQ(20, static_cast<Pair*>(a.At(0))->value);
    Pair key{1, 0};
    int found = 0, cmp = 9;
    uint32_t pos = 9;
    EXPECT_TRUE(a.Lookup(&key, &found, &cmp, &pos));
    EXPECT_EQ(20, key.value) << "the stored record is copied over the key";
    EXPECT_EQ(1, found);
    EXPECT_EQ(0, cmp);
    EXPECT_EQ(0u, pos);
}

TEST(CBinArray, GrowsAndShrinksBy16)
{
    CBinArray a;
    a.Init(CompareInts, sizeof(int));
    for (int i = 0; i < 17; ++i) a.Insert(&i, false, 0, nullptr);
    EXPECT_EQ(32u, a.Capacity());
    EXPECT_EQ(1, a.RemoveAt(0));
    EXPECT_EQ(32u, a.Capacity()) << "16 free slots are not more than 16";
    EXPECT_EQ(1, a.RemoveAt(0));
    EXPECT_EQ(16u, a.Capacity());
    EXPECT_EQ(15u, a.Count());
    EXPECT_EQ(2, a.RemoveAt(15));
    while (a.Count()) a.RemoveAt(0);
    EXPECT_EQ(0u, a.Capacity()) << "removing the only record frees the block";
}

TEST(CBinArray, InsertsByIndexWithClamping)
{
    CBinArray a;
    a.Init(CompareInts, sizeof(int));
    int v = 10, at = 0;
    a.Insert(&v, true, 1, &at);
    v = 20;
    at = 5;
    EXPECT_EQ(1, a.Insert(&v, true, 1, &at));
    EXPECT_EQ(1, at) << "after the last record";
    v = 5;
    at = 0;
    EXPECT_EQ(1, a.Insert(&v, true, -1, &at));
    EXPECT_EQ(0, at);
    v = 30;
    at = 9;
    EXPECT_EQ(1, a.Insert(&v, true, -1, &at));
    EXPECT_EQ(3, at) << "before a position beyond the count appends";
    v = 99;
    at = 7;
    EXPECT_EQ(2, a.Insert(&v, true, 0, &at));
    EXPECT_EQ(3, at) << "overwrite clamps to the last record";
    EXPECT_EQ((std::vector<int>{5, 10, 20, 99}), Contents(a));
}

TEST(CBinArray, RemovesWithNeighbourAndByMatch)
{
    CBinArray a;
    a.Init(CompareInts, sizeof(int));
    for (int i : {1, 2, 3}) a.Insert(&i, false, 0, nullptr);
    int rec = 3;
    EXPECT_EQ(1, a.Remove(&rec, false, 0, true));
    EXPECT_EQ(2, rec) << "the last record's neighbour is the one before it";
    rec = 1;
    EXPECT_EQ(1, a.Remove(&rec, false, 0, true));
    EXPECT_EQ(2, rec) << "the next record takes its place";
    rec = 7;
    EXPECT_EQ(2, a.Remove(&rec, false, 0, false)) << "not found";
    EXPECT_EQ(0, a.Remove(&rec, true, 5, false)) << "bad position";
    rec = 2;
    EXPECT_EQ(1, a.Remove(&rec, false, 0, true));
    EXPECT_EQ(0, rec) << "no record left: zero-filled";
    EXPECT_EQ(2, a.Remove(&rec, false, 0, false)) << "empty";

    for (int i : {4, 5, 6}) a.Insert(&i, false, 0, nullptr);
    int key = 5;
    EXPECT_EQ(1, a.FindIndex(&key, CompareInts));
    EXPECT_EQ(5, *static_cast<int*>(a.FindPtr(&key, CompareInts)));
    EXPECT_EQ(1, a.RemoveMatch(&key, CompareInts));
    EXPECT_EQ(0, a.RemoveMatch(&key, CompareInts));
    EXPECT_EQ(-1, a.FindIndex(&key, CompareInts));
}
