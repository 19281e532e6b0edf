// The list form of older task archives, written by an independent Python
// writer and read back field by field.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "platform/codepage.h"
#include "support/TempDir.h"
#include "support/ToolRun.h"
#include "tasks/LegacyLists.h"

namespace {

class LegacyListsTest : public ::testing::Test {
protected:
    // The script runs once for the whole suite. The code page is a process-wide setting, so the
    // old one is remembered here and put back in TearDownTestSuite.
    static void SetUpTestSuite()
    {
        // Narrow fixtures are written in code page 1252.
        s_acp = GetACP();
        SetProcessACP(1252);
        s_dir = new TempDir;
        const std::string script = std::string(TVX_SOURCE_DIR) + "/MyApp/tasks/tests/legacy_lists.py";
        ASSERT_EQ(0, RunTool("/usr/bin/python3 '" + script + "' '" + s_dir->Path() + "'"));
    }
    static void TearDownTestSuite()
    {
        delete s_dir;
        s_dir = nullptr;
        SetProcessACP(s_acp);
    }
    static CLegacyArchive Open(const std::string& name, bool wide = true)
    {
        const std::vector<unsigned char> bytes = ReadFileBytes(s_dir->Join(name));
        EXPECT_FALSE(bytes.empty()) << name;
        return CLegacyArchive(bytes.data(), bytes.size(), wide);
    }
    // A missing item or text becomes "<null>", so a comparison fails with a message instead of a
    // crash.
    static std::u16string Text(const tag_EXCLUSION_ITEM* item)
    {
        return item && item->varData.data ? std::u16string(static_cast<const char16_t*>(item->varData.data)) : u"<null>";
    }
    static TempDir* s_dir;
    static UINT s_acp;
};

TempDir* LegacyListsTest::s_dir = nullptr;
UINT LegacyListsTest::s_acp = 0;

TEST_F(LegacyListsTest, EmptyListIsItsCountAlone)
{
    CLegacyArchive ar = Open("empty.bin");
    CVarArray<tag_EXCLUSION_ITEM> list;
    // The list starts with one item to show that reading replaces the contents rather than adding
    // to them.
    tag_EXCLUSION_ITEM seed = {};
    static const char16_t old[] = u"old";
    seed.varData.data = const_cast<char16_t*>(old);
    seed.varData.dataSize = sizeof old;
    ASSERT_GE(list.InsertAt(seed, 0, 1), 0);
    ReadExclusionList(ar, list, 0x3B000102);
    EXPECT_EQ(0, list.GetCount());
    // A small count takes two bytes, and nothing else follows it for an empty list.
    EXPECT_EQ(2u, ar.Position());
    EXPECT_EQ(0xEE, ar.ReadU8());
}

TEST_F(LegacyListsTest, ExclusionFormsLoadToTheirFieldTable)
{
    // The new form starts at version 0x35040005; 0x35040004 still has the old one, which carries
    // no include flag, so IsInclude must then be 0. The narrow file must load to the same wide
    // texts.
    struct Row {
        const char* file;
        uint32_t version;
        bool wide;
        bool newForm;
    } rows[] = {
        {"excl_new_wide.bin", 0x35040005, true, true},
        {"excl_new_wide.bin", 0x3B000102, true, true},
        {"excl_old_wide.bin", 0x35040004, true, false},
        {"excl_new_narrow.bin", 0x3B000102, false, true},
    };
    const std::u16string texts[] = {u"abc", u"x\\yz", u"d:\\\u00e9e"};
    const uint8_t folder[] = {1, 0, 1}, include[] = {0, 1, 1}, flags[] = {1, 2, 3};
    // Index of the character where the last path part begins: 0 in "abc", 2 after "x\", 3 after
    // "d:\".
    const uint32_t names[] = {0, 2, 3};
    for (const Row& row : rows) {
        SCOPED_TRACE(row.file);
        CLegacyArchive ar = Open(row.file, row.wide);
        CVarArray<tag_EXCLUSION_ITEM> list;
        ReadExclusionList(ar, list, row.version);
        ASSERT_EQ(3, list.GetCount());
        EXPECT_EQ(0u, ar.Remaining());
        for (int i = 0; i < 3; ++i) {
            const tag_EXCLUSION_ITEM* item = list.GetAt(i);
            EXPECT_EQ(texts[i], Text(item));
            EXPECT_EQ(folder[i], item->IsFolder);
            EXPECT_EQ(flags[i], item->flags);
            EXPECT_EQ(row.newForm ? include[i] : 0, item->IsInclude);
            EXPECT_EQ(names[i], item->nameOffset);
            // The size counts bytes of UTF-16 with the terminator, for narrow files too: "abc"
            // gives (3 + 1) * 2 = 8.
            EXPECT_EQ((texts[i].size() + 1) * 2, item->varData.dataSize);
        }
    }
}

TEST_F(LegacyListsTest, ThreeTextsLieAtTheirOffsetsOfA32ByteBlock)
{
    // 3, 4 and 5 characters: sizes 8, 10, 12 at offsets 0, 8, 20.
    const std::vector<unsigned char> bytes = ReadFileBytes(s_dir->Join("excl_new_wide.bin"));
    // Two bytes of count, three records of 20 bytes and the two-byte block size must be there
    // before the fixed positions are read.
    ASSERT_GT(bytes.size(), 2u + 3 * 20 + 2);
    const unsigned char* rec = bytes.data() + 2;
    // Pairs of size and offset. Each text starts at a multiple of four: the second ends at 8 + 10
    // = 18, so the third starts at 20, and 20 + 12 gives the block's 32 bytes.
    const uint32_t want[3][2] = {{8, 0}, {10, 8}, {12, 20}};
    for (int i = 0; i < 3; ++i) {
        // Only the low byte of each field is read, which is enough for values this small.
        EXPECT_EQ(want[i][0], uint32_t(rec[i * 20 + 12]));
        EXPECT_EQ(want[i][1], uint32_t(rec[i * 20 + 16]));
    }
    EXPECT_EQ(32, bytes[2 + 60]);
}

TEST_F(LegacyListsTest, RenameFormsKeepBothPatterns)
{
    for (bool raw : {false, true}) {
        SCOPED_TRACE(raw);
        CLegacyArchive ar = Open(raw ? "rename_raw.bin" : "rename.bin");
        tagSYNC_RENAME rename;
        ReadRenameList(ar, rename.RenameList, raw);
        ASSERT_EQ(2, rename.GetRuleCount());
        EXPECT_EQ(0u, ar.Remaining());
        // The 9 is neither of the expected results, so the call must really set cont.
        uint32_t oldP[16], newP[16], cont = 9;
        ASSERT_TRUE(rename.GetRenameRule(1, oldP, 16, newP, 16, cont));
        // Rules are handed out with 32 bits per character, hence the comparison as UTF-32.
        EXPECT_EQ(std::u32string(U"a?"), std::u32string(reinterpret_cast<char32_t*>(oldP)));
        EXPECT_EQ(std::u32string(U"b\\?"), std::u32string(reinterpret_cast<char32_t*>(newP)));
        // The flag is the one difference between the two forms here: 1 from the raw file, 0 from
        // the other.
        EXPECT_EQ(raw ? 1u : 0u, cont);
        ASSERT_TRUE(rename.GetRenameRule(0, oldP, 16, newP, 16, cont));
        EXPECT_EQ(std::u32string(U"*.bak"), std::u32string(reinterpret_cast<char32_t*>(newP)));
    }
}

TEST_F(LegacyListsTest, DamagedListsFailCleanlyAndLeaveTheListEmpty)
{
    for (const char* file : {"truncated.bin", "absurd_size.bin", "huge_count.bin", "offset_outside.bin",
                             "no_terminator.bin", "no_block.bin"}) {
        SCOPED_TRACE(file);
        CLegacyArchive ar = Open(file);
        CVarArray<tag_EXCLUSION_ITEM> list;
        // Each file breaks the format in another way, but the outcome is the same:
        // CLegacyArchiveError, and no partly read items left in the list.
        EXPECT_THROW(ReadExclusionList(ar, list, 0x3B000102), CLegacyArchiveError);
        EXPECT_EQ(0, list.GetCount());
    }
    CLegacyArchive ar = Open("rename_bad_old.bin");
    CVarArray<tag_RENAME_ITEM> rules;
    EXPECT_THROW(ReadRenameList(ar, rules), CLegacyArchiveError);
    EXPECT_EQ(0, rules.GetCount());
}

TEST(LegacyArchiveTest, CountsAndStringsRoundTripAndLongStringsAreCut)
{
    CLegacyArchive out(true);
    // The values lie around the limits of 16 and 32 bits: 0xFFFE and 0xFFFF, then 0xFFFFFFFE and
    // one that needs 33 bits. Those at a limit would be misread if the reader and writer disagreed
    // on where a longer form begins.
    for (uint64_t n : {uint64_t(0), uint64_t(0xFFFE), uint64_t(0xFFFF), uint64_t(0xFFFFFFFE), uint64_t(0x1FFFFFFFFull)})
        out.WriteCount(n);
    out.WriteString(u"long text");
    out.WriteString(u"");
    out.WriteU32(0xDEADBEEF);
    CLegacyArchive in(out.Bytes().data(), out.Bytes().size(), true);
    for (uint64_t n : {uint64_t(0), uint64_t(0xFFFE), uint64_t(0xFFFF), uint64_t(0xFFFFFFFE), uint64_t(0x1FFFFFFFFull)})
        EXPECT_EQ(n, in.ReadCount());
    // Filled with letters, so the terminator checked below must have been written by ReadString.
    WCHAR field[5] = {u'z', u'z', u'z', u'z', u'z'};
    // Five units hold "long" and the terminator. The cut-off rest must still be skipped, or the
    // next reads would start inside " text" and miss the empty string and 0xDEADBEEF.
    in.ReadString(field, 5);
    EXPECT_EQ(std::u16string(u"long"), std::u16string(field));
    in.ReadString(field, 5);
    EXPECT_EQ(0, field[0]);
    EXPECT_EQ(0xDEADBEEFu, in.ReadU32());
    // The archive is used up here, and reading past its end throws instead of returning zero.
    EXPECT_THROW(in.ReadU8(), CLegacyArchiveError);

    const uint8_t lying[] = {0xFF, 0xFF, 0xFF, 0x7F, 'a', 0};
    // The length claims 0x7FFFFFFF characters with two bytes left, so it must be refused rather
    // than cut to the field's size.
    CLegacyArchive bad(lying, sizeof lying, false);
    EXPECT_THROW(bad.ReadString(field, 5), CLegacyArchiveError);
}

}  // namespace
