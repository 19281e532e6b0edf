/*
 * Checks heap calls, locks and atomic operations by the values they return and leave behind. One
 * heap block goes through allocation, growth and the destruction of its heap; one critical section
 * is held by a single owner, then contended by four threads.
 */
#include <gtest/gtest.h>

#include <cstring>
#include <thread>
#include <vector>

#include "platform/heap.h"
#include "platform/sync.h"

TEST(Heap, PrivateHeapZeroFillsAndFreesEverythingAtOnce)
{
    HANDLE heap = HeapCreate(0, 0, 0);
    ASSERT_NE(nullptr, heap);
    auto* p = static_cast<unsigned char*>(HeapAlloc(heap, HEAP_ZERO_MEMORY, 10));
    ASSERT_NE(nullptr, p);
    for (int i = 0; i < 10; ++i) EXPECT_EQ(0, p[i]);
    std::memset(p, 0xAB, 10);
    // The block may move, so p takes the new address. The 10 old bytes must survive, and the flag
    // must zero the 90 added ones.
    p = static_cast<unsigned char*>(HeapReAlloc(heap, HEAP_ZERO_MEMORY, p, 100));
    ASSERT_NE(nullptr, p);
    EXPECT_EQ(0xAB, p[9]);
    for (int i = 10; i < 100; ++i) ASSERT_EQ(0, p[i]) << i;
    EXPECT_EQ(100u, HeapSize(heap, 0, p));
    for (int i = 0; i < 50; ++i) ASSERT_NE(nullptr, HeapAlloc(heap, 0, 64));
    // The leak checker of a sanitizer build sees whether these are freed.
    EXPECT_TRUE(HeapDestroy(heap));
    EXPECT_FALSE(HeapDestroy(GetProcessHeap()));
}

TEST(CriticalSection, IsRecursiveAndExcludesOtherThreads)
{
    CRITICAL_SECTION cs;
    InitializeCriticalSection(&cs);
    EnterCriticalSection(&cs);
    EXPECT_TRUE(TryEnterCriticalSection(&cs));   // the owner may enter again
    bool otherGot = true;
    std::thread([&] { otherGot = TryEnterCriticalSection(&cs); }).join();
    EXPECT_FALSE(otherGot);
    // Two successful enters need two leaves; with one missing, the threads below would wait
    // forever and join would not return.
    LeaveCriticalSection(&cs);
    LeaveCriticalSection(&cs);

    long counter = 0;
    volatile LONG atomicCounter = 0;
    std::vector<std::thread> threads;
    for (int t = 0; t < 4; ++t)
        threads.emplace_back([&] {
            for (int i = 0; i < 10000; ++i) {
                EnterCriticalSection(&cs);
                ++counter;
                LeaveCriticalSection(&cs);
                // Counted outside the lock, so threads may collide here and only atomicity brings
                // 4 times 10000 to 40000.
                InterlockedIncrement(&atomicCounter);
            }
        });
    for (auto& t : threads) t.join();
    EXPECT_EQ(40000, counter);
    EXPECT_EQ(40000, atomicCounter);
    DeleteCriticalSection(&cs);
}

TEST(Interlocked, ExchangeFormsReturnTheOldValue)
{
    volatile LONG v = 5;
    EXPECT_EQ(5, InterlockedExchange(&v, 9));
    EXPECT_EQ(9, InterlockedCompareExchange(&v, 1, 7));   // no match: unchanged
    EXPECT_EQ(9, v);
    EXPECT_EQ(9, InterlockedCompareExchange(&v, 1, 9));
    EXPECT_EQ(1, v);
    EXPECT_EQ(1, InterlockedExchangeAdd(&v, 10));
    EXPECT_EQ(10, InterlockedDecrement(&v));
    // 2^40 does not fit in 32 bits, so an increment narrowed to LONG would show.
    volatile LONGLONG w = 1LL << 40;
    EXPECT_EQ((1LL << 40) + 1, InterlockedIncrement64(&w));
}
