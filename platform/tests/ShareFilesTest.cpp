/*
 * Runs the Windows-style file calls against a share on a real SMB server and compares the results
 * with the server's own folder. The fixture connects the share before a test and cancels the
 * connection after it, and P turns a path inside the share into a full one. Looking at the folder
 * directly matters, since a mistake made alike in writing and reading would not show through the
 * share.
 */
#include <gtest/gtest.h>

#include <set>
#include <string>
#include <sys/stat.h>

#include "platform/errors.h"
#include "platform/files.h"
#include "platform/handles.h"
#include "platform/netshare.h"
#include "platform/system.h"
#include "support/NativeFiles.h"
#include "support/SmbServerSuite.h"

namespace {

// The array is a template argument of the fixture's base, which needs an object with static
// storage; a string literal could not be used there.
constexpr char kPassword[] = "share-files-pw";

// Widens byte by byte, which is right for ASCII text only.
std::u16string Wide(const std::string& s) { return std::u16string(s.begin(), s.end()); }

// The share path is kept as a member because SetUp, TearDown and P all use it.
class ShareFiles : public SmbServerSuite<kPassword> {
protected:
    void SetUp() override
    {
        SmbServerSuite::SetUp();
        // A fatal failure in the base's SetUp only returns from that function. Without this check
        // the next line would go on to use server regardless.
        if (HasFatalFailure()) return;
        share = server->SharePath();
        NETRESOURCEW r{};
        r.dwType = RESOURCETYPE_DISK;
        r.lpRemoteName = share.data();
        ASSERT_EQ(0u, WNetAddConnection2W(&r, Wide(kPassword).c_str(), Wide(server->User()).c_str(), 0));
    }
    // GoogleTest calls this even after a failed SetUp or when the test has already cancelled the
    // connection, so the result is not checked.
    void TearDown() override { WNetCancelConnection2W(share.c_str(), 0, TRUE); }
    // The part passed in must begin with its own backslash, as nothing is put between the two.
    std::u16string P(const char16_t* rest) const { return share + rest; }
    std::u16string share;
};

} // namespace

TEST_F(ShareFiles, WriteReadListAndRemoveThroughTheFileFunctions)
{
    ASSERT_TRUE(CreateDirectoryW(P(u"\\dir").c_str(), nullptr));
    EXPECT_FALSE(CreateDirectoryW(P(u"\\dir").c_str(), nullptr));
    EXPECT_EQ(ERROR_ALREADY_EXISTS, GetLastError());
    EXPECT_EQ(FILE_ATTRIBUTE_DIRECTORY, GetFileAttributesW(P(u"\\dir").c_str()) & FILE_ATTRIBUTE_DIRECTORY);

    // The space and the '%' check that the name reaches the server unaltered; the folder is
    // searched for exactly this name below.
    HANDLE h = CreateFileW(P(u"\\dir\\a b%.txt").c_str(), GENERIC_WRITE, 0, nullptr, CREATE_NEW, 0, nullptr);
    ASSERT_NE(INVALID_HANDLE_VALUE, h);
    const std::string text = "hello over smb";
    DWORD n = 0;
    ASSERT_TRUE(WriteFile(h, text.data(), static_cast<DWORD>(text.size()), &n, nullptr));
    EXPECT_EQ(text.size(), n);
    // FILETIME counts units of 100 ns from 1601, so the Unix seconds are shifted to that epoch and
    // multiplied by 10,000,000.
    const FILETIME when = FileTimeFromU64((kFileTimeUnixEpochSeconds + 1500000000ULL) * 10000000ULL);
    ASSERT_TRUE(SetFileTime(h, nullptr, nullptr, &when));
    CloseHandle(h);
    EXPECT_EQ(text, ReadNative(server->ShareFolder() + "/dir/a b%.txt"));
    struct stat st{};
    ASSERT_EQ(0, stat((server->ShareFolder() + "/dir/a b%.txt").c_str(), &st));
    EXPECT_EQ(1500000000, st.st_mtim.tv_sec) << "the time set stays after the writes";

    h = CreateFileW(P(u"\\dir\\a b%.txt").c_str(), GENERIC_READ, FILE_SHARE_READ, nullptr, OPEN_EXISTING, 0, nullptr);
    ASSERT_NE(INVALID_HANDLE_VALUE, h);
    LARGE_INTEGER size{};
    ASSERT_TRUE(GetFileSizeEx(h, &size));
    EXPECT_EQ(static_cast<LONGLONG>(text.size()), size.QuadPart);
    char buffer[64] = {};
    // The buffer is larger than the file, so the read succeeds with n at 14, the length of the
    // text, and only those bytes are compared.
    ASSERT_TRUE(ReadFile(h, buffer, sizeof buffer, &n, nullptr));
    EXPECT_EQ(text, std::string(buffer, n));
    FILETIME written{};
    ASSERT_TRUE(GetFileTime(h, nullptr, nullptr, &written));
    EXPECT_EQ(FileTimeToU64(when), FileTimeToU64(written));
    CloseHandle(h);

    EXPECT_EQ(INVALID_HANDLE_VALUE,
              CreateFileW(P(u"\\dir\\a b%.txt").c_str(), GENERIC_WRITE, 0, nullptr, CREATE_NEW, 0, nullptr));
    EXPECT_EQ(ERROR_FILE_EXISTS, GetLastError());
    EXPECT_EQ(INVALID_HANDLE_VALUE,
              CreateFileW(P(u"\\dir\\missing").c_str(), GENERIC_READ, 0, nullptr, OPEN_EXISTING, 0, nullptr));
    EXPECT_EQ(ERROR_FILE_NOT_FOUND, GetLastError());

    // The temporary stream closes at the end of this statement, so the byte is on disk before the
    // listing starts.
    std::ofstream(server->ShareFolder() + "/dir/b.dat") << "b";
    std::set<std::u16string> names;
    WIN32_FIND_DATAW data;
    HANDLE find = FindFirstFileW(P(u"\\dir\\*").c_str(), &data);
    ASSERT_NE(INVALID_HANDLE_VALUE, find);
    // FindFirstFileW has already filled data with the first entry, so it is stored before the next
    // one is fetched. A set is used because the order of entries is not fixed, and other names may
    // be among them.
    do names.insert(data.cFileName);
    while (FindNextFileW(find, &data));
    EXPECT_EQ(ERROR_NO_MORE_FILES, GetLastError());
    EXPECT_TRUE(FindClose(find));
    EXPECT_TRUE(names.count(u"a b%.txt"));
    EXPECT_TRUE(names.count(u"b.dat"));
    // The pattern is in capitals and the file in small letters: matching ignores case.
    find = FindFirstFileW(P(u"\\dir\\*.DAT").c_str(), &data);
    ASSERT_NE(INVALID_HANDLE_VALUE, find);
    EXPECT_EQ(u"b.dat", std::u16string(data.cFileName));
    EXPECT_EQ(1u, data.nFileSizeLow);
    FindClose(find);

    ASSERT_TRUE(MoveFileExW(P(u"\\dir\\b.dat").c_str(), P(u"\\dir\\c.dat").c_str(), 0));
    EXPECT_EQ("b", ReadNative(server->ShareFolder() + "/dir/c.dat"));
    // The folder still holds c.dat and the text file, so removal must fail until both are deleted.
    EXPECT_FALSE(RemoveDirectoryW(P(u"\\dir").c_str()));
    EXPECT_EQ(ERROR_DIR_NOT_EMPTY, GetLastError());
    EXPECT_TRUE(DeleteFileW(P(u"\\dir\\c.dat").c_str()));
    EXPECT_TRUE(DeleteFileW(P(u"\\dir\\a b%.txt").c_str()));
    EXPECT_TRUE(RemoveDirectoryW(P(u"\\dir").c_str()));
    EXPECT_EQ(INVALID_FILE_ATTRIBUTES, GetFileAttributesW(P(u"\\dir").c_str()));
}

TEST_F(ShareFiles, WithoutAConnectionTheShareRefuses)
{
    ASSERT_EQ(0u, WNetCancelConnection2W(share.c_str(), 0, TRUE));
    EXPECT_EQ(INVALID_HANDLE_VALUE,
              CreateFileW(P(u"\\x.txt").c_str(), GENERIC_WRITE, 0, nullptr, CREATE_ALWAYS, 0, nullptr));
    EXPECT_EQ(ERROR_ACCESS_DENIED, GetLastError());
    // Even CREATE_ALWAYS must leave nothing behind in the server's folder when access is refused.
    EXPECT_NE(0, access((server->ShareFolder() + "/x.txt").c_str(), F_OK));
}

TEST_F(ShareFiles, ShareModesAndAttributesHoldOnTheServer)
{
    HANDLE first = CreateFileW(P(u"\\locked.txt").c_str(), GENERIC_READ | GENERIC_WRITE, 0, nullptr, CREATE_ALWAYS, 0,
                               nullptr);
    ASSERT_NE(INVALID_HANDLE_VALUE, first);
    // This open would share reading and writing itself; it is the first handle's share mode of 0
    // that shuts it out.
    EXPECT_EQ(INVALID_HANDLE_VALUE, CreateFileW(P(u"\\locked.txt").c_str(), GENERIC_READ,
                                                FILE_SHARE_READ | FILE_SHARE_WRITE, nullptr, OPEN_EXISTING, 0, nullptr));
    EXPECT_EQ(ERROR_SHARING_VIOLATION, GetLastError());
    CloseHandle(first);
    HANDLE reader = CreateFileW(P(u"\\locked.txt").c_str(), GENERIC_READ, FILE_SHARE_READ, nullptr, OPEN_EXISTING, 0,
                                nullptr);
    ASSERT_NE(INVALID_HANDLE_VALUE, reader);
    HANDLE second = CreateFileW(P(u"\\locked.txt").c_str(), GENERIC_READ, FILE_SHARE_READ, nullptr, OPEN_EXISTING, 0,
                                nullptr);
    EXPECT_NE(INVALID_HANDLE_VALUE, second) << "two readers that share reading";
    CloseHandle(second);
    CloseHandle(reader);

    ASSERT_TRUE(SetFileAttributesW(P(u"\\locked.txt").c_str(), FILE_ATTRIBUTE_READONLY));
    EXPECT_EQ(FILE_ATTRIBUTE_READONLY, GetFileAttributesW(P(u"\\locked.txt").c_str()) & FILE_ATTRIBUTE_READONLY);
    // FILE_ATTRIBUTE_NORMAL clears the read-only mark, which has to go before the delete, as
    // Windows rules refuse to delete a read-only file.
    ASSERT_TRUE(SetFileAttributesW(P(u"\\locked.txt").c_str(), FILE_ATTRIBUTE_NORMAL));
    EXPECT_EQ(0u, GetFileAttributesW(P(u"\\locked.txt").c_str()) & FILE_ATTRIBUTE_READONLY);
    EXPECT_TRUE(DeleteFileW(P(u"\\locked.txt").c_str()));
}
