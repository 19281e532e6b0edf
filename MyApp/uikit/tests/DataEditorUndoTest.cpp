// The field editor's edits and their undo history, without a window.
#include <gtest/gtest.h>

#include <functional>
#include <ostream>
#include <string>

#include "uikit/DataEditor.h"

namespace {

// Keeps only the characters and drops each cell's font and colour. The field is counted from 0 in
// format order, while SetFieldText takes the number written in the format: SetFieldText(1, ...) on
// "%1S%" fills field 0.
std::u16string Text(const CDataEditor& ed, int field = 0)
{
    std::u16string s;
    for (DCHAR c : ed.GetField(field)->m_text) s += CellChar(c);
    return s;
}

// Sends one edit per character, so each accepted character becomes an undo step of its own; typing
// "XY" takes two undos. The cells carry font 0 and colour 0.
void Type(CDataEditor& ed, const std::u16string& text, bool insert = true)
{
    for (char16_t c : text) ed.ApplyEdit(insert ? EDIT_INSERT_CHAR : EDIT_OVERWRITE_CHAR, MakeCell(c, 0, 0), 0);
}

void PasteText(CDataEditor& ed, const std::u16string& text, bool insert = true)
{
    CCells cells = CellsFromText(text.c_str(), -1, 0, 0);
    // The edit gets a bare pointer and no length, so the zero cell marks where the text ends. The
    // cells need to live only until ApplyEdit returns.
    cells.push_back(0);
    ed.ApplyEdit(insert ? EDIT_INSERT_TEXT : EDIT_OVERWRITE_TEXT, reinterpret_cast<LPARAM>(cells.data()), 0);
}

struct CSel {
    int field, start, end;
};
CSel Sel(const CDataEditor& ed)
{
    const tagEDIT_SELECTION s = ed.GetSelection();
    return {s.field, s.start, s.end};
}
bool operator==(const CSel& a, const CSel& b) { return a.field == b.field && a.start == b.start && a.end == b.end; }
// Lets gtest print a failed comparison as field:start-end, such as 0:7-7 for a caret behind "hello
// W".
std::ostream& operator<<(std::ostream& o, const CSel& s) { return o << s.field << ":" << s.start << "-" << s.end; }

} // namespace

TEST(DataEditorUndo, TypingOverASelectionComesBackWithTheCaretBehindIt)
{
    CDataEditor ed;
    ed.SetFormat(u"%1S%");
    ed.SetFieldText(1, u"hello world");
    ed.SelectRange(0, 6, 11);
    Type(ed, u"W");
    EXPECT_EQ(u"hello W", Text(ed));
    ed.Undo();
    EXPECT_EQ(u"hello world", Text(ed));
    // Undo brings the text back but not the selection 6-11: the caret stands behind the restored
    // word.
    EXPECT_EQ((CSel{0, 11, 11}), Sel(ed));
    ed.Redo();
    EXPECT_EQ(u"hello W", Text(ed));
    EXPECT_EQ((CSel{0, 7, 7}), Sel(ed));
    // The count goes up with the edit, down with undo and up again with redo: 1, 0, 1.
    EXPECT_EQ(1, ed.GetChangeCount());   // edit, undo, redo
    // In overwrite mode a selection is replaced as well, nothing behind it.
    ed.SelectRange(0, 0, 2);
    // The J takes the place of "he" alone. Had it also overwritten the character behind the
    // selection, "Jlo W" would be left.
    Type(ed, u"J", false);
    EXPECT_EQ(u"Jllo W", Text(ed));
    ed.Undo();
    EXPECT_EQ(u"hello W", Text(ed));
}

TEST(DataEditorUndo, EachEditComesBackAndGoesAgain)
{
    // Every edit on "abcdef" with the caret or selection given, what it
    // leaves, and after undo the text as before.
    struct CCase {
        const char* name;
        // Equal values mean a plain caret.
        int start, end;
        std::function<void(CDataEditor&)> edit;
        const char16_t* after;
    };
    // EDIT_DELETE_RANGE packs the end in the high word and the start in the low word, so 6 << 16 |
    // 2 cuts "cdef". EDIT_MOVE packs the target position high and the target field low; the
    // position counts in the text before the move, so moving "ab" to 4 gives "cd" + "ab" + "ef".
    const CCase cases[] = {
        {"insert", 3, 3, [](CDataEditor& e) { Type(e, u"X"); }, u"abcXdef"},
        {"overwrite", 3, 3, [](CDataEditor& e) { Type(e, u"XY", false); }, u"abcXYf"},
        {"overwrite past the end", 5, 5, [](CDataEditor& e) { Type(e, u"XY", false); }, u"abcdeXY"},
        {"insert text", 2, 2, [](CDataEditor& e) { PasteText(e, u"12"); }, u"ab12cdef"},
        {"overwrite text", 4, 4, [](CDataEditor& e) { PasteText(e, u"123", false); }, u"abcd123"},
        {"text over selection", 1, 4, [](CDataEditor& e) { PasteText(e, u"9"); }, u"a9ef"},
        {"delete", 2, 2, [](CDataEditor& e) { e.ApplyEdit(EDIT_DELETE_NEXT, 0, 0); }, u"abdef"},
        {"backspace", 2, 2, [](CDataEditor& e) { e.ApplyEdit(EDIT_DELETE_PREV, 0, 0); }, u"acdef"},
        {"delete selection", 1, 3, [](CDataEditor& e) { e.ApplyEdit(EDIT_DELETE_PREV, 0, 0); }, u"adef"},
        {"delete range", 2, 2, [](CDataEditor& e) { e.ApplyEdit(EDIT_DELETE_RANGE, 6 << 16 | 2, 0); }, u"ab"},
        {"move forward", 0, 2, [](CDataEditor& e) { e.ApplyEdit(EDIT_MOVE, 4 << 16 | 0, 0); }, u"cdabef"},
        {"move backward", 3, 5, [](CDataEditor& e) { e.ApplyEdit(EDIT_MOVE, 1 << 16 | 0, 0); }, u"adebcf"},
        {"move to the end", 0, 1, [](CDataEditor& e) { e.ApplyEdit(EDIT_MOVE, 6 << 16 | 0, 0); }, u"bcdefa"},
        {"move to another field", 1, 3, [](CDataEditor& e) { e.ApplyEdit(EDIT_MOVE, 1 << 16 | 1, 0); }, u"adef"},
    };
    for (const CCase& c : cases) {
        SCOPED_TRACE(c.name);
        CDataEditor ed;
        ed.SetFormat(u"%1S%%2S%");
        ed.SetFieldText(1, u"abcdef");
        ed.SetFieldText(2, u"xy");
        ed.SelectRange(0, c.start, c.end);
        c.edit(ed);
        EXPECT_EQ(std::u16string(c.after), Text(ed));
        // The move to another field changes the second field too, so its text is noted here to be
        // compared after redo. Undo and redo run in loops because cases such as "XY" leave more
        // than one step.
        const std::u16string other = Text(ed, 1);
        ASSERT_TRUE(ed.CanUndo());
        while (ed.CanUndo()) ed.Undo();
        EXPECT_EQ(u"abcdef", Text(ed));
        EXPECT_EQ(u"xy", Text(ed, 1));
        while (ed.CanRedo()) ed.Redo();
        EXPECT_EQ(std::u16string(c.after), Text(ed));
        EXPECT_EQ(other, Text(ed, 1));
    }
}

TEST(DataEditorUndo, TheHistoryKeeps255StepsAndDropsRedoOnANewEdit)
{
    CDataEditor ed;
    ed.SetFormat(u"%1S%");
    for (int i = 0; i < 256; ++i) Type(ed, u"a");
    int steps = 0;
    while (ed.CanUndo()) {
        ed.Undo();
        ++steps;
    }
    // With 256 edits the oldest step falls out, so undoing all that is left cannot remove the
    // first "a".
    EXPECT_EQ(255, steps);
    EXPECT_EQ(u"a", Text(ed));
    ed.Redo();
    ed.Redo();
    // Two redos have brought the text from "a" to "aaa" with more steps still waiting; the new
    // edit discards those.
    Type(ed, u"b");
    EXPECT_FALSE(ed.CanRedo());
    EXPECT_EQ(u"aaab", Text(ed));
}

TEST(DataEditorUndo, NoHistoryAcrossFormatsAndNoEditThatChangesNothing)
{
    CDataEditor ed;
    ed.SetFormat(u"%1L%%2S%");
    Type(ed, u"12");
    ASSERT_TRUE(ed.CanUndo());
    ed.SetFormat(u"%1S%");
    EXPECT_FALSE(ed.CanUndo());
    ed.Undo();   // beeps, changes nothing
    EXPECT_EQ(u"", Text(ed));

    Type(ed, u"ab");
    ed.ClearFields();
    EXPECT_FALSE(ed.CanUndo());

    // Backspace at the start, a refused character, Delete at the end: no
    // step, no change counted.
    ed.SetFormat(u"%1L%");
    Type(ed, u"5");
    // Taken after the 5 is in, so the refused edits below must leave exactly this count.
    const int changes = ed.GetChangeCount();
    ed.SelectRange(0, 0, 0);
    ed.ApplyEdit(EDIT_DELETE_PREV, 0, 0);
    ed.SelectRange(0, 1, 1);
    // The caret is behind the 5, where the number field takes neither the minus sign nor the
    // letter.
    Type(ed, u"-x");
    ed.ApplyEdit(EDIT_DELETE_NEXT, 0, 0);
    EXPECT_EQ(changes, ed.GetChangeCount());
    // This one undo takes back the 5. A step left by a refused edit would keep CanUndo true.
    ed.Undo();
    EXPECT_FALSE(ed.CanUndo());
}

TEST(DataEditorUndo, ADeletedPatternNumberBringsItsWildcardBack)
{
    CDataEditor ed;
    ed.SetFormat(u"%1O%");
    // The field numbers the wildcards itself: the three typed characters become "*1.*2".
    Type(ed, u"*.*");
    ed.SelectRange(0, 2, 2);
    // Backspace on the number removes its asterisk with it, and the remaining wildcard is
    // renumbered from 2 to 1. Undo has to restore both changes in one step.
    ed.ApplyEdit(EDIT_DELETE_PREV, 0, 0);   // the marked 1
    EXPECT_EQ(u".*1", Text(ed));
    ed.Undo();
    EXPECT_EQ(u"*1.*2", Text(ed));
    ed.Redo();
    EXPECT_EQ(u".*1", Text(ed));
}

TEST(DataEditorUndo, ReadOnlyEditorsAndFieldsTakeNoEdits)
{
    CDataEditor ed;
    // The literal counts as a field, so the indexes are 0 for "ab", 1 for the text and 2 for the
    // check box, while the ids in the format are 1 and 2.
    ed.SetFormat(u"ab%1S%%2K%");
    ed.SetReadOnly(true);
    Type(ed, u"x");
    EXPECT_EQ(u"", Text(ed, 1));
    ed.SetReadOnly(false);
    ed.SelectRange(0, 0, 0);   // the literal
    Type(ed, u"x");
    EXPECT_EQ(u"ab", Text(ed, 0));
    ed.SelectRange(2, 0, 0);   // the check box
    Type(ed, u"x");
    EXPECT_EQ(u"", Text(ed, 2));
    // None of the three refused edits may leave a step behind.
    EXPECT_FALSE(ed.CanUndo());
}
