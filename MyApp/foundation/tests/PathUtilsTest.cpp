#include <gtest/gtest.h>

#include <string>
#include <unistd.h>

#include "foundation/PathUtils.h"
#include "platform/codepage.h"
#include "platform/errors.h"
#include "support/TestText.h"

namespace {

std::u16string Text(const WCHAR* p) { return p ? std::u16string(p) : u"(null)"; }

} // namespace

TEST(PathTexts, LongPathPrefix)
{
    struct Case {
        std::u16string_view in, out;
    };
    static constexpr Case kCases[] = {
        {u"\\\\srv\\share\\a", u"\\\\?\\UNC\\srv\\share\\a"},
        {u"C:\\a", u"\\\\?\\C:\\a"},
        {u"\\\\?\\C:\\a", u"\\\\?\\C:\\a"},
        {u"/home/ann/a", u"/home/ann/a"},   // no limit to lift
        {u"smb://srv/share/a", u"smb://srv/share/a"},
    };
    for (const Case& c : kCases) {
        SCOPED_TRACE(U8(c.in));
        WCHAR buf[64] = {};
        c.in.copy(buf, c.in.size());
        EXPECT_EQ(1, AddLongPathPrefix(buf, 64));
        EXPECT_EQ(c.out, std::u16string(buf));
    }
    WCHAR small[10] = u"C:\\abcd";
    SetLastError(0);
    EXPECT_EQ(0, AddLongPathPrefix(small, 10));
    EXPECT_EQ(ERROR_FILENAME_EXCED_RANGE, GetLastError());
    EXPECT_EQ(u"C:\\abcd", std::u16string(small)) << "left as it was, never cut";
}

TEST(PathTexts, RootsNamesAndExtensions)
{
    struct Case {
        std::u16string_view path, afterRoot, name, lastSep, lastSlash, ext;
    };
    static constexpr Case kCases[] = {
        {u"C:\\dir\\file.txt", u"\\dir\\file.txt", u"file.txt", u"\\file.txt", u"\\file.txt", u".txt"},
        {u"\\\\srv\\share\\dir", u"\\dir", u"dir", u"\\dir", u"\\dir", u"(null)"},
        {u"\\\\srv\\share", u"(null)", u"share", u"\\share", u"\\share", u"(null)"},
        {u"\\\\?\\UNC\\srv\\share\\x.y", u"\\x.y", u"x.y", u"\\x.y", u"\\x.y", u".y"},
        {u"\\\\?\\C:\\dir", u"\\dir", u"dir", u"\\dir", u"\\dir", u"(null)"},
        {u"smb://srv/share/d/f.tar.gz", u"/d/f.tar.gz", u"f.tar.gz", u"/f.tar.gz", u"/f.tar.gz", u".gz"},
        {u"/home/a.b/file", u"/home/a.b/file", u"file", u"/file", u"/file", u"(null)"},
        {u"/home/ann\\docs\\r.pdf", u"/home/ann\\docs\\r.pdf", u"r.pdf", u"\\r.pdf", u"\\r.pdf", u".pdf"},
        {u"rel\\part.x", u"(null)", u"part.x", u"\\part.x", u"\\part.x", u".x"},
        {u"C:file", u"file", u"file", u":file", u"(null)", u"(null)"},
        {u"", u"(null)", u"", u"(null)", u"(null)", u"(null)"},
    };
    for (const Case& c : kCases) {
        const std::u16string path(c.path);
        SCOPED_TRACE(U8(c.path));
        EXPECT_EQ(c.afterRoot, Text(GetPathAfterRoot(path.c_str())));
        EXPECT_EQ(c.name, Text(GetFileNamePart(path.c_str())));
        EXPECT_EQ(c.lastSep, Text(FindLastPathSeparator(path.c_str())));
        EXPECT_EQ(c.lastSlash, Text(FindLastSlash(path.c_str())));
        EXPECT_EQ(c.ext, Text(FindExtensionW(path.c_str())));
        const std::string narrow = Utf8FromWide(c.path);
        const char* e = FindExtensionA(narrow.c_str());
        EXPECT_EQ(U8(c.ext), e ? std::string(e) : "(null)");
    }
    EXPECT_EQ(nullptr, GetFileNamePartChecked(nullptr));
}

TEST(PathTexts, ReplaceExtension)
{
    struct Case {
        std::u16string_view in;
        const char16_t* ext;
        std::u16string_view out;
    };
    static constexpr Case kCases[] = {
        {u"C:\\dir.x\\file", u".bak", u"C:\\dir.x\\file.bak"},
        {u"a.txt", nullptr, u"a"},
        {u"a.txt", u".md", u"a.md"},
        {u"/home/a.b/file", u".bak", u"/home/a.b/file.bak"},   // '/' ends the name here
        {u"/home/a.b\\file.old", u".new", u"/home/a.b\\file.new"},
    };
    for (const Case& c : kCases) {
        SCOPED_TRACE(U8(c.in));
        WCHAR buf[64] = {};
        c.in.copy(buf, c.in.size());
        EXPECT_EQ(1, ReplaceExtension(buf, 64, c.ext));
        EXPECT_EQ(c.out, std::u16string(buf));
    }
    WCHAR buf[8] = u"ab.c";
    EXPECT_EQ(0, ReplaceExtension(buf, 8, u".longer"));
    EXPECT_EQ(ERROR_FILENAME_EXCED_RANGE, GetLastError());
    EXPECT_EQ(u"ab.c", std::u16string(buf));

    WCHAR s[] = u"/a\\b/c";
    EXPECT_EQ(1, BackslashToSlash(s));
    EXPECT_EQ(u"/a/b/c", std::u16string(s));
    EXPECT_EQ(0, BackslashToSlash(s));
    EXPECT_EQ(1, SlashToBackslash(s));
    EXPECT_EQ(u"\\a\\b\\c", std::u16string(s));
    EXPECT_EQ(4, CountPathSeparators(u"/a\\b/c\\"));
}

TEST(PathTexts, SplitFirstPath)
{
    struct Case {
        std::u16string_view list, first, rest;
    };
    static constexpr Case kCases[] = {
        {u"C:\\a;D:\\b", u"C:\\a\\", u"D:\\b"},
        {u"C:\\a;", u"C:\\a\\", u"(null)"},
        {u"X:\\;;", u"X:\\", u"(null)"},
        {u"/;;", u"/", u"(null)"},
        {u"/home/ann;/mnt/usb/x", u"/home/ann/", u"/mnt/usb/x"},
        {u"/home/ann/", u"/home/ann/", u"(null)"},
        {u"\\\\srv\\share\\d;rest", u"\\\\srv\\share\\d\\", u"rest"},
        {u"smb://srv/share", u"smb://srv/share/", u"(null)"},
        {u"rel\\part", u"rel\\part\\", u"(null)"},
        {u"", u"", u"(null)"},
    };
    for (const Case& c : kCases) {
        SCOPED_TRACE(U8(c.list));
        const std::u16string list(c.list);
        WCHAR out[257];
        const WCHAR* rest = u"untouched";
        EXPECT_EQ(1, SplitFirstPath(list.c_str(), out, 257, &rest));
        EXPECT_EQ(c.first, std::u16string(out));
        EXPECT_EQ(c.rest, Text(rest));
    }
    // A first path that does not fit fails instead of naming another folder.
    const std::u16string deep = u"/" + std::u16string(300, u'd') + u";/next";
    WCHAR out[257];
    const WCHAR* rest = nullptr;
    SetLastError(0);
    EXPECT_EQ(0, SplitFirstPath(deep.c_str(), out, 257, &rest));
    EXPECT_EQ(ERROR_FILENAME_EXCED_RANGE, GetLastError());
    WCHAR big[4096];
    EXPECT_EQ(1, SplitFirstPath(deep.c_str(), big, 4096, &rest));
    EXPECT_EQ(302u, std::u16string(big).size());
    EXPECT_EQ(u"/next", Text(rest));
}

TEST(PathTexts, PathUnderFolder)
{
    struct Case {
        const char16_t *folder, *path;
        int under;
    };
    static constexpr Case kCases[] = {
        {u"C:\\a", u"C:\\A\\b", 1},
        {u"C:\\a", u"C:\\ab", 0},
        {u"C:\\a\\", u"C:\\a\\b", 1},
        {u"C:\\a\\", u"C:\\a\\\\b", 0},
        {u"C:\\a", u"C:\\a", 0},
        {u"/home/Ann", u"/home/ann/x", 1},
        {u"/home/ann", u"/home/ann\\docs", 1},   // both separators count
        {u"/home/ann\\docs", u"/home/ann/docs/x", 1},
        {u"/home/ann", u"/home/anna/x", 0},
        {u"\\\\srv\\share", u"\\\\SRV\\share\\d", 1},
        {u"", u"/x", 0},
    };
    for (const Case& c : kCases) {
        SCOPED_TRACE(U8(c.folder) + " | " + U8(c.path));
        EXPECT_EQ(c.under, IsPathUnderFolder(c.folder, c.path));
    }
}

TEST(PathTexts, ValidPathText)
{
    struct Case {
        const char16_t* path;
        int valid;
    };
    static constexpr Case kCases[] = {
        {u"C:\\dir\\file", 1},
        {u"c:\\dir", 1},
        {u"\\\\srv\\share\\dir", 1},
        {u"\\\\?\\C:\\dir", 1},
        {u"\\\\?\\UNC\\srv\\share", 1},
        {u"/home/ann/Documents", 1},
        {u"/home/ann\\docs", 1},
        {u"smb://srv/share/dir", 1},
        {u"\\\\127.0.0.1:4455\\data", 1},
        {u"rel\\part", 1},
        {u"\\\\\\srv", 0},
        {u"C:\\a\\\\b", 0},
        {u"/home//ann", 0},
        {u"//srv/share", 0},
        {u"C:\\a:b", 0},
        {u"/home/a:b", 0},
        {u"1:\\x", 0},
        {u"C::\\x", 0},
        {u"C:\\a*", 0},
        {u"/a?b", 0},
        {u"/a\"b", 0},
        {u"/a<b>", 0},
        {u"/a|b", 0},
        {u"\\\\srv:x\\share", 0},
        {u"", 0},
    };
    for (const Case& c : kCases) {
        SCOPED_TRACE(U8(c.path));
        EXPECT_EQ(c.valid, IsValidPathText(c.path));
    }
}

TEST(PathTexts, ProgramFolder)
{
    char exe[4096];
    const ssize_t n = ::readlink("/proc/self/exe", exe, sizeof exe);
    ASSERT_GT(n, 0);
    std::string folder(exe, n);
    folder.resize(folder.rfind('/') + 1);
    WCHAR buf[4096];
    EXPECT_EQ(static_cast<int>(folder.size() - 1), GetProgramFolder(buf, 4096));
    EXPECT_EQ(WideFromUtf8(folder), std::u16string(buf));
    WCHAR small[4];
    EXPECT_EQ(0, GetProgramFolder(small, 4));
}
