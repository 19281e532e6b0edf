#include <gtest/gtest.h>

#include <sys/stat.h>
#include <unistd.h>

#include <chrono>
#include <string>
#include <thread>
#include <vector>

#include "platform/codepage.h"
#include "platform/dirwatch.h"
#include "platform/errors.h"
#include "support/NativeFiles.h"
#include "support/TempDir.h"

namespace {

// What the watch reports within a bounded time, as "action:name" words,
// read until want appears (or the time is up).
std::string Collect(CDirectoryWatch& watch, const std::string& want, int rounds = 100)
{
    std::string seen;
    std::vector<unsigned char> buffer(4096);
    for (int i = 0; i < rounds; ++i) {
        CDirectoryWatch* list[1] = {&watch};
        CDirectoryWatch::WaitAny(list, 1, nullptr, 50);
        DWORD bytes = 0;
        if (!watch.Read(buffer.data(), static_cast<DWORD>(buffer.size()), &bytes)) {
            seen += "error:" + std::to_string(GetLastError()) + " ";
            if (!want.empty() && seen.find(want) != std::string::npos) break;
            continue;
        }
        for (DWORD at = 0; at < bytes;) {
            const auto* r = reinterpret_cast<const FILE_NOTIFY_INFORMATION*>(buffer.data() + at);
            seen += std::to_string(r->Action) + ":" +
                    Utf8FromWide(std::u16string(r->FileName, r->FileNameLength / 2)) + " ";
            if (!r->NextEntryOffset) break;
            at += r->NextEntryOffset;
        }
        if (!want.empty() && seen.find(want) != std::string::npos) break;
    }
    return seen;
}

}   // namespace

TEST(DirWatch, ASubtreeWatchFollowsNewFoldersAndPairsRenames)
{
    TempDir dir;
    const std::string root = dir.Join("w"), outside = dir.Join("outside");
    ::mkdir(root.c_str(), 0700);
    ::mkdir(outside.c_str(), 0700);
    ::mkdir((root + "/a").c_str(), 0700);
    CDirectoryWatch watch;
    ASSERT_EQ(0u, watch.Open(WideFromUtf8(root).c_str(), 1, FILE_NOTIFY_CHANGE_FILE_NAME | FILE_NOTIFY_CHANGE_DIR_NAME |
                                                                FILE_NOTIFY_CHANGE_LAST_WRITE));
    ::mkdir((root + "/new").c_str(), 0700);
    EXPECT_NE(std::string::npos, Collect(watch, "1:new ").find("1:new "));
    // The new folder is watched now; a move between folders is one pair.
    WriteNative(root + "/new/f", "x");
    EXPECT_NE(std::string::npos, Collect(watch, "1:new\\f ").find("1:new\\f "));
    ASSERT_EQ(0, ::rename((root + "/new/f").c_str(), (root + "/a/g").c_str()));
    EXPECT_NE(std::string::npos, Collect(watch, "5:a\\g").find("4:new\\f 5:a\\g "));
    // Moved out of the tree: removed; moved in: added.
    ASSERT_EQ(0, ::rename((root + "/a/g").c_str(), (outside + "/g").c_str()));
    EXPECT_NE(std::string::npos, Collect(watch, "2:a\\g").find("2:a\\g "));
    ASSERT_EQ(0, ::rename((outside + "/g").c_str(), (root + "/back").c_str()));
    EXPECT_NE(std::string::npos, Collect(watch, "1:back").find("1:back "));
    // A renamed folder keeps its watch under the new name.
    ASSERT_EQ(0, ::rename((root + "/a").c_str(), (root + "/b").c_str()));
    EXPECT_NE(std::string::npos, Collect(watch, "5:b").find("4:a 5:b "));
    WriteNative(root + "/b/h", "y");
    EXPECT_NE(std::string::npos, Collect(watch, "1:b\\h").find("1:b\\h "));
    // Without its subtree only the folder's own entries are seen.
    CDirectoryWatch flat;
    ASSERT_EQ(0u, flat.Open(WideFromUtf8(root).c_str(), 0, FILE_NOTIFY_CHANGE_FILE_NAME));
    WriteNative(root + "/b/deep", "z");
    WriteNative(root + "/top", "z");
    const std::string seen = Collect(flat, "1:top");
    EXPECT_EQ(std::string::npos, seen.find("deep")) << seen;
    EXPECT_NE(std::string::npos, seen.find("1:top")) << seen;
}

TEST(DirWatch, AGoneRootAndBadPathsFail)
{
    TempDir dir;
    const std::string root = dir.Join("w");
    CDirectoryWatch watch;
    EXPECT_EQ(static_cast<DWORD>(ERROR_PATH_NOT_FOUND), watch.Open(WideFromUtf8(root).c_str(), 1, 0x53));
    WriteNative(root, "a file");
    EXPECT_EQ(static_cast<DWORD>(ERROR_DIRECTORY), watch.Open(WideFromUtf8(root).c_str(), 1, 0x53));
    ::unlink(root.c_str());
    EXPECT_EQ(static_cast<DWORD>(ERROR_NOT_SUPPORTED), watch.Open(u"\\\\server\\share\\x", 1, 0x53));
    ::mkdir(root.c_str(), 0700);
    ASSERT_EQ(0u, watch.Open(WideFromUtf8(root).c_str(), 1, 0x53));
    ASSERT_EQ(0, ::rmdir(root.c_str()));
    const std::string seen = Collect(watch, "error:2 ");
    EXPECT_NE(std::string::npos, seen.find("error:2 ")) << seen;
    // It keeps failing, and a wait returns at once for it.
    DWORD bytes = 0;
    unsigned char buffer[2048];
    EXPECT_FALSE(watch.Read(buffer, sizeof(buffer), &bytes));
    CDirectoryWatch* list[1] = {&watch};
    EXPECT_EQ(0u, CDirectoryWatch::WaitAny(list, 1, nullptr, 10000));
}

TEST(DirWatch, AWakeEndsTheWaitAndAFullQueueIsReportedOnce)
{
    TempDir dir;
    const std::string root = dir.Join("w");
    ::mkdir(root.c_str(), 0700);
    CDirectoryWatchWake wake;
    ASSERT_TRUE(wake.IsValid());
    CDirectoryWatch::SetTestQueueLimit(3);
    CDirectoryWatch watch;
    const DWORD opened = watch.Open(WideFromUtf8(root).c_str(), 1, 0x53);
    CDirectoryWatch::SetTestQueueLimit(0);
    ASSERT_EQ(0u, opened);
    std::thread waker([&] {
        std::this_thread::sleep_for(std::chrono::milliseconds(50));
        wake.Signal();
    });
    CDirectoryWatch* list[1] = {&watch};
    EXPECT_EQ(1u, CDirectoryWatch::WaitAny(list, 1, &wake, 10000));
    waker.join();
    for (int i = 0; i < 10; ++i) WriteNative(root + "/f" + std::to_string(i), "x");
    const std::string seen = Collect(watch, "error:1022 ");
    EXPECT_EQ(0u, seen.find("error:1022 ")) << seen;   // nothing of the lost ones is handed out
}
