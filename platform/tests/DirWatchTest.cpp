#include <gtest/gtest.h>

#include <dirent.h>
#include <sys/stat.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <fstream>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include "platform/codepage.h"
#include "platform/dirwatch.h"
#include "platform/errors.h"
#include "platform/files.h"
#include "platform/handles.h"
#include "platform/netshare.h"
#include "support/NativeFiles.h"
#include "support/SmbServerSuite.h"
#include "support/TempDir.h"

namespace {

// What the watch reports within a bounded time, as "action:name" words,
// read until want appears (or the time is up).
// Records until want is among them or 20 s have passed: a loaded machine
// (a share server among many) may take seconds to deliver.
std::string Collect(CDirectoryWatch& watch, const std::string& want)
{
    std::string seen;
    std::vector<unsigned char> buffer(4096);
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(20);
    while (std::chrono::steady_clock::now() < deadline) {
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

// Whether want arrives; what came instead otherwise.
testing::AssertionResult Sees(CDirectoryWatch& watch, const std::string& want)
{
    const std::string seen = Collect(watch, want);
    if (seen.find(want) != std::string::npos) return testing::AssertionSuccess();
    return testing::AssertionFailure() << "wanted \"" << want << "\", seen \"" << seen << "\"";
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
    EXPECT_TRUE(Sees(watch, "1:new "));
    // The new folder is watched now; a move between folders is one pair.
    WriteNative(root + "/new/f", "x");
    EXPECT_TRUE(Sees(watch, "1:new\\f "));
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
    // A share path is the share's own watch: an unknown server fails.
    EXPECT_EQ(static_cast<DWORD>(ERROR_BAD_NETPATH), watch.Open(u"\\\\no-such-server.invalid\\share\\x", 1, 0x53));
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

// ---- share folders: the server's change notices ----

namespace {

constexpr char kSharePassword[] = "dir-watch-share-pw";
constexpr DWORD kShareFilter = FILE_NOTIFY_CHANGE_FILE_NAME | FILE_NOTIFY_CHANGE_DIR_NAME | FILE_NOTIFY_CHANGE_LAST_WRITE;

// Established connections of this process to the port (our sockets in
// /proc/self/net/tcp, state 01), by socket inode: the library may keep a
// spare connection of a loaded server's for a moment, so a count alone
// does not tell whose a connection is.
std::set<std::string> ConnectionsTo(unsigned port)
{
    std::set<std::string> ours;
    if (DIR* fds = opendir("/proc/self/fd")) {
        while (dirent* e = readdir(fds)) {
            char target[256] = {};
            const std::string link = std::string("/proc/self/fd/") + e->d_name;
            const ssize_t n = readlink(link.c_str(), target, sizeof target - 1);
            if (n > 8 && std::string(target, 8) == "socket:[") ours.insert(std::string(target + 8, n - 9));
        }
        closedir(fds);
    }
    std::ifstream in("/proc/self/net/tcp");
    std::string line;
    std::getline(in, line);
    std::set<std::string> found;
    char remote[64];
    while (std::getline(in, line)) {
        unsigned slot = 0, state = 0, remotePort = 0;
        char local[64];
        unsigned long inode = 0;
        if (std::sscanf(line.c_str(), " %u: %63s %63[0-9A-F]:%X %X %*s %*s %*s %*s %*s %lu", &slot, local, remote,
                        &remotePort, &state, &inode) == 6 &&
            remotePort == port && state == 1 && ours.count(std::to_string(inode)))
            found.insert(std::to_string(inode));
    }
    return found;
}

class ShareWatch : public SmbServerSuite<kSharePassword> {
protected:
    void SetUp() override
    {
        SmbServerSuite::SetUp();
        if (HasFatalFailure()) return;
        share = server->SharePath();
        NETRESOURCEW r{};
        r.dwType = RESOURCETYPE_DISK;
        r.lpRemoteName = share.data();
        ASSERT_EQ(0u, WNetAddConnection2W(&r, WideFromUtf8(kSharePassword).c_str(),
                                          WideFromUtf8(server->User()).c_str(), 0));
    }
    void TearDown() override { WNetCancelConnection2W(share.c_str(), 0, TRUE); }
    // Writes through the share (the library), as another client would.
    static void WriteThrough(const std::u16string& path, const std::string& text)
    {
        HANDLE h = CreateFileW(path.c_str(), GENERIC_WRITE, 0, nullptr, CREATE_ALWAYS, 0, nullptr);
        ASSERT_NE(INVALID_HANDLE_VALUE, h) << GetLastError();
        DWORD n = 0;
        EXPECT_TRUE(WriteFile(h, text.data(), static_cast<DWORD>(text.size()), &n, nullptr));
        CloseHandle(h);
    }
    std::u16string share;
};

}   // namespace

TEST_F(ShareWatch, ChangesThroughTheShareArriveAsRecordsWhileTheShareStaysUsable)
{
    ::mkdir((server->ShareFolder() + "/w").c_str(), 0777);
    ::mkdir((server->ShareFolder() + "/w/sub").c_str(), 0777);
    const std::u16string root = share + u"\\w";
    CDirectoryWatch watch;
    ASSERT_EQ(0u, watch.Open(root.c_str(), 1, kShareFilter));
    ASSERT_TRUE(watch.IsOpen());

    // Every call below goes through the library the watch waits in.
    WriteThrough(root + u"\\new 50%#.txt", "one");
    EXPECT_TRUE(Sees(watch, "1:new 50%#.txt ")) << "created";
    WriteThrough(root + u"\\sub\\deep.txt", "two");
    EXPECT_TRUE(Sees(watch, "1:sub\\deep.txt ")) << "in the subtree";
    ASSERT_TRUE(MoveFileExW((root + u"\\new 50%#.txt").c_str(), (root + u"\\moved.txt").c_str(), 0));
    // A rename is a pair; a loaded server may give it as a removal and an
    // addition instead (its own file notices came apart).
    const std::string renamed = Collect(watch, "moved.txt ");
    EXPECT_TRUE(renamed.find("4:new 50%#.txt 5:moved.txt ") != std::string::npos ||
                (renamed.find("2:new 50%#.txt ") != std::string::npos && renamed.find("1:moved.txt ") != std::string::npos))
        << renamed;
    ASSERT_TRUE(DeleteFileW((root + u"\\moved.txt").c_str()));
    EXPECT_TRUE(Sees(watch, "2:moved.txt ")) << "removed";

    // A burst of share work while the watch waits gets through; what the
    // server's small notice buffer cannot hold comes as lost notices
    // (compare again), and the watch goes on.
    for (int i = 0; i < 50; ++i) WriteThrough(root + u"\\burst" + WideFromUtf8(std::to_string(i)), "x");
    const std::string burst = Collect(watch, "1:burst49 ");
    EXPECT_TRUE(burst.find("1:burst49 ") != std::string::npos || burst.find("error:1022 ") != std::string::npos)
        << burst;
    WriteThrough(root + u"\\after burst.txt", "5");
    EXPECT_TRUE(Sees(watch, "1:after burst.txt "));

    // One share watch at a time in a process; then a watch without its
    // subtree sees the folder's own entries only.
    CDirectoryWatch top;
    EXPECT_EQ(ERROR_NOT_SUPPORTED, top.Open(root.c_str(), 0, kShareFilter));
    watch.Close();
    ASSERT_EQ(0u, top.Open(root.c_str(), 0, kShareFilter));
    WriteThrough(root + u"\\sub\\unseen.txt", "3");
    WriteThrough(root + u"\\seen.txt", "4");
    const std::string flat = Collect(top, "1:seen.txt ");
    EXPECT_NE(std::string::npos, flat.find("1:seen.txt "));
    EXPECT_EQ(std::string::npos, flat.find("unseen"));
}

TEST_F(ShareWatch, CloseEndsTheConnectionAndAGoneFolderEndsTheWatch)
{
    ::mkdir((server->ShareFolder() + "/c").c_str(), 0777);
    ::mkdir((server->ShareFolder() + "/c/inner").c_str(), 0777);
    const std::u16string root = share + u"\\c\\inner";
    EXPECT_NE(INVALID_FILE_ATTRIBUTES, GetFileAttributesW(root.c_str()));   // the layer's own connection
    const std::set<std::string> before = ConnectionsTo(server->Port());
    {
        CDirectoryWatch watch;
        ASSERT_EQ(0u, watch.Open(root.c_str(), 1, kShareFilter));
        std::set<std::string> own = ConnectionsTo(server->Port());
        std::erase_if(own, [&](const std::string& s) { return before.count(s); });
        EXPECT_FALSE(own.empty()) << "a connection of its own";
        watch.Close();
        EXPECT_FALSE(watch.IsOpen());
        for (const std::string& s : ConnectionsTo(server->Port())) EXPECT_EQ(0u, own.count(s)) << "still open";
    }
    CDirectoryWatch watch;
    ASSERT_EQ(0u, watch.Open(root.c_str(), 1, kShareFilter));
    ASSERT_TRUE(RemoveDirectoryW(root.c_str()));
    EXPECT_TRUE(Sees(watch, "error:2 ")) << "the folder went";
    watch.Close();

    CDirectoryWatch missing;
    EXPECT_EQ(ERROR_PATH_NOT_FOUND, missing.Open((share + u"\\no such folder").c_str(), 1, kShareFilter));
    EXPECT_FALSE(missing.IsOpen());
}
