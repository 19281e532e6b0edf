// The listing reader: a table of lines of every format with a fixed "now",
// MLSD accepted and refused lines, the format memory and the automatic
// code page.
#include <gtest/gtest.h>

#include <ctime>
#include <random>
#include <string>
#include <vector>

#include "FtpTestSupport.h"
#include "ftp/FtpListParser.h"
#include "support/ToolRun.h"

using namespace ftptest;
using nsFTP::CFtpListResult;
using nsFTP::tagFTP_LIST_ENTRY;

namespace {

// Gives every test that calls it the same clock, 2024-03-01 12:00. Lines that name no year are
// dated against it: "Dec  5 10:00" would lie in the future and becomes 2023, while "Jan 29 03:26"
// stays in 2024. The expected years in the table, and the leap day cases further down, hold only
// for this date.
SYSTEMTIME Now()
{
    // Zeroed first, since only year, month, day and hour are set below.
    SYSTEMTIME now{};
    now.wYear = 2024, now.wMonth = 3, now.wDay = 1, now.wHour = 12;
    return now;
}

// One listing line with the entry it must produce. hasDate is 0 where the line gives no year and
// the year comes from "now"; hasTime is 0 where it gives no time of day, and hour and minute are
// then 0. A size of -1 stands for a folder whose line shows none.
struct Row {
    const char* line;
    const char* name;
    int64_t size;
    int folder, kind;
    int year, month, day, hour, minute;
    int hasTime, hasDate;
    const char* owner;   // null: not checked
    const char* extra;   // link target or permissions, null: not checked
};

// Passes the length along with the text and returns the parser's answer: 1 when some format took
// the line, 0 when none did. The fields of r are worth checking only after a 1.
int Parse(CFtpListResult& list, const std::string& line, tagFTP_LIST_ENTRY& r)
{
    return list.ParseLine(line.c_str(), static_cast<int>(line.size()), r);
}

}   // namespace

TEST(FtpListParser, EveryFormatOfTheTable)
{
    // Several values are computed, not copied: 1.5K is 1.5 * 1024 = 1536, 213 blocks of 512 bytes
    // are 109056, and 1700000000 seconds after 1970 are 2023-11-14 22:13 UTC. In 29-01-2004 and
    // 01-29-2004 alike, 29 can only be the day. Where the group runs into the size, as in
    // "group12345", the trailing digits are the size. The two-digit years 00 and 01 mean 2000 and
    // 2001.
    const Row rows[] = {
        {"-rw-r--r--   1 root  other   531 Jan 29 03:26 README", "README", 531, 0, 0, 2024, 1, 29, 3, 26, 1, 0, "root other", "-rw-r--r--"},
        // Later than "now" in this year: last year.
        {"-rw-r--r--   1 root  other   531 Dec  5 10:00 old", "old", 531, 0, 0, 2023, 12, 5, 10, 0, 1, 0, nullptr, nullptr},
        {"drwxr-xr-x   2 user  group  4096 Mar  3  2004 docs", "docs", 4096, 1, 0, 2004, 3, 3, 0, 0, 0, 1, "user group", nullptr},
        {"lrwxrwxrwx 1 u g 11 Jan 1 2020 link -> target", "link", 11, 1, 1, 2020, 1, 1, 0, 0, 0, 1, "u g", "target"},
        {"-rw-r--r-- 1 u g 1.5K Jan 1 2020 f", "f", 1536, 0, 0, 2020, 1, 1, 0, 0, 0, 1, nullptr, nullptr},
        {"-rw-r--r-- 1 u g 2M Jan 1 2020 f", "f", 2097152, 0, 0, 2020, 1, 1, 0, 0, 0, 1, nullptr, nullptr},
        {"-rw-r--r-- 1 u g 1234 2004-01-29 03:26 f", "f", 1234, 0, 0, 2004, 1, 29, 3, 26, 1, 1, nullptr, nullptr},
        {"-rw-r--r-- 1 u g 1234 29-01-2004 03:26 f", "f", 1234, 0, 0, 2004, 1, 29, 3, 26, 1, 1, nullptr, nullptr},
        {"-rw-r--r-- 1 u g 1234 01-29-2004 03:26 f", "f", 1234, 0, 0, 2004, 1, 29, 3, 26, 1, 1, nullptr, nullptr},
        {"-rw-r--r-- 1 u g 1234 29 Jan 2004 f", "f", 1234, 0, 0, 2004, 1, 29, 0, 0, 0, 1, nullptr, nullptr},
        {"-rw-r--r-- 1 u g 1234 Jan 29, 2004 10:30 f", "f", 1234, 0, 0, 2004, 1, 29, 10, 30, 1, 1, nullptr, nullptr},
        {"drwxrwxrwx               folder        2 May 10  1996 network", "network", 2, 1, 0, 1996, 5, 10, 0, 0, 0, 1, "", nullptr},
        {"-rwxr-xr-x   1 u g 10 Jan 1 2020 run*", "run", 10, 0, 0, 2020, 1, 1, 0, 0, 0, 1, nullptr, nullptr},
        // One blank ends the year column; the name keeps the rest.
        {"-rw-r--r--   1 u g 10 Jan 1 2020  two  words ", " two  words ", 10, 0, 0, 2020, 1, 1, 0, 0, 0, 1, nullptr, nullptr},
        {"-rw-r--r--   1 u group12345 Jan 1 2020 f", "f", 12345, 0, 0, 2020, 1, 1, 0, 0, 0, 1, "u group", nullptr},
        {"04-27-00  09:09PM       <DIR>          docs", "docs", -1, 1, 0, 2000, 4, 27, 21, 9, 1, 1, nullptr, nullptr},
        {"04-14-00  03:47PM  1,589 readme.htm", "readme.htm", 1589, 0, 0, 2000, 4, 14, 15, 47, 1, 1, nullptr, nullptr},
        {"DATA.DIR;1  1  8-SEP-1996 16:09 [SYSTEM] (RWE,RWE,RE,RE)", "DATA;1", 512, 1, 0, 1996, 9, 8, 16, 9, 1, 1, "SYSTEM", "RWE,RWE,RE,RE"},
        {"MANUAL.TXT;1  213/216  29-JAN-1996 03:33:12  [USER1,USER2]   (RWED,RWED,,)", "MANUAL.TXT;1", 109056, 0, 0, 1996, 1, 29, 3, 33, 1, 1, "USER1,USER2", "RWED,RWED,,"},
        {"1234 Jan 29, 2004 10:30 name", "name", 1234, 0, 0, 2004, 1, 29, 10, 30, 1, 1, nullptr, nullptr},
        {"512 dir 2004-01-29 10:30 sub <DIR>", "sub", 512, 1, 0, 2004, 1, 29, 10, 30, 1, 1, nullptr, nullptr},
        {"100644 1 0 1234 1700000000 file.bin", "file.bin", 1234, 0, 0, 2023, 11, 14, 22, 13, 1, 1, nullptr, "100644"},
        {"VOL001 3390 2002/06/14 1 15 FB 80 3120 PS DATA.SET.NAME", "DATA.SET.NAME", 100, 0, 0, 2002, 6, 14, 0, 0, 0, 1, nullptr, nullptr},
        {"VOL001 3390 2002/06/14 1 15 FB 80 3120 PO LIBRARY", "LIBRARY", -1, 1, 0, 2002, 6, 14, 0, 0, 0, 1, nullptr, nullptr},
        {"ALPHA 01.03 2002/06/14 2002/06/14 17:47 120 100 0 USER1", "ALPHA", 120, 0, 0, 2002, 6, 14, 17, 47, 1, 1, nullptr, nullptr},
        {"OWNER1  77824 02/23/00 15:09:55 *DIR  DATA.LIB/", "DATA.LIB", 77824, 1, 0, 2000, 2, 23, 15, 9, 1, 1, "OWNER1", nullptr},
        {"Hello.txt  115  12/04/01  Mon.  10:31", "Hello.txt", 115, 0, 0, 2001, 12, 4, 10, 31, 1, 1, "", nullptr},
    };
    // Each row gets its own list object, because a list remembers the last format that matched;
    // with a shared one a row's result could depend on the rows before it.
    for (const Row& row : rows) {
        SCOPED_TRACE(row.line);
        // 65001 is the UTF-8 code page; naming it keeps the automatic choice, which 0 asks for,
        // out of this test.
        CFtpListResult list(65001);
        list.SetNow(Now());
        tagFTP_LIST_ENTRY r;
        // An unparsed line ends the whole test here, so the rows after it are not checked; a wrong
        // field below is reported and the loop goes on.
        ASSERT_EQ(Parse(list, row.line, r), 1);
        EXPECT_EQ(Utf8(r.name), row.name);
        EXPECT_EQ(r.size, row.size);
        EXPECT_EQ(r.isFolder, row.folder);
        EXPECT_EQ(r.kind, row.kind);
        EXPECT_EQ(r.year, row.year);
        EXPECT_EQ(r.month, row.month);
        EXPECT_EQ(r.day, row.day);
        EXPECT_EQ(r.hour, row.hour);
        EXPECT_EQ(r.minute, row.minute);
        EXPECT_EQ(r.hasTime, row.hasTime);
        EXPECT_EQ(r.hasDate, row.hasDate);
        // An empty string is still compared: the "network" and "Hello.txt" rows demand that no
        // owner was found, while null skips the check.
        if (row.owner) EXPECT_EQ(Utf8(r.owner), row.owner);
        // Kind 1 is a link, and for it the extra text is the target; a link's permissions are
        // therefore not compared.
        if (row.extra) EXPECT_EQ(Utf8(row.kind == 1 ? r.linkTarget : r.permissions), row.extra);
    }
}

// The m fact counts seconds since 1970, so the expected fields come from localtime_r on the same
// number and the test holds in any time zone. No "now" is set, as the date is complete in itself.
TEST(FtpListParser, EplfDateIsLocalTime)
{
    CFtpListResult list(65001);
    tagFTP_LIST_ENTRY r;
    ASSERT_EQ(Parse(list, "+i8388621.29609,m824255902,/,\tdev", r), 1);
    EXPECT_EQ(Utf8(r.name), "dev");
    EXPECT_EQ(r.isFolder, 1);
    // A folder without an s fact reports -2 here, not the -1 that the table expects of folders
    // without a size.
    EXPECT_EQ(r.size, -2);
    const time_t t = 824255902;
    struct tm local {};
    localtime_r(&t, &local);
    // struct tm counts years from 1900 and months from 0, hence the two corrections.
    EXPECT_EQ(r.year, local.tm_year + 1900);
    EXPECT_EQ(r.month, local.tm_mon + 1);
    EXPECT_EQ(r.day, local.tm_mday);
    EXPECT_EQ(r.hour, local.tm_hour);
    ASSERT_EQ(Parse(list, "+i8388621.44468,m839956783,r,s10376,up644,\tRFCEPLF", r), 1);
    EXPECT_EQ(r.size, 10376);
    EXPECT_EQ(r.isFolder, 0);
    // Only the digits after "up" are kept as permissions.
    EXPECT_EQ(Utf8(r.permissions), "644");
}

// A 0 is the expected answer for headings, totals and blank lines, so a caller can tell them from
// entries. The fourth line has valid columns but ends after the year, and without a name it is no
// entry.
TEST(FtpListParser, LinesNoFormatTakes)
{
    CFtpListResult list(65001);
    list.SetNow(Now());
    tagFTP_LIST_ENTRY r;
    for (const char* line : {"total 14786", "Directory /pub", "", "-rw-r--r-- 1 u g 10 Jan 1 2020", "garbage"}) {
        SCOPED_TRACE(line);
        EXPECT_EQ(Parse(list, line, r), 0);
    }
    // An impossible date inside a format leaves the line unparsed.
    EXPECT_EQ(Parse(list, "-rw-r--r-- 1 u g 10 Feb 30 10:00 f", r), 0);
    // 29 February without a year in a year without it: the last leap year.
    ASSERT_EQ(Parse(list, "-rw-r--r-- 1 u g 10 Feb 29 10:00 leap", r), 1);
    // With "now" at 1 March 2024, 29 February is already past in the same year, so no earlier year
    // is needed.
    EXPECT_EQ(r.year, 2024);
    // From 1 March 2025 the same line must go back a year, since 2025 has no such day.
    SYSTEMTIME later = Now();
    later.wYear = 2025;
    list.SetNow(later);
    ASSERT_EQ(Parse(list, "-rw-r--r-- 1 u g 10 Feb 29 10:00 leap", r), 1);
    EXPECT_EQ(r.year, 2024);
}

// Pins down what a line needs: type and a full 14-digit modify time, a size for files, and a
// semicolon before the blank that starts the name. Each refused line breaks one of these rules or
// has a type that is not taken.
TEST(FtpListParser, MlsdLines)
{
    CFtpListResult list(65001);
    tagFTP_LIST_ENTRY r;
    EXPECT_EQ(list.ParseMlsdLine("type=file;modify=20240301120000; a.txt", r), 0);   // no size
    EXPECT_EQ(list.ParseMlsdLine("type=file;size=10;modify=20240301120000 a.txt", r), 0);   // no ';'
    // Size and time are in order here, so the link type alone causes the refusal.
    EXPECT_EQ(list.ParseMlsdLine("type=OS.unix=slink;size=1;modify=20240301120000; l", r), 0);
    // A year alone is too short for a time.
    EXPECT_EQ(list.ParseMlsdLine("type=file;size=10;modify=2024; a.txt", r), 0);
    ASSERT_EQ(list.ParseMlsdLine("type=file;size=10;modify=20240301120000; a.txt", r), 1);
    EXPECT_EQ(Utf8(r.name), "a.txt");
    EXPECT_EQ(r.size, 10);
    EXPECT_EQ(r.second, 0);
    EXPECT_EQ(r.year, 2024);
    EXPECT_EQ(r.hour, 12);
    // Fact names match in either case, and a folder needs no size. The listed folder itself is
    // accepted but marked with kind 2, so that it can be told from a real child.
    ASSERT_EQ(list.ParseMlsdLine("Type=cdir;Modify=20240301120000; .", r), 1);
    EXPECT_EQ(r.kind, 2);
    EXPECT_EQ(r.isFolder, 1);
    // The fraction after the seconds is dropped, the facts after it do no harm, and the name keeps
    // its inner blank.
    ASSERT_EQ(list.ParseMlsdLine("type=dir;modify=20231231235959.123;perm=el;UNIX.mode=0755; sub dir", r), 1);
    EXPECT_EQ(Utf8(r.name), "sub dir");
    EXPECT_EQ(r.isFolder, 1);
    EXPECT_EQ(r.second, 59);
}

// One list reads all three lines, because the memory belongs to the object. The remembered format
// is only a first guess: a line that it does not take must still be read by another one, which is
// then remembered instead, here 2, 1 and 2 again.
TEST(FtpListParser, RemembersTheFormatAndFallsBack)
{
    CFtpListResult list(65001);
    list.SetNow(Now());
    tagFTP_LIST_ENTRY r;
    ASSERT_EQ(Parse(list, "04-27-00  09:09PM       <DIR>          docs", r), 1);
    EXPECT_EQ(list.RememberedFormat(), 2);
    ASSERT_EQ(Parse(list, "-rw-r--r--   1 root  other   531 Jan 29 03:26 README", r), 1);
    EXPECT_EQ(list.RememberedFormat(), 1);
    EXPECT_EQ(r.isFolder, 0);
    ASSERT_EQ(Parse(list, "04-14-00  03:47PM  1,589 readme.htm", r), 1);
    EXPECT_EQ(list.RememberedFormat(), 2);
    EXPECT_EQ(Utf8(r.name), "readme.htm");
}

// Code page 0 asks for the automatic choice. Eight names of pure ASCII use up the counter, and
// from then on names are read in the ANSI code page; a UTF-8 name seen before that sets the
// counter to 8 again.
TEST(FtpListParser, AutomaticCodePageTurnsToAnsiAfterEightAsciiNames)
{
    const UINT savedAcp = GetACP();
    // Fixes the ANSI code page, so that the bytes C3 A9 turn into U+00C3 U+00A9 whatever the
    // machine's own setting is.
    SetProcessACP(1252);
    const std::string utf8Name = "caf\xC3\xA9";
    const auto line = [](const std::string& name) { return "-rw-r--r-- 1 u g 1 Jan 1 2020 " + name; };
    {
        CFtpListResult list(0);
        tagFTP_LIST_ENTRY r;
        for (int i = 0; i < 8; ++i) ASSERT_EQ(Parse(list, line("plain" + std::to_string(i)), r), 1);
        EXPECT_EQ(list.Utf8Counter(), 0);
        ASSERT_EQ(Parse(list, line(utf8Name), r), 1);
        EXPECT_EQ(r.name, u"caf\u00C3\u00A9");   // read as ANSI
    }
    {
        CFtpListResult list(0);
        tagFTP_LIST_ENTRY r;
        // One name short of the limit, so the next name is still tried as UTF-8.
        for (int i = 0; i < 7; ++i) ASSERT_EQ(Parse(list, line("plain" + std::to_string(i)), r), 1);
        ASSERT_EQ(Parse(list, line(utf8Name), r), 1);
        EXPECT_EQ(r.name, u"caf\u00E9");
        EXPECT_EQ(list.Utf8Counter(), 8);
        // Seven more ASCII names do not use up the renewed 8. Without the renewal the fourteen
        // plain names together would have passed the limit, and the last name would come out as
        // ANSI.
        for (int i = 0; i < 7; ++i) ASSERT_EQ(Parse(list, line("more" + std::to_string(i)), r), 1);
        ASSERT_EQ(Parse(list, line(utf8Name), r), 1);
        EXPECT_EQ(r.name, u"caf\u00E9");
    }
    // The code page belongs to the whole process, so the tests that run later need the old one
    // back.
    SetProcessACP(savedAcp);
}

// The result is 0 for bytes that are not UTF-8, 1 for pure ASCII, including no bytes at all, and 2
// when at least one longer sequence occurs and all are well formed.
TEST(FtpListParser, ClassifyUtf8Table)
{
    struct Case {
        std::string bytes;
        int expected;
    };
    // The overlong cases sit on both sides of each limit. E0 9F BF would be U+07FF, which fits in
    // two bytes, so it is refused; E0 A0 80 is U+0800, the first value that needs three. Likewise
    // F0 8F BF BF is U+FFFF and F0 90 80 80 is U+10000.
    const Case cases[] = {
        {"", 1},
        {std::string("a\0b\x7F", 4), 1},   // NUL is ASCII: exactly count bytes are scanned
        {"\xE9", 0},                        // Latin-1
        {"\xE9te", 0},
        {"A\xC3\xA9", 2},
        {"\xE2\x82\xAC", 2},
        {"\xF0\x9F\x98\x80", 2},
        {"\xC0\x80", 0},                    // overlong NUL
        {"\xC1\xBF", 0},                    // overlong
        {"\xC2\x80", 2},                    // smallest two-byte form
        {"\xE0\x9F\xBF", 0},                // overlong three-byte
        {"\xE0\xA0\x80", 2},
        {"\xF0\x8F\xBF\xBF", 0},            // overlong four-byte
        {"\xF0\x90\x80\x80", 2},
        {"\xF8\x87\xBF\xBF\xBF", 0},        // overlong five-byte
        {"\xF8\x88\x80\x80\x80", 2},        // five- and six-byte forms pass
        {"\xFC\x83\xBF\xBF\xBF\xBF", 0},
        {"\xFC\x84\x80\x80\x80\x80", 2},
        {"\xED\xA0\x80", 2},                // a surrogate's code point passes
        {"\xF4\x90\x80\x80", 2},            // above U+10FFFF passes
        {"\xF7\xBF\xBF\xBF", 2},
        {"\x80", 0},                         // continuation without lead
        {"a\xBF", 0},
        {"\xFE", 0},
        {"\xFF", 0},
        {"\xC3", 0},                         // ends inside a sequence
        {"\xE2\x82", 0},
        {"\xC3\x41", 0},                     // lead followed by ASCII
        {"\xE2\x82\xC3\xA9", 0},
    };
    for (const Case& c : cases) {
        // Prints unprintable bytes as escapes, so a failing case can be recognised.
        SCOPED_TRACE(::testing::PrintToString(c.bytes));
        EXPECT_EQ(c.expected, nsFTP::ClassifyUtf8(c.bytes.data(), static_cast<uint32_t>(c.bytes.size())));
    }
    // Only count bytes are looked at.
    EXPECT_EQ(1, nsFTP::ClassifyUtf8("ab\xC3\xA9", 2));
    // A count of 3 ends right after the lead byte C3, which leaves the sequence unfinished; the A9
    // behind it must not be read.
    EXPECT_EQ(0, nsFTP::ClassifyUtf8("ab\xC3\xA9", 3));
}

// Random buffers against Python's strict decoder. The rules differ only
// where this one lets through surrogates, code points above U+10FFFF and
// the five- and six-byte forms: there Python refuses and 0 or 2 may stand.
TEST(FtpListParser, ClassifyUtf8AgreesWithPython)
{
    // A fixed seed repeats the same buffers on each run of a build, so a failure can be
    // reproduced.
    std::mt19937 rng(11195);
    auto pick = [&rng](uint32_t lo, uint32_t hi) { return std::uniform_int_distribution<uint32_t>(lo, hi)(rng); };
    // Appends the shortest form of c, six bits to each continuation byte: U+20AC gives E2, 82, AC.
    // Surrogates are not filtered out, which the three-byte case below relies on.
    auto putUtf8 = [](std::string& s, uint32_t c) {
        if (c < 0x80) {
            s += char(c);
        } else if (c < 0x800) {
            s += char(0xC0 | (c >> 6)), s += char(0x80 | (c & 0x3F));
        } else if (c < 0x10000) {
            s += char(0xE0 | (c >> 12)), s += char(0x80 | ((c >> 6) & 0x3F)), s += char(0x80 | (c & 0x3F));
        } else {
            s += char(0xF0 | (c >> 18)), s += char(0x80 | ((c >> 12) & 0x3F));
            s += char(0x80 | ((c >> 6) & 0x3F)), s += char(0x80 | (c & 0x3F));
        }
    };
    std::vector<std::string> buffers;
    for (int n = 0; n < 3000; ++n) {
        std::string b;
        // Zero parts make an empty buffer, which both sides must call ASCII.
        const uint32_t parts = pick(0, 12);
        for (uint32_t i = 0; i < parts; ++i) {
            switch (pick(0, 5)) {
            case 0: b += char(pick(0, 0x7F)); break;
            case 1: b += char(pick(0x80, 0xFF)); break;
            case 2: putUtf8(b, pick(0x80, 0x7FF)); break;
            // This range includes D800 to DFFF, so some buffers hold surrogates, which Python
            // refuses and ClassifyUtf8 lets pass.
            case 3: putUtf8(b, pick(0x800, 0xFFFF)); break;
            case 4: putUtf8(b, pick(0x10000, 0x10FFFF)); break;
            default:   // a valid sequence cut short
                // Starting at 0x80 gives at least two bytes, so a lead byte is left after the last
                // one is removed.
                putUtf8(b, pick(0x80, 0x10FFFF));
                b.pop_back();
            }
        }
        buffers.push_back(b);
    }
    // Sent as hex because a buffer may itself contain a newline or NUL; this way one line is
    // exactly one buffer.
    std::string hexLines;
    for (const std::string& b : buffers) {
        // The unsigned type matters: a negative char would make c >> 4 a negative index.
        for (unsigned char c : b) hexLines += "0123456789abcdef"[c >> 4], hexLines += "0123456789abcdef"[c & 15];
        hexLines += '\n';
    }
    // a: ASCII, u: strict UTF-8, x: refused but holds a form these rules
    // let pass, n: refused.
    std::string verdicts;
    // The script writes one letter per line and no newline. Its [:-1] drops only the empty piece
    // after the final newline, so empty buffers still get their letter.
    ASSERT_EQ(0, RunToolWithInput("python3 -c \"import sys,re\n"
                                  "for l in sys.stdin.read().split('\\n')[:-1]:\n"
                                  " b=bytes.fromhex(l)\n"
                                  " try: b.decode('utf-8'); v='a' if b.isascii() else 'u'\n"
                                  " except UnicodeDecodeError:\n"
                                  "  v='x' if re.search(rb'[\\xf5-\\xfd]|\\xed[\\xa0-\\xbf]|\\xf4[\\x90-\\xbf]',b) else 'n'\n"
                                  " sys.stdout.write(v)\"",
                                  hexLines, &verdicts));
    // Verdicts are matched to buffers by position, so a missing or extra letter would shift all
    // that follow.
    ASSERT_EQ(buffers.size(), verdicts.size());
    for (size_t i = 0; i < buffers.size(); ++i) {
        SCOPED_TRACE(::testing::PrintToString(buffers[i]));
        const int got = nsFTP::ClassifyUtf8(buffers[i].data(), static_cast<uint32_t>(buffers[i].size()));
        switch (verdicts[i]) {
        case 'a': EXPECT_EQ(1, got); break;
        case 'u': EXPECT_EQ(2, got); break;
        // Such a buffer holds bytes above 0x7F, so it can never be ASCII; whether it is 0 or 2
        // depends on what else is in it.
        case 'x': EXPECT_NE(1, got); break;
        default: EXPECT_EQ(0, got);
        }
    }
}
