// The Exclusion page's rows without a window: how each source adds rows,
// moves and edits, the save that keeps the page open once, the paste and
// drop of paths and the selection dialog's list.
#include <gtest/gtest.h>

#include <string>

#include "foundation/SafeText.h"
#include "settingsui/ExclusionPageRules.h"
#include "tasks/SideKinds.h"
#include "tasks/SyncItem.h"

namespace {

const std::u16string kExclAllOther = u"All other files and folders";

// Cuts each UTF-16 unit to one char, which is right for ASCII only. The row texts in these tests
// keep to that.
std::string ExclNarrow(const std::u16string& s) { return std::string(s.begin(), s.end()); }

// Writes the rows in list order as path plus tick, such as "a+,b-". It uses Path() and not the
// text, so the all-other row appears as "*" however it is labelled.
std::string ExclRowsText(const CExclusionRows& rows)
{
    std::string out;
    for (int i = 0; i < rows.Count(); ++i) {
        if (i) out += ",";
        out += ExclNarrow(rows.Row(i).Path()) + (rows.Row(i).include ? "+" : "-");
    }
    return out;
}

// Gives the stored section in the same form as ExclRowsText, so that the list and the record can
// be compared with the same kind of string.
std::string ExclSectionText(const tagSYNC_ITEM& t)
{
    std::string out;
    WCHAR text[1024];
    for (int i = 0; i < t.ExcludeInclude.GetItemCount(); ++i) {
        int folder = 0, flags = 0, include = 0, name = 0;
        t.ExcludeInclude.GetItem(i, text, 1024, folder, flags, include, name);
        if (i) out += ",";
        out += ExclNarrow(text) + (include ? "+" : "-");
    }
    return out;
}

// The root length is kept beside the text and must be set with it. It counts UTF-16 units without
// the terminator.
void ExclSetRoot(tagSYNC_SIDE& side, DWORD kind, const char16_t* root)
{
    side.dwFileSys = kind;
    SafeCopyW(side.szRootPath, root, kSideRootSize);
    side.iRootLength = static_cast<int32_t>(std::u16string(root).size());
}

}   // namespace

TEST(ExclusionPageRules, AllOtherRowIsUniqueAndLast)
{
    CExclusionRows rows(kExclAllOther);
    // The first argument is the position: 0 inserts at the top and -1 appends. The last one asks
    // for a unique text, which turns an add into an update when the row is already there.
    rows.AddListItem(0, true, kExclImageFolder, u"a", false);
    rows.AddListItem(-1, false, kExclImageFolder, u"*", false);   // as loaded: the plain text
    rows.AddListItem(-1, true, kExclImageFile, u"b", false);
    EXPECT_EQ(kExclAllOther, rows.Row(1).text);
    // Chosen from the menu while it stands in the middle: moved to the end.
    EXPECT_EQ(2, rows.AddListItem(-1, true, kExclImageFolder, u"*", true));
    EXPECT_EQ("a+,b+,*+", ExclRowsText(rows));
    EXPECT_EQ(u"*:" + kExclAllOther, rows.Row(2).text);
    // Already last: only its tick changes.
    EXPECT_EQ(2, rows.AddListItem(-1, false, kExclImageFolder, u"*", true));
    // The return value is the index of the row that holds the text afterwards, here still 2, since
    // nothing was moved or added.
    EXPECT_EQ("a+,b+,*-", ExclRowsText(rows));
    // A unique text already listed (any case) only takes the tick.
    EXPECT_EQ(0, rows.AddListItem(0, false, kExclImageFolder, u"A", true));
    // The request to insert "A" at 0 finds "a", clears its tick and keeps the spelling already in
    // the list.
    EXPECT_EQ("a-,b+,*-", ExclRowsText(rows));
}

TEST(ExclusionPageRules, SaveKeepsThePageOnceWhenRowsWereAdded)
{
    // Each case is saved twice. The first result is 0 when the save added or changed rows and
    // wants the user to see them, and 1 when the list was fine as it stood.
    struct Case {
        const char* name;
        std::vector<std::pair<const char16_t*, bool>> rows;
        const char* firstRows;   // after the first leave
        int first;
        const char* stored;      // after the second leave
    };
    // Two ticked rows gain a ticked all-other row. A list of clear rows with a clear all-other row
    // gets that last row ticked instead. With both ticked and clear rows, as in "x-,y+", nothing
    // is changed and the first save already succeeds.
    const Case cases[] = {
        {"empty list", {}, "", 1, ""},
        {"two ticked rows", {{u"a", true}, {u"b", true}}, "a+,b+,*+", 0, "a+,b+,*+"},
        {"clear row then clear all-other", {{u"x", false}, {u"*", false}}, "x-,*+", 0, "x-,*+"},
        {"mixed rows", {{u"x", false}, {u"y", true}}, "x-,y+", 1, "x-,y+"},
    };
    for (const Case& c : cases) {
        tagSYNC_ITEM t;
        CExclusionRows rows(kExclAllOther);
        for (const auto& [text, include] : c.rows) rows.AddListItem(-1, include, kExclImageFolder, text, false);
        EXPECT_EQ(c.first, SaveExclusionRows(rows, {}, t)) << c.name;
        EXPECT_EQ(c.firstRows, ExclRowsText(rows)) << c.name;
        // The rows corrected by the first save are accepted now, so the user cannot be held on the
        // page by the same correction again.
        EXPECT_EQ(1, SaveExclusionRows(rows, {}, t)) << c.name;
        EXPECT_EQ(c.stored, ExclSectionText(t)) << c.name;
    }
}

TEST(ExclusionPageRules, SystemRootLeavesOutKernelFolders)
{
    // The kernel folders are left out for a local root as well as for one reached over SFTP. Side
    // 1 is an ordinary folder and adds nothing.
    for (DWORD kind : {DWORD(SIDE_SFTP), DWORD(SIDE_LOCAL)}) {
        tagSYNC_ITEM t;
        ExclSetRoot(t.General.Side1, SIDE_LOCAL, u"/home/ann/Data/");
        ExclSetRoot(t.General.Side2, kind, u"/");
        CExclusionRows rows(kExclAllOther);
        EXPECT_EQ(0, SaveExclusionRows(rows, {}, t));
        // Both rows are clear, yet no all-other row joins them, unlike the lists that hold a
        // ticked row.
        EXPECT_EQ("/sys-,/proc-", ExclRowsText(rows));
        EXPECT_EQ(1, SaveExclusionRows(rows, {}, t)) << "stays only once";
        EXPECT_EQ("/sys-,/proc-", ExclSectionText(t));
    }
    tagSYNC_ITEM t;
    // A root below "/" does not reach the kernel folders, so the list stays empty and the first
    // save goes through.
    ExclSetRoot(t.General.Side2, SIDE_SFTP, u"/srv/");
    CExclusionRows rows(kExclAllOther);
    EXPECT_EQ(1, SaveExclusionRows(rows, {}, t));
    EXPECT_EQ(0, rows.Count());
}

TEST(ExclusionPageRules, SaveStoresTheFormAndLoadShowsItBack)
{
    tagSYNC_ITEM t;
    CExclusionRows rows(kExclAllOther);
    // One ticked and one clear row, so the save has nothing to add and returns 1 at once.
    rows.AddListItem(-1, true, kExclImageFolder, u"Docs", false);
    rows.AddListItem(-1, false, kExclImageFile, u"Docs\\b#%.txt", false);
    tagEXCL_FORM f;
    f.firstLevelOnly = true;
    // Longer than the field on purpose: of 1100 characters 1023 are kept, and the save still
    // succeeds.
    f.excludeSub = std::u16string(1100, u'x');
    f.ignoreReparse = true;
    ASSERT_EQ(1, SaveExclusionRows(rows, f, t));
    EXPECT_EQ(1u, t.ExcludeInclude.bFirstLevelFolderOnly);
    EXPECT_EQ(1023u, std::u16string(t.ExcludeInclude.szExcludeSub).size());
    CExclusionRows back(kExclAllOther);
    LoadExclusionRows(t, false, u"", back);
    // The backslash, "#" and "%" come back unchanged, so the stored form must keep such characters
    // apart from its own syntax.
    EXPECT_EQ("Docs+,Docs\\b#%.txt-", ExclRowsText(back));
    EXPECT_EQ(kExclImageFile, back.Row(1).image);
    EXPECT_TRUE(LoadExclusionForm(t).ignoreReparse);

    // New task: a local side inside the documents folder skips links.
    tagSYNC_ITEM n;
    // The folder is spelled "documents" here and "Documents" in the call, so the comparison has to
    // ignore case.
    ExclSetRoot(n.General.Side2, SIDE_LOCAL, u"/home/ann/documents/work/");
    CExclusionRows none(kExclAllOther);
    LoadExclusionRows(n, true, u"/home/ann/Documents", none);
    EXPECT_EQ(1u, n.ExcludeInclude.bIgnoreReparsePoint);
    tagSYNC_ITEM o;
    // "Documents2" begins with the same letters but is a different folder. The match must end at a
    // separator, not just at the end of the prefix.
    ExclSetRoot(o.General.Side2, SIDE_LOCAL, u"/home/ann/Documents2/");
    LoadExclusionRows(o, true, u"/home/ann/Documents", none);
    EXPECT_EQ(0u, o.ExcludeInclude.bIgnoreReparsePoint);
}

TEST(ExclusionPageRules, MovesKeepOrderAndButtonStates)
{
    CExclusionRows rows(kExclAllOther);
    for (const char16_t* s : {u"r0", u"r1", u"r2", u"r3", u"r4"}) rows.AddListItem(-1, true, kExclImageFile, s, false);
    rows.Select(1);
    rows.Select(3);
    ASSERT_TRUE(rows.CanMoveUp());
    ASSERT_TRUE(rows.Move(CExclusionRows::MOVE_UP));
    // The selected rows are gathered into one block, one place above the first of them. r1 stood
    // at 1, so the block starts at 0 and r3 joins it, although it moves two places.
    EXPECT_EQ("r1+,r3+,r0+,r2+,r4+", ExclRowsText(rows));
    EXPECT_TRUE(rows.Row(0).selected && rows.Row(1).selected && !rows.Row(2).selected);
    EXPECT_FALSE(rows.CanMoveUp()) << "already the top rows";
    // A move that would change nothing reports false, in line with the state of its button.
    EXPECT_FALSE(rows.Move(CExclusionRows::MOVE_TOP));
    ASSERT_TRUE(rows.Move(CExclusionRows::MOVE_BOTTOM));
    // The block keeps its inner order, r1 before r3, when it goes to the bottom.
    EXPECT_EQ("r0+,r2+,r4+,r1+,r3+", ExclRowsText(rows));
    EXPECT_FALSE(rows.CanMoveDown());
    rows.ClearSelection();
    rows.Select(0);
    ASSERT_TRUE(rows.Move(CExclusionRows::MOVE_DOWN));
    EXPECT_EQ("r2+,r0+,r4+,r1+,r3+", ExclRowsText(rows));
    // Delete: what stands at the last deleted index is selected.
    rows.ClearSelection();
    rows.Select(1);
    rows.Select(2);
    // r0 and r4 are removed from indexes 1 and 2. The result is 1, where r1 has now moved up, so
    // repeated deletes can go on from there.
    EXPECT_EQ(1, rows.DeleteSelected());
    EXPECT_EQ("r2+,r1+,r3+", ExclRowsText(rows));
    EXPECT_TRUE(rows.Row(1).selected);
    rows.ClearSelection();
    EXPECT_FALSE(rows.CanDelete());
}

TEST(ExclusionPageRules, LabelEditsRefuseDuplicatesAllOtherAndEmpty)
{
    CExclusionRows rows(kExclAllOther);
    rows.AddListItem(-1, true, kExclImageFile, u"a", false);
    rows.AddListItem(-1, true, kExclImageFile, u"b", false);
    rows.AddListItem(-1, true, kExclImageFolder, u"*", true);
    // The three refusals differ: "A" matches row 0 apart from case, "*" is reserved for the
    // all-other row, and an empty text names nothing.
    for (const char16_t* bad : {u"A", u"*", u""}) EXPECT_FALSE(rows.AcceptEdit(1, bad)) << ExclNarrow(bad);
    EXPECT_FALSE(rows.CanEdit(2));
    // "c" is free, as its use on row 1 below shows, so the refusal comes from the row itself: the
    // all-other row cannot be renamed.
    EXPECT_FALSE(rows.AcceptEdit(2, u"c"));
    EXPECT_EQ("a+,b+,*+", ExclRowsText(rows));
    EXPECT_TRUE(rows.AcceptEdit(1, u"c"));
    EXPECT_EQ("a+,c+,*+", ExclRowsText(rows));
}

TEST(ExclusionPageRules, PastedUrlsMatchTheSidesServerAndRoot)
{
    struct Case {
        DWORD kind;
        const char16_t* server;
        const char16_t* root;
        const char16_t* text;
        const char* row;   // "" nothing added
    };
    // The scheme must fit the kind of side and the server must match in any case. The root is cut
    // off as written: "/root" leaves "/dir/a b.txt", while "/root/" leaves "dir/a b.txt". "/rootx"
    // is not below "/root", and the root itself gives no row. Escapes are decoded, so %23 becomes
    // "#", and a query such as "?x=1" is dropped. A bare path is accepted too, but not one with
    // "..", which could climb out of the root.
    const Case cases[] = {
        {SIDE_FTP, u"host", u"/root", u"ftp://host/root/dir/a%20b.txt", "/dir/a b.txt"},
        {SIDE_FTP, u"HOST", u"/root/", u"ftp://host/root/dir/a%20b.txt", "dir/a b.txt"},
        {SIDE_SFTP, u"host", u"/root", u"ftp://host/root/dir/a%20b.txt", ""},
        {SIDE_FTP, u"other", u"/root", u"ftp://host/root/dir/a%20b.txt", ""},
        {SIDE_FTP, u"host", u"/root", u"ftp://host/rootx/a.txt", ""},
        {SIDE_FTP, u"host", u"/root", u"ftp://host/root", ""},
        {SIDE_WEBDAV, u"dav.example", u"/dav/", u"https://dav.example/dav/x%23y.txt", "x#y.txt"},
        {SIDE_SFTP, u"host", u"/root", u"/root/p%25q.txt?x=1", "/p%q.txt"},
        {SIDE_SFTP, u"host", u"/root", u"/root/../etc/passwd", ""},
    };
    for (const Case& c : cases) {
        tagSYNC_ITEM t;
        t.General.Side2.dwFileSys = c.kind;
        t.General.Side2.Property.SetString("szServer", c.server);
        t.General.Side2.Property.SetString("strRootDir", c.root);
        EXPECT_TRUE(ExclusionPasteApplies(t));
        CExclusionRows rows(kExclAllOther);
        const int row = PasteExclusionText(rows, t, c.text);
        // A negative index means that nothing was added and is mapped to the empty string, so
        // accepted and refused texts share one check.
        EXPECT_EQ(c.row, row < 0 ? std::string() : ExclNarrow(rows.Row(row).text)) << ExclNarrow(c.text);
        if (row >= 0) EXPECT_TRUE(rows.Row(row).include && rows.Row(row).selected && row == 0);
    }
    tagSYNC_ITEM local;
    // Without a server side there is no address to compare a link with, so pasting is not offered.
    EXPECT_FALSE(ExclusionPasteApplies(local));
}

TEST(ExclusionPageRules, ClipboardHtmlGivesItsLinksInBothForms)
{
    // Only two of these anchors should give a link. The second has an upper-case tag and single
    // quotes. The nested "inner", the "#top" jump and the anchor without href are to be passed
    // over.
    const std::string body =
        "<html><body><a href=\"ftp://h/r/a.txt\">a <a href=\"inner\">x</a></a><p><A HREF='ftp://h/r/b%20c'>b</A>"
        "<a href=\"#top\">t</a><a>no</a></p></body></html>";
    const std::string plain = body;
    char header[200];
    // The header below takes 75 bytes: 13 for the version line, then 20, 18 and 24. Spaces fill it
    // up to 105, so the body really starts at the offset the header states.
    const int start = 105;
    std::snprintf(header, sizeof header, "Version:0.9\r\nStartHTML:%08d\r\nEndHTML:%08d\r\nStartFragment:%08d\r\n",
                  start, start + static_cast<int>(body.size()), start);
    std::string windows = header;
    windows.resize(start, ' ');
    windows += body;
    for (const std::string& data : {plain, windows}) {
        const std::vector<std::u16string> links = ClipboardHtmlLinks(data.data(), data.size());
        ASSERT_EQ(2u, links.size());
        EXPECT_EQ(u"ftp://h/r/a.txt", links[0]);
        // The escape stays in the link at this stage. Decoding belongs to the paste, which would
        // otherwise decode twice.
        EXPECT_EQ(u"ftp://h/r/b%20c", links[1]);
    }
    // The offset points far beyond the data. It has to be checked against the size before use, and
    // the result is an empty list.
    const std::string damaged = "Version:0.9\r\nStartHTML:99999999\r\n";
    EXPECT_TRUE(ClipboardHtmlLinks(damaged.data(), damaged.size()).empty());
}

TEST(ExclusionPageRules, DroppedPathsBecomeRowsBelowARoot)
{
    tagSYNC_ITEM t;
    ExclSetRoot(t.General.Side1, SIDE_LOCAL, u"/data/");
    ExclSetRoot(t.General.Side2, SIDE_LOCAL, u"/backup");
    CExclusionRows rows(kExclAllOther);
    // The root matches despite the different case. It ends in a slash, so the row has none in
    // front, while "/backup" below leaves "/sub".
    EXPECT_EQ(0, DropExclusionPath(rows, t, u"/DATA/sub/file.txt", false));
    EXPECT_EQ(u"sub/file.txt", rows.Row(0).text);
    EXPECT_EQ(0, DropExclusionPath(rows, t, u"/backup/sub", true));
    EXPECT_EQ(u"/sub", rows.Row(0).text);
    EXPECT_EQ(kExclImageFolder, rows.Row(0).image);
    // A path under neither root returns -1 and leaves the rows as they were.
    EXPECT_EQ(-1, DropExclusionPath(rows, t, u"/elsewhere/x", false));
    // Each drop goes in at the top, so the later one stands first.
    EXPECT_EQ("/sub+,sub/file.txt+", ExclRowsText(rows));
}

TEST(ExclusionPageRules, SelectionListAndLabel)
{
    std::vector<tagSELECT_ITEM> sel;
    // The last argument is the state: 1 includes, 2 excludes and 0 removes the entry. The result
    // tells whether the list changed, so repeating the same state gives false.
    EXPECT_TRUE(UpdateSelection(sel, u"a", 1, 1));
    EXPECT_TRUE(UpdateSelection(sel, u"b.txt", 0, 2));
    EXPECT_FALSE(UpdateSelection(sel, u"b.txt", 0, 2));
    EXPECT_EQ(u"a ;[X]b.txt", SelectionLabel(sel));
    EXPECT_FALSE(UpdateSelection(sel, u"", 1, 1)) << "the root is never selected";
    EXPECT_TRUE(UpdateSelection(sel, u"a", 1, 0));
    EXPECT_TRUE(UpdateSelection(sel, u"b.txt", 0, 0));
    EXPECT_TRUE(sel.empty());
    // Back on the page: the items in reverse, a folder's separator dropped.
    sel = {{1, 1, u"a/"}, {0, 2, u"b.txt"}};
    CExclusionRows rows(kExclAllOther);
    EXPECT_TRUE(AddSelectedItems(rows, sel));
    EXPECT_EQ("b.txt-,a+", ExclRowsText(rows));
    EXPECT_EQ(kExclImageFolder, rows.Row(1).image);
    std::vector<tagSELECT_ITEM> many;
    // Builds 300 different names from a letter and a run of "x": 0 gives "folderax" and 27 gives
    // "folderbxx". With at least 8 characters each they come to over 2400, so a label under 1100
    // must have been cut short.
    for (int i = 0; i < 300; ++i) UpdateSelection(many, u"folder" + std::u16string(1, u'a' + i % 26) + std::u16string(i / 26 + 1, u'x'), 1, 1);
    EXPECT_LT(SelectionLabel(many).size(), 1100u);
}
