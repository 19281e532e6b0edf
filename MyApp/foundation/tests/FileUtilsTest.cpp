/*
 * Runs the file, registry and system-version helpers against real files and judges the results
 * with native calls and command-line tools such as stat, cmp, md5sum and getfacl, so the helpers
 * are not checked only by each other. A test that touches files makes its own TempDir, builds its
 * paths in UTF-8 for the native side and widens them for the call under test. Two tests set an
 * environment variable and have to unset it at the end, because the process environment is shared
 * with the tests that follow. Failure checks often start an output or the last error at a known
 * value, so that what is read afterwards must come from the call itself.
 */
#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <fstream>
#include <random>
#include <string>
#include <sys/stat.h>
#include <unistd.h>

#include "foundation/Buffers.h"
#include "foundation/FileRangeDigests.h"
#include "foundation/FileUtils.h"
#include "foundation/OsVersion.h"
#include "foundation/RegistryValue.h"
#include "platform/codepage.h"
#include "platform/errors.h"
#include "platform/handles.h"
#include "platform/system.h"
#include "support/NativeFiles.h"
#include "support/TempDir.h"
#include "support/TestText.h"

namespace {

std::u16string W(const std::string& s) { return WideFromUtf8(s); }

// Writes two lowercase digits a byte, the form md5sum and sha256sum print, so digests compare as
// plain strings: the bytes 0x0A 0xFF give "0aff".
std::string Hex(const uint8_t* bytes, size_t n)
{
    std::string s;
    // Two digits and the terminator that snprintf adds.
    char b[3];
    for (size_t i = 0; i < n; ++i) {
        std::snprintf(b, sizeof b, "%02x", bytes[i]);
        s += b;
    }
    return s;
}

} // namespace

TEST(FileQueries, PathKindAndFileInfo)
{
    TempDir dir;
    WriteNative(dir.Join("f.txt"), "12345");
    ::mkdir(dir.Join("sub").c_str(), 0755);
    const std::u16string d = W(dir.Path());
    struct Case {
        std::u16string path;
        int kind;
    };
    const Case cases[] = {
        {d + u"\\f.txt", 1}, {d + u"/sub", 2},     {d + u"\\sub\\", 2},       {d + u"/sub/", 2},
        {u"/", 2},           {u"\\\\?\\/", 2},     {d + u"\\missing", 0},     {u"\\\\srv\\share\\x", 0},
        {u"C:\\", 0},        {u"", 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(U8(c.path));
        EXPECT_EQ(c.kind, PathKind(c.path.c_str()));
    }
    EXPECT_EQ(0, PathKind(nullptr));

    FILETIME t{};
    // high starts at 7 so that the 0 expected below proves it was written; a 5-byte file has
    // nothing in its high half.
    DWORD low = 0, high = 7, attrs = 0;
    ASSERT_TRUE(QueryLocalFileInfo((d + u"\\f.txt").c_str(), &t, &low, &high, &attrs));
    EXPECT_EQ(5u, low);
    EXPECT_EQ(0u, high);
    EXPECT_EQ(0u, attrs & FILE_ATTRIBUTE_DIRECTORY);
    // A FILETIME counts units of 100 ns from 1601. Dividing by 10,000,000 gives whole seconds,
    // dropping the fraction as stat's %Y does, and taking off the epoch distance gives Unix time.
    const ULONGLONG unixSeconds = std::stoull(Shell("stat -c %Y " + dir.Join("f.txt")));
    EXPECT_EQ(unixSeconds, FileTimeToU64(t) / 10000000ULL - kFileTimeUnixEpochSeconds);
    ULONGLONG size = 0;
    DWORD keep = 0xABCD;
    EXPECT_FALSE(QueryLocalFileInfo64((d + u"\\none").c_str(), nullptr, &size, &keep));
    EXPECT_EQ(0xABCDu, keep) << "nothing written on failure";
    // The time and the attributes are passed as null: a caller may ask for the size alone.
    ASSERT_TRUE(QueryLocalFileInfo64((d + u"\\f.txt").c_str(), nullptr, &size, nullptr));
    EXPECT_EQ(5u, size);
}

TEST(FileQueries, FileInUse)
{
    TempDir dir;
    const std::u16string f = W(dir.Join("busy.log"));
    WriteNative(dir.Join("busy.log"), "x");
    EXPECT_EQ(0, IsFileInUse(f.c_str()));
    // A share mode of 0 admits no second open, so the check meets a conflict for as long as this
    // handle lives. Closing it has to bring the answer back to 0.
    HANDLE writer = CreateFileW(f.c_str(), GENERIC_WRITE, 0, nullptr, OPEN_EXISTING, 0, nullptr);
    ASSERT_NE(INVALID_HANDLE_VALUE, writer);
    EXPECT_EQ(1, IsFileInUse(f.c_str()));
    CloseHandle(writer);
    EXPECT_EQ(0, IsFileInUse(f.c_str()));
    EXPECT_EQ(0, IsFileInUse(W(dir.Path()).c_str())) << "a folder is no file in use";
    EXPECT_EQ(0, IsFileInUse(W(dir.Join("none")).c_str()));
}

TEST(FileQueries, NetworkPaths)
{
    TempDir dir;
    struct Case {
        std::u16string path;
        int network;
    };
    const Case cases[] = {
        {u"\\\\srv\\share", 1},      {u"\\\\srv\\share\\d\\f", 1}, {u"\\\\srv", 0},
        {u"\\\\srv\\", 0},           {u"\\\\\\srv\\share", 0},     {u"\\\\?\\UNC\\srv\\share\\x", 1},
        {u"\\\\?\\C:\\x", 0},        {u"smb://srv/share/x", 1},    {u"C:\\x", 0},
        {W(dir.Path()) + u"\\x", 0}, {u"rel\\x", 0},               {u"", 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(U8(c.path));
        EXPECT_EQ(c.network, IsNetworkPath(c.path.c_str()));
    }
    WCHAR buf[32] = u"C:\\x";
    // A path with nothing to map is a success and stays as it was. A buffer size of 0 is a
    // failure, whatever the buffer holds.
    EXPECT_EQ(1, MappedDriveToUnc(buf, 32));
    EXPECT_EQ(u"C:\\x", std::u16string(buf));
    EXPECT_EQ(0, MappedDriveToUnc(buf, 0));
}

TEST(FileQueries, VolumeIdentityOfAPosixPath)
{
    TempDir dir;
    // The expected mount point and file system type come from stat and findmnt, so the test fits
    // whatever volume holds the TempDir.
    std::string mount = Shell("stat -c %m " + dir.Path());
    const std::string fsType = Shell("findmnt -no FSTYPE -T " + dir.Path());
    ::setenv("TVX_TEST_VOLUME_DIR", dir.Path().c_str(), 1);
    // The first path has a tail that does not exist and the second begins with a variable in
    // percent signs. Both have to lead to the volume of the TempDir.
    for (const std::u16string& path : {W(dir.Path()) + u"\\not\\there", std::u16string(u"%TVX_TEST_VOLUME_DIR%/x")}) {
        SCOPED_TRACE(U8(path));
        WCHAR identity[300], root[MAX_PATH];
        // -1 is none of the kinds expected below, so a kind left unwritten fails the check.
        int kind = -1;
        ASSERT_NE(0, GetVolumeIdentity(path.c_str(), identity, 300, root, &kind));
        // The root ends in one slash: a mount at /data gives /data/, while / stays as it is and is
        // not doubled.
        EXPECT_EQ(W(mount == "/" ? "/" : mount + "/"), std::u16string(root));
        const std::string id = U8(identity);
        // No label on the test volume: the mount point stands in.
        const std::string prefix = (mount == "/" ? "/" : mount) + "," + fsType + ",";
        // The identity is the mount point, the type and eight uppercase hex digits, joined by
        // commas. On an ext4 root the prefix is "/,ext4,", seven characters, and the whole is 15
        // long. This has to stop the test on a mismatch, because the subtraction below is unsigned
        // and would wrap for a shorter identity.
        ASSERT_EQ(prefix, id.substr(0, prefix.size())) << id;
        EXPECT_EQ(8u, id.size() - prefix.size());
        EXPECT_EQ(std::string::npos, id.find_first_not_of("0123456789ABCDEF", prefix.size()));
        // ntfs and ntfs3 give 1, vfat gives 2 and any other type 0, so an ext4 volume is expected
        // to report 0.
        EXPECT_EQ(fsType == "ntfs" || fsType == "ntfs3" ? 1 : fsType == "vfat" ? 2 : 0, kind);
    }
    // Eight units cannot hold an identity: its hex digits alone fill them and leave no room for
    // the terminator.
    WCHAR small[8] = u"keep";
    SetLastError(0);
    EXPECT_EQ(0, GetVolumeIdentity(W(dir.Path()).c_str(), small, 8, nullptr, nullptr));
    EXPECT_EQ(ERROR_FILENAME_EXCED_RANGE, GetLastError());
    EXPECT_EQ(0, small[0]) << "identity emptied, never cut";
    WCHAR identity[300] = u"keep";
    // A network path has no local volume to describe, and this failure empties the buffer too. The
    // root and kind outputs may be null.
    EXPECT_EQ(0, GetVolumeIdentity(u"\\\\srv\\share\\d", identity, 300, nullptr, nullptr));
    EXPECT_EQ(0, identity[0]);
    ::unsetenv("TVX_TEST_VOLUME_DIR");
}

TEST(FileQueries, TextFilesAndWholeReads)
{
    TempDir dir;
    // A length of 0 means up to the terminator, which is how the bell in the next line is found.
    // With a length only that many bytes are judged: for "ab\0cd" and 2, just "ab".
    EXPECT_EQ(1, IsPrintableText("tab\there\r\nok", 0));
    EXPECT_EQ(0, IsPrintableText("bell\a", 0));
    EXPECT_EQ(0, IsPrintableText("\xC3\xA9", 2)) << "bytes 0x80 and above are not";
    EXPECT_EQ(1, IsPrintableText("ab\0cd", 2));
    WriteNative(dir.Join("text"), std::string(9000, 'a') + "\n");
    // The control byte comes after 5000 letters, so a check that looked only at the first 4096
    // bytes would take this file for text.
    WriteNative(dir.Join("bin"), std::string(5000, 'a') + '\x01');
    WriteNative(dir.Join("empty"), "");
    EXPECT_EQ(1, IsTextFile(W(dir.Join("text")).c_str()));
    EXPECT_EQ(0, IsTextFile(W(dir.Join("bin")).c_str()));
    EXPECT_EQ(1, IsTextFile(W(dir.Join("empty")).c_str()));
    EXPECT_EQ(0, IsTextFile(W(dir.Join("none")).c_str()));

    CBuf buf;
    // Reading appends to what the buffer holds: 5 bytes of "head:" and 5001 of the file make the
    // 5006 expected below. The empty file adds nothing, and a failed read leaves the size alone.
    buf.Append("head:", 5);
    ASSERT_EQ(1, ReadWholeFileToBuf(W(dir.Join("bin")).c_str(), buf));
    EXPECT_EQ("head:" + ReadNative(dir.Join("bin")), std::string(reinterpret_cast<char*>(buf.Data()), buf.Size()));
    EXPECT_EQ(1, ReadWholeFileToBuf(W(dir.Join("empty")).c_str(), buf));
    EXPECT_EQ(5006u, buf.Size());
    EXPECT_EQ(0, ReadWholeFileToBuf(W(dir.Join("none")).c_str(), buf));
    // Sharing has to agree on both sides: this writer admits readers, and the whole read must in
    // turn admit a writer that is already there.
    HANDLE writer = CreateFileW(W(dir.Join("text")).c_str(), GENERIC_WRITE, FILE_SHARE_READ | FILE_SHARE_WRITE,
                                nullptr, OPEN_EXISTING, 0, nullptr);
    CBuf whileWritten;
    EXPECT_EQ(1, ReadWholeFileToBuf(W(dir.Join("text")).c_str(), whileWritten));
    EXPECT_EQ(9001u, whileWritten.Size());
    CloseHandle(writer);
    // A file whose reads fail is a failure, and the buffer keeps only what it had.
    EXPECT_EQ(0, ReadWholeFileToBuf(u"/proc/self/mem", buf));
    EXPECT_EQ(5006u, buf.Size());

    const std::string limit = dir.Join("limit");
    // The comma expression makes the empty file first and then yields its path. truncate stretches
    // it to 100 * 1024 * 1024 bytes without writing any data, which is the largest size still
    // read; one byte more, below, is refused and leaves its buffer empty.
    ASSERT_EQ(0, ::truncate((WriteNative(limit, ""), limit).c_str(), 104857600));
    CBuf big;
    EXPECT_EQ(1, ReadWholeFileToBuf(W(limit).c_str(), big));
    EXPECT_EQ(104857600u, big.Size());
    big.Free();
    ASSERT_EQ(0, ::truncate(limit.c_str(), 104857601));
    CBuf over;
    EXPECT_EQ(0, ReadWholeFileToBuf(W(limit).c_str(), over));
    EXPECT_EQ(0u, over.Size());
}

TEST(FileChanges, DirectoryTrees)
{
    TempDir dir;
    ::mkdir(dir.Join("x").c_str(), 0755);
    const std::u16string d = W(dir.Path());
    // A second argument of 1 leaves out the last component, which suits a path ending in a file
    // name: x/y is made and z is not.
    EXPECT_EQ(0u, CreateDirectoryTree((d + u"\\x\\y\\z").c_str(), 1, 0));
    EXPECT_TRUE(Exists(dir.Join("x/y")));
    EXPECT_FALSE(Exists(dir.Join("x/y/z")));
    EXPECT_EQ(0u, CreateDirectoryTree((d + u"\\x\\y\\z").c_str(), 0, 1));
    EXPECT_TRUE(Exists(dir.Join("x/y/z")));
    EXPECT_EQ(0u, CreateDirectoryTree((d + u"/x/y/z/").c_str(), 0, 0)) << "all there already";
    // Mixed and doubled separators count as one: this makes p, then q, then r.
    EXPECT_EQ(0u, CreateDirectoryTree((d + u"/p\\q//r").c_str(), 0, 0));
    EXPECT_TRUE(Exists(dir.Join("p/q/r")));
    WriteNative(dir.Join("file"), "");
    // A plain file in the middle of the path cannot be a parent, and the answer is "path not
    // found", not "already exists".
    EXPECT_EQ(ERROR_PATH_NOT_FOUND, CreateDirectoryTree((d + u"/file/sub").c_str(), 0, 0));
    // Making a single folder reports one that is already there, whereas the tree call above takes
    // existing folders as success.
    EXPECT_EQ(0u, MakeDirectory((d + u"/m").c_str(), nullptr));
    EXPECT_EQ(ERROR_ALREADY_EXISTS, MakeDirectory((d + u"/m").c_str(), nullptr));

    // A path that does not fit fails with 206, and no parent is left behind.
    const std::u16string longPart = d + u"/new1/new2/" + std::u16string(256, u'n') + u"/leaf";
    // 256 characters are one more than the 255 bytes Linux file systems commonly allow for a name.
    // new1 and new2 could be made, so a length found too great only at the third step would leave
    // them lying there.
    EXPECT_EQ(ERROR_FILENAME_EXCED_RANGE, CreateDirectoryTree(longPart.c_str(), 0, 0));
    // Here each name of 200 characters fits by itself, and it is the whole path of more than 4096
    // that does not.
    std::u16string deep = d + u"/deep1";
    while (deep.size() < 4200) deep += u"/" + std::u16string(200, u'd');
    EXPECT_EQ(ERROR_FILENAME_EXCED_RANGE, CreateDirectoryTree(deep.c_str(), 0, 0));
    EXPECT_FALSE(Exists(dir.Join("new1")));
    EXPECT_FALSE(Exists(dir.Join("deep1")));
    EXPECT_EQ(ERROR_BAD_NETPATH, CreateDirectoryTree(u"\\\\srv\\share\\a\\b", 0, 0));
    // E_INVALIDARG is a signed HRESULT; the cast lets it compare with the unsigned error code.
    EXPECT_EQ(static_cast<DWORD>(E_INVALIDARG), CreateDirectoryTree(nullptr, 0, 0));
}

TEST(FileChanges, SetAllFileTimes)
{
    TempDir dir;
    WriteNative(dir.Join("f"), "x");
    // The reverse of the conversion in PathKindAndFileInfo: Unix seconds plus the epoch distance,
    // times 10,000,000 for units of 100 ns. stat must print the same 1300000000 again, for the
    // access time as well as the write time.
    const FILETIME t = FileTimeFromU64((1300000000ULL + kFileTimeUnixEpochSeconds) * 10000000ULL);
    EXPECT_EQ(1, SetAllFileTimes(W(dir.Join("f")).c_str(), &t));
    EXPECT_EQ(1, SetAllFileTimes(W(dir.Path()).c_str(), &t));
    EXPECT_EQ("1300000000 1300000000", Shell("stat -c '%X %Y' " + dir.Join("f")));
    EXPECT_EQ("1300000000", Shell("stat -c %Y " + dir.Path()));
    // A time of 1601 (high part 0) is a time: the file system keeps its
    // earliest where it has none that early (ext4: 32-bit seconds).
    const FILETIME lowOnly{1234, 0}, none{0, 0};
    // The first field of a FILETIME is the low part, so this is 1234 units, or 123.4 microseconds
    // into 1601. Testing the high part alone for zero would wrongly take it for no time at all.
    EXPECT_EQ(1, SetAllFileTimes(W(dir.Join("f")).c_str(), &lowOnly));
    // stat prints "ext2/ext3" for the whole ext family. Other file systems have other lower
    // limits, so there only the success of the call is checked.
    if (Shell("stat -f -c %T " + dir.Path()) == "ext2/ext3") EXPECT_EQ("-2147483648", Shell("stat -c %Y " + dir.Join("f")));
    // With both halves 0 the time counts as not given and is refused, just as null is.
    EXPECT_EQ(0, SetAllFileTimes(W(dir.Join("f")).c_str(), &none));
    EXPECT_EQ(0, SetAllFileTimes(W(dir.Join("f")).c_str(), nullptr));
    EXPECT_EQ(0, SetAllFileTimes(W(dir.Join("none")).c_str(), &t));
}

TEST(FileChanges, CopyAndDeleteMatchingFiles)
{
    TempDir dir;
    ::mkdir(dir.Join("src").c_str(), 0755);
    ::mkdir(dir.Join("src/folder.txt").c_str(), 0755);
    WriteNative(dir.Join("src/a.txt"), "alpha");
    WriteNative(dir.Join("src/B.TXT"), "beta");
    WriteNative(dir.Join("src/c.log"), "gamma");
    const std::u16string d = W(dir.Path());
    // The dst folder is not there yet and the copy makes it. Matching ignores case, so *.txt takes
    // in B.TXT.
    EXPECT_EQ(1, CopyMatchingFiles((d + u"\\src\\*.txt").c_str(), (d + u"\\dst").c_str()));
    EXPECT_EQ("B.TXT a.txt", Shell("ls " + dir.Join("dst") + " | sort | tr '\\n' ' '").substr(0, 11));
    // cmp prints nothing when two files are equal, so empty output is the pass.
    EXPECT_EQ("", Shell("cmp " + dir.Join("src/a.txt") + " " + dir.Join("dst/a.txt")));
    WriteNative(dir.Join("src/a.txt"), "alpha 2");
    // A copy replaces a file of the same name: "alpha" in dst becomes "alpha 2". A closing slash
    // on the destination is accepted.
    EXPECT_EQ(1, CopyMatchingFiles((d + u"/src/a.*").c_str(), (d + u"/dst/").c_str()));
    EXPECT_EQ("alpha 2", ReadNative(dir.Join("dst/a.txt")));
    EXPECT_EQ(1, CopyMatchingFiles((d + u"/src/*.none").c_str(), (d + u"/dst").c_str())) << "nothing matched";
    // A pattern that matches nothing in an existing folder is a success, but a source folder that
    // does not exist is a failure.
    EXPECT_EQ(0, CopyMatchingFiles((d + u"/nofolder/*").c_str(), (d + u"/dst").c_str()));

    EXPECT_EQ(1, DeleteMatchingFiles((d + u"\\src\\*.txt").c_str()));
    EXPECT_FALSE(Exists(dir.Join("src/a.txt")));
    EXPECT_FALSE(Exists(dir.Join("src/B.TXT")));
    EXPECT_TRUE(Exists(dir.Join("src/c.log")));
    EXPECT_TRUE(Exists(dir.Join("src/folder.txt"))) << "folders are skipped";
    // Only the folder still matches now, so there is nothing left to delete, and that is a
    // success. So is a null pattern.
    EXPECT_EQ(1, DeleteMatchingFiles((d + u"\\src\\*.txt").c_str()));
    EXPECT_EQ(1, DeleteMatchingFiles(nullptr));
}

TEST(FileChanges, AssignStringDup)
{
    // Has to start as null, because the function frees what the pointer holds when it stores a new
    // copy.
    WCHAR* s = nullptr;
    EXPECT_EQ(1, AssignStringDupW(&s, u"first"));
    EXPECT_EQ(u"first", std::u16string(s));
    EXPECT_EQ(1, AssignStringDupW(&s, s)) << "the old text is freed only after the copy";
    EXPECT_EQ(u"first", std::u16string(s));
    // A null source frees the old text and leaves null, so the test has nothing to free at its
    // end.
    EXPECT_EQ(1, AssignStringDupW(&s, nullptr));
    EXPECT_EQ(nullptr, s);
}

TEST(FileRangeDigests, AgreeWithTheSystemTools)
{
    TempDir dir;
    const std::string digits = dir.Join("digits");
    WriteNative(digits, "123456789");
    HANDLE h = CreateFileW(W(digits).c_str(), GENERIC_READ, FILE_SHARE_READ, nullptr, OPEN_EXISTING, 0, nullptr);
    ASSERT_NE(INVALID_HANDLE_VALUE, h);
    LARGE_INTEGER at{}, pos{};
    // Moves the pointer off the start. A digest that read from the current position would miss
    // "123", and one that did not put the pointer back would fail the check below.
    at.QuadPart = 3;
    SetFilePointerEx(h, at, nullptr, FILE_BEGIN);
    uint32_t crc = 0;
    EXPECT_NE(0, Crc32FileRange(h, 0, -1, &crc));
    // The well-known CRC-32 check value for the text "123456789".
    EXPECT_EQ(0xCBF43926u, crc);
    at.QuadPart = 0;
    // A move by 0 from the current position changes nothing and only reports where the pointer is.
    SetFilePointerEx(h, at, &pos, FILE_CURRENT);
    EXPECT_EQ(3, pos.QuadPart) << "the file pointer is where it was";
    CloseHandle(h);

    const std::string data = dir.Join("random.bin");
    std::string bytes(100000, '\0');
    // The fixed seed makes the same bytes on each run, so a failure can be repeated.
    std::mt19937 rng(7);
    for (char& c : bytes) c = static_cast<char>(rng());
    WriteNative(data, bytes);
    // Offsets in bytes, with end exclusive. An end below start means up to the end of the file.
    struct Range {
        LONGLONG start, end;
    };
    // Besides plain ranges these cover a single last byte (99999 to the end), an end below start
    // that is not -1 (500, 10), and two empty ranges: 0 to 0, and one that starts exactly at the
    // end of the file.
    for (const Range r : {Range{0, -1}, Range{100, 50000}, Range{8192, 16384}, Range{99999, -1}, Range{500, 10},
                          Range{0, 0}, Range{100000, -1}}) {
        SCOPED_TRACE(std::to_string(r.start) + ".." + std::to_string(r.end));
        // Applies the same rule for the tools: {500, 10} becomes 500 to 100000, or 99500 bytes.
        // {0, 0} is not below its start, so it stays empty.
        const LONGLONG end = r.end < r.start ? 100000 : r.end;
        // tail counts bytes from 1, hence the + 1: the range 100 to 50000 becomes tail -c +101 and
        // head -c 49900.
        const std::string slice = "tail -c +" + std::to_string(r.start + 1) + " " + data + " | head -c " +
                                  std::to_string(end - r.start);
        uint8_t md5[16], sha[32];
        ASSERT_NE(0, Md5FileRangeByName(W(data).c_str(), r.start, r.end, md5));
        ASSERT_NE(0, Sha256FileRangeByName(W(data).c_str(), r.start, r.end, sha));
        EXPECT_EQ(Shell(slice + " | md5sum | cut -d' ' -f1"), Hex(md5, 16));
        EXPECT_EQ(Shell(slice + " | sha256sum | cut -d' ' -f1"), Hex(sha, 32));
        uint32_t c = 0;
        ASSERT_NE(0, Crc32FileRangeByName(W(data).c_str(), r.start, r.end, &c));
        // A gzip stream ends in eight bytes, the CRC-32 of the plain data and then its length. The
        // first four, printed as one word, are the checksum to compare with; od reads them in the
        // machine's byte order, which matches on a little-endian machine.
        EXPECT_EQ(Shell(slice + " | gzip -c | tail -c 8 | head -c 4 | od -An -tx4 | tr -d ' '"),
                  [&] { char b[9]; std::snprintf(b, sizeof b, "%08x", c); return std::string(b); }());
    }
    uint8_t md5[16];
    EXPECT_EQ(0, Md5FileRangeByName(W(dir.Join("none")).c_str(), 0, -1, md5));
    // Held exclusively elsewhere: neither sharing mode can open it.
    HANDLE held = CreateFileW(W(data).c_str(), GENERIC_READ | GENERIC_WRITE, 0, nullptr, OPEN_EXISTING, 0, nullptr);
    EXPECT_EQ(0, Md5FileRangeByName(W(data).c_str(), 0, -1, md5));
    CloseHandle(held);
}

TEST(RegistryValueRead, WholeValueIntoAHeapBlock)
{
    TempDir dir;
    ::setenv("TARVENIX_USER_CONFIG_DIR", dir.Join("user").c_str(), 1);
    // Opened only after the variable has moved the user configuration into the TempDir.
    HKEY key = nullptr;
    ASSERT_EQ(ERROR_SUCCESS, RegCreateKeyExW(HKEY_CURRENT_USER, u"Software\\Quorbel\\Test", 0, nullptr, 0,
                                             KEY_ALL_ACCESS, nullptr, &key, nullptr));
    // The zero at the sixth place is deliberate: a value handled as text would end there, not at
    // seven bytes.
    const BYTE data[] = {1, 2, 3, 4, 5, 0, 7};
    ASSERT_EQ(ERROR_SUCCESS, RegSetValueExW(key, u"Blob", 0, REG_BINARY, data, sizeof data));
    // The block comes from malloc because the read frees it and puts its own in its place. Three
    // bytes are too few for the value of seven, so keeping the old block would overrun it. The
    // failed read below clears the pointer, which leaves nothing to free.
    BYTE* block = static_cast<BYTE*>(std::malloc(3));
    DWORD size = 0;
    EXPECT_EQ(ERROR_SUCCESS, ReadRegistryValue(key, u"Blob", &block, &size));
    ASSERT_NE(nullptr, block);
    EXPECT_EQ(sizeof data, size);
    EXPECT_EQ(0, std::memcmp(block, data, sizeof data));
    EXPECT_EQ(ERROR_FILE_NOT_FOUND, ReadRegistryValue(key, u"Missing", &block));
    EXPECT_EQ(nullptr, block) << "the old block is freed and the pointer cleared";
    RegCloseKey(key);
    ::unsetenv("TARVENIX_USER_CONFIG_DIR");
}

TEST(OsVersionPredicates, ModernSystemAndTheTableRules)
{
    // Without an argument the predicates answer for the running system; given a state, as further
    // down, they judge that state alone.
    EXPECT_EQ(1, IsNative64BitWindows());
    EXPECT_EQ(1, IsWindows10OrLater());
    EXPECT_EQ(1, IsWindows8OrLater());
    EXPECT_EQ(1, IsWindowsVistaOrLater());
    EXPECT_EQ(1, IsWindowsNT4OrLater());
    EXPECT_EQ(0, IsBeforeWindowsVista());
    EXPECT_EQ(0, IsWindowsXP());
    EXPECT_EQ(0, IsWindowsServer2003());
    EXPECT_EQ(0, IsWindows2000());

    // Starts from the loaded state so that fields not named here keep real values, then sets the
    // ones the rules look at. version packs both numbers: 5 and 2 give 0x0502.
    auto state = [](DWORD major, DWORD minor, BYTE product, int r2, bool extended) {
        tagOS_VERSION_STATE s = LoadOsVersion();
        s.majorVersion = major;
        s.minorVersion = minor;
        s.version = (major << 8) | minor;
        s.productType = product;
        s.serverR2Metric = r2;
        s.extendedInfo = extended;
        return s;
    };
    const auto xp = state(5, 1, VER_NT_WORKSTATION, 0, true);
    // Version 5.2 is shared, so the number alone does not decide. With extended info, a
    // workstation without the R2 metric is XP, while a server product or a nonzero metric is
    // Server 2003. Without extended info 5.2 counts as Server 2003.
    const auto xp64 = state(5, 2, VER_NT_WORKSTATION, 0, true);
    const auto srv2003 = state(5, 2, VER_NT_SERVER, 0, true);
    const auto srv2003r2 = state(5, 2, VER_NT_WORKSTATION, 1, true);
    const auto plain52 = state(5, 2, VER_NT_WORKSTATION, 0, false);
    EXPECT_EQ(1, IsWindowsXP(xp));
    EXPECT_EQ(1, IsWindowsXP(xp64));
    EXPECT_EQ(0, IsWindowsServer2003(xp64));
    EXPECT_EQ(0, IsWindowsXP(srv2003));
    EXPECT_EQ(1, IsWindowsServer2003(srv2003));
    EXPECT_EQ(1, IsWindowsServer2003(srv2003r2));
    EXPECT_EQ(1, IsWindowsServer2003(plain52));
    EXPECT_EQ(1, IsWindows2000(state(5, 0, VER_NT_WORKSTATION, 0, true)));
    EXPECT_EQ(0, IsWindowsXPOrLater(state(5, 0, VER_NT_WORKSTATION, 0, true)));
    // The edge between 6.0 and 6.1: Vista is not yet Windows 7, and 6.1 is Windows 7 but not yet
    // 8.
    EXPECT_EQ(0, IsWindows7OrLater(state(6, 0, VER_NT_WORKSTATION, 0, true)));
    EXPECT_EQ(1, IsWindows7OrLater(state(6, 1, VER_NT_WORKSTATION, 0, true)));
    EXPECT_EQ(0, IsWindows8OrLater(state(6, 1, VER_NT_WORKSTATION, 0, true)));
    // 4.10 is above 4.0 by number, yet the platform id keeps it out of the NT line. It still
    // counts as before Vista.
    tagOS_VERSION_STATE nine = state(4, 10, VER_NT_WORKSTATION, 0, false);
    nine.platformId = VER_PLATFORM_WIN32_WINDOWS;
    EXPECT_EQ(0, IsWindowsNT4OrLater(nine));
    EXPECT_EQ(1, IsBeforeWindowsVista(nine));
}

TEST(FileChanges, GrantFileAccessAddsEntriesAndKeepsTheRest)
{
    TempDir dir;
    const std::string f = dir.Join("f");
    WriteNative(f, "x");
    ::chmod(f.c_str(), 0600);
    // An entry of another account, there beforehand, shows whether a grant adds to the list or
    // replaces it.
    ASSERT_EQ(0, ::system(("setfacl -m u:daemon:rw- " + f).c_str()));
    ASSERT_EQ(1, GrantFileAccess(W(f).c_str(), u"nobody", GENERIC_READ));
    // Reads the list afresh on each call and joins the entries with blanks into one line, so a
    // search for an entry can include the blank that ends it.
    const auto acl = [&] { return Shell("getfacl -cp " + f + " 2>/dev/null | grep -v '^#' | tr '\\n' ' '"); };
    EXPECT_NE(std::string::npos, acl().find("user:nobody:r--")) << acl();
    EXPECT_NE(std::string::npos, acl().find("user:daemon:rw-")) << "other entries stay: " << acl();
    // The part before the backslash does not matter to the lookup: HOST\nobody is the same
    // account, and its read entry turns into read and write instead of gaining a second one.
    ASSERT_EQ(1, GrantFileAccess(W(f).c_str(), u"HOST\\nobody", GENERIC_READ | GENERIC_WRITE));
    EXPECT_NE(std::string::npos, acl().find("user:nobody:rw-")) << "the account's entry is replaced: " << acl();
    EXPECT_EQ(std::string::npos, acl().find("user:nobody:r-- ")) << acl();

    // No account: the calling user, SYSTEM and Administrators get the access.
    ASSERT_EQ(1, GrantFileAccess(W(f).c_str(), nullptr, GENERIC_ALL));
    // Administrators stand for the sudo group if there is one, else wheel, else root; the test
    // works out the same choice through getent.
    const std::string admins = Shell("getent group sudo >/dev/null && echo sudo || (getent group wheel >/dev/null && echo wheel || echo root)");
    const std::string text = acl();
    EXPECT_NE(std::string::npos, text.find("user::rwx")) << text;   // the tests' user owns the file
    // Run as root, the calling user, SYSTEM and the file's owner are all root, and the user::
    // entry covers them. For any other user, root needs an entry of its own.
    if (::geteuid() != 0) {
        EXPECT_NE(std::string::npos, text.find("user:root:rwx")) << text;
    }
    EXPECT_NE(std::string::npos, text.find("group:" + admins + ":rwx")) << text;

    ::mkdir(dir.Join("d").c_str(), 0700);
    ASSERT_EQ(1, GrantFileAccess(W(dir.Join("d")).c_str(), u"nobody", GENERIC_READ));
    EXPECT_NE(std::string::npos, Shell("getfacl -cp " + dir.Join("d") + " 2>/dev/null").find("user:nobody:r-x"))
        << "a folder's read right lets the account list and enter it";

    SetLastError(0);
    EXPECT_EQ(0, GrantFileAccess(W(f).c_str(), u"no-such-account-here", GENERIC_READ));
    EXPECT_EQ(ERROR_NONE_MAPPED, GetLastError());
    // The last error is not cleared again here; it still holds a different code, so a call that
    // set none would fail the next check.
    EXPECT_EQ(0, GrantFileAccess(W(dir.Join("none")).c_str(), u"nobody", GENERIC_READ));
    EXPECT_EQ(ERROR_FILE_NOT_FOUND, GetLastError());
}
