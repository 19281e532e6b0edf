// The writers' tree of the Volume Shadow Copy page: reading the helper's
// listing, the defaults and a saved selection, the clicks on the marks, and
// the selection text written back; the page's listing of the tree.
#include "settingsui/VssWriterTree.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <string>

#include "platform/codepage.h"
#include "settingsui/PropertyPageVss.h"
#include "support/TempDir.h"
#include "support/ToolRun.h"

namespace {

// "Writer=mark[C1=mark,C2=mark] ..." for a compact comparison.
std::string VssShape(const CVssWriterTree& tree)
{
    std::string out;
    for (const tagVSS_TREE_ITEM& w : tree.Writers()) {
        if (!out.empty()) out += " ";
        out += Utf8FromWide(w.name) + "=" + std::to_string(w.mark);
        if (w.components.empty()) continue;
        out += "[";
        for (size_t i = 0; i < w.components.size(); ++i)
            out += (i ? "," : "") + Utf8FromWide(w.components[i].name) + "=" + std::to_string(w.components[i].mark);
        out += "]";
    }
    return out;
}

const char16_t* const kVssListing =
    u"System Writer|(-)Win32 Services Files|(-)System Files|ASR Writer|(-)BCD|(-)Disk0|"
    u"Shadow Copy Optimization Writer|(-)Cache|Registry Writer|(-)Registry";

CVssWriterTree VssRefreshed(const char16_t* listing = kVssListing)
{
    CVssWriterTree tree;
    tree.ParseWriterList(listing, VSS_PARSE_LISTING);
    tree.ParseWriterList(kVssDefaultWriters, VSS_PARSE_DEFAULTS);
    return tree;
}

size_t VssWriterIndex(const CVssWriterTree& tree, const char16_t* name)
{
    for (size_t i = 0; i < tree.Writers().size(); ++i)
        if (tree.Writers()[i].name == name) return i;
    return static_cast<size_t>(-1);
}

}   // namespace

TEST(VssWriterTree, AListingThenTheDefaultsIncludeTheSystemWritersAndLeaveASRToTheDefault)
{
    CVssWriterTree tree = VssRefreshed();
    EXPECT_EQ("ASR Writer=2[BCD=5,Disk0=5] Registry Writer=0[Registry=0] Shadow Copy Optimization Writer=2[Cache=2] "
              "System Writer=2[System Files=2,Win32 Services Files=2]",
              VssShape(tree));
    EXPECT_EQ(u"ASR Writer|(?)ASR Writer:BCD|(?)ASR Writer:Disk0|Shadow Copy Optimization Writer|"
              u"Shadow Copy Optimization Writer:Cache|System Writer|System Writer:System Files|"
              u"System Writer:Win32 Services Files",
              tree.SaveText());
    // The saved text reads back as the same tree.
    CVssWriterTree saved;
    saved.ParseWriterList(tree.SaveText(), VSS_PARSE_SAVED);
    EXPECT_EQ(tree.SaveText(), saved.SaveText());
}

TEST(VssWriterTree, AWriterGoneFromTheListingLeavesTheTreeAndTheText)
{
    CVssWriterTree tree = VssRefreshed();
    tree.ParseWriterList(u"ASR Writer|(-)BCD|Registry Writer|(-)Registry", VSS_PARSE_LISTING);
    tree.ParseWriterList(kVssDefaultWriters, VSS_PARSE_DEFAULTS);
    EXPECT_EQ("ASR Writer=2[BCD=5] Registry Writer=0[Registry=0]", VssShape(tree));
    EXPECT_EQ(u"ASR Writer|(?)ASR Writer:BCD", tree.SaveText());
}

TEST(VssWriterTree, NothingMarkedSavesAnEmptyText)
{
    CVssWriterTree tree;
    tree.ParseWriterList(kVssListing, VSS_PARSE_LISTING);
    EXPECT_EQ(u"", tree.SaveText());
    EXPECT_EQ(u"", CVssWriterTree().SaveText());
}

TEST(VssWriterTree, ASavedSelectionKeepsItsMarks)
{
    CVssWriterTree tree;
    tree.ParseWriterList(u"System Writer|System Writer:System Files|(!)System Writer:Win32 Services Files|"
                         u"(!)ASR Writer|(?)Registry Writer||(?)System Writer:Extra",
                         VSS_PARSE_SAVED);
    EXPECT_EQ("ASR Writer=1 Registry Writer=5 System Writer=2[Extra=5,System Files=2,Win32 Services Files=1]",
              VssShape(tree));
    // A component entry of a writer not included greys its mark.
    CVssWriterTree grey;
    grey.ParseWriterList(u"(!)ASR Writer|(-)BCD|(-)(!)Disk0", VSS_PARSE_SAVED);
    EXPECT_EQ("ASR Writer=1[BCD=4,Disk0=3]", VssShape(grey));
}

TEST(VssWriterTree, AnErrorReportIsAnItemOfItsOwnAndEndsTheList)
{
    CVssWriterTree tree;
    tree.ParseWriterList(u"System Writer|Error=0x80042302 The service is not running|ASR Writer", VSS_PARSE_LISTING);
    ASSERT_EQ(2u, tree.Writers().size());
    const tagVSS_TREE_ITEM& error = tree.Writers()[0];
    EXPECT_EQ(u"Error=0x80042302 The service is not running", error.name);
    EXPECT_EQ(VSS_KIND_ERROR, error.kind);
    EXPECT_EQ(VSS_MARK_ERROR, error.mark);
    tree.Click(0, -1);
    EXPECT_EQ(VSS_MARK_ERROR, tree.Writers()[0].mark) << "an error line does not change";
    EXPECT_EQ(u"", tree.SaveText());
}

TEST(VssWriterTree, ClicksMoveTheMarksAndPassThemToTheComponents)
{
    struct Step {
        const char16_t* writer;
        int component;   // -1 the writer
        const char* shape;
    };
    // From the refreshed tree: System Writer included with its components.
    const Step steps[] = {
        {u"System Writer", -1, "System Writer=5[System Files=5,Win32 Services Files=5]"},   // 2 -> 5
        {u"System Writer", -1, "System Writer=1[System Files=3,Win32 Services Files=3]"},   // 5 -> 1, greyed
        {u"System Writer", -1, "System Writer=2[System Files=1,Win32 Services Files=1]"},   // 1 -> 2, 3 back to 1
        {u"System Writer", 0, "System Writer=2[System Files=2,Win32 Services Files=1]"},    // 1 -> 2
        {u"System Writer", -1, "System Writer=5[System Files=5,Win32 Services Files=1]"},   // excluded stays
        {u"System Writer", -1, "System Writer=1[System Files=3,Win32 Services Files=3]"},
        // Including one component of an excluded writer includes the writer
        // and returns its other components from 3 to 1.
        {u"System Writer", 1, "System Writer=2[System Files=1,Win32 Services Files=2]"},
        {u"Registry Writer", -1, "Registry Writer=5[Registry=5]"},   // 0 -> 5
        {u"Registry Writer", 0, "Registry Writer=5[Registry=1]"},    // 5 -> 1
    };
    CVssWriterTree tree = VssRefreshed();
    for (const Step& s : steps) {
        const size_t w = VssWriterIndex(tree, s.writer);
        ASSERT_LT(w, tree.Writers().size());
        tree.Click(w, s.component);
        CVssWriterTree one;
        one.Writers().push_back(tree.Writers()[w]);
        EXPECT_EQ(s.shape, VssShape(one)) << Utf8FromWide(s.writer) << " " << s.component;
    }
    EXPECT_EQ(u"(?)Registry Writer", tree.SaveText().substr(tree.SaveText().find(u"(?)Registry")).substr(0, 18));
}

TEST(VssWriterTree, NamesThatWouldReadBackAsOthersAreRefusedAndTheListing)
{
    CVssWriterTree tree;
    tree.ParseWriterList(u"(!)(-)Odd|(!)(?)Odd|Writer|Writer:C:D|(-)", VSS_PARSE_SAVED);
    EXPECT_EQ("Writer=2[C:D=2]", VssShape(tree));
    EXPECT_EQ(u"Writer|Writer:C:D", tree.SaveText());
    EXPECT_EQ(u"Writer\r\n  -C:D\r\n", tree.Listing());
}

// The page's diagnostic listing goes to the user's own log folder, never
// through a link planted at its name.
TEST(VssWriterTree, TheListingIsWrittenOwnerOnlyAndNeverThroughALink)
{
    TempDir dir;
    const std::string data = dir.Join("user-data");
    const char* before = std::getenv("TARVENIX_USER_DATA_DIR");
    const std::string saved = before ? before : "";
    ::setenv("TARVENIX_USER_DATA_DIR", data.c_str(), 1);
    CVssWriterTree tree;
    tree.ParseWriterList(u"System Writer|(-)System Files", VSS_PARSE_LISTING);
    ASSERT_EQ(1, WriteVssWriterListing(tree));
    std::string text, modes;
    // Read back by iconv: the text and the four zero bytes (two NULs).
    RunTool("iconv -f UTF-16LE -t UTF-8 '" + data + "/Log/VSS_Writers.txt' | od -An -tx1 | tr -d ' \\n'", &text);
    std::string wanted;
    for (unsigned char c : std::string("System Writer\r\n  -System Files\r\n") + std::string(2, '\0')) {
        static const char* hex = "0123456789abcdef";
        wanted += hex[c >> 4];
        wanted += hex[c & 15];
    }
    EXPECT_EQ(wanted, text);
    RunTool("stat -c %a '" + data + "/Log/VSS_Writers.txt' '" + data + "/Log'", &modes);
    EXPECT_EQ("600\n700\n", modes);

    ASSERT_EQ(0, RunTool("rm '" + data + "/Log/VSS_Writers.txt' && echo mine > '" + dir.Join("victim") + "' && ln -s '" +
                         dir.Join("victim") + "' '" + data + "/Log/VSS_Writers.txt'"));
    EXPECT_EQ(0, WriteVssWriterListing(tree));
    std::string victim;
    RunTool("cat '" + dir.Join("victim") + "'", &victim);
    EXPECT_EQ("mine\n", victim);
    if (before) ::setenv("TARVENIX_USER_DATA_DIR", saved.c_str(), 1);
    else ::unsetenv("TARVENIX_USER_DATA_DIR");
}
