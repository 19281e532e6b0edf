// One field of the field editor (DataEditor.h): a literal run, a typed
// input field or a clickable field, its attributed characters (font index
// in bits 16-23, colour index in bits 24-31, foundation/AttributedText.h),
// the input rules of its kind and the per-character layout.
#pragma once

#include <cstdint>
#include <vector>

#include "platform/wingdi.h"
#include "platform/winuser.h"

class CDataEditor;

using DCHAR = uint32_t;
using CCells = std::vector<DCHAR>;   // without the terminator

inline WCHAR CellChar(DCHAR c) { return static_cast<WCHAR>(c & 0xFFFF); }
inline int CellFont(DCHAR c) { return static_cast<int>(c >> 16 & 0xFF); }
inline int CellColor(DCHAR c) { return static_cast<int>(c >> 24 & 0xFF); }
inline DCHAR MakeCell(WCHAR ch, int font, int color)
{
    return ch | (static_cast<DCHAR>(font) & 0xFF) << 16 | (static_cast<DCHAR>(color) & 0xFF) << 24;
}
inline DCHAR WithFont(DCHAR c, int font) { return (c & 0xFF00FFFFu) | (static_cast<DCHAR>(font) & 0xFF) << 16; }
inline DCHAR WithColor(DCHAR c, int color) { return (c & 0x00FFFFFFu) | (static_cast<DCHAR>(color) & 0xFF) << 24; }

// Plain text as cells with one font and colour index.
CCells CellsFromText(const WCHAR* text, int length, int font, int color);

// Field kinds (format letters in brackets).
enum EEditFieldKind {
    kFieldSigned = 0,         // L
    kFieldUnsigned = 1,       // U
    kFieldDecimal = 2,        // F
    kFieldHex = 3,            // X
    kFieldAlnum = 4,          // A
    kFieldUpperAlnum = 5,     // C
    kFieldText = 6,           // any other letter, or none
    kFieldButton = 7,         // B
    kFieldLink = 8,           // R
    kFieldPatternAuto = 9,    // O: rename pattern, numbers given by the field
    kFieldPatternManual = 10, // N: rename pattern, numbers typed
    kFieldPassword = 11,      // P
    kFieldRadio = 12,         // T
    kFieldCheck = 13,         // K
    kFieldPath = 14,          // H
    kFieldTaggedPath = 15,    // J
};

// Editability.
constexpr int kFieldEditable = 0;
constexpr int kFieldReadOnly = 1;
constexpr int kFieldClickable = 2;

// The font index of marked characters (token numbers of rename patterns)
// and of the fixed-pitch font; their colour index.
constexpr int kMarkFont = 5;
constexpr int kMarkColor = 8;

// The layout of one character.
struct tagCELL_LAYOUT {
    int32_t line;
    uint16_t x;
    uint16_t width;
};

class CEditField {
public:
    explicit CEditField(CDataEditor* owner) : m_owner(owner) {}
    virtual ~CEditField() = default;

    // The kind's defaults (editability, wrap mode, language filter,
    // colour) when wrap is -1, else only the kind and the wrap mode.
    void SetKind(int kind, int wrap = -1);
    // Replaces the text (null or empty: empties the field) through the
    // input rules, in the field's language font and default colour.
    void SetText(const WCHAR* text, int length);
    // The accepted characters of text at pos, in order.
    CCells FilterInput(int pos, const DCHAR* text, int length) const;
    // Each returns the position after the change (pos -1: the end).
    int InsertAt(int pos, const DCHAR* text, int length);
    int OverwriteAt(int pos, const DCHAR* text, int length);
    // count < 0 deletes backwards, 0 to the end.
    int DeleteAt(int pos, int count);
    // What DeleteAt(pos, count) removes: [start, end).
    void DeletionSpan(int pos, int count, int& start, int& end) const;
    // A copy of [start, end) (-1: 0, -1: the count), swapped when reversed.
    CCells CopyRange(int start, int end) const;
    // Rename patterns with automatic numbers: each wildcard followed by its
    // number; returns where caret is afterwards.
    int RenumberWildcards(int caret);
    // Path fields: the colours of separators and tags from pos on.
    void ColourPathTags(int pos);
    // The widths of the characters [from, from + count) into the layout.
    void MeasureCells(int from, int count);

    // Layout and geometry (content coordinates of the editor).
    void Layout(int& line, int& x, int& y, int& xEnd, int& lastLineTop);
    RECT GetRect() const;
    struct CCaretPoint {
        int x, y, height;
    };
    CCaretPoint CaretPoint(int pos) const;
    // Position and code: 0 on the text, -2 above, -5 below, -3 left of the
    // first line's text, -4 right of the last line's end.
    int HitTest(POINT pt, int& pos) const;
    // In device coordinates already moved by the editor's viewport.
    void Paint(HDC dc, HBRUSH brush, HPEN pen, int start, int end);
    void InvalidateRange(BOOL erase, int start, int end);

    int Count() const { return static_cast<int>(m_text.size()); }
    bool IsMarked(int i) const { return CellFont(m_text[i]) == kMarkFont; }
    bool IsEditable() const { return m_editable == kFieldEditable; }
    bool IsClickable() const { return m_editable == kFieldClickable; }
    int ImageAllowance() const;
    int FirstLineHeight() const;
    int TextStart() const;   // x where the first line's text starts

    int m_id = -1;
    int m_editable = kFieldEditable;
    CDataEditor* m_owner;
    int m_image = -1;
    CCells m_text;
    std::vector<tagCELL_LAYOUT> m_cells;
    int m_maxLength = -1;
    int m_language = -1;
    bool m_bold = false;
    int m_defColor = 0;
    int m_kind = kFieldText;
    int m_wrap = 2;
    int m_state = 0;
    // Layout results.
    int m_firstLine = 0, m_top = 0, m_left = 0, m_lastLineTop = 0, m_right = 0;
    int m_marginLeft = 10, m_marginRight = 10;

private:
    bool InsideTagAt(int pos) const;
    void MarkPattern(CCells& text, bool insideTag, bool colours) const;
    void Store(int pos, const CCells& cells, int replace);
    void Shrink();
    int MarkWidth() const;   // a character of the fixed-pitch font
};
