#include <gtest/gtest.h>

#include <string>
#include <thread>
#include <vector>

#include "filesys/FilterHelper.h"
#include "filesys/FilterStrings.h"
#include "filesys/FilterSubFolders.h"
#include "support/TestText.h"

namespace {

struct NameCase {
    const char16_t* filter;
    const char16_t* name;
    int passes;
};

} // namespace

TEST(FilterHelper, EarliestRuleThatCoversTheNameDecides)
{
    const std::u16string longName = std::u16string(255, u'a') + u"bcde" + u"XYZ.txt";   // 259 ends after "bcde"
    const NameCase cases[] = {
        {u"*.*", u"anything.bin", 1},
        {u"*.*", u"noext", 1},
        {u"*.*;<!>*.tmp", u"a.tmp", 1},          // the pattern "*.*" is written first
        {u"<!>*.tmp;*.*", u"a.tmp", 0},
        {u"<!>*.tmp;*.*", u"a.doc", 1},
        {u"*.doc;<!>~*.doc", u"~x.doc", 1},      // the extension rule is earlier
        {u"<!>~*.doc;*.doc", u"~x.doc", 0},
        {u"<!>~*.doc;*.doc", u"x.doc", 1},
        {u"*.txt;<!>*.txt", u"a.txt", 0},        // one rule per extension: the later one
        {u"*.doc;*.xls", u"Report.DOC", 1},
        {u"*.doc;*.xls", u"sheet.xlsx", 0},      // covered by no rule
        {u"*.doc;*.xls", u"archive.doc.gz", 0},
        {u"*.", u"Makefile", 1},                 // files without extension
        {u"*.", u"a.txt", 0},
        {u"readme", u"README", 1},               // a pattern without dot: no extension
        {u"readme", u"readme.txt", 0},
        {u"*.t?t", u"a.TXT", 1},
        {u"*.t?t", u"a.tt", 0},
        {u"*.#", u"disk.7", 1},
        {u"*.#", u"disk.x", 0},
        {u"*.tar.gz", u"src.tar.gz", 1},         // base "*.TAR", extension "GZ"
        {u"*.tar.gz", u"src.gz", 0},
        {u"report*.*", u"report-2026.pdf", 1},
        {u"report*.*", u"summary.pdf", 0},
        {u"* .txt", u"a.txt", 0},                // a blank is part of the rule
        {u"* .txt", u"a .txt", 1},
        {u";;*.log;;", u"x.log", 1},             // empty entries are skipped
        {u"Music|*.mp3", u"song.mp3", 0},        // the caller takes the label away
        {u"<!>*.*", u"a.b", 0},
        {u"a\\b.c", u"a\\b.c", 1},               // the dot search stops at '\'
        {u"*.txt;data*", u"data", 1},
        {u"*.txt;data*", u"data.bin", 0},
    };
    for (const NameCase& c : cases) {
        CFilterHelper filter;
        EXPECT_EQ(1, filter.Parse(c.filter));
        EXPECT_EQ(c.passes, filter.IsMatch(c.name)) << U8(c.filter) << " / " << U8(c.name);
    }

    // Patterns see at most the first 259 characters of a name.
    CFilterHelper cut;
    cut.Parse(u"*bcde");
    EXPECT_EQ(1, cut.IsMatch(longName.c_str()));
    cut.Parse(u"*.txt;<!>*xyz.*");
    EXPECT_EQ(1, cut.IsMatch(longName.c_str()));   // the extension rule is earlier anyway

    // Unloaded: nothing passes.
    CFilterHelper empty;
    EXPECT_EQ(0, empty.Parse(u""));
    EXPECT_EQ(0, empty.Parse(nullptr));
    EXPECT_FALSE(empty.IsLoaded());
    EXPECT_EQ(0, empty.IsMatch(u"a.txt"));
    CFilterHelper loaded;
    loaded.Parse(u"*.txt");
    EXPECT_EQ(0, loaded.IsMatch(u""));
    EXPECT_EQ(0, loaded.IsMatch(nullptr));
    EXPECT_EQ(0, loaded.Parse(u""));   // a new text replaces everything
    EXPECT_EQ(0, loaded.IsMatch(u"a.txt"));
    EXPECT_EQ(1, loaded.Parse(u";;"));   // loaded, but no rule
    EXPECT_EQ(0, loaded.IsMatch(u"a.txt"));
}

TEST(FilterHelper, ASharedFilterAnswersSeveralThreads)
{
    CFilterHelper filter;
    filter.Parse(u"*.doc;<!>~*.*;*.x?s;b*");
    std::vector<std::thread> threads;
    std::vector<int> wrong(4, 0);
    for (int t = 0; t < 4; ++t)
        threads.emplace_back([&, t] {
            for (int i = 0; i < 2000; ++i) {
                wrong[t] += filter.IsMatch(u"a.doc") != 1;
                wrong[t] += filter.IsMatch(u"~a.xls") != 0;
                wrong[t] += filter.IsMatch(u"c.xls") != 1;
                wrong[t] += filter.IsMatch(u"bin") != 1;
            }
        });
    for (std::thread& t : threads) t.join();
    EXPECT_EQ(std::vector<int>(4, 0), wrong);
}

TEST(FilterStrings, CountsKeywordsUnlessAForbiddenOneOrTheFirstIsMissing)
{
    struct Case {
        const char16_t* keywords;
        const char16_t* text;
        int count;
    };
    const Case cases[] = {
        {u"alpha+beta", u"alpha beta", 2},
        {u"alpha+beta", u"beta", 0},           // the first keyword is missing
        {u"alpha+beta", u"alpha", 1},
        {u"alpha <!>gamma", u"alpha gamma", 0},
        {u"alpha <!>gamma", u"alpha delta", 1},
        {u"<!>gamma alpha", u"alpha", 0},      // a list that begins with "<!>" never counts
        {u"<!>gamma alpha", u"alpha gamma", 0},
        {u"alpha%20beta", u"alphabeta", 2},    // "%20" separates like a blank
        {u"alpha;beta++gamma", u"gamma alpha beta", 3},
        {u"Alpha", u"alpha", 0},               // case counts
        {u"alpha <!>", u"alpha", 1},           // "<!>" alone names no word
    };
    for (const Case& c : cases) {
        CFilterStrings filter;
        EXPECT_EQ(1, filter.Parse(c.keywords));
        EXPECT_EQ(c.count, filter.CountMatches(c.text)) << U8(c.keywords) << " / " << U8(c.text);
    }
    CFilterStrings filter;
    EXPECT_EQ(0, filter.Parse(u""));
    EXPECT_EQ(0, filter.CountMatches(u"alpha"));
    filter.Parse(u"alpha");
    EXPECT_EQ(0, filter.CountMatches(u""));
    EXPECT_EQ(0, filter.CountMatches(nullptr));
}

TEST(FilterSubFolders, EntriesAndTheirForms)
{
    CFilterSubFolders list(true);
    EXPECT_EQ(1, list.Parse(u"\\temp\\;cache;/a/b/"));
    CWString text;
    EXPECT_EQ(1, list.Format(text));
    EXPECT_EQ(u"\\TEMP\\;CACHE;\\A\\B\\", std::u16string(text.GetText()));

    // Present already, flag not compared.
    EXPECT_EQ(1, list.AddFolder(u"\\Temp", -1));
    EXPECT_EQ(3, list.GetCount());
    EXPECT_EQ(0, list.AddFolder(u"\\", -1));
    EXPECT_EQ(0, list.AddFolder(u"x", 0));
    EXPECT_EQ(0, list.AddFolder(nullptr, -1));
    EXPECT_EQ(1, list.AddFolder(u"\\logsXYZ", 5));
    EXPECT_EQ(4, list.GetCount());

    // Removal matches the whole-name flag too.
    EXPECT_EQ(0, list.RemoveFolder(u"\\TEMP"));
    EXPECT_EQ(1, list.RemoveFolder(u"\\temp\\"));
    EXPECT_EQ(0, list.RemoveFolder(u"cache\\"));
    EXPECT_EQ(1, list.RemoveFolder(u"CACHE"));
    EXPECT_EQ(1, list.RemoveFolder(u"/a/b/"));
    list.Format(text);
    EXPECT_EQ(u"\\LOGS", std::u16string(text.GetText()));

    // An entry of 300 characters keeps its first 255.
    CFilterSubFolders longOne(true);
    const std::u16string entry = u"\\" + std::u16string(299, u'd');
    EXPECT_EQ(1, longOne.Parse(entry.c_str()));
    longOne.Format(text);
    EXPECT_EQ(255u, std::u16string(text.GetText()).size());

    // A refused entry fails the parse; the others are taken.
    CFilterSubFolders partly(true);
    EXPECT_EQ(0, partly.Parse(u"\\a\\;\\;b"));
    EXPECT_EQ(2, partly.GetCount());
    EXPECT_EQ(0, partly.Parse(u""));
    EXPECT_EQ(0, partly.GetCount());
    CWString untouched;
    untouched.SetText(u"kept");
    EXPECT_EQ(0, partly.Format(untouched));
    EXPECT_EQ(u"kept", std::u16string(untouched.GetText()));

    // Without the upper-case flag the entries keep their case.
    CFilterSubFolders asWritten(false);
    asWritten.Parse(u"Temp\\");
    asWritten.Format(text);
    EXPECT_EQ(u"Temp\\", std::u16string(text.GetText()));
}

TEST(FilterSubFolders, MatchOfPaths)
{
    struct Case {
        const char16_t* list;
        const char16_t* path;
        int match;
    };
    const Case cases[] = {
        {u"\\temp\\", u"Temp\\x", 1},          // a leading '\' is added
        {u"\\temp\\", u"C:\\Temp", 1},
        {u"\\temp\\", u"\\TEMPDIR\\x", 0},
        {u"\\temp\\", u"\\TEMPX\\TEMP\\a", 1}, // the second occurrence ends at a separator
        {u"\\temp\\", u"/a/temp/b", 1},
        {u"\\temp\\", u"\\a\\temp", 1},
        {u"\\temp", u"\\TEMPORARY\\x", 1},     // a plain entry is a sub-string
        {u"temp", u"\\attempt", 1},
        {u"\\a\\b\\", u"x/a/b/c", 1},
        {u"\\a\\b\\", u"\\a\\bc", 0},
        {u"*", u"\\anything", 1},
        {u"cache;\\tmp\\", u"\\src\\TMP\\x", 1},
        {u"cache;\\tmp\\", u"\\src\\x", 0},
    };
    for (const Case& c : cases) {
        CFilterSubFolders list(true);
        list.Parse(c.list);
        EXPECT_EQ(c.match, list.Match(c.path, -1)) << U8(c.list) << " / " << U8(c.path);
    }
    CFilterSubFolders list(true);
    list.Parse(u"\\temp\\");
    EXPECT_EQ(0, list.Match(nullptr, -1));
    EXPECT_EQ(0, list.Match(u"", 0));
    EXPECT_EQ(1, list.Match(u"\\temp\\more", 5));   // only the given length counts
    EXPECT_EQ(0, list.Match(u"\\tempo", 6));
    const std::u16string deep = std::u16string(400, u'x') + u"\\temp\\f";
    EXPECT_EQ(1, list.Match(deep.c_str(), -1));
    CFilterSubFolders none(true);
    EXPECT_EQ(0, none.Match(u"\\temp", -1));
    EXPECT_EQ(1, none.Parse(u"*"));
    EXPECT_EQ(1, none.Match(u"x", -1));
}
