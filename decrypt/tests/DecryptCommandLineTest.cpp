// The decrypt tool's command line as the launcher and users give it, and
// its list files.
#include <gtest/gtest.h>

#include <sys/stat.h>
#include <unistd.h>

#include <cstdlib>
#include <fstream>

#include "decrypt/DecryptCommandLine.h"
#include "platform/codepage.h"
#include "support/TempDir.h"

namespace {

std::u16string U(const char* s) { return WideFromUtf8(s); }

// Passes the arguments on exactly as given, with no program name in front.
tagDECRYPT_COMMAND_LINE Parse(std::initializer_list<const char*> args)
{
    std::vector<std::u16string> v;
    for (const char* a : args) v.push_back(U(a));
    return ParseDecryptCommandLine(v);
}

void WriteBytes(const std::string& path, const std::string& bytes) { std::ofstream(path, std::ios::binary) << bytes; }

// Writes the low byte first, so U+00E9 becomes E9 00. It adds neither a byte order mark nor a
// terminator; callers append two zero bytes where they want one.
std::string Utf16le(const std::u16string& s)
{
    std::string out;
    for (char16_t c : s) {
        out.push_back(static_cast<char>(c & 0xFF));
        out.push_back(static_cast<char>(c >> 8));
    }
    return out;
}

}   // namespace

TEST(DecryptCommandLine, OptionsAsTheGrammarSays)
{
    struct Row {
        std::initializer_list<const char*> args;
        int mode;
        const char* items;
        const char* target;
    };
    // The rows pin down that either '/' or '-' starts an option, that letter case is ignored and
    // that quotes around a whole value are dropped. Mode is 0 without /crypt or /sync, 1 with
    // /crypt, and 3 with /sync even after a /crypt. The word FILE as the value of /crypt gives no
    // items by itself, and of two /crypt options the last wins.
    const Row rows[] = {
        {{}, 0, "", ""},
        {{"/crypt:/d/x/"}, 1, "/d/x/", ""},
        {{"/crypt:\"/d/x/\""}, 1, "/d/x/", ""},
        {{"-CRYPT:/d/x/;a.txt;"}, 1, "/d/x/;a.txt;", ""},
        {{"/crypt:FILE"}, 1, "", ""},
        {{"/crypt:"}, 1, "", ""},
        {{"/target:/t/My Docs", "/shell:/t/A/;x;"}, 0, "", "/t/My Docs"},
        {{"/sync:S1"}, 3, "", ""},
        {{"/crypt:/a/", "/sync:s2"}, 3, "/a/", ""},
        {{"plain", "/unknown:x"}, 0, "", ""},
        // One argument is one option, whatever its value holds.
        {{"/crypt:/d/a \" /sync:S1;b\" -file:x;"}, 1, "/d/a \" /sync:S1;b\" -file:x;", ""},
        {{"/crypt:/one/", "/crypt:/two/"}, 1, "/two/", ""},
    };
    for (const Row& r : rows) {
        const tagDECRYPT_COMMAND_LINE c = Parse(r.args);
        EXPECT_EQ(r.mode, c.mode) << Utf8FromWide(c.items);
        EXPECT_EQ(U(r.items), c.items);
        EXPECT_EQ(U(r.target), c.target);
    }
}

TEST(DecryptCommandLine, AListFileInUtf16AndInTheAnsiCodePageGivesTheSameItems)
{
    TempDir dir;
    // The accented letter is one byte in code page 1252 and two in UTF-16, so a file read in the
    // wrong encoding can't compare equal. The loop carries the list past 5000 characters to cover
    // long input.
    std::u16string list = U("/data/caf\xc3\xa9 #1%/;");
    while (list.size() < 5000) list += U("r\xc3\xa9sum\xc3\xa9 ") + WideFromUtf8(std::to_string(list.size())) + u".txt;";
    WriteBytes(dir.Join("list16"), Utf16le(list) + std::string(2, '\0'));
    WriteBytes(dir.Join("list1252"), NarrowFromWide(1252, list));
    // The second file is written in 1252 explicitly, so the comparison holds only if the active
    // code page is the same.
    ASSERT_EQ(1252u, GetACP());   // the tests run with the Western code page
    // Here the items can come only from the list file, since "/crypt:file" alone leaves them
    // empty.
    const tagDECRYPT_COMMAND_LINE a = Parse({"/crypt:file", ("/file:" + dir.Join("list16")).c_str()});
    const tagDECRYPT_COMMAND_LINE b = Parse({"/crypt:file", ("/file:" + dir.Join("list1252")).c_str()});
    EXPECT_EQ(1, a.mode);
    EXPECT_EQ(list, a.items);
    EXPECT_EQ(list, b.items);
    // Missing or empty: the list stays as it was.
    WriteBytes(dir.Join("empty"), "");
    // The earlier /crypt value must survive a list file that yields nothing.
    EXPECT_EQ(U("/k/"), Parse({"/crypt:/k/", ("/file:" + dir.Join("empty")).c_str()}).items);
    EXPECT_EQ(U("/k/"), Parse({"/crypt:/k/", ("/file:" + dir.Join("missing")).c_str()}).items);
}

TEST(DecryptCommandLine, OnlyTheLaunchersListFileInTheRuntimeFolderIsDeleted)
{
    TempDir dir;
    const std::string runtime = dir.Join("runtime"), elsewhere = dir.Join("elsewhere");
    ::mkdir(runtime.c_str(), 0700);
    ::mkdir(elsewhere.c_str(), 0700);
    const std::string ours = runtime + "/list", other = elsewhere + "/list";
    WriteBytes(ours, Utf16le(u"/a/;b;") + std::string(2, '\0'));
    WriteBytes(other, Utf16le(u"/a/;b;") + std::string(2, '\0'));
    // A link in the runtime folder to a file elsewhere is not followed.
    ASSERT_EQ(0, ::symlink(other.c_str(), (runtime + "/link").c_str()));
    const char* before = std::getenv("XDG_RUNTIME_DIR");
    // The value is copied before setenv, which may invalidate the pointer that getenv returned.
    const std::string saved = before ? before : "";
    ::setenv("XDG_RUNTIME_DIR", runtime.c_str(), 1);
    std::u16string items;
    EXPECT_TRUE(ReadDecryptListFile(WideFromUtf8(ours), &items));
    EXPECT_EQ(u"/a/;b;", items);
    EXPECT_TRUE(ReadDecryptListFile(WideFromUtf8(other), &items));
    EXPECT_FALSE(ReadDecryptListFile(WideFromUtf8(runtime + "/link"), &items));
    // The environment belongs to the whole process, so it is put back for the tests that run
    // later, and a variable that was unset is unset again.
    if (before) ::setenv("XDG_RUNTIME_DIR", saved.c_str(), 1);
    else ::unsetenv("XDG_RUNTIME_DIR");
    // A nonzero result from access means the file can't be found any more: reading it also removed
    // it.
    EXPECT_NE(0, ::access(ours.c_str(), F_OK)) << "the launcher's list file is gone";
    EXPECT_EQ(0, ::access(other.c_str(), F_OK)) << "any other list file stays";
}

TEST(DecryptCommandLine, TheBaseFolderAndTheNames)
{
    // One struct serves all the calls, so a base left over from an earlier call would show up, as
    // in the empty input that follows "/t/A".
    tagDECRYPT_ITEMS i;
    ASSERT_TRUE(SplitDecryptItems(u"/t/A B/", &i));
    EXPECT_EQ(u"/t/A B/", i.base);
    EXPECT_TRUE(i.names.empty());
    // The backslash ending the base comes back as a slash, and the closing ';' adds no empty name.
    ASSERT_TRUE(SplitDecryptItems(u"/t/A\\;x.txt;y #%.txt;", &i));
    EXPECT_EQ(u"/t/A/", i.base);
    EXPECT_EQ((std::vector<std::u16string>{u"x.txt", u"y #%.txt"}), i.names);
    ASSERT_TRUE(SplitDecryptItems(u"/t/A", &i));
    EXPECT_EQ(u"/t/A/", i.base);
    ASSERT_TRUE(SplitDecryptItems(u"", &i));
    EXPECT_EQ(u"", i.base);
    // 254 characters are a base folder; 255 are not.
    EXPECT_TRUE(SplitDecryptItems(u"/" + std::u16string(253, u'a') + u"/", &i));
    // That is 1 + 253 + 1 characters: the closing slash is stored but doesn't count towards the
    // 254.
    EXPECT_EQ(255u, i.base.size());
    // Here 1 + 254 makes 255 before any closing slash, so it is refused, and the next line shows
    // that a slash and names don't change that.
    EXPECT_FALSE(SplitDecryptItems(u"/" + std::u16string(254, u'a'), &i));
    EXPECT_FALSE(SplitDecryptItems(u"/" + std::u16string(254, u'a') + u"/;x;", &i));
}
