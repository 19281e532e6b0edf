/*
 * Converts between plain UTF-16 text and cells that carry a character together with two attribute
 * bytes, and offers the usual string operations on such cells. A cell has the character in bits
 * 0-15, the first attribute in bits 16-23 and the second in bits 24-31. A cell whose character is
 * 0 ends a text whatever its attributes are. In the conversions a negative count means that the
 * input runs to its terminator, and the plain ones return the needed length when given no buffer.
 */
#include "foundation/AttributedText.h"

#include <new>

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

// Both attributes must match before a cell counts as part of the wildcard in front of it.
bool IsTokenMark(uint32_t cell)
{
    return AttributedAttr1(cell) == kPatternTokenAttr1 && AttributedAttr2(cell) == kPatternTokenAttr2;
}

} // namespace

// Maps the Windows code pages for Traditional Chinese, Japanese, Korean and Simplified Chinese to
// 1-4; any other page gives -1.
int CjkIndexFromCodePage(UINT codePage)
{
    switch (codePage) {
    case 950: return 1;
    case 932: return 2;
    case 949: return 3;
    case 936: return 4;
    default: return -1;
    }
}

// The length returned leaves out the terminator, so a buffer needs one cell more. A text that is
// too long is cut to cellCount - 1 cells. A count of 0 returns before the buffer is touched.
int ToAttributedText(const WCHAR* text, int count, uint32_t* cells, int cellCount, int attr1, int attr2)
{
    if (!text || count == 0) return 0;
    const int n = TextLength(text, count);
    if (cellCount == 0 || !cells) return n;
    // For 'A' with attributes 2 and 1 the cell becomes 0x01020041. The masks keep a negative or
    // large attribute from spilling into its neighbour.
    const uint32_t attrs = (static_cast<uint32_t>(attr1) & 0xFF) << 16 | (static_cast<uint32_t>(attr2) & 0xFF) << 24;
    int written = 0;
    for (; written < n && written < cellCount - 1; ++written) {
        const WCHAR c = text[written];
        // A zero inside counted text becomes a bare 0 without attributes; functions that look for
        // the end stop there, though the count returned goes on.
        cells[written] = c ? (c | attrs) : 0;
    }
    cells[written] = 0;
    return written;
}

bool ToAttributedTextAlloc(const WCHAR* text, int count, std::unique_ptr<uint32_t[]>& cells, int& cellCount,
                           int attr1, int attr2)
{
    cells.reset();
    cellCount = 0;
    if (!text) return false;
    const int n = TextLength(text, count);
    cells.reset(new (std::nothrow) uint32_t[static_cast<size_t>(n) + 1]);
    if (!cells) return false;
    // Needed for empty input, where ToAttributedText is not called and would write nothing.
    cells[0] = 0;
    cellCount = n ? ToAttributedText(text, n, cells.get(), n + 1, attr1, attr2) : 0;
    return true;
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

bool AttributedTextToWideAlloc(const uint32_t* cells, int count, std::unique_ptr<WCHAR[]>& text, int& length)
{
    text.reset();
    length = 0;
    if (!cells) return false;
    const int n = CellsLength(cells, count);
    // Two places more than the text, both set to 0 below; length counts neither.
    text.reset(new (std::nothrow) WCHAR[static_cast<size_t>(n) + 2]);
    if (!text) return false;
    for (int i = 0; i < n; ++i) text[i] = AttributedChar(cells[i]);
    text[n] = text[n + 1] = 0;
    length = n;
    return true;
}

// Writes a pattern as plain text without losing where a wildcard's own characters end. Marked
// cells after #, * or ? are copied along with it, and a bar is put in before an unmarked digit.
// Thus # with marked 1 and 2, then a plain 3, gives "#12|3".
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
    // Null equals null and sorts before any text, even an empty one.
    if (!a || !b) return a == b ? 0 : (a ? 1 : -1);
    for (int i = 0;; ++i) {
        const WCHAR x = WcsToUpperChar(AttributedChar(a[i]));
        const WCHAR y = WcsToUpperChar(AttributedChar(b[i]));
        // The terminator compares as 0, so a text sorts before its own extensions. Attributes play
        // no part.
        if (x != y) return x < y ? -1 : 1;
        if (!x) return 0;
    }
}

int CountAttributeRuns(const uint32_t* cells)
{
    const int n = AttributedTextLength(cells);
    if (!n) return 0;
    int runs = 1;
    // Just the first attribute separates runs: values 1, 1, 2, 1 give 3, and a change in the
    // second attribute is not seen.
    for (int i = 1; i < n; ++i) runs += AttributedAttr1(cells[i]) != AttributedAttr1(cells[i - 1]);
    return runs;
}

const uint32_t* FindAttributedChar(const uint32_t* cells, WCHAR ch)
{
    if (!cells) return nullptr;
    // The end cell is not compared, so a search for 0 gives null.
    for (; AttributedChar(*cells); ++cells)
        if (AttributedChar(*cells) == ch) return cells;
    return nullptr;
}

const uint32_t* FindAttributedCharOf(const uint32_t* cells, const WCHAR* chars)
{
    if (!cells || !chars || !*chars) return nullptr;
    // Cells form the outer loop, so the earliest match in the text wins, whatever the order of
    // chars.
    for (; AttributedChar(*cells); ++cells)
        for (const WCHAR* c = chars; *c; ++c)
            if (AttributedChar(*cells) == *c) return cells;
    return nullptr;
}

uint32_t* CopyAttributedText(uint32_t* dst, const uint32_t* src)
{
    if (!dst) return nullptr;
    int i = 0;
    if (src)
        for (; AttributedChar(src[i]); ++i) dst[i] = src[i];
    dst[i] = 0;
    return dst;
}

// count is the size of dst with its terminator. With count 4, "abcdef" becomes "abc"; "a" writes
// cells 0 and 1 and the last one, and cell 2 keeps its old value.
uint32_t* CopyAttributedTextN(uint32_t* dst, const uint32_t* src, int count)
{
    if (!dst) return nullptr;
    if (count <= 0) return dst;   // no room, not even for the terminator
    int i = 0;
    if (src)
        for (; i < count && AttributedChar(src[i]); ++i) dst[i] = src[i];
    if (i < count) dst[i] = 0;
    dst[count - 1] = 0;
    return dst;
}
