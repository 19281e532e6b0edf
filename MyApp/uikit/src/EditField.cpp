// The field model: kinds, input rules, rename-pattern numbers and path
// colours. Layout and painting are in EditFieldLayout.cpp.
#include "uikit/EditField.h"

#include <algorithm>

#include "platform/wstr.h"

namespace {

bool IsDigit(WCHAR c) { return c >= u'0' && c <= u'9'; }
bool IsHexDigit(WCHAR c) { return IsDigit(c) || (c >= u'A' && c <= u'F') || (c >= u'a' && c <= u'f'); }
bool IsAlnum(WCHAR c) { return IsDigit(c) || (c >= u'A' && c <= u'Z') || (c >= u'a' && c <= u'z'); }
bool IsWildcard(WCHAR c) { return c == u'*' || c == u'?' || c == u'#'; }
bool IsSign(WCHAR c) { return c == u'+' || c == u'-'; }
bool IsPatternKind(int kind) { return kind == kFieldPatternAuto || kind == kFieldPatternManual; }
bool IsPathKind(int kind) { return kind == kFieldPath || kind == kFieldTaggedPath; }

// Colours of rename patterns and paths.
constexpr int kSeparatorColor = 5;
constexpr int kTagColor = 13;
constexpr int kLinkColor = 14;

bool StartsNoCase(const DCHAR* text, int length, const char16_t* prefix)
{
    int i = 0;
    for (; prefix[i]; ++i)
        if (i >= length || WcsToUpperChar(CellChar(text[i])) != WcsToUpperChar(prefix[i])) return false;
    return true;
}

bool HasWildcardOrMark(const CCells& cells)
{
    return std::any_of(cells.begin(), cells.end(),
                       [](DCHAR c) { return IsWildcard(CellChar(c)) || CellFont(c) == kMarkFont; });
}

bool HasTagBracket(const CCells& cells)
{
    return std::any_of(cells.begin(), cells.end(), [](DCHAR c) { return CellChar(c) == u'<' || CellChar(c) == u'>'; });
}

} // namespace

CCells CellsFromText(const WCHAR* text, int length, int font, int color)
{
    CCells cells;
    if (!text) return cells;
    const int n = length < 0 ? static_cast<int>(WcsLen(text)) : length;
    cells.reserve(n);
    for (int i = 0; i < n && text[i]; ++i) cells.push_back(MakeCell(text[i], font, color));
    return cells;
}

void CEditField::SetKind(int kind, int wrap)
{
    m_kind = std::clamp(kind, 0, 15);
    if (wrap >= 0) {
        m_wrap = std::min(wrap, 2);
        return;
    }
    switch (m_kind) {
    case kFieldSigned:
    case kFieldUnsigned:
    case kFieldDecimal:
    case kFieldHex:
        m_wrap = 0;
        m_language = 0;
        break;
    case kFieldButton:
    case kFieldRadio:
    case kFieldCheck:
        m_wrap = 0;
        m_editable = kFieldClickable;
        break;
    case kFieldLink:
        m_wrap = 1;
        m_editable = kFieldClickable;
        m_defColor = 3;
        break;
    case kFieldPassword:
        m_wrap = 0;
        break;
    case kFieldPath:
    case kFieldTaggedPath:
        m_wrap = 1;
        break;
    default:
        m_wrap = 2;
        break;
    }
}

void CEditField::SetText(const WCHAR* text, int length)
{
    m_text.clear();
    m_cells.clear();
    Shrink();
    if (!text || !length || !*text) return;
    const int font = m_language < 0 ? 0xFF : (m_language & 0xFF);
    const CCells cells = CellsFromText(text, length, font, m_defColor);
    InsertAt(0, cells.data(), static_cast<int>(cells.size()));
}

CCells CEditField::FilterInput(int pos, const DCHAR* text, int length) const
{
    CCells out;
    if (!text) return out;
    if (length < 0)
        for (length = 0; CellChar(text[length]);) ++length;
    pos = std::clamp(pos, 0, Count());
    const auto holds = [&](auto test) {
        return std::any_of(m_text.begin(), m_text.end(), [&](DCHAR c) { return test(CellChar(c)); }) ||
               std::any_of(out.begin(), out.end(), [&](DCHAR c) { return test(CellChar(c)); });
    };
    const bool address = IsPathKind(m_kind) && pos == 0 && length > 6 &&
                         (StartsNoCase(text, length, u"ftp:") || StartsNoCase(text, length, u"http:") ||
                          StartsNoCase(text, length, u"https"));
    for (int i = 0; i < length; ++i) {
        DCHAR cell = text[i];
        const WCHAR c = CellChar(cell);
        if (!c) break;
        bool ok = true;
        switch (m_kind) {
        case kFieldSigned:
        case kFieldDecimal:
            if (IsSign(c))
                ok = pos == 0 && !holds(IsSign);
            else if (c == u'.')
                ok = m_kind == kFieldDecimal && !holds([](WCHAR x) { return x == u'.'; });
            else
                ok = IsDigit(c);
            break;
        case kFieldUnsigned:
            ok = IsDigit(c);
            break;
        case kFieldHex:
            if (c == u'x' || c == u'X')
                ok = pos == 1 && !holds([](WCHAR x) { return x == u'x' || x == u'X'; });
            else
                ok = IsHexDigit(c);
            break;
        case kFieldAlnum:
            ok = IsAlnum(c);
            break;
        case kFieldUpperAlnum:
            ok = IsAlnum(c);
            if (c >= u'a' && c <= u'z') cell = (cell & ~0xFFFFu) | static_cast<WCHAR>(c - u'a' + u'A');
            break;
        case kFieldPatternAuto:
            ok = c != u'\\' && c != u'/';
            break;
        case kFieldPatternManual:
            break;
        case kFieldPath:
            ok = c != u'*' && c != u'|' && c != u'<' && c != u'>' && (c != u'?' || address);
            break;
        case kFieldTaggedPath:
            ok = c != u'*' && c != u'|' && (c != u'?' || address);
            break;
        default:   // text, buttons, links, passwords, radio buttons, check boxes
            ok = m_language < 0 || CellFont(cell) == m_language;
            break;
        }
        if (!ok) continue;
        out.push_back(cell);
        ++pos;
    }
    return out;
}

bool CEditField::InsideTagAt(int pos) const
{
    bool inside = false;
    for (int i = 0; i < pos && i < Count(); ++i) {
        const WCHAR c = CellChar(m_text[i]);
        if (c == u'<') inside = true;
        else if (c == u'>') inside = false;
    }
    return inside;
}

// Marks and colours of text arriving in a rename pattern at a place
// inside or outside a tag.
void CEditField::MarkPattern(CCells& text, bool inside, bool colours) const
{
    for (DCHAR& cell : text) {
        const WCHAR c = CellChar(cell);
        if (!inside) {
            if (IsWildcard(c))
                cell = WithFont(cell, 0);
            else if (CellFont(cell) == kMarkFont && IsDigit(c))
                cell = WithColor(cell, kMarkColor);
            else if (CellFont(cell) == kMarkFont)
                cell = WithFont(cell, 0);
        }
        if (colours) {
            if (c == u'<' || c == u'>' || ((c == u'/' || c == u'\\') && !inside) ||
                (inside && (c == u'/' || c == u':' || c == u'\\')))
                cell = WithColor(cell, kSeparatorColor);
            else if (inside)
                cell = WithColor(cell, kTagColor);
        }
        if (c == u'<') inside = true;
        else if (c == u'>') inside = false;
    }
}

// Replaces `replace` characters at pos by cells (growing past the end).
void CEditField::Store(int pos, const CCells& cells, int replace)
{
    m_text.erase(m_text.begin() + pos, m_text.begin() + pos + replace);
    m_text.insert(m_text.begin() + pos, cells.begin(), cells.end());
    m_cells.resize(m_text.size() - cells.size() + replace);
    m_cells.erase(m_cells.begin() + pos, m_cells.begin() + pos + replace);
    m_cells.insert(m_cells.begin() + pos, cells.size(), tagCELL_LAYOUT{0, 0, 0});
    m_cells.resize(m_text.size());
    if (m_text.capacity() > m_text.size() + 16) Shrink();
}

void CEditField::Shrink()
{
    // An empty field holds no arrays; others keep room rounded to 16.
    if (m_text.empty()) {
        CCells().swap(m_text);
        std::vector<tagCELL_LAYOUT>().swap(m_cells);
        return;
    }
    const size_t room = (m_text.size() + 15) / 16 * 16;
    if (m_text.capacity() > room) {
        CCells t;
        t.reserve(room);
        t.assign(m_text.begin(), m_text.end());
        m_text.swap(t);
    }
}

int CEditField::InsertAt(int pos, const DCHAR* text, int length)
{
    pos = pos < 0 ? Count() : std::min(pos, Count());
    if (m_kind == kFieldPatternAuto)
        while (pos < Count() && IsMarked(pos)) ++pos;
    CCells cells = FilterInput(pos, text, length);
    if (cells.empty()) return pos;
    const bool inside = IsPatternKind(m_kind) && InsideTagAt(pos);
    if (IsPatternKind(m_kind)) MarkPattern(cells, inside, true);
    if (m_kind == kFieldLink)
        for (DCHAR& c : cells) c = WithColor(c, kLinkColor);
    if (m_maxLength >= 0) {
        const int room = std::max(0, m_maxLength - Count());
        if (static_cast<int>(cells.size()) > room) cells.resize(room);
        if (cells.empty()) return pos;
    }
    const int n = static_cast<int>(cells.size());
    if (m_text.capacity() < m_text.size() + n) m_text.reserve((m_text.size() + n + 16) / 16 * 16);
    Store(pos, cells, 0);
    if (IsPathKind(m_kind)) ColourPathTags(pos);
    MeasureCells(pos, n);
    const int end = pos + n;
    if (m_kind == kFieldPatternAuto && !inside && HasWildcardOrMark(cells)) return RenumberWildcards(end);
    return end;
}

int CEditField::OverwriteAt(int pos, const DCHAR* text, int length)
{
    pos = pos < 0 ? Count() : std::min(pos, Count());
    if (m_kind == kFieldPatternAuto)
        while (pos < Count() && IsMarked(pos)) ++pos;
    CCells cells = FilterInput(pos, text, length);
    if (cells.empty()) return pos;
    const bool inside = IsPatternKind(m_kind) && InsideTagAt(pos);
    if (IsPatternKind(m_kind)) MarkPattern(cells, inside, false);
    if (m_kind == kFieldLink)
        for (DCHAR& c : cells) c = WithColor(c, kLinkColor);
    int replace = std::min(static_cast<int>(cells.size()), Count() - pos);
    if (m_maxLength >= 0) {
        const int room = std::max(0, m_maxLength - Count()) + replace;
        if (static_cast<int>(cells.size()) > room) cells.resize(room);
        replace = std::min(replace, static_cast<int>(cells.size()));
        if (cells.empty()) return pos;
    }
    const CCells old(m_text.begin() + pos, m_text.begin() + pos + replace);
    const int n = static_cast<int>(cells.size());
    Store(pos, cells, replace);
    if (IsPathKind(m_kind)) ColourPathTags(pos);
    MeasureCells(pos, n);
    const int end = pos + n;
    if (m_kind == kFieldPatternAuto && (HasWildcardOrMark(old) || HasWildcardOrMark(cells)))
        return RenumberWildcards(end);
    return end;
}

void CEditField::DeletionSpan(int pos, int count, int& start, int& end) const
{
    pos = std::clamp(pos, 0, Count());
    start = end = pos;
    if (count > 0)
        end = std::min(Count(), pos + count);
    else if (count < 0)
        start = std::max(0, pos + count);
    else
        end = Count();
    // A single character of a token number takes its wildcard with it.
    if (m_kind == kFieldPatternAuto && end - start == 1 && IsMarked(start)) {
        while (start > 0 && IsMarked(start)) --start;
        end = start + 1;
    }
}

int CEditField::DeleteAt(int pos, int count)
{
    int start, end;
    DeletionSpan(pos, count, start, end);
    if (start >= end) return start;
    const CCells old(m_text.begin() + start, m_text.begin() + end);
    Store(start, {}, end - start);
    Shrink();
    if (m_kind == kFieldPatternAuto && HasWildcardOrMark(old)) return RenumberWildcards(start);
    if (m_kind == kFieldTaggedPath && HasTagBracket(old)) ColourPathTags(start);
    return start;
}

CCells CEditField::CopyRange(int start, int end) const
{
    start = start < 0 ? 0 : std::min(start, Count());
    end = end < 0 ? Count() : std::min(end, Count());
    if (start > end) std::swap(start, end);
    return CCells(m_text.begin() + start, m_text.begin() + end);
}

int CEditField::RenumberWildcards(int caret)
{
    caret = std::clamp(caret, 0, Count());
    // The caret stays before the next unmarked character.
    int anchor = caret;
    while (anchor < Count() && IsMarked(anchor)) ++anchor;
    CCells text;
    std::vector<tagCELL_LAYOUT> cells;
    int newCaret = -1;
    int stars = 0, questions = 0, hashes = 0;
    bool afterStar = false;   // in a run of '*' and '?' that began with a '*'
    const int digitWidth = MarkWidth();
    for (int i = 0; i <= Count(); ++i) {
        if (i == anchor) newCaret = static_cast<int>(text.size());
        if (i == Count()) break;
        if (IsMarked(i)) continue;
        const DCHAR cell = m_text[i];
        const WCHAR c = CellChar(cell);
        if (c == u'*' && afterStar) continue;   // the run counts as one '*'
        text.push_back(cell);
        cells.push_back(m_cells[i]);
        afterStar = (c == u'*') || (c == u'?' && afterStar);
        if (!IsWildcard(c)) continue;
        const int number = c == u'*' ? ++stars : c == u'?' ? ++questions : ++hashes;
        WCHAR digits[12];
        int n = 0;
        for (int v = number; v; v /= 10) digits[n++] = static_cast<WCHAR>(u'0' + v % 10);
        for (int d = n - 1; d >= 0; --d) {
            text.push_back(MakeCell(digits[d], kMarkFont, kMarkColor));
            cells.push_back(tagCELL_LAYOUT{0, 0, static_cast<uint16_t>(digitWidth)});
        }
    }
    m_text.swap(text);
    m_cells.swap(cells);
    Shrink();
    return newCaret < 0 ? Count() : newCaret;
}

void CEditField::ColourPathTags(int pos)
{
    pos = std::clamp(pos, 0, Count());
    bool inside = InsideTagAt(pos);
    for (int i = pos; i < Count(); ++i) {
        DCHAR& cell = m_text[i];
        const WCHAR c = CellChar(cell);
        if (c == u'<' || c == u'>') {
            cell = WithColor(cell, kSeparatorColor);
            inside = c == u'<';
        } else if (inside) {
            cell = WithColor(cell, c == u'/' || c == u':' || c == u'\\' ? kSeparatorColor : kTagColor);
        } else {
            cell = WithColor(cell, c == u'.' || c == u'/' || c == u':' || c == u'\\' ? kSeparatorColor : m_defColor);
        }
    }
}
