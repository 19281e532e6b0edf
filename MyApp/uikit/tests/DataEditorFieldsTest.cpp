// The field editor without a window: the format grammar, the input rules
// of the kinds, rename-pattern numbers and path colours.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "uikit/DataEditor.h"

namespace {

// These tests drive a CDataEditor that is given no window. SetFormat turns a format string into
// fields, ApplyEdit feeds in typing, pasting and deleting, and the results are read from the
// fields' cells. A cell packs a character with a font and a colour; Text takes the characters
// alone, while Shown also makes the mark font visible. Fields are addressed in two ways: GetField
// and SelectRange take an index from 0, SetFieldText and its relatives take the id written in the
// format.
std::u16string Text(const CEditField& f)
{
    std::u16string s;
    for (DCHAR c : f.m_text) s += CellChar(c);
    return s;
}

// The text with each marked character (a token number) in brackets.
std::u16string Shown(const CEditField& f)
{
    std::u16string s;
    for (DCHAR c : f.m_text) {
        if (CellFont(c) == kMarkFont) s += u'[';
        s += CellChar(c);
        if (CellFont(c) == kMarkFont) s += u']';
    }
    return s;
}

CCells Plain(const std::u16string& text, int font = 0) { return CellsFromText(text.c_str(), -1, font, 0); }

// Types the characters one by one at the caret of the first field.
void Type(CDataEditor& ed, const std::u16string& text, int font = 0)
{
    // The font travels in the cell, so a caller can type marked digits or characters of a certain
    // language. Each character is its own edit and meets the text as the one before left it.
    for (char16_t c : text) ed.ApplyEdit(EDIT_INSERT_CHAR, MakeCell(c, font, 0), 0);
}

void Paste(CDataEditor& ed, const std::u16string& text)
{
    CCells cells = Plain(text);
    // The edit gets a bare pointer without a length, so a zero cell has to end the text.
    cells.push_back(0);
    ed.ApplyEdit(EDIT_INSERT_TEXT, reinterpret_cast<LPARAM>(cells.data()), 0);
}

} // namespace

TEST(DataEditorFormat, CodesGiveTheFieldsTheirKindsAndLimits)
{
    // In %2H256W1% the id is 2, H gives kind 14, 256 is the length limit and W1 the wrap mode.
    // Literal text between codes becomes a field of its own with id -1, and its %% stays doubled.
    // The inputs number counts the codes, not the literal runs; %T% counts although its id is -1
    // too.
    struct CField {
        int id, kind, maxLength, wrap, language, editable;
        const char16_t* text;
    };
    struct CCase {
        const char16_t* format;
        int inputs;
        std::vector<CField> fields;
    } const cases[] = {
        {u"a%%b%1U%", 1, {{-1, 6, -1, 2, -1, 1, u"a%%b"}, {1, 1, -1, 0, 0, 0, u""}}},
        {u"%1H%%2H256W1%%3S", 3, {{1, 14, -1, 1, -1, 0, u""}, {2, 14, 256, 1, -1, 0, u""}, {3, 6, -1, 2, -1, 0, u""}}},
        {u"%5NS%", 1, {{5, 10, -1, 2, -1, 0, u""}}},
        {u"%5GS%", 1, {{5, 6, -1, 2, 4, 0, u""}}},
        {u"%1W9%", 1, {{1, 6, 9, 2, -1, 0, u""}}},
        {u"%1O256%", 1, {{1, 9, 256, 2, -1, 0, u""}}},
        {u"%1H%%2J256W1", 2, {{1, 14, -1, 1, -1, 0, u""}, {2, 15, 256, 1, -1, 0, u""}}},
        // Links with a wrap mode keep the editability of a new field.
        {u"please install%1RW1%or%2RW1%from",
         2,
         {{-1, 6, -1, 2, -1, 1, u"please install"},
          {1, 8, -1, 1, -1, 0, u""},
          {-1, 6, -1, 2, -1, 1, u"or"},
          {2, 8, -1, 1, -1, 0, u""},
          {-1, 6, -1, 2, -1, 1, u"from"}}},
        {u"%1R%%2K%%3B%%T%", 4, {{1, 8, -1, 1, -1, 2, u""}, {2, 13, -1, 0, -1, 2, u""}, {3, 7, -1, 0, -1, 2, u""},
                                 {-1, 12, -1, 0, -1, 1, u""}}},
        {u"%1I4L%", 1, {{1, 0, -1, 0, 0, 0, u""}}},
    };
    for (const CCase& c : cases) {
        SCOPED_TRACE(std::string(c.format, c.format + std::char_traits<char16_t>::length(c.format)));
        CDataEditor ed;
        EXPECT_EQ(c.inputs, ed.SetFormat(c.format));
        EXPECT_EQ(c.inputs, ed.GetAutoIdBase());
        // Fatal on a mismatch, as the loop below would otherwise ask for fields that do not exist.
        ASSERT_EQ(static_cast<int>(c.fields.size()), ed.GetFieldCount());
        for (size_t i = 0; i < c.fields.size(); ++i) {
            const CEditField& f = *ed.GetField(static_cast<int>(i));
            const CField& want = c.fields[i];
            EXPECT_EQ(want.id, f.m_id) << i;
            EXPECT_EQ(want.kind, f.m_kind) << i;
            EXPECT_EQ(want.maxLength, f.m_maxLength) << i;
            EXPECT_EQ(want.wrap, f.m_wrap) << i;
            EXPECT_EQ(want.language, f.m_language) << i;
            EXPECT_EQ(want.editable, f.m_editable) << i;
            EXPECT_EQ(std::u16string(want.text), Text(f)) << i;
        }
    }
    CDataEditor ed;
    ed.SetFormat(u"%1I4L%");
    EXPECT_EQ(4, ed.GetField(0)->m_image);
    // The first code's field starts selected, at its start.
    ed.SetFormat(u"a%%b%1U%");
    // Index 1, because the literal a%%b is field 0.
    EXPECT_EQ(1, ed.GetSelection().field);
}

TEST(DataEditorFormat, AddedFieldsTakeFreeIdsAndTheCodePagesLanguage)
{
    CDataEditor ed;
    ed.SetFormat(u"%1U%%3U%");
    // Ids 1 and 3 are taken, so the first new field fills the gap with 2 and the next gets 4. Code
    // page 932 gives language 2, which is also the font of the cell's text; 1252 gives -1. The
    // pointer a is read after the second AddField, so a field has to keep its address when others
    // are added.
    const CEditField* a = ed.AddField(u"\u3042", -1, 932, 7);
    const CEditField* b = ed.AddField(u"b", -1, 1252, 0);
    EXPECT_EQ(2, a->m_id);
    EXPECT_EQ(2, a->m_language);
    EXPECT_EQ(7, a->m_defColor);
    EXPECT_EQ(MakeCell(u'\u3042', 2, 7), a->m_text.at(0));
    EXPECT_EQ(4, b->m_id);
    EXPECT_EQ(-1, b->m_language);
    EXPECT_EQ(1, ed.FindFieldIndex(3));
    EXPECT_EQ(nullptr, ed.GetFieldById(9));
    // The x shows that an unknown id leaves the buffer untouched.
    WCHAR buffer[8] = {u'x'};
    EXPECT_EQ(0, ed.GetFieldText(9, buffer, 8));
    EXPECT_EQ(u'x', buffer[0]);
}

TEST(DataEditorRules, EachKindKeepsOnlyWhatItAccepts)
{
    // A refused character drops out alone and the rest stays: -1.2.3 keeps its first point and
    // becomes -1.23. Letters in a C field are turned into capitals. In an H field the question
    // mark depends on how it comes: within a pasted http address it stays, typed behind one it is
    // refused.
    struct CCase {
        const char16_t* format;
        const char16_t* before;   // pasted first
        bool paste;               // else typed
        int at;                   // caret before the input
        const char16_t* input;
        const char16_t* after;
    } const cases[] = {
        {u"%1L%", u"12", false, 1, u"-", u"12"},     // a sign only at the start
        {u"%1L%", u"", true, 0, u"1-2", u"12"},      // also when pasted into an empty field
        {u"%1L%", u"12", false, 0, u"-", u"-12"},
        {u"%1L%", u"-12", false, 0, u"+", u"-12"},   // one sign
        {u"%1F%", u"1.5", false, 3, u".7", u"1.57"}, // one point
        {u"%1F%", u"", true, 0, u"-1.2.3", u"-1.23"},
        {u"%1U%", u"", true, 0, u"a1-b2", u"12"},
        {u"%1X%", u"0", false, 1, u"x", u"0x"},
        {u"%1X%", u"0x", false, 2, u"x", u"0x"},     // a second 'x'
        {u"%1X%", u"", true, 0, u"0xX1fG", u"0x1f"},
        {u"%1A%", u"", true, 0, u"a-b_9", u"ab9"},
        {u"%1C%", u"", true, 0, u"ab-c1", u"ABC1"},
        {u"%1H%", u"", true, 0, u"http://h/a?b=1", u"http://h/a?b=1"},   // an address keeps its query
        {u"%1H%", u"http://h/a", false, 10, u"?", u"http://h/a"},
        {u"%1H%", u"", true, 0, u"C:\\a*b|c<d>e?", u"C:\\abcde"},
        {u"%1H%", u"", true, 0, u"HTTPS:/q?", u"HTTPS:/q?"},
        {u"%1J%", u"", true, 0, u"a<b>|?", u"a<b>"},
        {u"%1O%", u"", true, 0, u"a/b\\c", u"abc"},
        {u"%1U3%", u"", false, 0, u"1234", u"123"},  // full
        {u"%1P%", u"", true, 0, u"s\u00e9cret", u"s\u00e9cret"},
    };
    for (const CCase& c : cases) {
        // The formats have at least four characters. The case's index is added because several
        // cases share a format.
        SCOPED_TRACE(std::string(c.format, c.format + 4) + " " + std::to_string(&c - cases));
        CDataEditor ed;
        ed.SetFormat(c.format);
        if (*c.before) Paste(ed, c.before);
        // The paste moves the caret, so it is set explicitly; some cases depend on the input going
        // in at the start or in the middle.
        ed.SelectRange(0, c.at, c.at);
        if (c.paste) Paste(ed, c.input);
        else Type(ed, c.input);
        EXPECT_EQ(std::u16string(c.after), Text(*ed.GetField(0)));
    }
}

TEST(DataEditorRules, LanguageFieldsTakeOnlyTheirLanguagesCharacters)
{
    CDataEditor ed;
    ed.SetFormat(u"%1GJ%");
    // The J gives the field language 2. The a comes with font 0 and is refused, the next character
    // has font 2 and is kept.
    Type(ed, u"a", 0);
    Type(ed, u"\u3042", 2);
    EXPECT_EQ(u"\u3042", Text(*ed.GetField(0)));
    ed.SetFieldText(1, u"xy");   // the program's text takes the field's language
    EXPECT_EQ(MakeCell(u'x', 2, 0), ed.GetField(0)->m_text.at(0));
}

TEST(DataEditorPatterns, AutomaticNumbersFollowTheWildcards)
{
    CDataEditor ed;
    ed.SetFormat(u"%1O%");
    Type(ed, u"*.*");
    const CEditField& f = *ed.GetField(0);
    // The numbers are real cells of the text, so carets count them: * 1 . * 2 is five cells, and
    // caret 2 lies between the first number and the point.
    EXPECT_EQ(u"*[1].*[2]", Shown(f));
    EXPECT_EQ(MakeCell(u'1', kMarkFont, kMarkColor), f.m_text.at(1));
    // Another star right behind the first one's number joins it.
    ed.SelectRange(0, 2, 2);
    Type(ed, u"*");
    EXPECT_EQ(u"*[1].*[2]", Shown(f));
    // Deleting a number deletes its wildcard; the rest is numbered again.
    ed.SelectRange(0, 2, 2);
    // This removes the 1 at index 1 and the star before it; the remaining star drops from 2 to 1.
    ed.ApplyEdit(EDIT_DELETE_PREV, 0, 0);
    EXPECT_EQ(u".*[1]", Shown(f));
    ed.SelectRange(0, 0, 0);
    Type(ed, u"?#?");
    // Each sort of wildcard is counted by itself: the two ? get 1 and 2, while # and * both have
    // 1.
    EXPECT_EQ(u"?[1]#[1]?[2].*[1]", Shown(f));
    // Text never goes inside a number.
    ed.SelectRange(0, 1, 1);
    // Caret 1 is between the ? and its number, so the a is moved behind the number.
    Type(ed, u"a");
    EXPECT_EQ(u"?[1]a#[1]?[2].*[1]", Shown(f));
}

TEST(DataEditorPatterns, ManualNumbersKeepTheirMarksOnDigitsOnly)
{
    CDataEditor ed;
    ed.SetFormat(u"%1N%");
    // In an N field the star gets no number by itself. Of the characters typed with the mark font,
    // the 1 keeps it and the a loses it; the 2, typed plain, stays plain. The mark colour comes
    // from the editor, as Type gives colour 0.
    Type(ed, u"*");
    Type(ed, u"1a", kMarkFont);
    Type(ed, u"2");
    EXPECT_EQ(u"*[1]a2", Shown(*ed.GetField(0)));
    EXPECT_EQ(kMarkColor, CellColor(ed.GetField(0)->m_text.at(1)));
    // Inside a tag nothing is marked and the tag has its colours.
    ed.SetFieldText(1, nullptr);
    // Emptying the field is followed by setting the caret, so that typing starts at 0.
    ed.SelectRange(0, 0, 0);
    Type(ed, u"<d:*>");
    const CEditField& f = *ed.GetField(0);
    EXPECT_EQ(u"<d:*>", Shown(f));
    const int colours[] = {5, 13, 5, 13, 5};
    for (int i = 0; i < 5; ++i) EXPECT_EQ(colours[i], CellColor(f.m_text.at(i))) << i;
}

TEST(DataEditorPaths, SeparatorsAndTagsAreColoured)
{
    CDataEditor ed;
    ed.SetFormat(u"%1H%%2J%");
    ed.SetFieldText(1, u"C:\\a.b");
    ed.SetFieldText(2, u"x<t/a>y");
    // In C:\a.b the colon, the backslash and the point have colour 5. Within a tag the brackets
    // and the separator have 5 as well, and what is between them has 13.
    const int path[] = {0, 5, 5, 0, 5, 0};
    const int tagged[] = {0, 5, 13, 5, 13, 5, 0};
    for (int i = 0; i < 6; ++i) EXPECT_EQ(path[i], CellColor(ed.GetField(0)->m_text.at(i))) << i;
    for (int i = 0; i < 7; ++i) EXPECT_EQ(tagged[i], CellColor(ed.GetField(1)->m_text.at(i))) << i;
    // Deleting the '<' ends the tag: what was in it loses the tag colour.
    ed.SelectRange(1, 1, 1);
    // The text is now xt/a>y: the t at 1 falls back to 0, while the slash at 2 stays 5 as a
    // separator.
    ed.ApplyEdit(EDIT_DELETE_NEXT, 0, 0);
    EXPECT_EQ(0, CellColor(ed.GetField(1)->m_text.at(1)));
    EXPECT_EQ(5, CellColor(ed.GetField(1)->m_text.at(2)));
}

TEST(DataEditorFields, TextsChecksAndLimits)
{
    CDataEditor ed;
    ed.SetFormat(u"%1S%%2T%%3T%%4K%");
    ed.SetFieldText(1, u"abcdef");
    WCHAR buffer[4];
    // One place is kept for the end: 4 units hold three characters and a null, 3 cells hold two
    // and a zero cell.
    EXPECT_EQ(3, ed.GetFieldText(1, buffer, 4));
    EXPECT_EQ(std::u16string(u"abc"), buffer);
    DCHAR cells[3];
    EXPECT_EQ(2, ed.GetFieldAttributedText(1, cells, 3));
    EXPECT_EQ(0u, cells[2]);
    // A lower limit also cuts text that is already there.
    ed.SetFieldMaxLength(1, 4);
    EXPECT_EQ(u"abcd", Text(*ed.GetField(0)));
    // Checking field 3 clears field 2, as the two T fields form a group. GetCheckedRadio answers
    // with the index, so id 3 gives 2. The K field is no part of the group, and checking it
    // changes nothing there.
    ed.SetFieldCheck(2, 1);
    ed.SetFieldCheck(3, 1);
    EXPECT_EQ(0, ed.GetFieldCheck(2));
    EXPECT_EQ(2, ed.GetCheckedRadio());
    ed.SetFieldCheck(4, 1);
    EXPECT_EQ(2, ed.GetCheckedRadio());
    const CCells pasted = Plain(u"x1y");
    // The count is given here, so these cells need no zero at the end as in Paste.
    EXPECT_EQ(3, ed.SetFieldAttributedText(1, pasted.data(), 3));
}
