#include <gtest/gtest.h>

#include <dirent.h>
#include <signal.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <string>
#include <vector>

#include "platform/codepage.h"
#include "platform/errors.h"
#include "platform/files.h"
#include "platform/handles.h"
#include "platform/replacefile.h"
#include "support/NativeFiles.h"
#include "support/TempDir.h"

namespace {

std::vector<std::string> Temporaries(const std::string& folder)
{
    std::vector<std::string> found;
    if (DIR* d = ::opendir(folder.c_str())) {
        while (const dirent* e = ::readdir(d))
            if (std::string(e->d_name).find(kReplaceTempMark) != std::string::npos) found.push_back(e->d_name);
        ::closedir(d);
    }
    return found;
}

struct stat StatOf(const std::string& path)
{
    struct stat st {};
    ::lstat(path.c_str(), &st);
    return st;
}

TEST(ReplaceFile, KeepsModeOwnerAndLinkAndGivesNewFilesTheirMode)
{
    TempDir dir;
    const std::string file = dir.Join("settings.ini");

    // A new file gets the mode asked for whatever the umask: owner-only
    // unless the caller asks for more.
    struct NewFile {
        const char* name;
        mode_t umask;
        int mode;   // -1: the default
        mode_t made;
    } made[] = {
        {"open.ini", 000, -1, 0600}, {"closed.ini", 077, -1, 0600}, {"group.ini", 077, 0640, 0640},
        {"usual.ini", 022, 0600, 0600},
    };
    for (const NewFile& f : made) {
        SCOPED_TRACE(f.name);
        const mode_t mask = ::umask(f.umask);
        const std::u16string wide = WideFromUtf8(dir.Join(f.name));
        const BOOL ok = f.mode < 0 ? ReplaceFileContentsW(wide.c_str(), "w", 1)
                                   : ReplaceFileContentsW(wide.c_str(), "w", 1, static_cast<unsigned>(f.mode));
        const DWORD narrow = f.mode < 0 ? ReplaceFileContents(dir.Join(std::string("n-") + f.name), "n", 1)
                                        : ReplaceFileContents(dir.Join(std::string("n-") + f.name), "n", 1,
                                                              static_cast<unsigned>(f.mode));
        ::umask(mask);
        ASSERT_EQ(ok, TRUE);
        ASSERT_EQ(narrow, 0u);
        EXPECT_EQ(StatOf(dir.Join(f.name)).st_mode & 07777, f.made);
        EXPECT_EQ(StatOf(dir.Join(std::string("n-") + f.name)).st_mode & 07777, f.made);
    }
    ASSERT_EQ(ReplaceFileContents(file, "one", 3, 0600), 0u);
    // One a looser writer left open to everyone loses the write rights
    // of others; what it gives besides stays.
    ASSERT_EQ(::chmod(dir.Join("open.ini").c_str(), 0666), 0);
    ASSERT_EQ(ReplaceFileContents(dir.Join("open.ini"), "x", 1), 0u);
    EXPECT_EQ(StatOf(dir.Join("open.ini")).st_mode & 07777, 0644u);

    // An existing file keeps its mode, whatever mode a new one would get.
    for (mode_t mode : {0600u, 0640u, 0664u, 0400u}) {
        ASSERT_EQ(::chmod(file.c_str(), mode), 0);
        ASSERT_EQ(ReplaceFileContents(file, "two", 3, 0666), 0u) << std::oct << mode;
        EXPECT_EQ(StatOf(file).st_mode & 07777, mode);
        EXPECT_EQ(ReadNative(file), "two");
    }

    // The owner stays (the tests run as root, who may give files away).
    ASSERT_EQ(::geteuid(), 0u) << "the owner check needs root";
    ASSERT_EQ(::chown(file.c_str(), 65534, 65534), 0);
    ASSERT_EQ(ReplaceFileContentsW(WideFromUtf8(file).c_str(), "three", 5), TRUE);
    EXPECT_EQ(StatOf(file).st_uid, 65534u);
    EXPECT_EQ(StatOf(file).st_gid, 65534u);
    EXPECT_EQ(ReadNative(file), "three");

    // Through a chain of two links, relative and absolute, into another
    // folder: the final target changes, the links stay links.
    ASSERT_EQ(::mkdir(dir.Join("real").c_str(), 0700), 0);
    WriteNative(dir.Join("real/target.ini"), "old");
    ASSERT_EQ(::symlink("real/target.ini", dir.Join("hop").c_str()), 0);
    ASSERT_EQ(::symlink(dir.Join("hop").c_str(), dir.Join("link.ini").c_str()), 0);
    ASSERT_EQ(ReplaceFileContents(dir.Join("link.ini"), "new", 3), 0u);
    EXPECT_TRUE(S_ISLNK(StatOf(dir.Join("link.ini")).st_mode));
    EXPECT_TRUE(S_ISLNK(StatOf(dir.Join("hop")).st_mode));
    EXPECT_EQ(ReadNative(dir.Join("real/target.ini")), "new");
    // A dangling link creates its target.
    ASSERT_EQ(::symlink("real/fresh.ini", dir.Join("dangling.ini").c_str()), 0);
    ASSERT_EQ(ReplaceFileContents(dir.Join("dangling.ini"), "made", 4, 0600), 0u);
    EXPECT_EQ(ReadNative(dir.Join("real/fresh.ini")), "made");
    EXPECT_TRUE(S_ISLNK(StatOf(dir.Join("dangling.ini")).st_mode));

    EXPECT_TRUE(Temporaries(dir.Path()).empty());
    EXPECT_TRUE(Temporaries(dir.Join("real")).empty());
}

TEST(ReplaceFile, FailuresLeaveTheOldFileAndNoTemporary)
{
    TempDir dir;
    EXPECT_EQ(ReplaceFileContents(dir.Join("missing/x.ini"), "x", 1), static_cast<DWORD>(ERROR_PATH_NOT_FOUND));
    ASSERT_EQ(::mkdir(dir.Join("folder").c_str(), 0700), 0);
    EXPECT_EQ(ReplaceFileContents(dir.Join("folder"), "x", 1), static_cast<DWORD>(ERROR_ACCESS_DENIED));

    const std::string file = dir.Join("kept.ini");
    WriteNative(file, "old");
    {
        CFileReplace r;
        ASSERT_EQ(r.Begin(file), 0u);
        ASSERT_EQ(r.Write("half", 4), 0u);
        EXPECT_EQ(Temporaries(dir.Path()).size(), 1u);
    }   // never committed
    EXPECT_EQ(ReadNative(file), "old");
    EXPECT_TRUE(Temporaries(dir.Path()).empty());
    {
        FileSizeLimit full(10);   // the disk fills up halfway
        EXPECT_NE(ReplaceFileContents(file, "twenty bytes of text", 20), 0u);
        EXPECT_FALSE(ReplaceFileContentsW(WideFromUtf8(file).c_str(), "twenty bytes of text", 20));
    }
    EXPECT_EQ(ReadNative(file), "old");
    EXPECT_TRUE(Temporaries(dir.Path()).empty());

    // A writer through the file functions gets a handle that stays open as
    // the new file after the commit.
    CFileReplace r;
    ASSERT_EQ(r.Begin(WideFromUtf8(file).c_str(), 0666, FILE_SHARE_READ), 0u);
    DWORD done = 0;
    ASSERT_TRUE(WriteFile(r.Handle(), "by handle", 9, &done, nullptr));
    ASSERT_EQ(r.Commit(), 0u);
    HANDLE h = r.DetachHandle();
    ASSERT_NE(h, INVALID_HANDLE_VALUE);
    LARGE_INTEGER size{};
    EXPECT_TRUE(GetFileSizeEx(h, &size));
    EXPECT_EQ(size.QuadPart, 9);
    CloseHandle(h);
    EXPECT_EQ(ReadNative(file), "by handle");
}

// A writer killed at any moment leaves the old or the new file whole; the
// next replace removes what it left, but never a live writer's temporary.
TEST(ReplaceFile, KilledWritersLeaveOldOrNewAndTheNextReplaceCleansUp)
{
    TempDir dir;
    const std::string file = dir.Join("hive");
    const std::string a(200000, 'a'), b(200000, 'b');
    ASSERT_EQ(ReplaceFileContents(file, a.data(), a.size()), 0u);

    // Killed between begin and commit: the temporary stays behind.
    const pid_t stuck = fork();
    ASSERT_GE(stuck, 0);
    if (stuck == 0) {
        CFileReplace r;
        if (r.Begin(file) == 0) r.Write(b.data(), b.size() / 2);
        ::raise(SIGKILL);
    }
    ASSERT_EQ(waitpid(stuck, nullptr, 0), stuck);
    ASSERT_EQ(Temporaries(dir.Path()).size(), 1u);
    EXPECT_EQ(ReadNative(file), a);

    // A live writer in this process keeps its temporary through another replace.
    CFileReplace live;
    ASSERT_EQ(live.Begin(file), 0u);
    ASSERT_EQ(ReplaceFileContents(file, b.data(), b.size()), 0u);
    EXPECT_EQ(Temporaries(dir.Path()).size(), 1u);
    EXPECT_EQ(ReadNative(file), b);
    live.Abandon();
    EXPECT_TRUE(Temporaries(dir.Path()).empty());

    // Killed at arbitrary moments of a loop of saves.
    for (int round = 0; round < 12; ++round) {
        const pid_t writer = fork();
        ASSERT_GE(writer, 0);
        if (writer == 0) {
            for (int i = 0;; ++i) {
                const std::string& s = i % 2 ? a : b;
                ReplaceFileContents(file, s.data(), s.size());
            }
        }
        ::usleep(1000 + round * 1500);
        ::kill(writer, SIGKILL);
        ASSERT_EQ(waitpid(writer, nullptr, 0), writer);
        const std::string now = ReadNative(file);
        EXPECT_TRUE(now == a || now == b) << "round " << round << ": " << now.size() << " bytes";
    }
    ASSERT_EQ(ReplaceFileContents(file, "end", 3), 0u);
    EXPECT_TRUE(Temporaries(dir.Path()).empty());
    EXPECT_EQ(ReadNative(file), "end");
}

} // namespace
