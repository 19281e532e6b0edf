/*
 * Runs the Win32-style file calls against real files in temporary folders and checks the outcome
 * by a second route: POSIX calls, native reads and writes, or shell tools such as stat, blkid and
 * findmnt. Paths are built as UTF-8 and widened by W; Open shortens CreateFileW, and
 * EXPECT_WIN32_FAIL checks a failed result together with its last error. Some tests change
 * process-wide state (the umask, environment variables, the listing memory) and put it back or
 * clear it, since later tests share it. Others use threads or a forked child to reach states one
 * thread cannot.
 */
#include <gtest/gtest.h>
#include <atomic>
#include <thread>

#include <algorithm>
#include <cstdio>
#include <vector>
#include <cstdlib>
#include <fcntl.h>
#include <fstream>
#include <functional>
#include <optional>
#include <map>
#include <string>
#include <sys/stat.h>
#include <sys/wait.h>
#include <sys/xattr.h>
#include <unistd.h>

#include "files_internal.h"
#include "platform/codepage.h"
#include "platform/errors.h"
#include "platform/files.h"
#include "platform/handles.h"
#include "platform/listingmemory.h"
#include "platform/filemode.h"
#include "platform/owneronly.h"
#include "platform/paths.h"
#include "platform/reparse.h"
#include "platform/system.h"
#include "support/NativeFiles.h"
#include "support/TempDir.h"
#include "support/TestText.h"

namespace {

// Slashes stay as they are, so the tests pass native paths with "/" to the wide calls and add "\\"
// only where that separator is under test.
std::u16string W(const std::string& s) { return WideFromUtf8(s); }

HANDLE Open(const std::string& path, DWORD access, DWORD share, DWORD disposition, DWORD flags = 0)
{
    return CreateFileW(W(path).c_str(), access, share, nullptr, disposition, flags, nullptr);
}

// The two overloads let EXPECT_WIN32_FAIL take any of the calls here: a handle fails as null or
// INVALID_HANDLE_VALUE, a BOOL or count fails as zero. The macro clears the last error first, so a
// code left by an earlier call cannot satisfy the check.
bool Failed(HANDLE h) { return !h || h == INVALID_HANDLE_VALUE; }
bool Failed(long long v) { return v == 0; }

// Expects a failure with that last error.
#define EXPECT_WIN32_FAIL(code, call)                                                                      \
    do {                                                                                                   \
        SetLastError(0);                                                                                   \
        const auto result_ = (call);                                                                       \
        const DWORD error_ = GetLastError();                                                               \
        EXPECT_TRUE(Failed(result_)) << #call " succeeded";                                                \
        EXPECT_EQ(static_cast<DWORD>(code), error_) << #call;                                              \
    } while (0)

} // namespace

TEST(FileHandles, WriteSeekReadTruncate)
{
    TempDir dir;
    const std::string path = dir.Join("data.bin");
    HANDLE h = Open(path, GENERIC_READ | GENERIC_WRITE, 0, CREATE_NEW);
    ASSERT_NE(INVALID_HANDLE_VALUE, h);
    DWORD n = 0;
    ASSERT_TRUE(WriteFile(h, "hello world", 11, &n, nullptr));
    EXPECT_EQ(11u, n);
    LARGE_INTEGER pos{}, at{};
    // Offset 6 is just behind "hello ", so the read of up to 16 bytes returns the 5 of "world" and
    // leaves the position at the end.
    at.QuadPart = 6;
    ASSERT_TRUE(SetFilePointerEx(h, at, &pos, FILE_BEGIN));
    char buf[16] = {};
    ASSERT_TRUE(ReadFile(h, buf, sizeof buf, &n, nullptr));
    EXPECT_EQ("world", std::string(buf, n));
    ASSERT_TRUE(ReadFile(h, buf, sizeof buf, &n, nullptr));   // at the end: success, nothing read
    EXPECT_EQ(0u, n);
    OVERLAPPED ov{};
    // The OVERLAPPED offset is used instead of the file position: 3 bytes from offset 2 of "hello
    // world" are "llo".
    ov.Offset = 2;
    ASSERT_TRUE(ReadFile(h, buf, 3, &n, &ov));
    EXPECT_EQ("llo", std::string(buf, n));
    at.QuadPart = 5;
    // SetEndOfFile cuts at the current position, so the move to 5 has to come first; "hello" is
    // what remains.
    ASSERT_TRUE(SetFilePointerEx(h, at, nullptr, FILE_BEGIN));
    ASSERT_TRUE(SetEndOfFile(h));
    LARGE_INTEGER size{};
    ASSERT_TRUE(GetFileSizeEx(h, &size));
    EXPECT_EQ(5, size.QuadPart);
    at.QuadPart = -1;
    EXPECT_WIN32_FAIL(ERROR_NEGATIVE_SEEK, SetFilePointerEx(h, at, nullptr, FILE_BEGIN));
    ASSERT_TRUE(FlushFileBuffers(h));
    CloseHandle(h);
    EXPECT_EQ("hello", ReadNative(path));

    HANDLE ro = Open(path, GENERIC_READ, FILE_SHARE_READ, OPEN_EXISTING);
    ASSERT_NE(INVALID_HANDLE_VALUE, ro);
    // The handle was opened for reading only. The refusal comes from its access, not from the
    // file's mode.
    EXPECT_WIN32_FAIL(ERROR_ACCESS_DENIED, WriteFile(ro, "x", 1, &n, nullptr));
    CloseHandle(ro);
}

TEST(FileHandles, Dispositions)
{
    TempDir dir;
    const std::string existing = dir.Join("old.txt");
    WriteNative(existing, "old contents");

    // CREATE_NEW on an existing name is refused. Of the next three, a missing last name gives
    // FILE_NOT_FOUND and a missing parent gives PATH_NOT_FOUND, also when the call would create
    // the file.
    EXPECT_WIN32_FAIL(ERROR_FILE_EXISTS, Open(existing, GENERIC_WRITE, 0, CREATE_NEW));
    EXPECT_WIN32_FAIL(ERROR_FILE_NOT_FOUND, Open(dir.Join("none"), GENERIC_READ, 0, OPEN_EXISTING));
    EXPECT_WIN32_FAIL(ERROR_PATH_NOT_FOUND, Open(dir.Join("no/such"), GENERIC_READ, 0, OPEN_EXISTING));
    EXPECT_WIN32_FAIL(ERROR_PATH_NOT_FOUND, Open(dir.Join("no/such"), GENERIC_WRITE, 0, CREATE_ALWAYS));
    // A folder opened without FILE_FLAG_BACKUP_SEMANTICS and a device node are both refused,
    // although the user may read them.
    EXPECT_WIN32_FAIL(ERROR_ACCESS_DENIED, Open(dir.Path(), GENERIC_READ, 0, OPEN_EXISTING));
    EXPECT_WIN32_FAIL(ERROR_ACCESS_DENIED, Open("/dev/null", GENERIC_READ, 0, OPEN_EXISTING));

    HANDLE h = Open(existing, GENERIC_WRITE, 0, OPEN_ALWAYS);
    // Success also sets the last error here: ERROR_ALREADY_EXISTS tells that the file was there, 0
    // that it was made. It has to be read before CloseHandle or another call can change it.
    EXPECT_EQ(ERROR_ALREADY_EXISTS, GetLastError());
    CloseHandle(h);
    EXPECT_EQ("old contents", ReadNative(existing));
    h = Open(existing, GENERIC_WRITE, 0, CREATE_ALWAYS);
    EXPECT_EQ(ERROR_ALREADY_EXISTS, GetLastError());
    CloseHandle(h);
    // CREATE_ALWAYS keeps the name but empties the file, whereas OPEN_ALWAYS above left the
    // contents alone.
    EXPECT_EQ("", ReadNative(existing));
    h = Open(dir.Join("new.txt"), GENERIC_WRITE, 0, OPEN_ALWAYS);
    ASSERT_NE(INVALID_HANDLE_VALUE, h);
    EXPECT_EQ(0u, GetLastError());
    CloseHandle(h);

    // The same folder that was refused above opens once the backup flag is given.
    h = Open(dir.Path(), GENERIC_READ, FILE_SHARE_READ | FILE_SHARE_WRITE, OPEN_EXISTING, FILE_FLAG_BACKUP_SEMANTICS);
    ASSERT_NE(INVALID_HANDLE_VALUE, h);
    CloseHandle(h);
}

// The system's own files and folders are owner-only whatever the umask;
// without that security a new item's mode is the umask's, as a user's
// file gets it.
TEST(FileHandles, OwnerOnlySecurityGivesExactModesWhateverTheUmask)
{
    TempDir dir;
    struct Case {
        // Input umask and security, then the permission bits expected. The plain rows are the
        // usual result of a umask: 0666 without 022 is 0644, and 0777 without 022 is 0755. The
        // owner-only row with 0277 shows that the mode cannot be left to creation, since 0600
        // without 0277 would be 0400.
        mode_t umask;
        bool ownerOnly;
        mode_t file, folder;
    } cases[] = {
        {000, true, 0600, 0700}, {077, true, 0600, 0700}, {0277, true, 0600, 0700},
        {000, false, 0666, 0777}, {022, false, 0644, 0755},
    };
    int n = 0;
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << std::oct << c.umask << (c.ownerOnly ? " owner-only" : " plain"));
        const std::string file = dir.Join("f" + std::to_string(n)), folder = dir.Join("d" + std::to_string(n));
        ++n;
        LPSECURITY_ATTRIBUTES security = c.ownerOnly ? OwnerOnlySecurity() : nullptr;
        // The umask belongs to the whole process, so it is changed only around the two creating
        // calls and restored before the first ASSERT, which could leave the test.
        const mode_t mask = ::umask(c.umask);
        HANDLE h = CreateFileW(WideFromUtf8(file).c_str(), GENERIC_WRITE, 0, security, CREATE_ALWAYS, FILE_ATTRIBUTE_NORMAL,
                               nullptr);
        const BOOL made = CreateDirectoryW(WideFromUtf8(folder).c_str(), security);
        ::umask(mask);
        ASSERT_NE(INVALID_HANDLE_VALUE, h);
        CloseHandle(h);
        ASSERT_TRUE(made);
        struct stat st {};
        ASSERT_EQ(0, ::stat(file.c_str(), &st));
        // The mask drops the file type and keeps the permission, set-id and sticky bits, so an
        // unwanted special bit would fail the comparison too.
        EXPECT_EQ(c.file, st.st_mode & 07777);
        ASSERT_EQ(0, ::stat(folder.c_str(), &st));
        EXPECT_EQ(c.folder, st.st_mode & 07777);
    }
    // An existing log a looser writer left writable by all loses those
    // rights when it is opened as the system's own again; what its owner
    // gave for reading stays.
    const std::string log = dir.Join("open.log");
    WriteNative(log, "x");
    // chmod is not subject to the umask, so the log really starts out as 0666 whatever the test
    // runs under.
    ASSERT_EQ(0, ::chmod(log.c_str(), 0666));
    HANDLE h = CreateFileW(WideFromUtf8(log).c_str(), GENERIC_READ | GENERIC_WRITE, FILE_SHARE_READ, OwnerOnlySecurity(),
                           OPEN_ALWAYS, FILE_ATTRIBUTE_NORMAL, nullptr);
    ASSERT_NE(INVALID_HANDLE_VALUE, h);
    CloseHandle(h);
    struct stat st {};
    ASSERT_EQ(0, ::stat(log.c_str(), &st));
    // Only the write bits of group and others go: 0666 without 022 is 0644. The contents stay, as
    // OPEN_ALWAYS does not truncate.
    EXPECT_EQ(0644u, st.st_mode & 07777);
    EXPECT_EQ("x", ReadNative(log));
}

// A file being written is the owner's only, whatever the umask and
// whatever mode it had: new, cut anew or continued. Opened only to read,
// it keeps its mode.
TEST(FileHandles, PendingFileSecurityKeepsAFileBeingWrittenOwnerOnly)
{
    TempDir dir;
    struct Case {
        // The rows with a mode in "before" start from an existing file. The last row opens for
        // reading only and expects the old 0640, so it is the access asked for that decides
        // whether the mode is tightened.
        mode_t umask, before;   // before: 0 when the file is new
        DWORD access, disposition;
        mode_t after;
    } cases[] = {
        {000, 0, GENERIC_WRITE, CREATE_ALWAYS, 0600},
        {022, 0, GENERIC_WRITE, CREATE_NEW, 0600},
        {000, 0666, GENERIC_WRITE, CREATE_ALWAYS, 0600},
        {022, 0644, GENERIC_READ | GENERIC_WRITE, OPEN_ALWAYS, 0600},
        {022, 0640, GENERIC_READ, OPEN_EXISTING, 0640},
    };
    int n = 0;
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << "case " << n);
        const std::string file = dir.Join("p" + std::to_string(n++));
        // Zero leaves the file out, so the open below has to create it; otherwise chmod sets the
        // exact starting mode, which WriteNative alone would not guarantee.
        if (c.before) {
            WriteNative(file, "old");
            ASSERT_EQ(0, ::chmod(file.c_str(), c.before));
        }
        const mode_t mask = ::umask(c.umask);
        HANDLE h = CreateFileW(WideFromUtf8(file).c_str(), c.access, 0, PendingFileSecurity(), c.disposition,
                               FILE_ATTRIBUTE_NORMAL, nullptr);
        ::umask(mask);
        ASSERT_NE(INVALID_HANDLE_VALUE, h);
        CloseHandle(h);
        struct stat st {};
        ASSERT_EQ(0, ::stat(file.c_str(), &st));
        EXPECT_EQ(c.after, st.st_mode & 07777);
    }
    const mode_t mask = ::umask(027);
    // A plain new file starts from 0666, and 027 takes write from the group and everything from
    // others: 0640.
    EXPECT_EQ(0640u, DefaultFileMode());
    ::umask(mask);
}

TEST(FileHandles, ShareModesHoldWithinAndAcrossProcesses)
{
    TempDir dir;
    const std::string path = dir.Join("shared.txt");
    WriteNative(path, "x");
    // Sharing is checked both ways: each open must allow the access the other holds, and must
    // itself be allowed by the other. This handle writes and lets others read only, which decides
    // the results of the next four opens.
    HANDLE writer = Open(path, GENERIC_WRITE, FILE_SHARE_READ, OPEN_EXISTING);
    ASSERT_NE(INVALID_HANDLE_VALUE, writer);
    HANDLE reader = Open(path, GENERIC_READ, FILE_SHARE_READ | FILE_SHARE_WRITE, OPEN_EXISTING);
    EXPECT_NE(INVALID_HANDLE_VALUE, reader) << "the writer shares reading";
    CloseHandle(reader);
    // The newcomer shares everything, but the first writer does not share writing, so a second
    // writer is refused.
    EXPECT_WIN32_FAIL(ERROR_SHARING_VIOLATION, Open(path, GENERIC_WRITE, FILE_SHARE_READ | FILE_SHARE_WRITE, OPEN_EXISTING));
    // A reader that denies writing meets a writer.
    EXPECT_WIN32_FAIL(ERROR_SHARING_VIOLATION, Open(path, GENERIC_READ, FILE_SHARE_READ, OPEN_EXISTING));
    // A refused CREATE_ALWAYS must not have emptied the file.
    EXPECT_WIN32_FAIL(ERROR_SHARING_VIOLATION, Open(path, GENERIC_WRITE, 0, CREATE_ALWAYS));
    // Shows that the sharing check comes before truncation; the other order would have lost the
    // "x" although the open failed.
    EXPECT_EQ("x", ReadNative(path));
    CloseHandle(writer);

    // Another process holds the file exclusively.
    int ready[2], release[2];
    // One pipe tells the parent that the child has the file open, the other tells the child to
    // finish. Without both, the parent could try its open too early or after the child had gone.
    ASSERT_EQ(0, ::pipe(ready));
    ASSERT_EQ(0, ::pipe(release));
    const pid_t child = ::fork();
    // The child does not close its handle: the end of the process has to release the share mark.
    // It leaves through _exit, so it runs no destructors and does not delete the temporary folder
    // the parent still uses.
    if (child == 0) {
        HANDLE mine = Open(path, GENERIC_READ | GENERIC_WRITE, 0, OPEN_EXISTING);
        char c = mine == INVALID_HANDLE_VALUE ? 'n' : 'y';
        (void)!::write(ready[1], &c, 1);
        (void)!::read(release[0], &c, 1);
        ::_exit(0);
    }
    char c = 0;
    // Blocks until the child has tried its open; 'y' means that it now holds the file without
    // sharing.
    ASSERT_EQ(1, ::read(ready[0], &c, 1));
    ASSERT_EQ('y', c);
    EXPECT_WIN32_FAIL(ERROR_SHARING_VIOLATION, Open(path, GENERIC_READ, FILE_SHARE_READ | FILE_SHARE_WRITE, OPEN_EXISTING));
    (void)!::write(release[1], &c, 1);
    int status = 0;
    ::waitpid(child, &status, 0);
    // The child was waited for first, so its marks are gone and an open that shares nothing
    // succeeds.
    HANDLE after = Open(path, GENERIC_READ, 0, OPEN_EXISTING);
    EXPECT_NE(INVALID_HANDLE_VALUE, after) << "the marks go with the holder";
    CloseHandle(after);
    for (int fd : {ready[0], ready[1], release[0], release[1]}) ::close(fd);
}

TEST(FileAttributes, StoredInTheExtendedAttributeAndPermissions)
{
    TempDir dir;
    const std::string path = dir.Join("f.txt");
    WriteNative(path, "abc");
    // Nothing is stored for a file written natively, and such a file is reported as ARCHIVE.
    EXPECT_EQ(FILE_ATTRIBUTE_ARCHIVE, GetFileAttributesW(W(path).c_str()));
    // The values are 2, 4 and 1, so the stored text is 0x7. READONLY is also carried by the
    // permissions: the write bits of owner, group and others are all removed.
    ASSERT_TRUE(SetFileAttributesW(W(path).c_str(), FILE_ATTRIBUTE_HIDDEN | FILE_ATTRIBUTE_SYSTEM | FILE_ATTRIBUTE_READONLY));
    EXPECT_EQ(FILE_ATTRIBUTE_HIDDEN | FILE_ATTRIBUTE_SYSTEM | FILE_ATTRIBUTE_READONLY, GetFileAttributesW(W(path).c_str()));
    // Read back by an independent reader: Samba's "0x..." text, and no write permission.
    EXPECT_EQ("0x7", Shell("python3 -c \"import os,sys; print(os.getxattr(sys.argv[1], 'user.DOSATTRIB').rstrip(b'\\\\0').decode())\" " + path));
    struct stat st;
    ASSERT_EQ(0, ::stat(path.c_str(), &st));
    EXPECT_EQ(0u, st.st_mode & 0222);
    // NORMAL clears the three attributes and gives the owner write permission back. It is then
    // reported as NORMAL, not as the ARCHIVE of a file without a stored value.
    ASSERT_TRUE(SetFileAttributesW(W(path).c_str(), FILE_ATTRIBUTE_NORMAL));
    EXPECT_EQ(FILE_ATTRIBUTE_NORMAL, GetFileAttributesW(W(path).c_str()));
    ASSERT_EQ(0, ::stat(path.c_str(), &st));
    EXPECT_NE(0u, st.st_mode & S_IWUSR);

    WriteNative(dir.Join(".dot"), "");
    // A leading dot counts as HIDDEN with nothing stored, on top of the default ARCHIVE.
    EXPECT_EQ(FILE_ATTRIBUTE_HIDDEN | FILE_ATTRIBUTE_ARCHIVE, GetFileAttributesW(W(dir.Join(".dot")).c_str()));
    EXPECT_EQ(FILE_ATTRIBUTE_DIRECTORY, GetFileAttributesW(W(dir.Path()).c_str()));
    ASSERT_EQ(0, ::symlink("f.txt", dir.Join("link").c_str()));
    // The link is reported as a link and not as its target. The target is NORMAL by now, so no
    // other bit shows.
    EXPECT_EQ(FILE_ATTRIBUTE_REPARSE_POINT, GetFileAttributesW(W(dir.Join("link")).c_str()));

    WIN32_FILE_ATTRIBUTE_DATA data{};
    ASSERT_TRUE(GetFileAttributesExW(W(path).c_str(), GetFileExInfoStandard, &data));
    EXPECT_EQ(3u, data.nFileSizeLow);
    // INVALID_FILE_ATTRIBUTES is not zero, so EXPECT_WIN32_FAIL would take it for success; value
    // and last error are compared separately here.
    EXPECT_EQ(INVALID_FILE_ATTRIBUTES, GetFileAttributesW(W(dir.Join("missing")).c_str()));
    EXPECT_EQ(ERROR_FILE_NOT_FOUND, GetLastError());
    EXPECT_EQ(INVALID_FILE_ATTRIBUTES, GetFileAttributesW(u"\\\\srv\\share\\a"));
    EXPECT_EQ(ERROR_BAD_NETPATH, GetLastError());
}

TEST(FileTimes, LastWriteAndAccessSetCreationAccepted)
{
    TempDir dir;
    const std::string path = dir.Join("t.txt");
    WriteNative(path, "t");
    HANDLE h = Open(path, GENERIC_WRITE, FILE_SHARE_READ, OPEN_EXISTING);
    ASSERT_NE(INVALID_HANDLE_VALUE, h);
    // 2001-02-03 04:05:06.7 UTC
    const ULONGLONG unix = 981173106ULL;
    // A FILETIME counts 100 ns steps from 1601, so the Unix seconds are shifted by the epoch
    // constant and multiplied by 10,000,000; the added 7,000,000 steps are 0.7 s.
    const FILETIME when = FileTimeFromU64((unix + kFileTimeUnixEpochSeconds) * 10000000ULL + 7000000ULL);
    // A null pointer leaves that time alone, here the access time. The creation time is accepted,
    // but the test does not expect to read it back.
    ASSERT_TRUE(SetFileTime(h, &when, nullptr, &when));
    FILETIME creation{}, access{}, write{};
    ASSERT_TRUE(GetFileTime(h, &creation, &access, &write));
    EXPECT_EQ(FileTimeToU64(when), FileTimeToU64(write));
    CloseHandle(h);
    EXPECT_EQ("981173106.700000000", Shell("stat -c %.9Y " + path));

    // Opening a folder needs the backup flag, and FILE_WRITE_ATTRIBUTES is enough access to set
    // its time.
    HANDLE folder = Open(dir.Path(), FILE_WRITE_ATTRIBUTES, FILE_SHARE_READ | FILE_SHARE_WRITE, OPEN_EXISTING,
                         FILE_FLAG_BACKUP_SEMANTICS);
    ASSERT_NE(INVALID_HANDLE_VALUE, folder);
    EXPECT_TRUE(SetFileTime(folder, nullptr, nullptr, &when));
    CloseHandle(folder);
    EXPECT_EQ("981173106", Shell("stat -c %Y " + dir.Path()));
}

// The copy's per-file calls: size and times in one, the mode given only
// where it differs from what the new file already has.
TEST(FileTimes, SizeAndTimesInOneCallAndModesCopiedWhereTheyDiffer)
{
    TempDir dir;
    const std::string path = dir.Join("s.txt");
    WriteNative(path, "12345");
    // The half second gives the time a fraction, so the comparison of the two ways of reading it
    // covers more than whole seconds.
    ASSERT_EQ(0, ::system(("touch -d '2010-05-06 07:08:09.5' " + path).c_str()));
    HANDLE reader = Open(path, GENERIC_READ, FILE_SHARE_READ | FILE_SHARE_WRITE, OPEN_EXISTING);
    ASSERT_NE(INVALID_HANDLE_VALUE, reader);
    LARGE_INTEGER size{}, sizeEx{};
    FILETIME c{}, a{}, w{}, cEx{}, aEx{}, wEx{};
    ASSERT_TRUE(GetFileSizeAndTimes(reader, &size, &c, &a, &w));
    // The separate calls on the same handle are the reference that the combined call has to match
    // in size and in each of the three times.
    ASSERT_TRUE(GetFileSizeEx(reader, &sizeEx) && GetFileTime(reader, &cEx, &aEx, &wEx));
    EXPECT_EQ(5, size.QuadPart);
    EXPECT_EQ(sizeEx.QuadPart, size.QuadPart);
    EXPECT_EQ(FileTimeToU64(wEx), FileTimeToU64(w));
    EXPECT_EQ(FileTimeToU64(aEx), FileTimeToU64(a));
    EXPECT_EQ(FileTimeToU64(cEx), FileTimeToU64(c));
    // The integer division drops the half second, as stat's %Y does; subtracting the epoch
    // constant gives Unix seconds again.
    EXPECT_EQ(Shell("stat -c %Y " + path), std::to_string(FileTimeToU64(w) / 10000000ULL - kFileTimeUnixEpochSeconds));
    // A handle that writes reports the file as it is now.
    HANDLE writer = Open(path, GENERIC_READ | GENERIC_WRITE, FILE_SHARE_READ | FILE_SHARE_WRITE, OPEN_EXISTING);
    ASSERT_NE(INVALID_HANDLE_VALUE, writer);
    DWORD put = 0;
    LARGE_INTEGER end{};
    // A distance of zero from FILE_END is the end of the file, so three bytes are appended and the
    // size goes from 5 to 8.
    ASSERT_TRUE(SetFilePointerEx(writer, end, nullptr, FILE_END) && WriteFile(writer, "678", 3, &put, nullptr));
    // Times the caller does not want may be passed as null.
    ASSERT_TRUE(GetFileSizeAndTimes(writer, &size, nullptr, nullptr, &w));
    EXPECT_EQ(8, size.QuadPart);
    // The write moved the time from 2010 to now, so a size or time remembered from the first call
    // would be noticed.
    EXPECT_NE(FileTimeToU64(wEx), FileTimeToU64(w));
    CloseHandle(writer);
    CloseHandle(reader);

    // Modes of the source, of the target before the copy, and of the target after it. In each row
    // the source's mode wins, whether it adds rights (0600 to 0640) or takes them away (0644 to
    // 0600).
    const struct {
        unsigned source, target, expected;
    } cases[] = {
        {0755, 0644, 0755},   // a script stays executable
        {0600, 0644, 0600},
        {0644, 0644, 0644},   // already right: left as it is
        {0640, 0600, 0640},
    };
    for (const auto& k : cases) {
        // The same two names serve each row, so both are removed first; a mode left from the row
        // before would otherwise be the starting point.
        const std::string from = dir.Join("from"), to = dir.Join("to");
        ::unlink(from.c_str());
        ::unlink(to.c_str());
        WriteNative(from, "x");
        WriteNative(to, "");
        ::chmod(from.c_str(), k.source);
        ::chmod(to.c_str(), k.target);
        HANDLE in = Open(from, GENERIC_READ, FILE_SHARE_READ, OPEN_EXISTING);
        HANDLE out = Open(to, GENERIC_WRITE, 0, OPEN_EXISTING);
        ASSERT_NE(INVALID_HANDLE_VALUE, in);
        ASSERT_NE(INVALID_HANDLE_VALUE, out);
        EXPECT_TRUE(CopyFileMode(in, out));
        CloseHandle(out);
        CloseHandle(in);
        // Printed in octal without a leading zero, as stat's %a prints it; three digits and the
        // terminator fit easily.
        char want[8];
        std::snprintf(want, sizeof want, "%o", k.expected);
        EXPECT_EQ(std::string(want), Shell("stat -c %a " + to)) << std::oct << k.source << " onto " << k.target;
    }
    // A new unnamed file's mode is not read when made: under a umask that
    // takes the owner's rights it still gets the source's mode, and its
    // mode is told as it is.
    const mode_t mask = ::umask(0277);
    // The sources differ in the owner's rights: 0600 has the write bit the umask takes away, 0400
    // equals what the umask leaves, and 0755 adds execute and rights for others.
    for (const unsigned source : {0600u, 0400u, 0755u}) {
        const std::string from = dir.Join("from"), to = dir.Join("unnamed");
        ::unlink(from.c_str());
        ::unlink(to.c_str());
        WriteNative(from, "x");
        ::chmod(from.c_str(), source);
        HANDLE in = Open(from, GENERIC_READ, FILE_SHARE_READ, OPEN_EXISTING);
        // The call takes the folder, not a file name; the file has no name until LinkUnnamedFileW
        // gives it one. It is linked after the mode is copied, so it never appears under its name
        // with the wrong mode.
        HANDLE out = CreateUnnamedFileW(W(dir.Path()).c_str());
        ASSERT_NE(INVALID_HANDLE_VALUE, in);
        ASSERT_NE(INVALID_HANDLE_VALUE, out);
        DWORD made = 0;
        EXPECT_TRUE(GetFileMode(out, &made));
        // The umask 0277 removes the owner's write bit and everything of group and others, so 0400
        // is left of the new file's mode.
        EXPECT_EQ(0400u, made);
        EXPECT_TRUE(CopyFileMode(in, out));
        EXPECT_TRUE(LinkUnnamedFileW(out, W(to).c_str(), FALSE));
        CloseHandle(out);
        CloseHandle(in);
        char want[8];
        std::snprintf(want, sizeof want, "%o", source);
        EXPECT_EQ(std::string(want), Shell("stat -c %a " + to)) << std::oct << source;
    }
    ::umask(mask);
}

TEST(FileNames, ForbiddenCharactersAreMappedBothWays)
{
    TempDir dir;
    // The native name holds the characters themselves. Each is shown as 0xF000 plus its code: ':'
    // (0x3A) becomes U+F03A and '*' (0x2A) becomes U+F02A.
    WriteNative(dir.Join("a:b*c"), "mapped");
    WIN32_FIND_DATAW fd{};
    HANDLE f = FindFirstFileW(W(dir.Path() + "/a*").c_str(), &fd);
    ASSERT_NE(INVALID_HANDLE_VALUE, f);
    EXPECT_EQ(u"a\uF03Ab\uF02Ac", std::u16string(fd.cFileName));
    FindClose(f);
    // The name as a listing showed it has to lead back to the same file, otherwise a listed file
    // could not be opened.
    const std::u16string shown = W(dir.Path()) + u"\\a\uF03Ab\uF02Ac";
    HANDLE h = CreateFileW(shown.c_str(), GENERIC_READ, FILE_SHARE_READ, nullptr, OPEN_EXISTING, 0, nullptr);
    ASSERT_NE(INVALID_HANDLE_VALUE, h);
    char buf[8];
    DWORD n = 0;
    ASSERT_TRUE(ReadFile(h, buf, sizeof buf, &n, nullptr));
    EXPECT_EQ("mapped", std::string(buf, n));
    CloseHandle(h);
    // Creation maps back as well: U+F03F becomes '?' (0x3F) in the folder's name on disk.
    ASSERT_TRUE(CreateDirectoryW((W(dir.Path()) + u"/q\uF03Fd").c_str(), nullptr));
    EXPECT_TRUE(Exists(dir.Join("q?d")));
}

TEST(FileNames, TooLongFailsWith206AndCreatesNothing)
{
    TempDir dir;
    // A name may have 255 bytes. This one is a single byte over, and the open at the end of the
    // test uses exactly 255.
    const std::string longName(256, 'x');
    EXPECT_WIN32_FAIL(ERROR_FILENAME_EXCED_RANGE, Open(dir.Join(longName), GENERIC_WRITE, 0, CREATE_ALWAYS));
    EXPECT_WIN32_FAIL(ERROR_FILENAME_EXCED_RANGE, CreateDirectoryW(W(dir.Join(longName)).c_str(), nullptr));
    // Has to run before the 255-byte file is made, as it expects the folder to be empty.
    EXPECT_EQ("", Shell("ls -A " + dir.Path()));
    HANDLE h = Open(dir.Join(std::string(255, 'x')), GENERIC_WRITE, 0, CREATE_NEW);
    EXPECT_NE(INVALID_HANDLE_VALUE, h);
    CloseHandle(h);
}

TEST(FindFiles, PatternsAndErrors)
{
    TempDir dir;
    for (const char* n : {"one.txt", "two.TXT", "three.log", "noext"}) WriteNative(dir.Join(n), n);
    ::mkdir(dir.Join("sub").c_str(), 0755);
    // Returns the matching names sorted, each followed by a space, with "/" after a folder's name,
    // or "error N" when the search does not start. Sorting is needed because a folder has no fixed
    // order.
    auto list = [&](const std::u16string& pattern) {
        std::string names;
        WIN32_FIND_DATAW fd{};
        HANDLE f = FindFirstFileW(pattern.c_str(), &fd);
        if (f == INVALID_HANDLE_VALUE) return std::string("error ") + std::to_string(GetLastError());
        std::vector<std::string> all;
        do {
            const std::string n = U8(fd.cFileName);
            if (n != "." && n != "..") all.push_back(n + ((fd.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY) ? "/" : ""));
        } while (FindNextFileW(f, &fd));
        // A search that ends normally says so through the last error, which is read before
        // FindClose can change it.
        EXPECT_EQ(ERROR_NO_MORE_FILES, GetLastError());
        FindClose(f);
        std::sort(all.begin(), all.end());
        for (const std::string& n : all) names += n + " ";
        return names;
    };
    const std::u16string d = W(dir.Path());
    EXPECT_EQ("noext one.txt sub/ three.log two.TXT ", list(d + u"\\*"));
    // "*.*" also matches names without a dot, such as noext and sub.
    EXPECT_EQ("noext one.txt sub/ three.log two.TXT ", list(d + u"/*.*"));
    // Matching ignores case, so "*.txt" finds two.TXT.
    EXPECT_EQ("one.txt two.TXT ", list(d + u"\\*.txt"));
    // Each "?" stands for one character here: "one" and "two" fit the three marks, and "t?t" fits
    // both "txt" and "TXT".
    EXPECT_EQ("one.txt two.TXT ", list(d + u"\\???.t?t"));
    EXPECT_EQ("three.log ", list(d + u"\\three.log"));
    // No match in an existing folder is error 2, a missing folder is error 3, and a network path
    // is error 53.
    EXPECT_EQ("error 2", list(d + u"\\*.none"));
    EXPECT_EQ("error 2", list(d + u"\\missing.txt"));
    EXPECT_EQ("error 3", list(d + u"\\nofolder\\*"));
    EXPECT_EQ("error 53", list(u"\\\\srv\\share\\*"));
}

// A folder whose entries take several reads of the kernel's folder records
// (3,000 long names, some not UTF-8 or decomposed) lists each entry once,
// with its own size, and ends with ERROR_NO_MORE_FILES.
TEST(FindFiles, ALargeFolderListsEveryEntryOnce)
{
    TempDir dir;
    const std::string pad(40, 'p');
    std::map<std::u16string, int> expected;
    for (int i = 0; i < 3000; ++i) {
        // Three kinds of name take turns: an "e" followed by a combining accent, a byte 0xFF that
        // is not valid UTF-8, and plain ASCII with characters that are special elsewhere. The
        // number in front keeps them distinct.
        const std::string name = std::to_string(i) + (i % 3 == 0 ? " caf\x65\xCC\x81 " : i % 3 == 1 ? " raw\xFF " : " # % ") + pad;
        // Sizes run from 0 to 6 bytes, so an entry given its neighbour's data shows up as a wrong
        // size.
        WriteNative(dir.Join(name), std::string(static_cast<size_t>(i % 7), 'x'));
        // W expects UTF-8, which the 0xFF names are not, so the expected key comes from the
        // conversion meant for native names.
        expected[WideNameFromNative(name)] = i % 7;
    }
    WIN32_FIND_DATAW fd{};
    HANDLE f = FindFirstFileW((W(dir.Path()) + u"\\*").c_str(), &fd);
    ASSERT_NE(INVALID_HANDLE_VALUE, f);
    std::map<std::u16string, int> seen;
    do {
        const std::u16string n(fd.cFileName);
        // emplace reports false when the name is already there, so an entry repeated where one
        // read of the folder ends and the next begins fails at once.
        if (n != u"." && n != u"..") EXPECT_TRUE(seen.emplace(n, static_cast<int>(fd.nFileSizeLow)).second) << U8(fd.cFileName);
    } while (FindNextFileW(f, &fd));
    EXPECT_EQ(ERROR_NO_MORE_FILES, GetLastError());
    FindClose(f);
    EXPECT_TRUE(seen == expected) << seen.size() << " listed of " << expected.size();
}

// A listing leaves the folder's access time as it was: an access time
// older than the last change would otherwise be moved to now.
TEST(FindFiles, ListingLeavesTheFolderAccessTime)
{
    TempDir dir;
    WriteNative(dir.Join("f"), "f");
    // UTIME_OMIT leaves the modification time at now while the access time goes back to 2017. On a
    // mount with relatime that is the case in which reading the folder would update the access
    // time.
    const struct timespec times[2] = {{1500000000, 0}, {0, UTIME_OMIT}};
    ASSERT_EQ(0, ::utimensat(AT_FDCWD, dir.Path().c_str(), times, 0));
    WIN32_FIND_DATAW fd{};
    HANDLE f = FindFirstFileW((W(dir.Path()) + u"\\*").c_str(), &fd);
    ASSERT_NE(INVALID_HANDLE_VALUE, f);
    while (FindNextFileW(f, &fd)) {
    }
    FindClose(f);
    struct stat st{};
    ASSERT_EQ(0, ::stat(dir.Path().c_str(), &st));
    EXPECT_EQ(1500000000, st.st_atim.tv_sec);
}

// A listing takes an unchanged file's stored attributes from the memory of
// the last listing of its folder (kept in a file between runs); a file
// whose inode changed since (attributes set or cleared, bytes rewritten
// under the same size and time, another file renamed over it) is read.
TEST(FindFiles, ListingMemoryReadsWhatChangedOnly)
{
    TempDir dir, state;
    const std::string sub = dir.Join("sub"), other = dir.Join("other");
    ASSERT_EQ(0, ::mkdir(sub.c_str(), 0755));
    ASSERT_EQ(0, ::mkdir(other.c_str(), 0755));
    // All four files have the same size, so a later change cannot be noticed by size alone.
    for (const char* n : {"a", "h", "c", "r"}) WriteNative(sub + "/" + n, "1234");
    WriteNative(other + "/n", "5678");
    ASSERT_TRUE(SetFileAttributesW(W(sub + "/h").c_str(), FILE_ATTRIBUTE_HIDDEN));
    ASSERT_TRUE(SetFileAttributesW(W(other + "/n").c_str(), FILE_ATTRIBUTE_HIDDEN | FILE_ATTRIBUTE_SYSTEM));
    // The link leads to the hidden file, so its own attributes depend on another file's.
    ASSERT_EQ(0, ::symlink("h", (sub + "/l").c_str()));
    // Change times older than the memory's margin (2 s).
    ::usleep(2300 * 1000);
    // Lists the folder and stores in *reads how many attribute reads that took. The counter covers
    // the whole process and keeps growing, so the value from before the listing is subtracted.
    auto list = [&](unsigned long long* reads) {
        const unsigned long long before = ListingAttributeReads();
        std::string out;
        WIN32_FIND_DATAW fd{};
        HANDLE f = FindFirstFileW((W(sub) + u"\\*").c_str(), &fd);
        EXPECT_NE(INVALID_HANDLE_VALUE, f);
        std::vector<std::string> all;
        do {
            const std::string n = U8(fd.cFileName);
            if (n != "." && n != "..") all.push_back(n + "=" + std::to_string(fd.dwFileAttributes));
        } while (FindNextFileW(f, &fd));
        FindClose(f);
        std::sort(all.begin(), all.end());
        for (const std::string& n : all) out += n + " ";
        *reads = ListingAttributeReads() - before;
        return out;
    };
    const std::string memory = state.Join("memory.klm");
    // A memory file that does not exist yet is a success with nothing loaded, unlike the damaged
    // one at the end.
    ASSERT_TRUE(LoadListingMemory(W(memory).c_str()));   // none yet
    // ARCHIVE without a stored value, the link's with its target's.
    const std::string first = "a=32 c=32 h=2 l=1026 r=32 ";
    unsigned long long reads = 0;
    EXPECT_EQ(first, list(&reads));
    EXPECT_EQ(7u, reads);   // the five and the folder and its parent
    // Through the file, as the next run finds it.
    ASSERT_TRUE(SaveListingMemory(W(memory).c_str()));
    // Clears the memory in the process, so that the next listing can gain only from what the file
    // brought back.
    ForgetListingMemory();
    ASSERT_TRUE(LoadListingMemory(W(memory).c_str()));
    EXPECT_EQ(first, list(&reads));
    EXPECT_EQ(1u, reads);   // the link: its target may be another file now

    // Four kinds of change follow: c gets attributes, h has its own replaced by NORMAL, r is
    // replaced by another file, and a is rewritten with its old size and times.
    ASSERT_TRUE(SetFileAttributesW(W(sub + "/c").c_str(), FILE_ATTRIBUTE_HIDDEN));
    ASSERT_TRUE(SetFileAttributesW(W(sub + "/h").c_str(), FILE_ATTRIBUTE_NORMAL));
    // The file moved in brings its stored HIDDEN and SYSTEM along, so r has to show 2 + 4 = 6 and
    // not the 32 remembered under that name.
    ASSERT_EQ(0, ::rename((other + "/n").c_str(), (sub + "/r").c_str()));
    struct stat st{};
    ASSERT_EQ(0, ::stat((sub + "/a").c_str(), &st));
    WriteNative(sub + "/a", "abcd");
    // Putting the old times back makes a look untouched by size and modification time. The inode's
    // change time cannot be set this way, so it still tells the rewrite.
    const struct timespec times[2] = {st.st_atim, st.st_mtim};
    ASSERT_EQ(0, ::utimensat(AT_FDCWD, (sub + "/a").c_str(), times, 0));
    ASSERT_TRUE(::setxattr((sub + "/a").c_str(), "user.DOSATTRIB", "0x2", 4, 0) == 0);
    ASSERT_EQ(0, ::utimensat(AT_FDCWD, (sub + "/a").c_str(), times, 0));
    // a, c and r show their new values. h is 128, which is NORMAL, and the link drops from 1026 to
    // 1024 because its target is no longer hidden.
    EXPECT_EQ("a=2 c=2 h=128 l=1024 r=6 ", list(&reads));
    EXPECT_EQ(6u, reads);   // a, c, h, r, the link and the folder (r came in)

    // A damaged file adds nothing and says so.
    ForgetListingMemory();
    WriteNative(memory, "TVXLMEM1 damaged");
    EXPECT_FALSE(LoadListingMemory(W(memory).c_str()));
    list(&reads);
    // As many reads as with no memory at all: the damaged file left nothing behind that a listing
    // would rely on.
    EXPECT_EQ(7u, reads);
    // The memory is shared by the whole process, so it is cleared for the tests that follow.
    ForgetListingMemory();
}

// A folder's first listing reads stored attributes on a helper thread
// beside its statx calls: each entry still gets its own (stored values,
// links with their target's, dangling links, folders), over several
// reads of the folder's records, with more listings at once than there
// are helpers and listings closed part-way through. A pattern that is
// not "*" lists by the plain path, one call after the other.
TEST(FindFiles, AttributesReadBesideTheListingAreEachEntrysOwn)
{
    TempDir dir;
    const std::string pad(40, 'p');
    for (int i = 0; i < 3000; ++i) {
        const std::string name = dir.Join(std::to_string(i) + " # % " + pad);
        // The order of the tests decides the kind of an entry: every 97th number is a folder, then
        // every 89th of the rest a link, and the others are files. Number 0 is therefore a folder,
        // and the link branch never asks for number -1.
        if (i % 97 == 0) {
            ASSERT_EQ(0, ::mkdir(name.c_str(), 0755));
        } else if (i % 89 == 0) {
            // An odd number makes a dangling link, such as 89. An even one points to the entry
            // before it: 178 leads to 177.
            ASSERT_EQ(0, ::symlink(i % 2 ? "gone" : (std::to_string(i - 1) + " # % " + pad).c_str(), name.c_str()));
        } else {
            WriteNative(name, "x");
            // Multiples of 7 are hidden and other multiples of 11 are system and read-only, so 77
            // is hidden only. The rest get no stored value, which leaves a mix of values that an
            // entry could wrongly take from its neighbour.
            const DWORD a = i % 7 == 0 ? FILE_ATTRIBUTE_HIDDEN : i % 11 == 0 ? FILE_ATTRIBUTE_SYSTEM | FILE_ATTRIBUTE_READONLY : 0;
            if (a) {
                ASSERT_TRUE(SetFileAttributesW(W(name).c_str(), a));
            }
        }
    }
    ForgetListingMemory();
    // inside: called with the listing open after its first entries.
    auto list = [&](const char16_t* pattern, int most, const std::function<void()>& inside = {}) {
        std::map<std::u16string, DWORD> seen;
        WIN32_FIND_DATAW fd{};
        HANDLE f = FindFirstFileW((W(dir.Path()) + u"/" + pattern).c_str(), &fd);
        if (f == INVALID_HANDLE_VALUE) return seen;
        do {
            seen[fd.cFileName] = fd.dwFileAttributes;
            if (seen.size() == 10 && inside) inside();
        } while (static_cast<int>(seen.size()) < most && FindNextFileW(f, &fd));
        FindClose(f);
        return seen;
    };
    // "?*" matches the same names as "*" but takes the plain path, so its result serves as the
    // reference for the listings below.
    const std::map<std::u16string, DWORD> plain = list(u"?*", 1 << 30);
    // The 3,000 entries and the names "." and "..", which this helper does not leave out.
    ASSERT_EQ(3002u, plain.size());
    const auto hidden = std::count_if(plain.begin(), plain.end(), [](const auto& e) { return e.second & FILE_ATTRIBUTE_HIDDEN; });
    // 429 of the numbers are multiples of 7; 5 of these are folders and 4 are links, which leaves
    // 420 hidden files. The check makes sure that the reference holds attributes worth comparing.
    EXPECT_GT(hidden, 400);
    // One slot for each thread, sized beforehand, so the threads write without a lock; mismatches
    // are counted in an atomic.
    std::vector<std::map<std::u16string, DWORD>> whole(8);
    std::atomic<int> wrong{0};
    std::vector<std::thread> listings;
    for (int t = 0; t < 8; ++t)
        listings.emplace_back([&, t] {
            for (int round = 0; round < 3; ++round) {
                // Half of them as a side's walk lists, one helper for its run.
                std::optional<CListingRunScope> run;
                if (t % 2) run.emplace();
                // Closed after a few entries, in the middle of a helper's batch.
                for (const auto& [name, attributes] : list(u"*", 5 + t))
                    if (plain.at(name) != attributes) ++wrong;
                // A whole listing made while another of the run is open.
                whole[t] = list(u"*", 1 << 30, [&] {
                    // Runs while the outer listing of the same thread is still open, so two
                    // listings have to keep their pending attributes apart.
                    for (const auto& [name, attributes] : list(u"*", 1 << 30))
                        if (plain.at(name) != attributes) ++wrong;
                });
            }
        });
    // The results in whole and wrong are read only after the threads have been joined.
    for (std::thread& l : listings) l.join();
    EXPECT_EQ(0, wrong.load());
    for (const auto& w : whole) EXPECT_TRUE(w == plain) << w.size() << " listed of " << plain.size();
}

TEST(PathChanges, FoldersDeletesAndMoves)
{
    TempDir dir;
    const std::u16string d = W(dir.Path());
    ASSERT_TRUE(CreateDirectoryW((d + u"\\sub").c_str(), nullptr));
    // An existing folder is ERROR_ALREADY_EXISTS, not the ERROR_FILE_EXISTS that CREATE_NEW gives
    // for a file.
    EXPECT_WIN32_FAIL(ERROR_ALREADY_EXISTS, CreateDirectoryW((d + u"\\sub").c_str(), nullptr));
    EXPECT_WIN32_FAIL(ERROR_PATH_NOT_FOUND, CreateDirectoryW((d + u"\\x\\y").c_str(), nullptr));
    WriteNative(dir.Join("sub/f"), "f");
    // The folder has to survive this refusal and the next one, as it is moved with its file
    // further down.
    EXPECT_WIN32_FAIL(ERROR_DIR_NOT_EMPTY, RemoveDirectoryW((d + u"\\sub").c_str()));
    EXPECT_WIN32_FAIL(ERROR_ACCESS_DENIED, DeleteFileW((d + u"\\sub").c_str()));
    EXPECT_WIN32_FAIL(ERROR_FILE_NOT_FOUND, DeleteFileW((d + u"\\nothing").c_str()));

    WriteNative(dir.Join("a"), "A");
    WriteNative(dir.Join("b"), "B");
    // Without MOVEFILE_REPLACE_EXISTING the target is kept. A plain POSIX rename would have
    // replaced it silently.
    EXPECT_WIN32_FAIL(ERROR_ALREADY_EXISTS, MoveFileExW((d + u"/a").c_str(), (d + u"/b").c_str(), 0));
    ASSERT_TRUE(MoveFileExW((d + u"/a").c_str(), (d + u"/b").c_str(), MOVEFILE_REPLACE_EXISTING));
    EXPECT_EQ("A", ReadNative(dir.Join("b")));
    EXPECT_FALSE(Exists(dir.Join("a")));
    // The replace flag covers files; a folder standing at the target is still refused.
    EXPECT_WIN32_FAIL(ERROR_ACCESS_DENIED, MoveFileExW((d + u"/b").c_str(), (d + u"/sub").c_str(), MOVEFILE_REPLACE_EXISTING));
    EXPECT_WIN32_FAIL(ERROR_FILE_NOT_FOUND, MoveFileExW((d + u"/zz").c_str(), (d + u"/yy").c_str(), 0));
    // POSIX rename does nothing and reports success when both names are links to one file, so the
    // old name would stay. The checks below require it to go, and require the refusal without the
    // replace flag as for two separate files.
    ASSERT_EQ(0, ::link(dir.Join("b").c_str(), dir.Join("hard").c_str()));
    EXPECT_WIN32_FAIL(ERROR_ALREADY_EXISTS, MoveFileExW((d + u"/hard").c_str(), (d + u"/b").c_str(), 0));
    ASSERT_TRUE(MoveFileExW((d + u"/hard").c_str(), (d + u"/b").c_str(), MOVEFILE_REPLACE_EXISTING));
    EXPECT_FALSE(Exists(dir.Join("hard"))) << "a move between two links of one file still moves";
    ASSERT_TRUE(MoveFileExW((d + u"/b").c_str(), (d + u"/B").c_str(), 0)) << "a change of case";
    // A folder moves with its contents, which is read back under the new path.
    ASSERT_TRUE(MoveFileExW((d + u"/sub").c_str(), (d + u"/moved").c_str(), 0));
    EXPECT_EQ("f", ReadNative(dir.Join("moved/f")));
    ASSERT_TRUE(DeleteFileW((d + u"/moved/f").c_str()));
    ASSERT_TRUE(RemoveDirectoryW((d + u"/moved").c_str()));
}

TEST(PathChanges, CopyKeepsBytesTimeAndAttributesAndNeverLeavesPartials)
{
    TempDir dir;
    const std::string src = dir.Join("src.bin");
    std::string bytes(300000, '\0');
    // Multiplying by 7 runs through all 256 byte values, zero included, before it repeats.
    for (size_t i = 0; i < bytes.size(); ++i) bytes[i] = static_cast<char>(i * 7);
    WriteNative(src, bytes);
    ::chmod(src.c_str(), 0640);
    ASSERT_TRUE(SetFileAttributesW(W(src).c_str(), FILE_ATTRIBUTE_HIDDEN | FILE_ATTRIBUTE_ARCHIVE));
    // An old time is needed to tell a copied time from that of a file just written.
    ASSERT_EQ(0, ::system(("touch -d '2010-05-06 07:08:09' " + src).c_str()));
    const std::string dst = dir.Join("dst.bin");
    // TRUE refuses an existing target, which the second call shows with ERROR_FILE_EXISTS; FALSE
    // overwrites it.
    ASSERT_TRUE(CopyFileW(W(src).c_str(), W(dst).c_str(), TRUE));
    EXPECT_EQ(Shell("md5sum < " + src), Shell("md5sum < " + dst));
    // Compares the modification time in seconds and the mode in one string, read from both files
    // by stat.
    EXPECT_EQ(Shell("stat -c %Y:%a " + src), Shell("stat -c %Y:%a " + dst));
    EXPECT_EQ(FILE_ATTRIBUTE_HIDDEN | FILE_ATTRIBUTE_ARCHIVE, GetFileAttributesW(W(dst).c_str()));
    EXPECT_WIN32_FAIL(ERROR_FILE_EXISTS, CopyFileW(W(src).c_str(), W(dst).c_str(), TRUE));
    ASSERT_TRUE(CopyFileW(W(src).c_str(), W(dst).c_str(), FALSE));

    ::chmod(dst.c_str(), 0444);
    // A target without write permission is refused, although the owner of the folder could replace
    // the file by a rename.
    EXPECT_WIN32_FAIL(ERROR_ACCESS_DENIED, CopyFileW(W(src).c_str(), W(dst).c_str(), FALSE));
    ::chmod(dst.c_str(), 0644);
    HANDLE held = Open(dst, GENERIC_WRITE, 0, OPEN_EXISTING);
    // The handle shares nothing, so the copy fails on the target's share mode even with
    // overwriting allowed.
    EXPECT_WIN32_FAIL(ERROR_SHARING_VIOLATION, CopyFileW(W(src).c_str(), W(dst).c_str(), FALSE));
    CloseHandle(held);
    EXPECT_WIN32_FAIL(ERROR_PATH_NOT_FOUND, CopyFileW(W(src).c_str(), W(dir.Join("no/dst")).c_str(), FALSE));
    EXPECT_WIN32_FAIL(ERROR_FILE_NOT_FOUND, CopyFileW(W(dir.Join("none")).c_str(), W(dst).c_str(), FALSE));
    // ls gives the names sorted and tr puts a space for each line end; the two names with a space
    // between them are 7 + 1 + 7 = 15 characters.
    EXPECT_EQ("dst.bin src.bin", Shell("ls -A " + dir.Path() + " | tr '\\n' ' '").substr(0, 15));
}

TEST(PathNames, FullPathsModuleAndTemp)
{
    struct Case {
        std::u16string_view in;
        std::u16string_view out;
    };
    // A local path comes out with "/" only, repeated separators merged and a trailing one kept.
    // ".." stops at the root, and on a network path at the share: two steps up from \\srv\share\a
    // stay in the share. An smb address keeps its "//" after the scheme, and a drive path keeps
    // its backslashes.
    static constexpr Case kCases[] = {
        {u"/home/ann\\docs\\..\\x.txt", u"/home/ann/x.txt"},
        {u"/a/./b//c/", u"/a/b/c/"},
        {u"/..", u"/"},
        {u"\\\\srv\\share\\a\\..\\..\\b", u"\\\\srv\\share\\b"},
        {u"smb://srv/share/a/../b", u"smb://srv/share/b"},
        {u"C:\\x\\.\\y", u"C:\\x\\y"},
    };
    for (const Case& c : kCases) {
        SCOPED_TRACE(U8(c.in));
        WCHAR buf[MAX_PATH];
        LPWSTR part = nullptr;
        const DWORD n = GetFullPathNameW(std::u16string(c.in).c_str(), MAX_PATH, buf, &part);
        EXPECT_EQ(c.out, std::u16string(buf));
        // On success the count leaves out the terminator.
        EXPECT_EQ(c.out.size(), n);
    }
    char here[4096];
    ASSERT_TRUE(::getcwd(here, sizeof here));
    WCHAR buf[4096];
    LPWSTR part = nullptr;
    GetFullPathNameW(u"sub\\file.txt", 4096, buf, &part);
    EXPECT_EQ(W(std::string(here) + "/sub/file.txt"), std::u16string(buf));
    // The last argument is set to the start of the final name inside the caller's buffer, so it is
    // valid only as long as that buffer.
    ASSERT_NE(nullptr, part);
    EXPECT_EQ(u"file.txt", std::u16string(part));
    WCHAR small[4];
    // When the buffer is too small, the result is the size needed with the terminator: 8
    // characters and 1. The buffer then holds an empty string, not a cut path.
    EXPECT_EQ(9u, GetFullPathNameW(u"/abcdefg", 4, small, nullptr));
    EXPECT_EQ(ERROR_FILENAME_EXCED_RANGE, GetLastError());
    EXPECT_EQ(0, small[0]);

    char exe[4096];
    // readlink does not terminate what it writes, so the count n marks the end in the comparisons
    // below.
    const ssize_t n = ::readlink("/proc/self/exe", exe, sizeof exe);
    ASSERT_GT(n, 0);
    EXPECT_EQ(static_cast<DWORD>(n), GetModuleFileNameW(nullptr, buf, 4096));
    EXPECT_EQ(W(std::string(exe, n)), std::u16string(buf));
    // Unlike GetFullPathNameW, a buffer that is too small gives zero here, not the size needed.
    EXPECT_WIN32_FAIL(ERROR_FILENAME_EXCED_RANGE, GetModuleFileNameW(nullptr, small, 4));
}

TEST(PathNames, TempPathIsThisUsersAlone)
{
    TempDir dir;
    const char* oldTmp = std::getenv("TMPDIR");
    // The values are copied because setenv may make the pointers from getenv invalid. Afterwards
    // the pointers only tell whether a variable was set at all.
    const std::string keep = oldTmp ? oldTmp : "";
    const char* oldCache = std::getenv("XDG_CACHE_HOME");
    const std::string keepCache = oldCache ? oldCache : "";
    WCHAR buf[4096];

    ::setenv("TMPDIR", dir.Path().c_str(), 1);   // mkdtemp made it 0700 and ours
    // The result ends with "/" and its count leaves out the terminator, so it can be used as the
    // length of the string.
    EXPECT_EQ(W(dir.Path()) + u"/", std::u16string(buf, GetTempPathW(4096, buf)));

    // A shared folder is never used: the private folder under the cache is.
    ::setenv("TMPDIR", "/tmp", 1);
    ::setenv("XDG_CACHE_HOME", dir.Join("cache").c_str(), 1);
    ::mkdir(dir.Join("cache").c_str(), 0755);
    ::mkdir(dir.Join("cache/Tarvenix").c_str(), 0755);
    ::mkdir(dir.Join("cache/Tarvenix/Temp").c_str(), 0755);
    // /tmp is open to other users and is passed over. The folder under the cache was made with
    // 0755, and the next check expects the call to have tightened it to 0700.
    EXPECT_EQ(W(dir.Join("cache/Tarvenix/Temp/")), std::u16string(buf, GetTempPathW(4096, buf)));
    EXPECT_EQ("700", Shell("stat -c %a " + dir.Join("cache/Tarvenix/Temp")));

    // A link planted in its place is refused.
    Shell("rm -r " + dir.Join("cache/Tarvenix/Temp"));
    // Following this link would lead back to the shared /tmp, so the call has to fail and must not
    // use the target.
    ASSERT_EQ(0, ::symlink("/tmp", dir.Join("cache/Tarvenix/Temp").c_str()));
    EXPECT_WIN32_FAIL(ERROR_ACCESS_DENIED, GetTempPathW(4096, buf));

    // A variable that was not set is removed again, which differs from leaving it empty.
    if (oldTmp) ::setenv("TMPDIR", keep.c_str(), 1); else ::unsetenv("TMPDIR");
    if (oldCache) ::setenv("XDG_CACHE_HOME", keepCache.c_str(), 1); else ::unsetenv("XDG_CACHE_HOME");
}

TEST(Volumes, FromTheMountOfThePath)
{
    TempDir dir;
    const std::u16string d = W(dir.Path());
    WCHAR root[4096];
    // The path need not exist; the mount of the nearest folder that does is the answer.
    ASSERT_TRUE(GetVolumePathNameW((d + u"/not/yet/there").c_str(), root, 4096));
    std::string mount = Shell("stat -c %m " + dir.Path());
    // stat prints the mount without a slash at its end, while the volume path has one; only the
    // root already does.
    if (mount != "/") mount += "/";
    EXPECT_EQ(W(mount), std::u16string(root));

    WCHAR label[64], fsName[64];
    DWORD serial = 0, maxName = 0, flags = 0;
    ASSERT_TRUE(GetVolumeInformationW(root, label, 64, &serial, &maxName, &flags, fsName, 64));
    EXPECT_EQ(W(Shell("findmnt -no FSTYPE -T " + dir.Path())), std::u16string(fsName));
    EXPECT_EQ(255u, maxName);
    DWORD serial2 = 0;
    // A path inside the volume serves as well as its root, and outputs that are not wanted may be
    // null.
    ASSERT_TRUE(GetVolumeInformationW(d.c_str(), nullptr, 0, &serial2, nullptr, nullptr, nullptr, 0));
    EXPECT_EQ(serial, serial2);
    // Two characters cannot hold the file system's name and its terminator.
    EXPECT_WIN32_FAIL(ERROR_FILENAME_EXCED_RANGE, GetVolumeInformationW(d.c_str(), nullptr, 0, nullptr, nullptr, nullptr, fsName, 2));
    EXPECT_WIN32_FAIL(ERROR_BAD_NETPATH, GetVolumeInformationW(u"\\\\srv\\share\\", label, 64, nullptr, nullptr, nullptr, fsName, 64));

    ULARGE_INTEGER freeToCaller{}, total{}, totalFree{};
    ASSERT_TRUE(GetDiskFreeSpaceExW(d.c_str(), &freeToCaller, &total, &totalFree));
    EXPECT_EQ(Shell("df -B1 --output=size " + dir.Path() + " | tail -1"), std::to_string(total.QuadPart));
    // File systems may keep blocks back for the administrator, so an ordinary caller can have less
    // than the total free space.
    EXPECT_LE(freeToCaller.QuadPart, totalFree.QuadPart);

    EXPECT_EQ(DRIVE_FIXED, GetDriveTypeW(d.c_str()));
    EXPECT_EQ(DRIVE_REMOTE, GetDriveTypeW(u"\\\\srv\\share\\"));
    // There are no drive letters here, so such a root is reported in the same way as a missing
    // folder.
    EXPECT_EQ(DRIVE_NO_ROOT_DIR, GetDriveTypeW(u"C:\\"));
    EXPECT_EQ(DRIVE_NO_ROOT_DIR, GetDriveTypeW((d + u"/missing").c_str()));
}

// The serial a FAT or NTFS volume shows on Windows: udev's UUID link for
// the device where there is one, else the boot sector's field (an image
// stands for a device here), as blkid reads it; other kinds have none.
TEST(Volumes, FatSerialAsWindowsShowsIt)
{
    TempDir dir;
    ::mkdir(dir.Join("by-uuid").c_str(), 0755);
    // The type is passed to WindowsVolumeSerial separately, as a mount table would name it. The
    // rows cover a serial with its top bit set and one with leading zeros.
    struct Row {
        const char* make;   // mkfs.vfat options
        const char* fsType;
        DWORD serial;
    };
    const Row rows[] = {
        {"-i 1A2B3C4D", "vfat", 0x1A2B3C4D},
        {"-F 32 -i DEADBEEF", "vfat", 0xDEADBEEF},
        {"-F 16 -i 00000001", "msdos", 0x00000001},
    };
    int n = 0;
    for (const Row& r : rows) {
        const std::string image = dir.Join("fat" + std::to_string(n++) + ".img");
        ASSERT_EQ("", Shell("truncate -s 40M " + image + " && mkfs.vfat " + r.make + " " + image + " >/dev/null; echo -n"));
        char uuid[16];
        // The common way to write the serial is two groups of four hex digits: 0x1A2B3C4D is
        // "1A2B-3C4D".
        std::snprintf(uuid, sizeof uuid, "%04X-%04X", unsigned(r.serial >> 16), unsigned(r.serial & 0xFFFF));
        EXPECT_EQ(uuid, Shell("blkid -o value -s UUID " + image)) << r.make;
        DWORD serial = 0;
        // The folder for the links does not exist, so the serial has to come from the image's boot
        // sector.
        EXPECT_TRUE(tvx_files::WindowsVolumeSerial(image, r.fsType, serial, dir.Join("none").c_str())) << r.make;
        EXPECT_EQ(r.serial, serial) << r.make;
        // The same image under a type that is neither FAT nor NTFS gives no serial, so the type
        // decides whether the sector is used.
        EXPECT_FALSE(tvx_files::WindowsVolumeSerial(image, "ext4", serial, dir.Join("none").c_str()));
    }
    // udev's name wins over the sector (the link names what Windows shows).
    const std::string image = dir.Join("fat0.img");
    // The link's name differs from the serial written to the image, 1A2B-3C4D, so the result shows
    // which source was used.
    ASSERT_EQ(0, ::symlink(image.c_str(), dir.Join("by-uuid/ABCD-0123").c_str()));
    ASSERT_EQ(0, ::symlink(dir.Join("fat1.img").c_str(), dir.Join("by-uuid/0123456789ABCDEF").c_str()));
    DWORD serial = 0;
    EXPECT_TRUE(tvx_files::WindowsVolumeSerial(image, "vfat", serial, dir.Join("by-uuid").c_str()));
    EXPECT_EQ(0xABCD0123u, serial);
    EXPECT_TRUE(tvx_files::WindowsVolumeSerial(dir.Join("fat1.img"), "ntfs3", serial, dir.Join("by-uuid").c_str()));
    // An NTFS id has 16 hex digits, and the serial is the lower eight: 0123456789ABCDEF gives
    // 0x89ABCDEF.
    EXPECT_EQ(0x89ABCDEFu, serial);
    // A sector without its mark, a short file, no device: nothing told.
    Shell("printf 'x' | dd of=" + image + " bs=1 seek=510 conv=notrunc 2>/dev/null; head -c 100 /dev/zero > " + dir.Join("short.img"));
    // The byte written at offset 510 destroys the first half of the mark that ends a boot sector.
    // The short image has 100 bytes and does not reach that far.
    EXPECT_FALSE(tvx_files::WindowsVolumeSerial(image, "vfat", serial, dir.Join("none").c_str()));
    EXPECT_FALSE(tvx_files::WindowsVolumeSerial(dir.Join("short.img"), "vfat", serial, dir.Join("none").c_str()));
    EXPECT_FALSE(tvx_files::WindowsVolumeSerial("fusefat", "fuse.fusefat", serial, dir.Join("none").c_str()));
}

// A path below a root is refused when a link stands on the way; a link's
// text and time are its own, never those of what it leads to.
// Renames anywhere on the machine make the kernel unsure of a ".." it
// resolves beneath a root (EAGAIN): such a path is still refused.
TEST(FileLinks, AnEscapeStaysRefusedWhileOtherFoldersAreRenamed)
{
    TempDir dir, busy;
    ::mkdir(dir.Join("a").c_str(), 0755);
    ::mkdir(busy.Join("x").c_str(), 0755);
    std::atomic<bool> stop{false};
    std::thread renamer([&] {
        // Even rounds rename x to y and odd rounds rename it back, so each rename has a source and
        // the kernel sees a steady stream of changes.
        for (int i = 0; !stop; ++i)
            ::rename(busy.Join(i % 2 ? "y" : "x").c_str(), busy.Join(i % 2 ? "x" : "y").c_str());
    });
    const std::u16string root = W(dir.Path());
    // "a/.." is the root again and the next ".." is its parent, so the path leaves the root
    // without any link.
    const std::u16string escape = W(dir.Join("a/../../x/f.txt"));
    int passed = 0;
    // Many tries are needed, as a rename has to fall within the short time in which the path is
    // resolved. Any other result counts as passed, even a different error.
    for (int i = 0; i < 20000; ++i)
        if (CheckPathBeneath(root.c_str(), escape.c_str()) != ERROR_CANT_RESOLVE_FILENAME) ++passed;
    stop = true;
    renamer.join();
    EXPECT_EQ(0, passed);
}

TEST(FileLinks, PathsBeneathARootTextAndTimeOfTheLinkItself)
{
    TempDir dir, outside;
    ::mkdir(dir.Join("a").c_str(), 0755);
    ::mkdir(dir.Join("a/b").c_str(), 0755);
    ASSERT_EQ(0, ::symlink(outside.Path().c_str(), dir.Join("a/out").c_str()));
    // The target is relative and lies inside the root, unlike "out", which leads to a separate
    // folder.
    ASSERT_EQ(0, ::symlink("b", dir.Join("a/in").c_str()));
    WriteNative(outside.Join("o.txt"), "o");
    const std::u16string root = W(dir.Path());
    // A path below the root and the code expected for it. Only the folders on the way matter: a
    // link in last place is accepted, since the operation then acts on the link, and a missing
    // folder is not reported here.
    struct Case {
        const char* rel;
        DWORD rc;
    } cases[] = {
        {"x.txt", 0},                    // in the root
        {"a/b/x.txt", 0},                // real folders
        {"a/out", 0},                    // the link itself is the last part
        {"a/out/o.txt", ERROR_CANT_RESOLVE_FILENAME},
        {"a/in/x.txt", ERROR_CANT_RESOLVE_FILENAME},   // even one that stays inside
        {"a/../../x", ERROR_CANT_RESOLVE_FILENAME},
        {"missing/x.txt", 0},            // the operation's own error to give
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.rel);
        EXPECT_EQ(c.rc, CheckPathBeneath(root.c_str(), W(dir.Join(c.rel)).c_str()));
    }

    std::u16string text;
    // The error code is the return value itself, with 0 for success, so the last error is not
    // consulted.
    EXPECT_EQ(0u, ReadSymbolicLinkText(W(dir.Join("a/in")).c_str(), text));
    EXPECT_EQ(u"b", text);
    EXPECT_EQ(static_cast<DWORD>(ERROR_NOT_A_REPARSE_POINT), ReadSymbolicLinkText(W(dir.Join("a")).c_str(), text));
    struct stat before {}, link {};
    // stat follows links and lstat does not. The folder outside is measured before and after,
    // which would show a time set through the link on its target.
    ASSERT_EQ(0, ::stat(outside.Path().c_str(), &before));
    const FILETIME old{0xD53E8000u, 0x01A8E79Fu};
    EXPECT_EQ(0u, SetSymbolicLinkTime(W(dir.Join("a/out")).c_str(), &old));
    ASSERT_EQ(0, ::lstat(dir.Join("a/out").c_str(), &link));
    struct stat after {};
    ASSERT_EQ(0, ::stat(outside.Path().c_str(), &after));
    EXPECT_EQ(before.st_mtim.tv_sec, after.st_mtim.tv_sec);
    EXPECT_NE(after.st_mtim.tv_sec, link.st_mtim.tv_sec);
    // A listing gives the link's own time.
    WIN32_FIND_DATAW data{};
    // A name without wildcards finds that single entry.
    HANDLE find = FindFirstFileW(W(dir.Join("a/out")).c_str(), &data);
    ASSERT_NE(INVALID_HANDLE_VALUE, find);
    FindClose(find);
    // Both halves are compared, so the time has to come back exact to the 100 ns step. The data
    // lies in the test's own structure and stays valid after FindClose.
    EXPECT_EQ(old.dwHighDateTime, data.ftLastWriteTime.dwHighDateTime);
    EXPECT_EQ(old.dwLowDateTime, data.ftLastWriteTime.dwLowDateTime);
}
