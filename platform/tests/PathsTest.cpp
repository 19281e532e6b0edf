#include <gtest/gtest.h>

#include "platform/errors.h"
#include "platform/paths.h"
#include "support/TestText.h"

TEST(PathModel, KindsAndRoots)
{
    struct Case {
        std::u16string_view path;
        PathType type;
        size_t root;
    };
    static constexpr Case kCases[] = {
        {u"", PathType::Empty, 0},
        {u"/home/ann", PathType::Local, 1},
        {u"\\home\\ann", PathType::Local, 1},
        {u"\\\\?\\/home/ann", PathType::Local, 5},
        {u"\\\\srv\\share\\dir", PathType::Share, 11},
        {u"\\\\srv\\share", PathType::Share, 11},
        {u"\\\\srv", PathType::Share, 5},
        {u"\\\\?\\UNC\\srv\\share\\a", PathType::Share, 17},
        {u"smb://srv/share/a", PathType::Share, 15},
        {u"SMB://srv/share", PathType::Share, 15},
        {u"C:\\dir", PathType::Drive, 2},
        {u"\\\\?\\C:\\dir", PathType::Drive, 6},
        {u"dir\\file", PathType::Relative, 0},
        {u"file", PathType::Relative, 0},
    };
    for (const Case& c : kCases) {
        SCOPED_TRACE(U8(c.path));
        EXPECT_EQ(c.type, GetPathType(c.path));
        EXPECT_EQ(c.root, GetPathRootLength(c.path));
    }
    std::u16string server, share, rest;
    ASSERT_TRUE(SplitSharePath(u"smb://srv/share/a/b", &server, &share, &rest));
    EXPECT_EQ(u"srv", server);
    EXPECT_EQ(u"share", share);
    EXPECT_EQ(u"/a/b", rest);
    ASSERT_TRUE(SplitSharePath(u"\\\\?\\UNC\\srv\\sh", &server, &share, &rest));
    EXPECT_EQ(u"sh", share);
    EXPECT_EQ(u"", rest);
    EXPECT_FALSE(SplitSharePath(u"\\\\srv", &server, &share, &rest));
    EXPECT_FALSE(SplitSharePath(u"/home/a", &server, &share, &rest));
}

TEST(PathModel, KernelPathsAndTheirRefusals)
{
    const std::u16string name255(255, u'n');
    const std::u16string name256(256, u'n');
    const std::u16string deep = u"/" + [] {
        std::u16string s;
        for (int i = 0; i < 20; ++i) s += std::u16string(250, u'd') + u"/";
        return s;
    }();
    struct Case {
        std::u16string path;
        DWORD rc;
        std::string native;
    };
    const Case cases[] = {
        {u"/home/ann\\docs\\a.txt", 0, "/home/ann/docs/a.txt"},
        {u"/a//b\\\\c/", 0, "/a/b/c/"},
        {u"\\\\?\\/x\\y", 0, "/x/y"},
        {u"/", 0, "/"},
        {u"rel\\part/x", 0, "rel/part/x"},
        {u"/a/\uF03A\uF05C\uF02A", 0, "/a/:\\*"},   // mapped names go back to the kernel as they were
        {u"/a/\uF02F", 0, "/a/\xEF\x80\xAF"},        // no mapping may make a separator
        {u"/a/" + name255, 0, "/a/" + std::string(255, 'n')},
        {u"/a/" + name256, ERROR_FILENAME_EXCED_RANGE, ""},
        {u"/a/\u00e9" + std::u16string(127, u'n'), 0, "/a/\xC3\xA9" + std::string(127, 'n')},
        {u"/a/" + std::u16string(128, u'\u00e9'), ERROR_FILENAME_EXCED_RANGE, ""},   // 256 bytes
        {deep, ERROR_FILENAME_EXCED_RANGE, ""},
        {u"\\\\srv\\share\\a", ERROR_BAD_NETPATH, ""},
        {u"smb://srv/share/a", ERROR_BAD_NETPATH, ""},
        {u"C:\\Windows", ERROR_PATH_NOT_FOUND, ""},
        {u"", ERROR_PATH_NOT_FOUND, ""},
        {u"/a/b:c", ERROR_INVALID_NAME, ""},
        {u"/a/b*", ERROR_INVALID_NAME, ""},
        {u"/a/b\x01", ERROR_INVALID_NAME, ""},
        {u"/a/\xD800x", ERROR_INVALID_NAME, ""},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(U8(c.path.substr(0, 40)));
        std::string native;
        EXPECT_EQ(c.rc, NativePathFromWide(c.path, native));
        if (c.rc == 0) {
            EXPECT_EQ(c.native, native);
        }
    }
}

TEST(PathModel, EveryNativeNameSurvivesTheRoundTrip)
{
    const std::string names[] = {
        "plain.txt", "a\\b", "c:d", "what?", "star*", "q\"uote", "<angle>", "pi|pe", std::string("ctl\x01\x1f"),
        "\xFF\xFEnot-utf8", "\xC3\xA9t\xC3\xA9",   // é, well formed
        "\xEF\x80\xBA",                          // U+F03A itself, spelled in UTF-8
        "\xF0\x9F\x98\x80", "\xC0\xAF",           // an emoji; an overlong '/'
        "\xED\xA0\x80",                          // an encoded surrogate
    };
    for (const std::string& n : names) {
        SCOPED_TRACE(n);
        const std::u16string shown = WideNameFromNative(n);
        EXPECT_EQ(std::u16string::npos, shown.find_first_of(u"\\/:*?\"<>|")) << "a name never shows a separator";
        std::string back;
        ASSERT_EQ(0u, NativeNameFromWide(shown, back));
        EXPECT_EQ(n, back);
    }
    EXPECT_EQ(u"a\uF05Cb", WideNameFromNative("a\\b"));
    EXPECT_EQ(u"\uF0FF", WideNameFromNative("\xFF"));
    EXPECT_EQ(u"/x/a\uF03Ab/c", WidePathFromNative("/x/a:b/c"));
}

TEST(PathModel, BufferCopiesNeverCut)
{
    WCHAR buf[4] = {u'x', u'x', u'x', u'x'};
    EXPECT_EQ(0u, CopyPathToBuffer(u"abc", buf, 4));
    EXPECT_EQ(u"abc", std::u16string(buf));
    EXPECT_EQ(ERROR_FILENAME_EXCED_RANGE, CopyPathToBuffer(u"abcd", buf, 4));
    EXPECT_EQ(0, buf[0]);
}
