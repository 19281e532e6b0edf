#include <gtest/gtest.h>

#include <atomic>
#include <csignal>
#include <dirent.h>
#include <fstream>
#include <sys/stat.h>
#include <thread>

#include "platform/events.h"
#include "platform/mutex.h"
#include "platform/system.h"
#include "support/ChildProcess.h"
#include "support/TempDir.h"

namespace {

// Every named object of a test lives in its own runtime folder.
class MutexTest : public ::testing::Test {
protected:
    void SetUp() override { setenv("TARVENIX_RUNTIME_DIR", m_dir.Join("rt").c_str(), 1); }
    void TearDown() override { unsetenv("TARVENIX_RUNTIME_DIR"); }

    static ChildProcess* Helper(std::vector<std::string> args)
    {
        args.insert(args.begin(), TVX_PLATFORM_TEST_HELPER);
        return new ChildProcess(args);
    }

    TempDir m_dir;
};

TEST_F(MutexTest, OwnerMayWaitAgainAndMustReleaseAsOften)
{
    HANDLE m = CreateMutexW(nullptr, TRUE, u"Recursive");
    ASSERT_NE(nullptr, m);
    EXPECT_EQ(WAIT_OBJECT_0, WaitForSingleObject(m, 0));
    EXPECT_TRUE(ReleaseMutex(m));
    EXPECT_TRUE(ReleaseMutex(m));   // initial ownership counts once
    EXPECT_FALSE(ReleaseMutex(m));
    EXPECT_EQ(ERROR_NOT_OWNER, GetLastError());
    CloseHandle(m);
}

TEST_F(MutexTest, ThreadsOfOneProcessExcludeEachOther)
{
    HANDLE m = CreateMutexW(nullptr, FALSE, u"Threads");
    HANDLE other = CreateMutexW(nullptr, FALSE, u"Threads");   // the same mutex
    EXPECT_EQ(ERROR_ALREADY_EXISTS, GetLastError());
    ASSERT_EQ(WAIT_OBJECT_0, WaitForSingleObject(m, INFINITE));
    std::atomic<DWORD> first{1}, second{1};
    std::atomic<bool> releasedByOther{true};
    std::atomic<bool> triedOnce{false};
    std::thread t([&] {
        first = WaitForSingleObject(other, 20);
        releasedByOther = ReleaseMutex(other);
        triedOnce = true;
        second = WaitForSingleObject(other, 10000);
        ReleaseMutex(other);
    });
    while (!triedOnce) std::this_thread::yield();
    EXPECT_EQ(WAIT_TIMEOUT, first.load());
    EXPECT_FALSE(releasedByOther.load());
    EXPECT_TRUE(ReleaseMutex(m));
    t.join();
    EXPECT_EQ(WAIT_OBJECT_0, second.load());
    CloseHandle(other);
    CloseHandle(m);
}

TEST_F(MutexTest, OwnerThreadEndingAbandonsIt)
{
    for (LPCWSTR name : {u"Ending", static_cast<LPCWSTR>(nullptr)}) {
        HANDLE m = CreateMutexW(nullptr, FALSE, name);
        std::thread([m] { ASSERT_EQ(WAIT_OBJECT_0, WaitForSingleObject(m, INFINITE)); }).join();
        EXPECT_EQ(WAIT_ABANDONED, WaitForSingleObject(m, 5000));
        EXPECT_TRUE(ReleaseMutex(m));   // and it is ours now
        CloseHandle(m);
    }
}

TEST_F(MutexTest, NamesMapToFoldersAndBadNamesFail)
{
    HANDLE plain = CreateMutexW(nullptr, FALSE, u"Name");
    ASSERT_NE(nullptr, plain);
    EXPECT_EQ(ERROR_SUCCESS, GetLastError());
    struct Case {
        std::u16string name;
        DWORD lastError;
    };
    const Case cases[] = {
        {u"Local\\Name", ERROR_ALREADY_EXISTS},   // no prefix is the session's namespace
        {u"Global\\Name", ERROR_SUCCESS},
        {u"global\\Name", ERROR_ALREADY_EXISTS},
        {u"name", ERROR_SUCCESS},                 // names are case-sensitive
        {u"{49D3BBE5-E6EC-5DC3-D1D0-25248D93AD6A}", ERROR_SUCCESS},
        {u"../../escape", ERROR_SUCCESS},         // stays inside the folder
        {u"a\\b", ERROR_INVALID_NAME},
        {u"Global\\", ERROR_INVALID_NAME},
        {std::u16string(261, u'x'), ERROR_FILENAME_EXCED_RANGE},
        {std::u16string(250, u'\u00e9'), ERROR_SUCCESS},   // long names are hashed to fit
    };
    std::vector<HANDLE> open;
    for (const Case& c : cases) {
        SCOPED_TRACE(std::string(c.name.begin(), c.name.begin() + std::min<size_t>(c.name.size(), 20)));
        SetLastError(12345);
        HANDLE h = CreateMutexW(nullptr, FALSE, c.name.c_str());
        EXPECT_EQ(c.lastError, GetLastError());
        EXPECT_EQ(c.lastError == ERROR_SUCCESS || c.lastError == ERROR_ALREADY_EXISTS, h != nullptr);
        if (h) open.push_back(h);
    }
    struct stat st;
    ASSERT_EQ(0, stat(m_dir.Join("rt/global").c_str(), &st));
    EXPECT_EQ(0700u, st.st_mode & 0777);
    EXPECT_EQ(0, stat(m_dir.Join("rt/local/Name.mutex").c_str(), &st));
    EXPECT_NE(0, stat(m_dir.Join("escape.mutex").c_str(), &st));
    EXPECT_EQ(nullptr, OpenMutexW(MUTEX_ALL_ACCESS, FALSE, u"Never made"));
    EXPECT_EQ(ERROR_FILE_NOT_FOUND, GetLastError());
    HANDLE again = OpenMutexW(MUTEX_ALL_ACCESS, FALSE, u"Local\\Name");
    EXPECT_NE(nullptr, again);
    for (HANDLE h : open) CloseHandle(h);
    CloseHandle(again);
    CloseHandle(plain);
}

TEST_F(MutexTest, RuntimeFolderOthersCanEnterIsRefused)
{
    ASSERT_EQ(0, mkdir(m_dir.Join("rt").c_str(), 0755));
    EXPECT_EQ(nullptr, CreateMutexW(nullptr, FALSE, u"x"));
    EXPECT_EQ(ERROR_ACCESS_DENIED, GetLastError());
}

// Two processes add one to a number in a file, each many times, each step
// under the mutex: any step outside it loses a count.
TEST_F(MutexTest, TwoProcessesExcludeEachOther)
{
    const std::string counter = m_dir.Join("counter");
    std::ofstream(counter) << 0;
    constexpr int kEach = 200;
    std::unique_ptr<ChildProcess> a(Helper({"mutex-count", "Global\\Counter", counter, std::to_string(kEach)}));
    std::unique_ptr<ChildProcess> b(Helper({"mutex-count", "Global\\Counter", counter, std::to_string(kEach)}));
    EXPECT_EQ(0, a->Wait());
    EXPECT_EQ(0, b->Wait());
    long value = 0;
    std::ifstream(counter) >> value;
    EXPECT_EQ(2 * kEach, value);
}

TEST_F(MutexTest, KilledHolderLeavesItAbandonedCleanReleaseDoesNot)
{
    std::unique_ptr<ChildProcess> holder(Helper({"mutex-hold", "Global\\Held"}));
    std::string line;
    ASSERT_TRUE(holder->ReadLine(line));
    ASSERT_EQ("held 0", line);
    HANDLE m = CreateMutexW(nullptr, FALSE, u"Global\\Held");
    ASSERT_NE(nullptr, m);
    EXPECT_EQ(ERROR_ALREADY_EXISTS, GetLastError());
    EXPECT_EQ(WAIT_TIMEOUT, WaitForSingleObject(m, 30));
    holder->Kill(SIGKILL);
    holder->Wait();
    EXPECT_EQ(WAIT_ABANDONED, WaitForSingleObject(m, 10000));
    EXPECT_TRUE(ReleaseMutex(m));

    std::unique_ptr<ChildProcess> next(Helper({"mutex-hold", "Global\\Held"}));
    ASSERT_TRUE(next->ReadLine(line));
    EXPECT_EQ("held 0", line);   // released by us: not abandoned
    ASSERT_TRUE(next->WriteLine("release"));
    ASSERT_TRUE(next->ReadLine(line));
    EXPECT_EQ("released", line);
    EXPECT_EQ(WAIT_OBJECT_0, WaitForSingleObject(m, 10000));
    next->CloseStdin();
    EXPECT_EQ(0, next->Wait());
    EXPECT_TRUE(ReleaseMutex(m));
    CloseHandle(m);

    // Nobody has it open any more: it is new again.
    m = CreateMutexW(nullptr, FALSE, u"Global\\Held");
    EXPECT_EQ(ERROR_SUCCESS, GetLastError());
    CloseHandle(m);
}

// The files of a named mutex go with its last handle in any process, also
// while other processes open and close it all the time: those that hold it
// still share one lock, so no count is lost.
TEST_F(MutexTest, TheLastHandleAnywhereRemovesItsFiles)
{
    auto files = [&] {
        std::vector<std::string> found;
        for (const char* folder : {"rt/local", "rt/global"}) {
            DIR* d = opendir(m_dir.Join(folder).c_str());
            for (dirent* e; d && (e = readdir(d));) {
                const std::string name = e->d_name;
                if (name.find("Churn") != std::string::npos || name.find("Kept") != std::string::npos)
                    found.push_back(name);
            }
            if (d) closedir(d);
        }
        return found;
    };
    HANDLE mine = CreateMutexW(nullptr, FALSE, u"Kept");
    ASSERT_NE(nullptr, mine);
    std::unique_ptr<ChildProcess> holder(Helper({"mutex-hold", "Kept"}));
    std::string line;
    ASSERT_TRUE(holder->ReadLine(line));
    CloseHandle(mine);
    EXPECT_EQ(2u, files().size());   // the holder still has it
    holder->CloseStdin();
    EXPECT_EQ(0, holder->Wait());
    EXPECT_TRUE(files().empty());
    // A look-up of a mutex nobody has leaves nothing either.
    EXPECT_EQ(nullptr, OpenMutexW(MUTEX_ALL_ACCESS, FALSE, u"Kept"));
    EXPECT_TRUE(files().empty());

    const std::string counter = m_dir.Join("counter");
    std::ofstream(counter) << 0;
    constexpr int kEach = 150;
    std::unique_ptr<ChildProcess> a(Helper({"mutex-count", "Global\\Churn", counter, std::to_string(kEach)}));
    std::unique_ptr<ChildProcess> b(Helper({"mutex-count", "Global\\Churn", counter, std::to_string(kEach)}));
    for (int i = 0; i < kEach; ++i) {
        HANDLE m = CreateMutexW(nullptr, FALSE, u"Global\\Churn");
        ASSERT_NE(nullptr, m);
        ASSERT_EQ(WAIT_OBJECT_0, WaitForSingleObject(m, 10000));
        long value = 0;
        std::ifstream(counter) >> value;
        std::ofstream(counter, std::ios::trunc) << value + 1;
        ASSERT_TRUE(ReleaseMutex(m));
        CloseHandle(m);
    }
    EXPECT_EQ(0, a->Wait());
    EXPECT_EQ(0, b->Wait());
    long value = 0;
    std::ifstream(counter) >> value;
    EXPECT_EQ(3 * kEach, value);
    EXPECT_TRUE(files().empty());
}

// Mutexes take part in waits on several objects, also when another process
// holds the lock file and nothing tells this one when it lets go.
TEST_F(MutexTest, WaitForMultipleObjectsTakesMutexes)
{
    std::unique_ptr<ChildProcess> holder(Helper({"mutex-hold", "Global\\Multi"}));
    std::string line;
    ASSERT_TRUE(holder->ReadLine(line));
    ASSERT_EQ("held 0", line);
    HANDLE m = CreateMutexW(nullptr, FALSE, u"Global\\Multi");
    HANDLE e = CreateEventW(nullptr, FALSE, TRUE, nullptr);
    HANDLE both[] = {m, e};
    EXPECT_EQ(WAIT_TIMEOUT, WaitForMultipleObjects(2, both, TRUE, 30));
    EXPECT_EQ(WAIT_OBJECT_0 + 1, WaitForMultipleObjects(2, both, FALSE, 0));   // the event was not taken
    ASSERT_TRUE(holder->WriteLine("release"));
    EXPECT_EQ(WAIT_OBJECT_0, WaitForMultipleObjects(2, both, FALSE, 10000));
    // The event is reset, so a wait-all gives back the owner's extra level.
    EXPECT_EQ(WAIT_TIMEOUT, WaitForMultipleObjects(2, both, TRUE, 0));
    SetEvent(e);
    EXPECT_EQ(WAIT_OBJECT_0, WaitForMultipleObjects(2, both, TRUE, 0));   // the owner takes it again
    EXPECT_TRUE(ReleaseMutex(m));
    EXPECT_TRUE(ReleaseMutex(m));
    EXPECT_FALSE(ReleaseMutex(m));
    holder->CloseStdin();
    EXPECT_EQ(0, holder->Wait());

    // A mutex another thread of this process holds.
    HANDLE local = CreateMutexW(nullptr, TRUE, nullptr);
    std::atomic<DWORD> got{1};
    std::thread t([&] {
        HANDLE one[] = {e, local};
        got = WaitForMultipleObjects(2, one, FALSE, 10000);
        if (got == WAIT_OBJECT_0 + 1) ReleaseMutex(local);
    });
    Sleep(20);
    EXPECT_EQ(1u, got.load());
    EXPECT_TRUE(ReleaseMutex(local));
    t.join();
    EXPECT_EQ(WAIT_OBJECT_0 + 1, got.load());
    CloseHandle(local);
    CloseHandle(e);
    CloseHandle(m);
}

} // namespace
