/*
 * Drives the narrow and the wide ini objects through whole rounds of loading, reading, setting and
 * saving, and compares the files they leave byte for byte. An object is initialised once, a load
 * reads the file into memory, gets and sets work on that text, and a close or save writes it out.
 * A load that fails leaves the object without a file: sets are refused, gets give their defaults,
 * and a close has nothing to write. The code page that some tests set belongs to the whole
 * process, so a test that depends on ANSI bytes sets it itself. Many expectations are exact about
 * line ends and indentation, because files made by hand have to come through an edit unchanged
 * elsewhere.
 */
#include <gtest/gtest.h>

#include <sys/fsuid.h>
#include <sys/stat.h>
#include <unistd.h>

#include <functional>
#include <string>

#include "foundation/IniFile.h"
#include "platform/codepage.h"
#include "platform/errors.h"
#include "platform/files.h"
#include "platform/handles.h"
#include "support/TempDir.h"
#include "support/TestText.h"
#include "support/ToolRun.h"

namespace {

// Keeps the raw bytes, zeros and line ends included, so UTF-16 files compare exactly too.
std::string FileText(const std::string& path)
{
    const std::vector<unsigned char> b = ReadFileBytes(path);
    return std::string(b.begin(), b.end());
}

// Follows links, so a link whose target is not there counts as missing; the test of dangling links
// relies on that.
bool Exists(const std::string& path)
{
    struct stat st;
    return ::stat(path.c_str(), &st) == 0;
}

// Tells whether a file was replaced, since a new file put in its place has another inode.
ino_t Inode(const std::string& path)
{
    struct stat st {};
    ::stat(path.c_str(), &st);
    return st.st_ino;
}

std::u16string W(const std::string& s) { return WideFromUtf8(s); }

// A narrow object over a file holding text.
struct NarrowIni {
    IniFile ini;
    // The result of the load is not checked here, so a test that expects a failed load has to use
    // the plain object.
    explicit NarrowIni(const std::string& path) { IniFileInit(&ini); IniFileLoad(&ini, W(path).c_str()); }
    // Also runs after a test has closed the object itself, so freeing has to accept a closed one.
    ~NarrowIni() { IniFileFree(&ini); }
    // The null default leaves the buffer alone when the key is missing, so "<missing>" comes back
    // for no key and "" for a key with an empty value.
    std::string Get(const char* section, const char* key)
    {
        char buf[256] = "<missing>";
        IniFileGetString(&ini, section, key, nullptr, buf, 256);
        return buf;
    }
};

// The same helper over the wide object. It returns UTF-8, so both objects can be checked against
// ordinary string literals.
struct WideIni {
    WideIniFile ini;
    explicit WideIni(const std::string& path) { WideIniFileInit(&ini); WideIniFileLoad(&ini, W(path).c_str()); }
    ~WideIni() { WideIniFileFree(&ini); }
    std::string Get(const char16_t* section, const char16_t* key)
    {
        WCHAR buf[256] = u"<missing>";
        WideIniFileGetString(&ini, section, key, nullptr, buf, 256);
        return U8(buf);
    }
};

} // namespace

TEST(IniFile, WritesNewSectionsAndKeysAndReplacesOnlyTheValue)
{
    TempDir dir;
    const std::string path = dir.Join("recent.ini");
    IniFile ini;
    IniFileInit(&ini);
    EXPECT_EQ(1, IniFileLoad(&ini, W(path).c_str()));
    EXPECT_TRUE(Exists(path));   // the narrow object creates a missing file at once
    EXPECT_EQ("", FileText(path));
    EXPECT_EQ(1, IniFileSetInt(&ini, "List", "Num", 3));
    EXPECT_EQ("", FileText(path));   // nothing is written before close
    EXPECT_EQ(1, IniFileClose(&ini));
    // A new key is indented by two blanks and ends in CRLF, as does the header written for it.
    EXPECT_EQ("[List]\r\n  Num=3\r\n", FileText(path));

    // The object is loaded again after its close without a new init.
    EXPECT_EQ(1, IniFileLoad(&ini, W(path).c_str()));
    // Replaces only what follows the equals sign, so the indentation stays. Item1 then goes below
    // Num at the end of the section, and a null value is stored as an empty one.
    EXPECT_EQ(1, IniFileSetString(&ini, "List", "Num", "12"));
    EXPECT_EQ(1, IniFileSetStringW(&ini, "List", "Item1", u"C:\\a.txt"));
    EXPECT_EQ(1, IniFileSetString(&ini, "Other", "k", nullptr));
    EXPECT_EQ(1, IniFileClose(&ini));
    EXPECT_EQ("[List]\r\n  Num=12\r\n  Item1=C:\\a.txt\r\n[Other]\r\n  k=\r\n", FileText(path));

    NarrowIni again(path);
    EXPECT_EQ(12, IniFileGetInt(&again.ini, "List", "Num", -1));
    EXPECT_EQ("C:\\a.txt", again.Get("List", "Item1"));
    EXPECT_EQ("", again.Get("Other", "k"));
    WCHAR wide[16];
    // Returns the number of characters without the terminator: C:\a.txt has eight.
    EXPECT_EQ(8, IniFileGetStringW(&again.ini, "List", "Item1", nullptr, wide, 16));
    EXPECT_EQ("C:\\a.txt", U8(wide));
}

TEST(IniFile, WideObjectWritesABlankLineAfterHeadersAndSavesNewFilesInAnsi)
{
    // Has to come before the save, which turns the text into this code page: é becomes the single
    // byte 0xE9 in the file checked below.
    SetProcessACP(1252);
    TempDir dir;
    const std::string path = dir.Join("FeatureCache.ini");
    WideIniFile ini;
    WideIniFileInit(&ini);
    EXPECT_EQ(1, WideIniFileLoad(&ini, W(path).c_str()));
    EXPECT_FALSE(Exists(path));   // the wide object leaves a missing file to its first save
    EXPECT_EQ(1, WideIniFileSetString(&ini, u"List", u"Num", u"3"));
    EXPECT_EQ(1, WideIniFileSetString(&ini, u"List", u"Name", u"Caf\u00e9"));
    EXPECT_EQ(1, WideIniFileClose(&ini));
    EXPECT_EQ("[List]\r\n\r\n  Num=3\r\n  Name=Caf\xe9\r\n", FileText(path));

    WideIni back(path);
    // The saved file has no byte-order mark, and without one the text is read as ANSI.
    EXPECT_EQ(kIniEncodingAnsi, back.ini.encoding);
    EXPECT_EQ("Caf\u00e9", back.Get(u"List", u"Name"));
    EXPECT_EQ(3, WideIniFileGetInt(&back.ini, u"List", u"Num", 0));
}

TEST(IniFile, WideObjectKeepsTheFormItReadIn)
{
    TempDir dir;
    struct Case {
        const char* name;
        std::string original;
        INT encoding;
        std::string expected;
    };
    // The explicit length of 20 is needed because every second byte is zero and would end a C
    // string at once. It counts ten units of two bytes: the header, k=v and two line ends, behind
    // the FF FE mark.
    const std::string utf16 = std::string("\xFF\xFE", 2) + std::string("[\0S\0]\0\r\0\n\0k\0=\0v\0\r\0\n\0", 20);
    const std::string utf16After =
        std::string("\xFF\xFE", 2) + std::string("[\0S\0]\0\r\0\n\0k\0=\0\xAC\x20\r\0\n\0", 20);
    // Each row has k set to the euro sign, which shows the form kept: E2 82 AC in UTF-8, AC 20 in
    // little-endian UTF-16, 80 in code page 1252. The last file holds only a mark, so its section
    // is made new, with the blank line and the indentation of new text.
    const Case cases[] = {
        {"utf8.ini", "\xEF\xBB\xBF[S]\r\nk=v\r\n", kIniEncodingUtf8, "\xEF\xBB\xBF[S]\r\nk=\xE2\x82\xAC\r\n"},
        {"utf16.ini", utf16, kIniEncodingUtf16, utf16After},
        {"ansi.ini", "[S]\r\nk=v\r\n", kIniEncodingAnsi, "[S]\r\nk=\x80\r\n"},
        {"bom-only.ini", "\xEF\xBB\xBF", kIniEncodingUtf8, "\xEF\xBB\xBF[S]\r\n\r\n  k=\xE2\x82\xAC\r\n"},
    };
    SetProcessACP(1252);
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const std::string path = dir.Join(c.name);
        ASSERT_TRUE(WriteFileBytes(path, c.original.data(), c.original.size()));
        WideIni ini(path);
        EXPECT_EQ(c.encoding, ini.ini.encoding);
        EXPECT_EQ(1, WideIniFileSetString(&ini.ini, u"S", u"k", u"\u20ac"));
        EXPECT_EQ(1, WideIniFileClose(&ini.ini));
        // Compared as hex so that a failure shows the marks and zero bytes, which plain output
        // would hide.
        EXPECT_EQ(HexOf(c.expected.data(), c.expected.size()), HexOf(FileText(path).data(), FileText(path).size()));
    }
    // An independent reader sees the same text.
    std::string text;
    // iconv takes the byte order from the mark and drops it, so the expected text starts with the
    // header.
    ASSERT_EQ(0, RunTool("iconv -f UTF-16 -t UTF-8 " + dir.Join("utf16.ini"), &text));
    EXPECT_EQ("[S]\r\nk=\xE2\x82\xAC\r\n", text);
}

TEST(IniFile, LookupFollowsTheGrammar)
{
    TempDir dir;
    const std::string path = dir.Join("g.ini");
    // Mixes CRLF, a bare LF and a lone CR as line ends, and ends without any. Section A also holds
    // a comment, a line without an equals sign, k twice, K in the other case and a line with
    // nothing but blanks before its equals sign.
    const std::string text =
        "  [A]\n\n\r\n"
        "; k=comment\n"
        "\tk = v\r"
        "noequals\r\n"
        "k=second\n"
        "K=upper\n"
        "  = empty key\n"
        "[a]\n"
        "k=lower section\n"
        "[B]\r\n"
        "x=1\r\n"
        "[C]";
    ASSERT_TRUE(WriteFileBytes(path, text.data(), text.size()));
    NarrowIni ini(path);
    // Of the two k lines the first one wins, so "second" is not returned.
    EXPECT_EQ(" v", ini.Get("A", "k"));   // blanks before '=' are not the key's; the value is untrimmed
    // Names are compared with their case: K is not k, and further down [a] is a section apart from
    // [A].
    EXPECT_EQ("upper", ini.Get("A", "K"));
    // An empty key is a name like any other and finds the line that has only blanks before its
    // equals sign.
    EXPECT_EQ(" empty key", ini.Get("A", ""));
    EXPECT_EQ("lower section", ini.Get("a", "k"));
    EXPECT_EQ("<missing>", ini.Get("A", "x"));   // the next header ends the search
    EXPECT_EQ("1", ini.Get("B", "x"));
    EXPECT_EQ("<missing>", ini.Get("", "k"));
    EXPECT_EQ("<missing>", ini.Get("C", "k"));
    EXPECT_EQ("<missing>", ini.Get("D", "k"));

    // Four units hold three characters and the terminator. Longer text is cut to fit and the
    // shortened length returned: "default" gives 3 and "def", "upper" gives 3 and "upp". The cut
    // applies to a default as it does to a value.
    char buf[4] = "zz";
    EXPECT_EQ(0, IniFileGetString(&ini.ini, "A", "none", nullptr, buf, 4));
    EXPECT_EQ("zz", std::string(buf));   // no default: untouched
    EXPECT_EQ(3, IniFileGetString(&ini.ini, "A", "none", "default", buf, 4));
    EXPECT_EQ("def", std::string(buf));
    EXPECT_EQ(3, IniFileGetString(&ini.ini, "A", "K", nullptr, buf, 4));
    EXPECT_EQ("upp", std::string(buf));

    // A key set in a header without a line after it lands on a line of its own.
    EXPECT_EQ(1, IniFileSetString(&ini.ini, "C", "k", "c"));
    EXPECT_EQ("c", ini.Get("C", "k"));
    EXPECT_EQ(1, IniFileClose(&ini.ini));
    // All that was there before, with its mixed line ends and its comment, comes through
    // unchanged; only the missing line end and the new key are added.
    EXPECT_EQ(text + "\r\n  k=c\r\n", FileText(path));
}

TEST(IniFile, InsertsAtTheSectionsEndAndNeverJoinsLines)
{
    TempDir dir;
    const std::string path = dir.Join("i.ini");
    // The last line has no line end, so a key added to B first needs one; without it the file
    // would read "b=2  d=4" on a single line.
    const std::string text = "[A]\r\n  a=1\r\n[B]\r\n  b=2";
    ASSERT_TRUE(WriteFileBytes(path, text.data(), text.size()));
    WideIni ini(path);
    // The sets change sections in turn on purpose. This one makes A longer and pushes B back, so
    // the next has to find B at its new place, and a longer value for a moves it again.
    EXPECT_EQ(1, WideIniFileSetString(&ini.ini, u"A", u"c", u"3"));
    EXPECT_EQ(1, WideIniFileSetString(&ini.ini, u"B", u"d", u"4"));
    EXPECT_EQ(1, WideIniFileSetString(&ini.ini, u"A", u"a", u"one"));
    EXPECT_EQ(1, WideIniFileSetString(&ini.ini, u"N", u"n", u"5"));
    EXPECT_EQ("2", ini.Get(u"B", u"b"));
    EXPECT_EQ(1, WideIniFileClose(&ini.ini));
    EXPECT_EQ("[A]\r\n  a=one\r\n  c=3\r\n[B]\r\n  b=2\r\n  d=4\r\n[N]\r\n\r\n  n=5\r\n", FileText(path));
}

TEST(IniFile, ValuesWithLineBreaksCannotAddKeysOrSections)
{
    TempDir dir;
    const std::string path = dir.Join("u.ini");
    {
        WideIni ini(path);
        // Line breaks are taken out of a value and the rest is joined up, so the text that looks
        // like a section and two keys stays part of one value. A break in a key or section name is
        // refused instead, as the next two calls show.
        EXPECT_EQ(1, WideIniFileSetString(&ini.ini, u"FTP:x", u"ServerType", u"UNIX\r\n[Evil]\r\nVersion=99\rTZ=1\n"));
        EXPECT_EQ(0, WideIniFileSetString(&ini.ini, u"FTP:x", u"A\r\nB", u"1"));
        EXPECT_EQ(0, WideIniFileSetString(&ini.ini, u"X\n[Y]", u"k", u"1"));
        EXPECT_EQ(1, WideIniFileClose(&ini.ini));
    }
    EXPECT_EQ("[FTP:x]\r\n\r\n  ServerType=UNIX[Evil]Version=99TZ=1\r\n", FileText(path));
    NarrowIni ini(path);
    // Reading the file back with the other object shows the same: no such section, and no such
    // key.
    EXPECT_EQ("<missing>", ini.Get("Evil", "Version"));
    EXPECT_EQ("<missing>", ini.Get("FTP:x", "TZ"));
    EXPECT_EQ(0, IniFileSetString(&ini.ini, "S", "k\r", "v"));
    // Names that would read back as other names are refused too.
    for (const char* key : {"a=b", " k", "k\t", ";k", "[k"}) EXPECT_EQ(0, IniFileSetString(&ini.ini, "S", key, "v")) << key;
    // A closing bracket would end the header early, and the section would read back as S.
    EXPECT_EQ(0, IniFileSetString(&ini.ini, "S]x", "k", "v"));
    // A leading blank, a semicolon and an opening bracket are allowed inside a section name
    // because the brackets around it keep them apart. In a key a semicolon matters only at the
    // start, where it would make the line a comment.
    EXPECT_EQ(1, IniFileSetString(&ini.ini, " S;[", "k;x", "v"));
    EXPECT_EQ("v", ini.Get(" S;[", "k;x"));
    EXPECT_EQ(1, IniFileSetString(&ini.ini, "S", "k", "a\nb"));
    EXPECT_EQ("ab", ini.Get("S", "k"));
}

TEST(IniFile, IntegersDecimalAndHexadecimal)
{
    TempDir dir;
    const std::string path = dir.Join("n.ini");
    // The 0x prefix and the digits are accepted in either case: 0x1F is 31 and 0XfF is 255.
    const std::string text = "[N]\r\nhex=0x1F\r\nHEX=0XfF\r\nneg=-5\r\nbad=abc\r\n";
    ASSERT_TRUE(WriteFileBytes(path, text.data(), text.size()));
    WideIni wide(path);
    EXPECT_EQ(31, WideIniFileGetInt(&wide.ini, u"N", u"hex", 0));
    EXPECT_EQ(255, WideIniFileGetInt(&wide.ini, u"N", u"HEX", 0));
    EXPECT_EQ(-5, WideIniFileGetInt(&wide.ini, u"N", u"neg", 0));
    // A value that is there but is no number gives 0. The default of 7 is used only for a missing
    // key.
    EXPECT_EQ(0, WideIniFileGetInt(&wide.ini, u"N", u"bad", 7));
    EXPECT_EQ(7, WideIniFileGetInt(&wide.ini, u"N", u"missing", 7));
    NarrowIni narrow(path);
    EXPECT_EQ(31, IniFileGetInt(&narrow.ini, "N", "hex", 0));
    EXPECT_EQ(-5, IniFileGetInt(&narrow.ini, "N", "neg", 0));
    EXPECT_EQ(-9, IniFileGetInt(&narrow.ini, "N", "missing", -9));
    // Written as a subtraction because 2147483648 does not fit an int, so its negative is no plain
    // int literal.
    EXPECT_EQ(1, IniFileSetInt(&narrow.ini, "N", "neg", -2147483647 - 1));
    EXPECT_EQ("-2147483648", narrow.Get("N", "neg"));
}

TEST(IniFile, DeletingABodyKeepsTheHeaderAndTheNextSection)
{
    TempDir dir;
    const std::string path = dir.Join("d.ini");
    const std::string text = "[A]\r\n\r\n  a=1\r\n  b=2\r\n[B]\r\n\r\n  c=3\r\n";
    ASSERT_TRUE(WriteFileBytes(path, text.data(), text.size()));
    const ino_t before = Inode(path);
    {
        WideIni ini(path);
        EXPECT_EQ("1", ini.Get(u"A", u"a"));   // remembers section A
        EXPECT_EQ(0, WideIniFileDeleteSection(&ini.ini, u"None"));
        // Setting the value a key already has does not mark the object as modified, so the close
        // writes nothing and the inode stays the same.
        EXPECT_EQ(1, WideIniFileSetString(&ini.ini, u"B", u"c", u"3"));   // the same value
        EXPECT_EQ(0, ini.ini.modified);
        EXPECT_EQ(1, WideIniFileClose(&ini.ini));
    }
    EXPECT_EQ(before, Inode(path));   // nothing changed: not rewritten
    WideIni ini(path);
    // Reads from A just before it is deleted. Whatever was remembered of that section must not
    // serve the next read, and c has to be found although B has moved forward.
    EXPECT_EQ("1", ini.Get(u"A", u"a"));
    EXPECT_EQ(1, WideIniFileDeleteSection(&ini.ini, u"A"));
    EXPECT_EQ("<missing>", ini.Get(u"A", u"a"));
    EXPECT_EQ("3", ini.Get(u"B", u"c"));
    // Deleting a section that is already empty succeeds, because its header is still there. Only a
    // section without a header gives 0.
    EXPECT_EQ(1, WideIniFileDeleteSection(&ini.ini, u"A"));
    EXPECT_EQ(1, WideIniFileSetString(&ini.ini, u"A", u"z", u"9"));
    EXPECT_EQ(1, WideIniFileClose(&ini.ini));
    // The new key lands under the header that was kept, not in a second [A] at the end.
    EXPECT_EQ("[A]\r\n\r\n  z=9\r\n[B]\r\n\r\n  c=3\r\n", FileText(path));
}

TEST(IniFile, LongLinesFailuresAndLimits)
{
    TempDir dir;
    const std::string path = dir.Join("l.ini");
    {
        NarrowIni ini(path);
        const std::string huge(5000, 'v');
        EXPECT_EQ(1, IniFileSetString(&ini.ini, "L", "k", huge.c_str()));
        char buf[6000];
        // A new key's line is cut at 4095 characters. The indentation, the name and the equals
        // sign take four of them, which leaves 4091 of the 5000. Replacing the value of an
        // existing line has no such limit, so the second read gives all 5000.
        EXPECT_EQ(4091, IniFileGetString(&ini.ini, "L", "k", nullptr, buf, 6000));   // "  k=" + value: 4095
        EXPECT_EQ(1, IniFileSetString(&ini.ini, "L", "k", huge.c_str()));   // replacing is not cut
        EXPECT_EQ(5000, IniFileGetString(&ini.ini, "L", "k", nullptr, buf, 6000));
    }
    // A file that cannot be written: close reports it, the text is freed.
    IniFile ini;
    IniFileInit(&ini);
    // A path in a folder that does not exist loads as an empty start, and the set works as well.
    // The trouble shows only at the close, so its result must not be ignored: the text is gone
    // afterwards.
    EXPECT_EQ(1, IniFileLoad(&ini, W(dir.Join("no/such/folder/x.ini")).c_str()));
    EXPECT_EQ(1, IniFileSetString(&ini, "S", "k", "v"));
    EXPECT_EQ(0, IniFileClose(&ini));
    EXPECT_EQ(nullptr, ini.text);
    EXPECT_EQ(0, IniFileSetString(&ini, "S", "k", "v"));   // closed

    // A path that does not fit the record is refused, not cut.
    const std::string deep = dir.Join(std::string(300, 'd') + ".ini");
    IniFileInit(&ini);
    EXPECT_EQ(0, IniFileLoad(&ini, W(deep).c_str()));
    EXPECT_EQ(ERROR_FILENAME_EXCED_RANGE, GetLastError());
    // A refused path leaves nothing loaded, so the set fails, and the close succeeds because it
    // has nothing to save.
    EXPECT_EQ(0, IniFileSetString(&ini, "S", "k", "v"));
    EXPECT_EQ(1, IniFileClose(&ini));
    WideIniFile wide;
    WideIniFileInit(&wide);
    EXPECT_EQ(0, WideIniFileLoad(&wide, W(deep).c_str()));
    WideIniFileFree(&wide);

    // 16 MiB and more is not read.
    const std::string big = dir.Join("big.ini");
    ASSERT_TRUE(WriteFileBytes(big, "", 0));
    // 0xFFFFFF is 16,777,215 bytes, and a file of that size is already refused.
    ASSERT_EQ(0, ::truncate(big.c_str(), 0xFFFFFF));
    IniFileInit(&ini);
    EXPECT_EQ(0, IniFileLoad(&ini, W(big).c_str()));
    EXPECT_EQ(0, IniFileSetString(&ini, "S", "k", "v"));
    char buf[8] = "x";
    // Gets still work without a loaded file and return the length of the default, here 1. The size
    // checked at the end shows that the close left the file alone.
    EXPECT_EQ(1, IniFileGetString(&ini, "S", "k", "d", buf, 8));
    EXPECT_EQ(1, IniFileClose(&ini));
    EXPECT_EQ(0xFFFFFF, static_cast<long>(ReadFileBytes(big).size()));
}

// Both objects save through the one replace of stored files: the mode and
// a link to the real file stay, no temporary is left.
TEST(IniFile, SavesKeepTheModeAndTheLink)
{
    TempDir dir;
    const std::string real = dir.Join("real.ini"), link = dir.Join("link.ini");
    ASSERT_TRUE(WriteFileBytes(real, "[A]\r\nk=1\r\n", 10));
    ASSERT_EQ(0, ::chmod(real.c_str(), 0600));
    ASSERT_EQ(0, ::symlink("real.ini", link.c_str()));
    {
        NarrowIni ini(link);
        EXPECT_EQ(1, IniFileSetInt(&ini.ini, "A", "k", 2));
        // Saves without closing; the helper's destructor frees the object afterwards. The wide
        // object then loads what was saved here, so both changes have to be in the file at the
        // end.
        EXPECT_EQ(1, IniFileSave(&ini.ini));
    }
    {
        WideIni ini(link);
        EXPECT_EQ(1, WideIniFileSetString(&ini.ini, u"A", u"w", u"x"));
        EXPECT_EQ(1, WideIniFileSave(&ini.ini));
    }
    struct stat st {};
    // lstat looks at the link itself, which a save that replaced the name would have turned into a
    // plain file. The stat below looks at the file behind it.
    ASSERT_EQ(0, ::lstat(link.c_str(), &st));
    EXPECT_TRUE(S_ISLNK(st.st_mode));
    ASSERT_EQ(0, ::stat(real.c_str(), &st));
    // The mask drops the file type and keeps the permission bits.
    EXPECT_EQ(0600u, st.st_mode & 07777);
    NarrowIni back(real);
    EXPECT_EQ(2, IniFileGetInt(&back.ini, "A", "k", -1));
    EXPECT_EQ("x", back.Get("A", "w"));
    std::string listing;
    // The -a option lists names that begin with a dot, so a hidden leftover would show up too.
    ASSERT_EQ(0, RunTool("ls -a " + dir.Path(), &listing));
    EXPECT_EQ(std::string::npos, listing.find("~rpl"));
}

// A link whose target is not there yet is a missing file for both
// objects: the setting is saved to the link's target and the link stays;
// where the target cannot be made the save fails with the reason, never
// reporting success.
TEST(IniFile, ASaveThroughADanglingLinkMakesItsTargetOrFails)
{
    TempDir dir;
    struct Case {
        const char* name;
        const char* target;   // of the link, relative to its folder
        bool wide;
        DWORD error;          // of the failed save, 0 when it is saved
    };
    const Case cases[] = {
        {"narrow", "n.ini", false, 0},
        {"wide", "w.ini", true, 0},
        {"narrow, no folder for the target", "gone/n.ini", false, ERROR_PATH_NOT_FOUND},
        {"wide, no folder for the target", "gone/w.ini", true, ERROR_PATH_NOT_FOUND},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // The link's name contains the blanks of the case name, which does no harm because it is
        // used only in direct calls; the target is what goes into the shell command further down.
        const std::string link = dir.Join(std::string("link-") + c.name), target = dir.Join(c.target);
        // Nothing has made the target yet, and in the last two rows even its folder is missing.
        ASSERT_EQ(0, ::symlink(c.target, link.c_str()));
        INT loaded = 0, set = 0, closed = 0;
        if (c.wide) {
            WideIniFile ini;
            WideIniFileInit(&ini);
            loaded = WideIniFileLoad(&ini, W(link).c_str());
            set = WideIniFileSetString(&ini, u"S", u"k", u"v");
            closed = WideIniFileClose(&ini);
        } else {
            IniFile ini;
            IniFileInit(&ini);
            loaded = IniFileLoad(&ini, W(link).c_str());
            set = IniFileSetString(&ini, "S", "k", "v");
            closed = IniFileClose(&ini);
        }
        // Read straight after the close, before the checks below can make calls that set it anew.
        const DWORD error = GetLastError();
        EXPECT_EQ(1, loaded);
        EXPECT_EQ(1, set);
        struct stat st {};
        ASSERT_EQ(0, ::lstat(link.c_str(), &st));
        EXPECT_TRUE(S_ISLNK(st.st_mode));
        // The load and the set succeeded in these rows as well, so the close is the only call that
        // reports the failure.
        if (c.error) {
            EXPECT_EQ(0, closed);
            EXPECT_EQ(c.error, error);
            EXPECT_FALSE(Exists(target));
            continue;
        }
        EXPECT_EQ(1, closed);
        // Read back by an independent reader.
        std::string value;
        ASSERT_EQ(0, RunTool("python3 -c 'import configparser,sys; c=configparser.ConfigParser(); c.read(sys.argv[1]); "
                             "print(c[\"S\"][\"k\"])' " + target, &value));
        EXPECT_EQ("v\n", value);
    }
}

// A file that is there but cannot be read is reported and never replaced:
// the load gives 0 with the reason, sets fail, gets give their defaults
// and closing writes nothing. A missing file is still an empty start.
TEST(IniFile, AFileThatCannotBeReadIsReportedAndKept)
{
    TempDir dir;
    // With the folder open to all, its permissions do not stand in the way of a replacement, so
    // the file survives only if the object itself leaves it alone.
    ASSERT_EQ(0, ::chmod(dir.Path().c_str(), 0777));   // the unprivileged reader below may replace files here
    const std::string kept = "[Keep]\r\nk=1\r\n";
    const std::string folder = dir.Join("folder.ini");
    ASSERT_EQ(0, ::mkdir(folder.c_str(), 0755));
    ASSERT_TRUE(WriteFileBytes(folder + "/inside", "x", 1));
    const std::string held = dir.Join("held.ini"), closed = dir.Join("closed.ini");
    ASSERT_TRUE(WriteFileBytes(held, kept.data(), kept.size()));
    ASSERT_TRUE(WriteFileBytes(closed, kept.data(), kept.size()));
    ASSERT_EQ(0, ::chmod(closed.c_str(), 0600));
    // A share mode of 0 turns away any second open, so both loads in this row meet a sharing
    // violation. The handle stays open until the loop is over, and only then can the file be read
    // for the checks.
    HANDLE holder = CreateFileW(W(held).c_str(), GENERIC_READ | GENERIC_WRITE, 0, nullptr, OPEN_EXISTING, 0, nullptr);
    ASSERT_NE(INVALID_HANDLE_VALUE, holder);

    struct Case {
        const char* name;
        std::string path;
        DWORD error;
        // 0 leaves the thread's user as it is.
        uid_t reader;   // the file-system user the load runs as
    };
    const Case cases[] = {
        {"a folder in its place", folder, ERROR_ACCESS_DENIED, 0},
        {"held without sharing", held, ERROR_SHARING_VIOLATION, 0},
        {"no read access", closed, ERROR_ACCESS_DENIED, 65534},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // Root reads anything; a thread's own file-system user drops that.
        struct Reader {
            // Changes the file-system user of this thread alone. Taking on another user needs
            // privileges, so the row without read access relies on the tests running as root. The
            // destructor goes back to 0 at the end of each round, before the next case and the
            // final checks.
            explicit Reader(uid_t uid) { if (uid) ::setfsuid(uid); }
            ~Reader() { ::setfsuid(0); }
        } reader(c.reader);
        IniFile narrow;
        IniFileInit(&narrow);
        SetLastError(0);
        EXPECT_EQ(0, IniFileLoad(&narrow, W(c.path).c_str()));
        EXPECT_EQ(c.error, GetLastError());
        EXPECT_EQ(0, IniFileSetString(&narrow, "New", "k", "v"));
        // The file holds k=1, so the 7 shows that the default was used and not the file.
        EXPECT_EQ(7, IniFileGetInt(&narrow, "Keep", "k", 7));
        // The close succeeds because nothing was loaded and no set was taken, so there is nothing
        // to write.
        EXPECT_EQ(1, IniFileClose(&narrow));

        WideIniFile wide;
        WideIniFileInit(&wide);
        SetLastError(0);
        EXPECT_EQ(0, WideIniFileLoad(&wide, W(c.path).c_str()));
        EXPECT_EQ(c.error, GetLastError());
        EXPECT_EQ(0, WideIniFileSetString(&wide, u"New", u"k", u"v"));
        // Deleting a section is refused as well, although the file itself has a section of that
        // name.
        EXPECT_EQ(0, WideIniFileDeleteSection(&wide, u"Keep"));
        EXPECT_EQ(1, WideIniFileClose(&wide));
    }
    CloseHandle(holder);
    EXPECT_EQ("x", FileText(folder + "/inside"));
    EXPECT_EQ(kept, FileText(held));
    EXPECT_EQ(kept, FileText(closed));
    NarrowIni again(held);   // once free, it reads
    EXPECT_EQ("1", again.Get("Keep", "k"));
}

// A UTF-8 byte-order mark an editor put first does not hide the first
// section, and a save writes the file back with it.
TEST(IniFile, NarrowObjectReadsPastAByteOrderMarkAndKeepsIt)
{
    TempDir dir;
    struct Case {
        const char* name;
        std::string original;
        std::string expected;
    };
    const std::string bom = "\xEF\xBB\xBF";
    // In the first row the new key goes to the end of A, in front of [B]. In the second the file's
    // own lines keep their bare LF while the added one ends in CRLF. In the third the mark is all
    // there is, and the new section follows directly behind it.
    const Case cases[] = {
        {"first section", bom + "[A]\r\nk=1\r\n[B]\r\nk=2\r\n", bom + "[A]\r\nk=1\r\n  n=v\r\n[B]\r\nk=2\r\n"},
        {"blanks before the header", bom + " \t[A]\nk=1\n", bom + " \t[A]\nk=1\n  n=v\r\n"},
        {"only the mark", bom, bom + "[A]\r\n  n=v\r\n"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const std::string path = dir.Join("bom.ini");
        ASSERT_TRUE(WriteFileBytes(path, c.original.data(), c.original.size()));
        {
            NarrowIni ini(path);
            // The mark takes three bytes, so a longer file has a section A with k=1, and the file
            // with only the mark has no key to find.
            EXPECT_EQ(c.original.size() > 3 ? "1" : "<missing>", ini.Get("A", "k"));
            EXPECT_EQ(1, IniFileSetString(&ini.ini, "A", "n", "v"));
            EXPECT_EQ(1, IniFileClose(&ini.ini));
        }
        EXPECT_EQ(HexOf(c.expected.data(), c.expected.size()), HexOf(FileText(path).data(), FileText(path).size()));
        // Reading again shows that the section is still found behind the mark after the save.
        NarrowIni back(path);
        EXPECT_EQ("v", back.Get("A", "n"));
    }
}
