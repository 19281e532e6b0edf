// The Rename page's and rule dialog's rules as plain functions: the pair
// check with its caret, the rows' moves and the section's load and save.
#include <gtest/gtest.h>

#include "foundation/Buffers.h"
#include "settingsui/RenamePageRules.h"
#include "tasks/SyncItem.h"

namespace {

// Takes rename patterns through the cell form that the dialog uses and checks three stages: the
// pair check, the section's save, load and row moves, and the engine that builds a new name. Text
// becomes cells through RenameFieldCells, with false for an old pattern and true for a new one,
// and comes back through RenameTestText for comparison. The save and load steps share one task,
// and the moves share one list, so their order matters.
tagRENAME_ROW RenameTestRow(const char16_t* oldText, const char16_t* newText, uint32_t more = 0)
{
    return {RenameFieldCells(oldText, false), RenameFieldCells(newText, true), more};
}

std::u16string RenameTestText(const std::vector<ATTR_CHAR>& cells)
{
    std::u16string s;
    // Zero cells are skipped and only the low 16 bits are kept, so an expected string needs
    // neither a terminator nor the bits above the character.
    for (ATTR_CHAR c : cells)
        if (c) s += static_cast<char16_t>(c & 0xFFFF);
    return s;
}

}   // namespace

TEST(RenamePageRules, DialogRefusesWithTheCaretOnTheFault)
{
    // result is -1 for an accepted pair, otherwise the caret's index in the new pattern: the '*'
    // of "x*" is at 1, the '<' of "*1<size>.bak" at 2.
    const struct {
        const char16_t *oldText, *newText;
        int result;
    } cases[] = {
        {u"*.txt", u"*1.bak", -1},
        {u"*.txt", u"*2.bak", 1},                  // one '*' in the old: the caret on '2'
        {u"*.txt", u"x*", 1},                      // a wildcard without its number
        {u"*.txt", u"*1<size>.bak", 2},            // unknown token
        {u"*.txt", u"*1<date:yyyymmdd>.bak", -1},  // a known token with a format
        {u"*.txt", u"*1<DATE", 2},                 // not closed
        {u"*#.doc", u"new*1#1-<time>.doc", -1},
    };
    for (const auto& c : cases) {
        std::vector<ATTR_CHAR> oldCells = RenameFieldCells(c.oldText, false);
        std::vector<ATTR_CHAR> newCells = RenameFieldCells(c.newText, true);
        EXPECT_EQ(c.result, CheckRenameRulePair(oldCells.data(), newCells.data()))
            << "case " << (&c - cases);
    }
}

TEST(RenamePageRules, RowsSaveCollapseCaseTwinsAndMove)
{
    tagSYNC_ITEM t;
    // Not DELETE_NOTHING, so that the two saves can be told apart: the first leaves the mode
    // alone, the one with an option on resets it.
    t.Delete.DeleteMode = DELETE_MIRROR;
    std::vector<tagRENAME_ROW> rows = {RenameTestRow(u"*.TXT", u"*1.old"), RenameTestRow(u"a*", u"b*1", 1),
                                       RenameTestRow(u"*.txt", u"*1.bak")};
    SaveRenameSection(t, rows, false, false);
    EXPECT_EQ(DELETE_MIRROR, t.Delete.DeleteMode);
    std::vector<tagRENAME_ROW> back;
    ASSERT_TRUE(LoadRenameSection(t, back));
    ASSERT_EQ(2u, back.size()) << "old patterns differing only in case are one rule";
    EXPECT_EQ(u"a*1", RenameTestText(back[0].oldPattern)) << "the old-name field numbers its wildcard";
    EXPECT_EQ(1u, back[0].bContinue);
    EXPECT_EQ(u"*1.txt", RenameTestText(back[1].oldPattern)) << "the later one, placed last";
    EXPECT_EQ(u"*1.bak", RenameTestText(back[1].newPattern));

    // Either option set clears DeleteMode when the page is left.
    SaveRenameSection(t, back, false, true);
    EXPECT_EQ(DELETE_NOTHING, t.Delete.DeleteMode);
    EXPECT_EQ(1u, t.Rename.bCopyToSameDirectory);

    // A two-way task: disabled, no serial numbers.
    t.Rename.bAttachNumber = 1;
    t.General.iDirection = DIRECTION_BOTH;
    EXPECT_FALSE(LoadRenameSection(t, back));
    // Loading also writes to the task: the flag set just before is zero afterwards.
    EXPECT_EQ(0u, t.Rename.bAttachNumber);

    // The new row goes right after the given one, and -1 gives the first place.
    EXPECT_EQ(0, RenameInsertIndex(-1));
    EXPECT_EQ(3, RenameInsertIndex(2));

    std::vector<tagRENAME_ROW> five;
    for (const char16_t* name : {u"a", u"b", u"c", u"d", u"e"}) five.push_back(RenameTestRow(name, u"x"));
    const auto order = [&] {
        std::u16string s;
        for (const auto& r : five) s += RenameTestText(r.oldPattern);
        return s;
    };
    EXPECT_FALSE(CanMoveRenameRows(5, {0, 1}, RENAME_UP)) << "already the first rows";
    EXPECT_FALSE(CanMoveRenameRows(5, {3, 4}, RENAME_DOWN));
    // One row that can still move is enough: row 0 is at the top already, but row 2 can go to
    // index 1.
    EXPECT_TRUE(CanMoveRenameRows(5, {0, 2}, RENAME_TOP));
    const struct {
        std::vector<int> selected;
        int move;
        const char16_t* order;
        std::vector<int> after;
    } moves[] = {
        {{1, 3}, RENAME_UP, u"bdace", {0, 1}},
        {{0, 1}, RENAME_DOWN, u"abdce", {1, 2}},
        {{1, 2}, RENAME_BOTTOM, u"acebd", {3, 4}},
        {{3, 4}, RENAME_TOP, u"bdace", {0, 1}},
    };
    // The moves run one after another on the same rows. From abcde, b and d go up to give bdace;
    // the next case moves them down from there to abdce. MoveRenameRows also changes selected to
    // the rows' new indexes.
    for (const auto& m : moves) {
        std::vector<int> selected = m.selected;
        MoveRenameRows(five, selected, m.move);
        EXPECT_EQ(m.order, order());
        EXPECT_EQ(m.after, selected);
    }
}

TEST(RenamePageRules, TheDialogsCellsRenameAsTheEngineReadsThem)
{
    const std::vector<ATTR_CHAR> oldCells = RenameFieldCells(u"*.txt", false);
    const std::vector<ATTR_CHAR> newCells = RenameFieldCells(u"*1.bak", true);
    CRenameHelper helper;
    ASSERT_EQ(2, helper.SplitNames(oldCells.data(), newCells.data(), 0));
    CBuf out;
    FILETIME time{};
    // Only the last part of the path comes back. "*1" stands for "a 100%", whose space and '%'
    // must pass through unchanged.
    ASSERT_EQ(1, helper.MakeNewName(u"sub %#/a 100%.txt", &time, out));
    EXPECT_EQ(u"a 100%.bak", std::u16string(reinterpret_cast<const char16_t*>(out.Data())));
}
