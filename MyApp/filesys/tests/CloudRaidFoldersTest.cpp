// Also built with ThreadSanitizer (tvx_filesys_tsan_tests).
#include <gtest/gtest.h>

#include <sys/stat.h>

#include <atomic>
#include <fstream>
#include <string>
#include <thread>
#include <vector>

#include "filesys/CloudRaidFiles.h"
#include "filesys/CloudRaidFolders.h"
#include "filesys/SyncFileSysBasic.h"
#include "platform/errors.h"
#include "support/TempDir.h"
#include "support/TestText.h"

namespace {

std::u16string W(const std::string& s) { return WideFromUtf8(s); }

// A member whose files are local ones; counts its listings and can be
// told to fail them.
class CCountingFileSys final : public CSyncFileSysBasic {
public:
    // The shared counter is optional and not owned, so it must outlive this object; with null only
    // the object's own count is kept.
    explicit CCountingFileSys(std::atomic<int>* shared = nullptr) : m_shared(shared) {}
    // Counts the call before looking at the fail flag, so a refused listing counts as well. A
    // refusal hands back a null list with capacity 0 beside the error, and otherwise the local
    // listing of the base class runs.
    DWORD ListFolder(const WCHAR* path, BYTE*& list, int32_t& capacity, int depth, int reserved, DWORD flags) override
    {
        ++listings;
        if (m_shared) ++*m_shared;
        if (fail) {
            list = nullptr;
            capacity = 0;
            return ERROR_ACCESS_DENIED;
        }
        return CSyncFileSysBasic::ListFolder(path, list, capacity, depth, reserved, flags);
    }
    std::atomic<int> listings{0};
    std::atomic<bool> fail{false};

private:
    std::atomic<int>* m_shared;
};

void Touch(const std::string& path, size_t bytes)
{
    std::ofstream out(path, std::ios::binary);
    out << std::string(bytes, 'x');
}

// A member file of the user file folder/name, of the given stored size.
void PutMemberFile(const std::string& folder, const char16_t* name, FILETIME time, uint64_t size, size_t stored)
{
    // The name built here carries the time and the full size, while the length of the file on disk
    // is the stored size. With 5000 and 1300 the record must report 5000 as size although the file
    // holds 1300 bytes.
    std::u16string path = W(folder + "/") + name, out;
    ASSERT_EQ(1, BuildRaidFileName(path.c_str(), 0, &time, &size, out));
    Touch(U8(out), stored);
}

// The cache clock counts in days, so a minute is 1/1440.
constexpr double kMinute = 1.0 / 1440.0;

// Gives each test a folder "docs" with four entries and a cache whose clock moves only when the
// test moves it.
struct FolderCacheTest : ::testing::Test {
    void SetUp() override
    {
        ::mkdir(dir.Join("docs").c_str(), 0700);
        ::mkdir(dir.Join("docs/sub").c_str(), 0700);
        PutMemberFile(dir.Join("docs"), u"report_v2.txt", {111, 222}, 5000, 1300);
        PutMemberFile(dir.Join("docs"), u"Report_v2.txt", {333, 444}, 6000, 1500);
        Touch(dir.Join("docs/plain.bin"), 17);
        // The test holds one reference from here on, and TearDown expects Release to answer 0,
        // which shows that nothing else still holds the cache.
        cache = new CRaidFolderCache;
        cache->AddRef();
        // The clock reads a field of the fixture, so the cache must not be asked for anything
        // after the fixture is gone.
        cache->SetClock([this] { return now.load(); });
    }
    void TearDown() override { EXPECT_EQ(0, cache->Release()); }
    std::u16string Path(const std::string& relative) { return W(dir.Join(relative)); }

    TempDir dir;
    CCountingFileSys member;
    CRaidFolderCache* cache = nullptr;
    // Atomic because the threaded test moves the time while other workers read it through the
    // clock.
    std::atomic<double> now{46000.5};
};

TEST_F(FolderCacheTest, RecordsCarryTheNamesTimeAndSize)
{
    int32_t folder = -1;
    FILETIME time{};
    uint64_t size = 0, stored = 0;
    ASSERT_EQ(0u, cache->QueryFileRecord(0, &member, Path("docs/report_v2.txt").c_str(), &folder, &time, &size, &stored));
    EXPECT_EQ(0, folder);
    EXPECT_EQ(111u, time.dwLowDateTime);
    EXPECT_EQ(222u, time.dwHighDateTime);
    EXPECT_EQ(5000u, size);
    EXPECT_EQ(1300u, stored);
    // Names differing in case are records of their own.
    ASSERT_EQ(0u, cache->QueryFileRecord(0, &member, Path("docs/Report_v2.txt").c_str(), &folder, &time, &size, &stored));
    EXPECT_EQ(6000u, size);
    // A third spelling matches neither record and gives 2, ERROR_FILE_NOT_FOUND.
    EXPECT_EQ(2u, cache->QueryFileRecord(0, &member, Path("docs/REPORT_V2.TXT").c_str(), &folder, &time, &size, &stored));
    // Other names as listed.
    ASSERT_EQ(0u, cache->QueryFileRecord(0, &member, Path("docs/plain.bin").c_str(), &folder, &time, &size, &stored));
    // A plain name carries no size of its own, so both sizes are the length on disk.
    EXPECT_EQ(17u, size);
    EXPECT_EQ(17u, stored);
    // The trailing slash asks for the entry "sub" within "docs", not for the contents of "sub".
    // That is why the listing count below is still 1 after five lookups.
    ASSERT_EQ(0u, cache->QueryFileRecord(0, &member, Path("docs/sub/").c_str(), &folder, &time, &size, &stored));
    EXPECT_EQ(1, folder);
    EXPECT_EQ(1, member.listings.load());

    CVarArray<tagRAID_FILE> found;
    EXPECT_EQ(0u, cache->FindFileRecords(0, &member, Path("docs/report_v2.txt").c_str(), found));
    EXPECT_EQ(1, found.GetCount());
    EXPECT_EQ(2u, cache->FindFileRecords(0, &member, Path("docs/none").c_str(), found));
    // This folder has no table yet and there is no member to list it with, so the call cannot be
    // answered.
    EXPECT_EQ(static_cast<DWORD>(E_INVALIDARG),
              cache->QueryFileRecord(0, nullptr, Path("elsewhere/x").c_str(), &folder, &time, &size, &stored));
}

TEST_F(FolderCacheTest, ListsOnceWithinHalfAnHourAndAgainAfter)
{
    int32_t folder;
    FILETIME time;
    uint64_t size, stored;
    const std::u16string path = Path("docs/report_v2.txt");
    ASSERT_EQ(0u, cache->QueryFileRecord(0, &member, path.c_str(), &folder, &time, &size, &stored));
    // 29 minutes is still inside the half hour, and another file of the same folder is answered
    // from the same table.
    now = now + 29 * kMinute;
    ASSERT_EQ(0u, cache->QueryFileRecord(0, &member, Path("docs/plain.bin").c_str(), &folder, &time, &size, &stored));
    EXPECT_EQ(1, member.listings.load());
    // Another member's folder of the same path is a table of its own.
    CCountingFileSys other;
    ASSERT_EQ(0u, cache->QueryFileRecord(1, &other, path.c_str(), &folder, &time, &size, &stored));
    EXPECT_EQ(1, other.listings.load());
    // Now 31 minutes have passed since the first listing, so the table is too old and the folder
    // is listed a second time.
    now = now + 2 * kMinute;
    ASSERT_EQ(0u, cache->QueryFileRecord(0, &member, path.c_str(), &folder, &time, &size, &stored));
    EXPECT_EQ(2, member.listings.load());
    // A file that appeared is seen after the next listing only.
    PutMemberFile(dir.Join("docs"), u"new.txt", {1, 1}, 9, 9);
    // A miss in a fresh table does not cause a new listing; the file is found once another 31
    // minutes have gone by.
    EXPECT_EQ(2u, cache->QueryFileRecord(0, &member, Path("docs/new.txt").c_str(), &folder, &time, &size, &stored));
    now = now + 31 * kMinute;
    EXPECT_EQ(0u, cache->QueryFileRecord(0, &member, Path("docs/new.txt").c_str(), &folder, &time, &size, &stored));
}

TEST_F(FolderCacheTest, SeventeenthFolderEvictsTheOldest)
{
    for (int i = 0; i < 17; ++i) {
        ::mkdir(dir.Join("f" + std::to_string(i)).c_str(), 0700);
        // The file "x" need not exist, since the table is that of the folder around it.
        ASSERT_EQ(0u, cache->GetFolderTable(0, &member, Path("f" + std::to_string(i) + "/x").c_str()));
        // Six seconds between loads make f0 clearly the oldest, while all 17 steps take under two
        // minutes, so no table expires during the test.
        now = now + kMinute / 10;
    }
    EXPECT_EQ(16, cache->GetTableCount());
    EXPECT_EQ(17, member.listings.load());
    // f16 and f1 are asked for before f0, because loading f0 again pushes out another table to
    // stay at 16.
    ASSERT_EQ(0u, cache->GetFolderTable(0, &member, Path("f16/x").c_str()));
    ASSERT_EQ(0u, cache->GetFolderTable(0, &member, Path("f1/x").c_str()));
    EXPECT_EQ(17, member.listings.load());
    ASSERT_EQ(0u, cache->GetFolderTable(0, &member, Path("f0/x").c_str()));   // was evicted
    EXPECT_EQ(18, member.listings.load());
    EXPECT_EQ(16, cache->GetTableCount());
    cache->ClearCache();
    EXPECT_EQ(0, cache->GetTableCount());
}

TEST_F(FolderCacheTest, FailedListingKeepsTheRecords)
{
    const std::u16string path = Path("docs/report_v2.txt");
    CVarArray<tagRAID_FILE> records;
    ASSERT_EQ(0u, cache->GetFolderTable(0, &member, path.c_str(), &records));
    const int count = records.GetCount();
    EXPECT_EQ(4, count);   // two member files, the plain file, the folder
    // After 40 minutes the table has expired, so the next call must list again and passes on the
    // error of that listing.
    now = now + 40 * kMinute;
    member.fail = true;
    EXPECT_EQ(static_cast<DWORD>(ERROR_ACCESS_DENIED), cache->GetFolderTable(0, &member, path.c_str(), &records));
    // Without a member to list with, the old table still answers.
    records.RemoveAll();
    // The array was emptied first, so the count can only come from this call. A null member is
    // accepted here because a table exists, even one past its half hour.
    ASSERT_EQ(0u, cache->GetFolderTable(0, nullptr, path.c_str(), &records));
    EXPECT_EQ(count, records.GetCount());

    // The same rule on a bare table: a failed reload leaves the records of the last good listing
    // in place.
    CRaidFolderTable table(0, W(dir.Join("docs")));
    member.fail = false;
    ASSERT_EQ(0u, table.LoadFolderTable(&member));
    member.fail = true;
    EXPECT_EQ(static_cast<DWORD>(ERROR_ACCESS_DENIED), table.LoadFolderTable(&member));
    EXPECT_EQ(count, table.records.GetCount());
}

TEST_F(FolderCacheTest, UpdatesKeepTheNewestAndOlderPiecesStay)
{
    const std::u16string path = Path("docs/report_v2.txt");
    // The low half of the time comes first, so {999, 222} is later than the {111, 222} of the
    // listed file and replaces that record.
    ASSERT_EQ(0u, cache->UpdateFileRecord(0, &member, path.c_str(), 0, {999, 222}, 7000, 1700));
    int32_t folder;
    FILETIME time;
    uint64_t size, stored;
    ASSERT_EQ(0u, cache->QueryFileRecord(0, &member, path.c_str(), &folder, &time, &size, &stored));
    EXPECT_EQ(7000u, size);
    EXPECT_EQ(1700u, stored);
    // An older piece is kept beside the newer one.
    ASSERT_EQ(0u, cache->UpdateFileRecord(0, &member, path.c_str(), 0, {1, 222}, 10, 10));
    CVarArray<tagRAID_FILE> found;
    ASSERT_EQ(0u, cache->FindFileRecords(0, &member, path.c_str(), found));
    // The record of 111 was replaced by 999 and the one of 1 was added, which makes two; had the
    // first been kept too, there would be three.
    EXPECT_EQ(2, found.GetCount());
    EXPECT_EQ(1, member.listings.load());

    // Without a cache: "a" keeps times 5 and 4, "A" is a name of its own, and the 6 of "b"
    // replaces its 4, so four records remain.
    CRaidFolderTable table(0, u"x");
    table.AddOrUpdateRecord(u"a", 0, {5, 0}, 50, 50);
    table.AddOrUpdateRecord(u"a", 0, {4, 0}, 40, 40);
    table.AddOrUpdateRecord(u"A", 0, {4, 0}, 40, 40);
    table.AddOrUpdateRecord(u"b", 0, {4, 0}, 1, 1);
    table.AddOrUpdateRecord(u"b", 0, {6, 0}, 2, 2);
    EXPECT_EQ(4, table.records.GetCount());
    uint64_t b = 0;
    // Null may be passed for each value the caller does not want.
    ASSERT_EQ(1, table.LookupRecord(u"b", nullptr, nullptr, &b, nullptr));
    EXPECT_EQ(2u, b);
}

TEST_F(FolderCacheTest, EightThreadsAtOnce)
{
    // 20 folders under four member indexes make 80 possible tables for 16 places, so workers keep
    // evicting what others are using.
    constexpr int kFolders = 20;
    for (int f = 0; f < kFolders; ++f) {
        ::mkdir(dir.Join("t" + std::to_string(f)).c_str(), 0700);
        PutMemberFile(dir.Join("t" + std::to_string(f)), u"file.dat", {static_cast<DWORD>(f), 1}, 100 + f, 10);
    }
    std::atomic<int> listings{0}, wrong{0};
    std::vector<std::thread> threads;
    for (int t = 0; t < 8; ++t) {
        threads.emplace_back([&, t] {
            CCountingFileSys own(&listings);   // one member file system per worker
            for (int i = 0; i < 150; ++i) {
                // 7 and 20 share no factor, so each worker passes through all folders in 20 steps;
                // worker 1 starts with 3, 10, 17, 4.
                const int f = (i * 7 + t * 3) % kFolders;
                const std::u16string path = Path("t" + std::to_string(f) + "/file.dat");
                int32_t folder;
                FILETIME time;
                uint64_t size = 0, stored;
                // Updates store 100 + f + i, never less than the listed 100 + f, so this bound
                // holds whether the record comes from a listing or from any worker's update.
                if (cache->QueryFileRecord(t % 4, &own, path.c_str(), &folder, &time, &size, &stored) != 0 ||
                    size < 100u + f)
                    ++wrong;
                // Low time 1000 + i lies above the f below 20 of the file on disk, so the update
                // replaces the listed record.
                if (i % 5 == 0)
                    cache->UpdateFileRecord(t % 4, &own, path.c_str(), 0, {static_cast<DWORD>(1000 + i), 1}, 100 + f + i, 10);
                if (i % 10 == 0) now = now + kMinute;   // tables age and reload
                CVarArray<tagRAID_FILE> found;
                cache->FindFileRecords(t % 4, &own, path.c_str(), found);
            }
        });
    }
    // The workers use locals of this test by reference, so they must end before the counters are
    // read and go out of scope.
    for (auto& th : threads) th.join();
    EXPECT_EQ(0, wrong.load());
    EXPECT_LE(cache->GetTableCount(), 16);
    // More listings than there are places shows that tables were really loaded again during the
    // run.
    EXPECT_GT(listings.load(), 16);
}

} // namespace
