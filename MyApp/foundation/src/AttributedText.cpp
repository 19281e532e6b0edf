#include "foundation/AttributedText.h"

#include "platform/wstr.h"

namespace {

int TextLength(const WCHAR* text, int count)
{
    if (count >= 0) return count;
    return static_cast<int>(WcsLen(text));
}

int CellsLength(const uint32_t* cells, int count)
{
    if (count >= 0) return count;
    return AttributedTextLength(cells);
}

bool IsWildcard(WCHAR c) { return c == u'#' || c == u'*' || c == u'?'; }

bool IsTokenMark(uint32_t cell)
{
    return AttributedAttr1(cell) == kPatternTokenAttr1 && AttributedAttr2(cell) == kPatternTokenAttr2;
}

} // namespace

int ToAttributedText(const WCHAR* text, int count, uint32_t* cells, int cellCount, int attr1, int attr2)
{
    if (!text || count == 0) return 0;
    const int n = TextLength(text, count);
    if (cellCount == 0 || !cells) return n;
    const uint32_t attrs = (static_cast<uint32_t>(attr1) & 0xFF) << 16 | (static_cast<uint32_t>(attr2) & 0xFF) << 24;
    int written = 0;
    for (; written < n && written < cellCount - 1; ++written) {
        const WCHAR c = text[written];
        cells[written] = c ? (c | attrs) : 0;
    }
    cells[written] = 0;
    return written;
}

int AttributedTextToWide(const uint32_t* cells, int count, WCHAR* text, int textCount)
{
    if (!cells || count == 0) return 0;
    const int n = CellsLength(cells, count);
    if (textCount == 0 || !text) return n;
    int written = 0;
    for (; written < n && written < textCount - 1; ++written) text[written] = AttributedChar(cells[written]);
    text[written] = 0;
    return written;
}

int AttributedPatternToText(const uint32_t* cells, int count, WCHAR* text, int textCount)
{
    if (!text) return 0;
    if (!cells || count == 0 || textCount < 1) {
        if (textCount >= 0) text[0] = 0;
        return 0;
    }
    const int n = CellsLength(cells, count);
    int written = 0;
    int i = 0;
    while (i < n && written < textCount) {
        const WCHAR c = AttributedChar(cells[i]);
        if (!c) break;
        text[written++] = c;
        ++i;
        if (!IsWildcard(c)) continue;
        while (i < n && written < textCount && AttributedChar(cells[i]) && IsTokenMark(cells[i]))
            text[written++] = AttributedChar(cells[i++]);
        if (i < n && written < textCount) {
            const WCHAR next = AttributedChar(cells[i]);
            if (next >= u'0' && next <= u'9') text[written++] = u'|';
        }
    }
    text[written] = 0;
    return written;
}

int AttributedTextLength(const uint32_t* cells)
{
    if (!cells) return 0;
    int n = 0;
    while (AttributedChar(cells[n])) ++n;
    return n;
}

int CompareAttributedTextNoCase(const uint32_t* a, const uint32_t* b)
{
    if (!a || !b) return a == b ? 0 : (a ? 1 : -1);
    for (int i = 0;; ++i) {
        const WCHAR x = WcsToUpperChar(AttributedChar(a[i]));
        const WCHAR y = WcsToUpperChar(AttributedChar(b[i]));
        if (x != y) return x < y ? -1 : 1;
        if (!x) return 0;
    }
}
