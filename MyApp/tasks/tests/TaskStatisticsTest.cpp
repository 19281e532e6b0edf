/*
 * Checks how finished runs are gathered into 31 day slots and 12 month slots, how these survive a
 * stream, and which costs and savings are worked out from them. Time comes from one global, g_now:
 * SetNow sets it and a Stats object reads it through TestClock, so a test sets the date before it
 * records, reads or sums up. FillRun prepares a task as if a run had just ended. Streams are
 * either written by the code under test and read back, or put together value by value with Writer
 * to get old versions and damaged data, which Read then feeds in.
 */
#include "tasks/TaskStatistics.h"

#include <gtest/gtest.h>

#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include "foundation/Calendar.h"
#include "foundation/PropertyBag.h"
#include "platform/istream.h"
#include "tasks/SyncItem.h"

namespace {

// The counter records are packed: checks of 64-bit counters take a copy
// (+x), so no reference binds to a member off its alignment.

SYSTEMTIME g_now;

// Reads g_now at the time of the call, so a later SetNow also moves the date for Stats objects
// that already exist.
void TestClock(SYSTEMTIME* now) { *now = g_now; }

void SetNow(int y, int m, int d, int h = 12)
{
    g_now = {};
    g_now.wYear = static_cast<WORD>(y);
    g_now.wMonth = static_cast<WORD>(m);
    g_now.wDay = static_cast<WORD>(d);
    g_now.wHour = static_cast<WORD>(h);
    g_now.wDayOfWeek = static_cast<WORD>(DayOfWeekOfDate(y, m, d));
}

// The cast cuts off any part of a day, so the hour given to SetNow does not matter when this is
// compared with dwDay.
uint32_t Today() { return static_cast<uint32_t>(SystemTimeToDate(g_now)); }

struct Stats : CTaskStatistics {
    Stats() { pfnLocalTime = TestClock; }
};

// A finished run of an S3 task (side 1 local, side 2 the bucket).
void FillRun(tagSYNC_ITEM& task, int scanned, uint64_t folderSize, const char16_t* key, const char16_t* root)
{
    task.General.Side1.dwFileSys = 0;
    task.General.Side1.Property.SetString("strRootDir", u"/home/u/docs");
    task.General.Side2.dwFileSys = 0x80;
    task.General.Side2.Property.SetString("strAccessKeyID", key);
    task.General.Side2.Property.SetString("strRootDir", root);
    task.nPrevCount = scanned;
    // Two fewer than scanned, which the first test sees as 2 excluded per run; nOK and nFail
    // together give its 3 + 1 = 4 processed.
    task.Statistics.nCountThreshold = scanned - 2;
    task.Statistics.nOK = 3;
    task.Statistics.nFail = 1;
    task.uPrevCountSize = folderSize;
    task.Statistics.uTreeSizes[0] = 100;
    task.Statistics.uTreeSizes[1] = 200;
    task.Statistics.uKept[0] = 1000;
}

// Gives the first record of that kind or null; the kind alone cannot tell two roots of one bucket
// apart. The pointer goes into the list itself, so use it before another run is recorded.
const tagSTATISTICS_CLOUD_ACCOUNT* Find(const StatisticsAccountList& list, uint32_t kind)
{
    for (const auto& a : list)
        if (a.dwKind == kind) return &a;
    return nullptr;
}

std::vector<uint8_t> Bytes(IStream* s)
{
    LARGE_INTEGER zero = {};
    ULARGE_INTEGER end = {};
    // The seek to the end yields the size; without the seek back the read would begin at the end
    // and get nothing.
    s->Seek(zero, STREAM_SEEK_END, &end);
    s->Seek(zero, STREAM_SEEK_SET, nullptr);
    std::vector<uint8_t> out(static_cast<size_t>(end.QuadPart));
    ULONG read = 0;
    s->Read(out.data(), static_cast<ULONG>(out.size()), &read);
    return out;
}

// Appends the raw bytes of each value without padding, so the argument's type fixes the width in
// the stream. Constants therefore need a cast: uint16_t(0xAA55) takes 2 bytes, a bare 0xAA55 would
// take 4.
struct Writer {
    std::vector<uint8_t> bytes;
    template <class T>
    Writer& operator<<(T v)
    {
        const auto* p = reinterpret_cast<const uint8_t*>(&v);
        bytes.insert(bytes.end(), p, p + sizeof v);
        return *this;
    }
    // The length is passed apart from the text so that a test can choose it freely. It does not
    // count the closing zero: Text(u"K2", 2) appends 4 + 4 + 2 = 10 bytes.
    Writer& Text(const std::u16string& t, uint32_t length)
    {
        *this << length;
        for (char16_t c : t) *this << c;
        return *this << char16_t(0);
    }
};

int Read(CTaskStatistics& s, const std::vector<uint8_t>& bytes, int service, uint32_t version)
{
    IStream* stream = SHCreateMemStream(bytes.data(), static_cast<UINT>(bytes.size()));
    const int r = s.SerializeStatistics(stream, 0, service, version);
    stream->Release();
    return r;
}

}  // namespace

TEST(TaskStatistics, TwoRunsOnOneAccountGiveOneRecord)
{
    SetNow(2024, 5, 10);
    Stats s;
    tagSYNC_ITEM a, b;
    FillRun(a, 10, 5000, u"AKIA1", u"bucket/x");
    FillRun(b, 7, 9000, u"AKIA1", u"bucket/x");
    EXPECT_EQ(RecordRunStatistics(&s, &a), 1);
    EXPECT_EQ(RecordRunStatistics(&s, &b), 1);
    // Slot 30 is today; list 0 takes the runs of the ordinary program, list 1 those of the
    // service.
    const auto& day = s.days[30].lists[0];
    EXPECT_EQ(s.days[30].dwDay, Today());
    ASSERT_EQ(day.size(), 2u);   // the local side and the bucket
    const auto* bucket = Find(day, 0x80);
    ASSERT_NE(bucket, nullptr);
    EXPECT_EQ(std::u16string(bucket->szAccountId), u"AKIA1");
    // Counts add up over the two runs: 10 + 7 scanned, 2 + 2 excluded, 4 + 4 processed.
    EXPECT_EQ(bucket->counters.dwScanned, 17u);
    EXPECT_EQ(bucket->counters.dwExcluded, 4u);
    EXPECT_EQ(bucket->counters.dwProcessed, 8u);
    // A folder size is not summed: 5000 and then 9000 leave 9000, not 14000, whereas qwSynced
    // below does add up to 2 * 1000.
    EXPECT_EQ(+bucket->counters.qwFolderSize, 9000u);
    EXPECT_EQ(+bucket->counters.qwStoreSize, 200u);   // side 2 takes the sizes swapped
    EXPECT_EQ(+bucket->counters.qwSynced, 2000u);
    const auto* local = Find(day, 0);
    ASSERT_NE(local, nullptr);
    EXPECT_EQ(std::u16string(local->szRoot), u"/home/u/docs");

    // Another root of the same bucket is a record of its own.
    tagSYNC_ITEM c;
    FillRun(c, 1, 1, u"AKIA1", u"bucket/y");
    RecordRunStatistics(&s, &c);
    EXPECT_EQ(s.days[30].lists[0].size(), 3u);
    // The month adds the records of both sides, so the 10 + 7 + 1 scanned items count twice.
    EXPECT_EQ(s.months[11].counters.dwScanned, 2u * 18);
}

TEST(TaskStatistics, DayWindowSlidesAndALongGapEmptiesIt)
{
    SetNow(2024, 5, 10);
    Stats s;
    tagSYNC_ITEM a;
    FillRun(a, 10, 5000, u"K", u"r");
    RecordRunStatistics(&s, &a);
    // The window moves by two slots: the first run goes from 30 to 28, and 29 stands for the day
    // between, empty but with its own day number.
    SetNow(2024, 5, 12);
    RecordRunStatistics(&s, &a);
    EXPECT_EQ(s.days[30].dwDay, Today());
    EXPECT_EQ(s.days[28].lists[0].size(), 2u);
    EXPECT_EQ(s.days[29].lists[0].size(), 0u);
    EXPECT_EQ(s.days[29].dwDay, Today() - 1);
    SetNow(2024, 6, 21);   // 40 days on
    RecordRunStatistics(&s, &a);
    for (int i = 0; i < 30; ++i) EXPECT_TRUE(s.days[i].lists[0].empty()) << i;
    EXPECT_EQ(s.days[30].lists[0].size(), 2u);
    EXPECT_EQ(s.days[0].dwDay, Today() - 30);
}

TEST(TaskStatistics, RoundTripThroughAStreamWithClampsAndDroppedMonths)
{
    SetNow(2024, 5, 10);
    Stats s;
    tagSYNC_ITEM a;
    FillRun(a, 10, 5000, u"AKIA1", u"bucket/x");
    RecordRunStatistics(&s, &a);
    // wMonth counts from 0, as May reads back as 4 below, so 3 and 2 are April and March, the two
    // months before the current slot 11.
    s.months[10].wYear = s.months[9].wYear = 2024;
    s.months[10].wMonth = 3;
    s.months[9].wMonth = 2;
    s.months[10].counters.dwScanned = 77;
    s.months[10].dSaving = 5000;   // read back as 1800
    s.months[9].dSaving = 12.5;
    IStream* stream = SHCreateMemStream(nullptr, 0);
    ASSERT_EQ(s.SerializeStatistics(stream, 1, 0, STATISTICS_VERSION_EXTRA), 1);
    const auto bytes = Bytes(stream);
    stream->Release();
    // Marker and month count; 12 months of 86 bytes; the day count; 31 day heads of 12 bytes; two
    // records with kind, two text lengths and 72 bytes of counters; four closing zeros; 25
    // characters of text. That makes 6 + 1032 + 4 + 372 + 168 + 8 + 50 = 1640 bytes.
    EXPECT_EQ(bytes.size(), 2 + 4 + 12 * (2 + 2 + 2 + 8 + 72) + 4 + 31 * 12 + 2 * (4 + 4 + 4 + 72) + 4 * 2 +
                                std::u16string(u"AKIA1bucket/x/home/u/docs").size() * 2);

    Stats t;
    EXPECT_EQ(Read(t, bytes, 0, STATISTICS_VERSION_EXTRA), 1);
    EXPECT_EQ(t.days[30].lists[0].size(), 2u);
    EXPECT_EQ(t.days[30].dwDay, Today());
    EXPECT_EQ(t.months[10].counters.dwScanned, 77u);
    EXPECT_DOUBLE_EQ(t.months[10].dSaving, kStatisticsMaxStoredSaving);
    EXPECT_DOUBLE_EQ(t.months[9].dSaving, 12.5);
    EXPECT_EQ(t.months[11].wMonth, 4);
    EXPECT_EQ(t.months[11].counters.dwScanned, 20u);

    // A year on, the old months are gone and the days are out of the window.
    SetNow(2025, 6, 10);
    Stats u;
    EXPECT_EQ(Read(u, bytes, 0, STATISTICS_VERSION_EXTRA), 1);
    // The twelve months up to June 2025 begin with July 2024, so May 2024 is dropped, and the read
    // still returns 1.
    for (const auto& m : u.months) EXPECT_EQ(m.counters.dwScanned, 0u);
    for (const auto& d : u.days) EXPECT_TRUE(d.lists[0].empty());

    // The service's statistics carry no months and list 1 only.
    SetNow(2024, 5, 10);
    Stats v;
    // Has to be set before the run is recorded, since it decides that the records go to list 1.
    v.serviceProgram = 1;
    RecordRunStatistics(&v, &a);
    stream = SHCreateMemStream(nullptr, 0);
    ASSERT_EQ(v.SerializeStatistics(stream, 1, 1, STATISTICS_VERSION_EXTRA), 1);
    const auto service = Bytes(stream);
    stream->Release();
    EXPECT_EQ(service[2], 0);   // M = 0
    Stats w;
    EXPECT_EQ(Read(w, service, 1, STATISTICS_VERSION_EXTRA), 1);
    EXPECT_EQ(w.days[30].lists[1].size(), 2u);
    EXPECT_TRUE(w.days[30].lists[0].empty());
}

TEST(TaskStatistics, OlderBlocksDamagedTextsAndTheFillPattern)
{
    SetNow(2024, 5, 10);
    // The marker stands on both sides of the day number; n announces the records that the caller
    // must append next.
    auto day = [](Writer& w, uint32_t dwDay, uint32_t n) { w << uint16_t(0xAA55) << dwDay << uint16_t(0xAA55) << n; };
    // Version below 0x3A000012: 68-byte counter blocks; 0xCDCDCDCD as the
    // third count clears the third and fourth.
    Writer old;
    old << uint16_t(0xAA55) << uint32_t(0) << uint32_t(1);
    day(old, Today(), 2);
    old << uint32_t(0x80);
    old.Text(u"K", 1).Text(u"r", 1);
    // Three 32-bit counts and seven 64-bit values make 12 + 56 = 68 bytes; the current form has a
    // fourth count and so 72.
    old << uint32_t(5) << uint32_t(1) << uint32_t(2);
    for (uint64_t i = 1; i <= 7; ++i) old << i;
    old << uint32_t(0x80);
    old.Text(u"K2", 2).Text(u"", 0);
    old << uint32_t(5) << uint32_t(1) << uint32_t(0xCDCDCDCDu);
    for (uint64_t i = 1; i <= 7; ++i) old << i;
    Stats a;
    EXPECT_EQ(Read(a, old.bytes, 1, 0x3A000011), 1);
    ASSERT_EQ(a.days[30].lists[1].size(), 2u);
    EXPECT_EQ(a.days[30].lists[1][0].counters.dwProcessed, 2u);
    EXPECT_EQ(a.days[30].lists[1][1].counters.dwProcessed, 0u);
    EXPECT_EQ(+a.days[30].lists[1][1].counters.qwFolderSize, 1u);
    Stats b;
    // As 72-byte blocks with a fourth count, the same bytes but corrected.
    Writer cur;
    cur << uint16_t(0xAA55) << uint32_t(0) << uint32_t(1);
    day(cur, Today(), 1);
    cur << uint32_t(0x80);
    cur.Text(u"K2", 2).Text(u"", 0);
    cur << uint32_t(5) << uint32_t(1) << uint32_t(0xCDCDCDCDu) << uint32_t(9);
    for (uint64_t i = 1; i <= 7; ++i) cur << i;
    EXPECT_EQ(Read(b, cur.bytes, 1, STATISTICS_VERSION_EXTRA), 1);
    ASSERT_EQ(b.days[30].lists[1].size(), 1u);
    EXPECT_EQ(b.days[30].lists[1][0].counters.dwProcessed, 0u);
    EXPECT_EQ(b.days[30].lists[1][0].counters.dwExtra, 0u);
    // The values 1 to 7 all differ, so a block read at a wrong offset would show: the seventh must
    // land in qwPacked.
    EXPECT_EQ(+b.days[30].lists[1][0].counters.qwPacked, 7u);
    Stats c;
    Writer old68;
    old68 << uint16_t(0xAA55) << uint32_t(0) << uint32_t(1);
    day(old68, Today(), 1);
    old68 << uint32_t(0x80);
    old68.Text(u"K", 1).Text(u"r", 1);
    old68 << uint32_t(5) << uint32_t(1) << uint32_t(2);
    for (uint64_t i = 1; i <= 7; ++i) old68 << i;
    EXPECT_EQ(Read(c, old68.bytes, 1, 0x3A000011), 1);
    ASSERT_EQ(c.days[30].lists[1].size(), 1u);
    // The old block has no fourth count, so this one is 0 and the 64-bit values still reach their
    // own fields.
    EXPECT_EQ(c.days[30].lists[1][0].counters.dwExtra, 0u);
    EXPECT_EQ(+c.days[30].lists[1][0].counters.qwFolderSize, 1u);
    EXPECT_EQ(+c.days[30].lists[1][0].counters.qwPacked, 7u);

    // A text length of 300 fails that day and keeps what was read before.
    Writer bad;
    bad << uint16_t(0xAA55) << uint32_t(0) << uint32_t(2);
    day(bad, Today() - 1, 1);
    bad << uint32_t(0);
    bad.Text(u"", 0).Text(u"/a", 2);
    for (int i = 0; i < 4; ++i) bad << uint32_t(1);
    for (int i = 0; i < 7; ++i) bad << uint64_t(0);
    day(bad, Today(), 1);
    bad << uint32_t(0) << uint32_t(300);
    Stats d;
    // A result of 0 does not mean an untouched object: yesterday's record, read before the
    // failure, stays in slot 29.
    EXPECT_EQ(Read(d, bad.bytes, 1, STATISTICS_VERSION_EXTRA), 0);
    EXPECT_EQ(d.days[29].lists[1].size(), 1u);
    EXPECT_TRUE(d.days[30].lists[1].empty());
    // A wrong head marker reads nothing.
    Writer wrong;
    wrong << uint16_t(0x55AA) << uint32_t(0);
    Stats e;
    EXPECT_EQ(Read(e, wrong.bytes, 1, STATISTICS_VERSION_EXTRA), 0);
}

TEST(TaskStatistics, TieredCostsAndTheMonthEstimate)
{
    const uint64_t TiB = 1ull << 40;
    const tagSTORAGE_TIER s3[] = {{1, 0.03}, {50, 0.0295}, {500, 0.029}, {1000, 0.0285}, {5000, 0.0275}};
    EXPECT_NEAR(TieredStorageCost(5, s3, 2 * TiB), 2048 * 0.03, 1e-9);
    // A tier's price starts at its own size and the first price also covers what lies below it. Of
    // 60 TiB, the 50 below the second tier (51200 GiB) cost 0.03 each GiB and the other 10 (10240
    // GiB) cost 0.0295.
    EXPECT_NEAR(TieredStorageCost(5, s3, 60 * TiB), 10240 * 0.0295 + 51200 * 0.03, 1e-6);
    EXPECT_NEAR(TieredStorageCost(5, s3, 0), 0, 1e-12);

    // Local folders: 3 of 31 days hold data.
    SetNow(2024, 5, 10);
    Stats s;
    for (int i : {0, 10, 30}) {
        tagSTATISTICS_CLOUD_ACCOUNT r;
        r.counters.dwScanned = 100000;
        r.counters.dwProcessed = 40000;
        s.days[i].lists[0].push_back(r);
        // Slot 0 is 30 days before today, here 10 April, and slot 10 is 20 April. Both still count
        // in months[11], which sums the whole day window and not just the days of May.
        s.days[i].dwDay = Today() - 30 + i;
    }
    SummariseStatistics(&s);
    // Of 3 * 100000 scanned items 3 * 40000 were processed, so the share left over is 0.6.
    const double saving = 300000.0 * 0.6 * 0.006677350427350427 * 0.3 / 10000;
    EXPECT_NEAR(s.months[11].dSaving, saving, 1e-12);
    // Three days with data are scaled up to 31; the yearly figure below is twelve times that.
    EXPECT_NEAR(s.dMonthEstimate, saving * 31 / 3, 1e-12);
    tagSTATISTICS_SUMMARY sum;
    GetStatisticsSummary(&s, &sum);
    EXPECT_EQ(sum.dwScanned, 300000u);
    EXPECT_NEAR(sum.dEstimateYear, saving * 31 / 3 * 12, 1e-9);
}
