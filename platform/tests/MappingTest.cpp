/*
 * Tests shared memory mappings from two sides: what the calls return, and which objects stay in
 * /dev/shm. The fixture sets the runtime directory to a temporary one and finds this user's
 * objects by name. Tests with a second process wait for its first line before mapping the same
 * name, which fixes the order of creation. /dev/shm outlives a test, so a leftover object with the
 * same name ending would change the counts.
 */
#include <gtest/gtest.h>

#include <csignal>
#include <cstring>
#include <dirent.h>
#include <sys/stat.h>
#include <unistd.h>

#include "platform/mapping.h"
#include "support/ChildProcess.h"
#include "support/TempDir.h"

namespace {

class MappingTest : public ::testing::Test {
protected:
    // Runs before the test body, so the variable is set ahead of the first mapping call. As a
    // member, m_dir is built before SetUp and destroyed after TearDown, and so outlives the
    // variable that points into it.
    void SetUp() override { setenv("TARVENIX_RUNTIME_DIR", m_dir.Join("rt").c_str(), 1); }
    void TearDown() override { unsetenv("TARVENIX_RUNTIME_DIR"); }

    // The memory objects of this user in /dev/shm, with their modes.
    static std::vector<std::pair<std::string, mode_t>> OurObjects()
    {
        std::vector<std::pair<std::string, mode_t>> out;
        const std::string prefix = "tarvenix-" + std::to_string(geteuid()) + "-";
        DIR* d = opendir("/dev/shm");
        // An unreadable directory gives an empty list, just as no objects do. A count of 0
        // therefore means something only next to an earlier count of 1.
        if (!d) return out;
        while (dirent* e = readdir(d)) {
            if (std::strncmp(e->d_name, prefix.c_str(), prefix.size()) != 0) continue;
            struct stat st;
            // An object that vanishes between readdir and stat is left out.
            if (stat(("/dev/shm/" + std::string(e->d_name)).c_str(), &st) == 0)
                out.emplace_back(e->d_name, st.st_mode & 0777);
        }
        closedir(d);
        return out;
    }
    // Compares only the end of the name, so whatever stands between the user id and the tail is
    // ignored. The size test comes first because the unsigned subtraction would wrap for a name
    // shorter than the tail.
    static size_t CountNamed(const std::string& tail)
    {
        size_t n = 0;
        for (const auto& [name, mode] : OurObjects())
            if (name.size() >= tail.size() && name.compare(name.size() - tail.size(), tail.size(), tail) == 0) ++n;
        return n;
    }

    TempDir m_dir;
};

TEST_F(MappingTest, SecondCreatorSeesTheFirstProcesssBytes)
{
    ChildProcess first({TVX_PLATFORM_TEST_HELPER, "shm-create", "Global\\Instances", "4096", "hello from the first"});
    std::string line;
    ASSERT_TRUE(first.ReadLine(line));
    ASSERT_EQ("created 0", line);

    HANDLE h = CreateFileMappingW(INVALID_HANDLE_VALUE, nullptr, PAGE_READWRITE, 0, 4096, u"Global\\Instances");
    ASSERT_NE(nullptr, h);
    EXPECT_EQ(ERROR_ALREADY_EXISTS, GetLastError());
    char* view = static_cast<char*>(MapViewOfFile(h, FILE_MAP_ALL_ACCESS, 0, 0, 0));
    ASSERT_NE(nullptr, view);
    EXPECT_STREQ("hello from the first", view);
    std::strcpy(view, "answer");
    // The helper's reply shows that writes travel back too, not just from creator to second user.
    ASSERT_TRUE(first.WriteLine("show"));
    ASSERT_TRUE(first.ReadLine(line));
    EXPECT_EQ("answer", line);

    for (const auto& [name, mode] : OurObjects()) EXPECT_EQ(0600u, mode) << name;
    EXPECT_EQ(1u, CountNamed("-Instances"));
    first.CloseStdin();
    EXPECT_EQ(0, first.Wait());
    EXPECT_STREQ("answer", view);   // our view keeps the mapping
    // With the first process gone and the handle closed, the view alone must keep the object
    // alive; only the unmapping below may remove it.
    CloseHandle(h);
    EXPECT_EQ(1u, CountNamed("-Instances"));
    EXPECT_TRUE(UnmapViewOfFile(view));
    // The last user gone, the mapping is gone, as on Windows.
    EXPECT_EQ(0u, CountNamed("-Instances"));
    EXPECT_EQ(nullptr, OpenFileMappingW(FILE_MAP_READ, FALSE, u"Global\\Instances"));
    EXPECT_EQ(ERROR_FILE_NOT_FOUND, GetLastError());
}

TEST_F(MappingTest, MappingOfAKilledProcessIsReplacedByAFreshOne)
{
    ChildProcess first({TVX_PLATFORM_TEST_HELPER, "shm-create", "Stale", "4096", "left behind"});
    std::string line;
    ASSERT_TRUE(first.ReadLine(line));
    ASSERT_EQ("created 0", line);
    // SIGKILL cannot be caught, so no exit code runs in the helper. Wait then makes sure it is
    // dead before the name is used again.
    first.Kill(SIGKILL);
    first.Wait();
    EXPECT_EQ(1u, CountNamed("-Stale"));   // a dead process cannot clean up

    HANDLE h = CreateFileMappingW(INVALID_HANDLE_VALUE, nullptr, PAGE_READWRITE, 0, 8192, u"Stale");
    ASSERT_NE(nullptr, h);
    EXPECT_EQ(ERROR_SUCCESS, GetLastError());
    const char* view = static_cast<const char*>(MapViewOfFile(h, FILE_MAP_READ, 0, 0, 0));
    ASSERT_NE(nullptr, view);
    EXPECT_EQ(0, view[0]);
    // The last byte of 8192 lies beyond the 4096 of the old object, so it proves the new size as
    // well as the zero fill.
    EXPECT_EQ(0, view[8191]);
    UnmapViewOfFile(view);
    CloseHandle(h);
    EXPECT_EQ(0u, CountNamed("-Stale"));
}

TEST_F(MappingTest, ViewsAreCheckedAgainstRightsAndSize)
{
    HANDLE rw = CreateFileMappingW(INVALID_HANDLE_VALUE, nullptr, PAGE_READWRITE, 0, 10000, u"Views");
    ASSERT_NE(nullptr, rw);
    HANDLE ro = OpenFileMappingW(FILE_MAP_READ, FALSE, u"Views");
    ASSERT_NE(nullptr, ro);
    const long page = sysconf(_SC_PAGESIZE);
    struct Case {
        HANDLE h;
        DWORD access;
        DWORD offset;
        SIZE_T bytes;
        DWORD error;   // 0: the view is made
    };
    // Offset 16384 is a multiple of 4 KiB and 16 KiB pages, so there it fails for lying beyond
    // 10000, not for alignment. Offset 100 lies inside the mapping, so only alignment can refuse
    // it.
    const Case cases[] = {
        {rw, FILE_MAP_ALL_ACCESS, 0, 0, 0},
        {rw, FILE_MAP_READ, 0, 10000, 0},
        {rw, FILE_MAP_READ, 0, 10001, ERROR_ACCESS_DENIED},          // past the end
        {rw, FILE_MAP_READ, static_cast<DWORD>(page), 0, 0},
        {rw, FILE_MAP_READ, 16384, 0, ERROR_ACCESS_DENIED},          // starts past the end
        {rw, FILE_MAP_READ, 100, 0, ERROR_MAPPED_ALIGNMENT},
        {ro, FILE_MAP_READ, 0, 0, 0},
        {ro, FILE_MAP_WRITE, 0, 0, ERROR_ACCESS_DENIED},
        {ro, FILE_MAP_COPY, 0, 0, 0},                                // private copy may be written
        {nullptr, FILE_MAP_READ, 0, 0, ERROR_INVALID_HANDLE},
    };
    for (size_t i = 0; i < std::size(cases); ++i) {
        SCOPED_TRACE(i);
        const Case& c = cases[i];
        void* v = MapViewOfFile(c.h, c.access, 0, c.offset, c.bytes);
        if (c.error == 0) {
            ASSERT_NE(nullptr, v);
            EXPECT_TRUE(UnmapViewOfFile(v));
        } else {
            EXPECT_EQ(nullptr, v);
            EXPECT_EQ(c.error, GetLastError());
        }
    }
    // A stack address was never returned by MapViewOfFile, so the call must refuse it.
    int local = 0;
    EXPECT_FALSE(UnmapViewOfFile(&local));
    EXPECT_EQ(ERROR_INVALID_ADDRESS, GetLastError());

    // With no file behind it, the mapping has no size to take over, so 0 is an error here.
    EXPECT_EQ(nullptr, CreateFileMappingW(INVALID_HANDLE_VALUE, nullptr, PAGE_READWRITE, 0, 0, u"Empty"));
    EXPECT_EQ(ERROR_INVALID_PARAMETER, GetLastError());
    // A mapping handle is no file to map.
    EXPECT_EQ(nullptr, CreateFileMappingW(rw, nullptr, PAGE_READWRITE, 0, 10, nullptr));
    EXPECT_EQ(ERROR_INVALID_HANDLE, GetLastError());
    CloseHandle(ro);
    CloseHandle(rw);
}

TEST_F(MappingTest, UnnamedMappingIsPrivateMemory)
{
    HANDLE h = CreateFileMappingW(INVALID_HANDLE_VALUE, nullptr, PAGE_READWRITE, 0, 64, nullptr);
    ASSERT_NE(nullptr, h);
    EXPECT_EQ(ERROR_SUCCESS, GetLastError());
    char* a = static_cast<char*>(MapViewOfFile(h, FILE_MAP_ALL_ACCESS, 0, 0, 0));
    char* b = static_cast<char*>(MapViewOfFile(h, FILE_MAP_READ, 0, 0, 64));
    ASSERT_TRUE(a && b);
    // Written through one view and read through the other, at the last of the 64 bytes.
    a[63] = 'z';
    EXPECT_EQ('z', b[63]);   // two views of one memory
    UnmapViewOfFile(a);
    UnmapViewOfFile(b);
    CloseHandle(h);
}

} // namespace
