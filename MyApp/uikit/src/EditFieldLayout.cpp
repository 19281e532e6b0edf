// A field's measuring, layout, geometry and painting.
#include <algorithm>

#include "platform/commctrl.h"
#include "uikit/DwmLoader.h"
#include "uikit/DataEditor.h"

namespace {

bool IsWordChar(WCHAR c)
{
    return (c >= u'0' && c <= u'9') || (c >= u'A' && c <= u'Z') || (c >= u'a' && c <= u'z');
}

// Characters that never begin a line.
bool NoBreakBefore(WCHAR c)
{
    for (const char16_t* p = u".,:;!\")]}"; *p; ++p)
        if (c == *p) return true;
    return false;
}

int FontIndexOf(DCHAR c)
{
    const int f = CellFont(c);
    return f > 5 ? 0 : f;
}

constexpr int kGlyphSize = 16;   // at 96 dpi

// A size of 96 dpi at the editor window's DPI.
int Px(const CDataEditor* owner, int px96) { return ScaleToWindow(owner ? owner->m_hWnd : nullptr, px96); }

} // namespace

int CEditField::MarkWidth() const { return m_owner ? static_cast<int>(m_owner->GetFontMetrics(kMarkFont).cx) - 1 : 0; }

int CEditField::ImageAllowance() const
{
    if (m_image < 0 || !m_owner || !m_owner->m_images) return 0;
    return static_cast<int>(m_owner->GetImageSize().cx) + 2;
}

int CEditField::FirstLineHeight() const
{
    if (!m_owner) return 16;
    int h = m_owner->LineHeight(m_firstLine);
    if (ImageAllowance()) h = std::max(h, static_cast<int>(m_owner->GetImageSize().cy) + 2);
    return h;
}

int CEditField::TextStart() const
{
    int x = m_left + m_marginLeft + ImageAllowance();
    if (m_kind == kFieldButton) x += 12;
    else if (m_kind == kFieldRadio || m_kind == kFieldCheck) x += Px(m_owner, 22);
    return x;
}

void CEditField::MeasureCells(int from, int count)
{
    from = std::clamp(from, 0, Count());
    count = std::clamp(count, 0, Count() - from);
    if (!count) return;
    for (int i = from; i < from + count; ++i) m_cells[i].width = 0;
    if (!m_owner) return;
    const HDC dc = CreateCompatibleDC(nullptr);
    if (!dc) return;
    const HGDIOBJ old = SelectObject(dc, m_owner->GetPlainFont(m_bold));
    if (m_kind == kFieldPassword) {
        SIZE stars{};
        GetTextExtentPoint32W(dc, u"********", 8, &stars);
        for (int i = from; i < from + count; ++i) m_cells[i].width = static_cast<uint16_t>(stars.cx / 8);
    } else {
        std::u16string run;
        std::vector<int> ends;
        for (int i = from; i < from + count;) {
            const int font = FontIndexOf(m_text[i]);
            int j = i;
            while (j < from + count && FontIndexOf(m_text[j]) == font) ++j;
            HFONT h = m_kind == kFieldLink ? m_owner->GetFont(0, m_bold, true)
                      : !IsEditable()      ? m_owner->GetPlainFont(m_bold)
                                           : m_owner->GetFont(font, m_bold, false);
            SelectObject(dc, h);
            // The run and its last character once more: the partial
            // extents then hold the last one's width too.
            run.clear();
            for (int k = i; k < j; ++k) run += CellChar(m_text[k]);
            run += run.back();
            ends.assign(run.size(), 0);
            int fit = 0;
            if (GetTextExtentExPointW(dc, run.c_str(), static_cast<int>(run.size()), 0x7FFFFFFF, &fit, ends.data(),
                                      nullptr)) {
                int prev = 0;
                for (int k = i; k < j; ++k) {
                    const int e = ends[k - i];
                    m_cells[k].width = static_cast<uint16_t>(std::max(0, e - prev));
                    prev = e;
                }
            }
            i = j;
        }
    }
    SelectObject(dc, old);
    DeleteDC(dc);
}

void CEditField::Layout(int& line, int& x, int& y, int& xEnd, int& lastLineTop)
{
    CDataEditor& ed = *m_owner;
    const int inner = ed.m_inner.right - ed.m_inner.left;
    const int dlh = ed.m_defLineHeight;
    const int img = ImageAllowance();
    const bool clickGlyph = m_kind == kFieldRadio || m_kind == kFieldCheck;
    m_firstLine = line;
    m_top = y;
    m_left = x;
    int lineHeight = FirstLineHeight();
    bool firstBreak = true;
    // A new line for the text that follows.
    const auto newLine = [&] {
        ++line;
        y += firstBreak ? lineHeight : dlh;
        firstBreak = false;
    };
    // The whole field onto the next line.
    const auto moveDown = [&] {
        ++line;
        y += ed.LineHeight(m_firstLine);
        m_firstLine = line;
        m_top = y;
        m_left = 0;
        lineHeight = FirstLineHeight();
    };
    const auto place = [&](int i, int& cx) {
        m_cells[i].line = line;
        m_cells[i].x = static_cast<uint16_t>(std::max(0, cx));
        cx += m_cells[i].width;
    };

    const int n = Count();
    if (!n) {
        const int extra = IsEditable() ? lineHeight : 0;
        m_right = x + m_marginLeft + img + m_marginRight + extra;
        if (m_right >= inner && x > 0) {
            moveDown();
            m_right = m_marginLeft + img + m_marginRight + extra;
        }
    } else {
        int textWidth = 0;
        for (const tagCELL_LAYOUT& c : m_cells) textWidth += c.width;
        const int lead = m_kind == kFieldButton ? 12 : clickGlyph ? Px(m_owner, 22) : 0;
        const int tail = m_kind == kFieldButton ? 12 : 0;
        int cx = 0;
        // Characters one by one, a new line before one that would reach
        // the edge (never before closing punctuation).
        const auto flow = [&](int from, int to, bool moveFirst) {
            for (int i = from; i < to; ++i) {
                const WCHAR c = CellChar(m_text[i]);
                if (cx + m_cells[i].width >= inner && !NoBreakBefore(c) && cx > m_marginLeft) {
                    if (moveFirst && i == 0 && m_left > 0) {
                        moveDown();
                        cx = m_marginLeft + img;
                    } else {
                        newLine();
                        cx = m_marginLeft;
                    }
                }
                place(i, cx);
            }
        };
        if (m_wrap == 0) {
            const int width = m_marginLeft + img + textWidth + (lead ? (clickGlyph ? Px(m_owner, 20) : 20) : 0) + m_marginRight;
            if (x + width > inner && width <= inner && x > 0) moveDown();
            cx = m_left + m_marginLeft + img + lead;
            if (m_left + width <= inner) {
                for (int i = 0; i < n; ++i) place(i, cx);
            } else {
                flow(0, n, false);
            }
            cx += tail;
        } else if (m_wrap == 1) {
            if (img && x + m_marginLeft + img >= inner && x > 0) moveDown();
            cx = m_left + m_marginLeft + img + lead;
            flow(0, n, true);
            cx += tail;
        } else {
            cx = m_left + m_marginLeft + img + lead;
            for (int i = 0; i < n;) {
                int j = i + 1;
                if (IsWordChar(CellChar(m_text[i])))
                    while (j < n && IsWordChar(CellChar(m_text[j]))) ++j;
                else if (CellChar(m_text[i]) == 13 || (cx + m_cells[i].width >= inner && !NoBreakBefore(CellChar(m_text[i])))) {
                    if (i == 0 && m_left > 0) {
                        moveDown();
                        cx = m_marginLeft + img + lead;
                    } else if (cx > m_marginLeft) {
                        newLine();
                        cx = m_marginLeft;
                    }
                    place(i, cx);
                    i = j;
                    continue;
                }
                int w = 0;
                for (int k = i; k < j; ++k) w += m_cells[k].width;
                if (cx + w < inner || j - i == 1) {
                    for (int k = i; k < j; ++k) place(k, cx);
                } else if (w < inner - m_marginLeft) {
                    if (i == 0 && m_left > 0) {
                        moveDown();
                        cx = m_marginLeft + img + lead;
                    } else {
                        newLine();
                        cx = m_marginLeft;
                    }
                    for (int k = i; k < j; ++k) place(k, cx);
                } else {
                    flow(i, j, true);
                }
                i = j;
            }
            cx += tail;
        }
        m_right = cx + m_marginRight;
    }
    m_lastLineTop = y;
    ed.SetLineHeight(m_firstLine, std::max(ed.LineHeight(m_firstLine), lineHeight));
    xEnd = m_right;
    lastLineTop = y;
}

RECT CEditField::GetRect() const
{
    const int h1 = FirstLineHeight();
    const int lastLine = Count() ? m_cells.back().line : m_firstLine;
    if (lastLine != m_firstLine) {
        const int inner = m_owner ? m_owner->m_inner.right - m_owner->m_inner.left : 0;
        const int lh = m_owner ? m_owner->m_defLineHeight : 16;
        return RECT{m_marginLeft, m_top, inner - m_marginRight, m_lastLineTop + lh};
    }
    return RECT{m_left, m_top, m_right, m_top + h1};
}

CEditField::CCaretPoint CEditField::CaretPoint(int pos) const
{
    const int h1 = FirstLineHeight();
    const int dlh = m_owner ? m_owner->m_defLineHeight : 16;
    const int n = Count();
    if (!n) return {m_left + m_marginLeft + ImageAllowance(), m_top, h1};
    const auto lineTop = [&](int line) {
        return line == m_firstLine ? m_top : m_top + h1 + (line - m_firstLine - 1) * dlh;
    };
    if (pos < 0 || pos >= n) {
        const tagCELL_LAYOUT& c = m_cells[n - 1];
        return {c.x + c.width, lineTop(c.line), c.line == m_firstLine ? h1 : dlh};
    }
    if (pos == 0) return {m_cells[0].x, m_top, h1};
    const tagCELL_LAYOUT& c = m_cells[pos];
    return {c.x, lineTop(c.line), c.line == m_firstLine ? h1 : dlh};
}

int CEditField::HitTest(POINT pt, int& pos) const
{
    const int h1 = FirstLineHeight();
    const int dlh = m_owner ? m_owner->m_defLineHeight : 16;
    const int n = Count();
    const int lastLine = n ? m_cells.back().line : m_firstLine;
    const int lastHeight = lastLine == m_firstLine ? h1 : dlh;
    if (pt.y < m_top) {
        pos = 0;
        return -2;
    }
    if (pt.y >= m_lastLineTop + lastHeight) {
        pos = n;
        return -5;
    }
    const int line = pt.y < m_top + h1 ? m_firstLine : m_firstLine + (pt.y - (m_top + h1)) / dlh + 1;
    if (line == m_firstLine && pt.x < TextStart()) {
        pos = 0;
        return -3;
    }
    if (line >= lastLine && pt.x > m_right - m_marginRight) {
        pos = n;
        return -4;
    }
    pos = n;
    for (int i = 0; i < n; ++i) {
        const tagCELL_LAYOUT& c = m_cells[i];
        if (c.line < line) continue;
        if (c.line > line) {
            pos = i;
            break;
        }
        if (c.x + c.width > pt.x) {
            pos = i == n - 1 && pt.x >= c.x + c.width / 2 ? n : i;
            break;
        }
    }
    return 0;
}

void CEditField::InvalidateRange(BOOL erase, int start, int end)
{
    if (!m_owner || !m_owner->m_hWnd) return;
    const int n = Count();
    if (end < 0 || end > n) end = n;
    start = std::clamp(start, 0, n);
    RECT r = GetRect();
    if (n && start < end && m_cells[start].line == m_cells[end - 1].line && start > 0) {
        const CCaretPoint a = CaretPoint(start);
        const CCaretPoint b = CaretPoint(end);
        r = RECT{a.x, a.y, end == n ? m_right : b.x, a.y + a.height};
    }
    const POINT tl = m_owner->ContentToClient(POINT{r.left, r.top});
    const POINT br = m_owner->ContentToClient(POINT{r.right, r.bottom});
    RECT client{tl.x, tl.y, br.x, br.y};
    ::InvalidateRect(m_owner->m_hWnd, &client, erase);
}

namespace {

// The face of a push button: flags 1 left edge, 2 right edge, 4 pressed.
void DrawButtonFace(HDC dc, RECT r, int flags)
{
    const HBRUSH face = GetSysColorBrush(COLOR_BTNFACE);
    FillRect(dc, &r, face);
    const bool pressed = flags & 4;
    const auto line = [&](int x1, int y1, int x2, int y2, COLORREF colour) {
        const HPEN pen = CreatePen(PS_SOLID, 1, colour);
        const HGDIOBJ old = SelectObject(dc, pen);
        MoveToEx(dc, x1, y1, nullptr);
        LineTo(dc, x2, y2);
        SelectObject(dc, old);
        DeleteObject(pen);
    };
    const COLORREF light = pressed ? 0x808080 : 0xFFFFFF, shade = pressed ? 0xFFFFFF : 0x808080;
    line(r.left, r.top, r.right, r.top, 0);
    line(r.left, r.bottom - 1, r.right, r.bottom - 1, 0);
    line(r.left, r.top + 1, r.right, r.top + 1, light);
    line(r.left, r.bottom - 2, r.right, r.bottom - 2, shade);
    if (flags & 1) {
        line(r.left, r.top, r.left, r.bottom, 0);
        line(r.left + 1, r.top + 1, r.left + 1, r.bottom - 1, light);
    }
    if (flags & 2) {
        line(r.right - 1, r.top, r.right - 1, r.bottom, 0);
        line(r.right - 2, r.top + 1, r.right - 2, r.bottom - 1, shade);
    }
}

} // namespace

void CEditField::Paint(HDC dc, HBRUSH brush, HPEN pen, int start, int end)
{
    CDataEditor& ed = *m_owner;
    const int n = Count();
    if (end < 0 || end > n) end = n;
    start = std::clamp(start, 0, n);
    const int h1 = FirstLineHeight();
    const int dlh = ed.m_defLineHeight;
    const int inner = ed.m_inner.right - ed.m_inner.left;
    const bool button = m_kind == kFieldButton;
    const bool glyph = m_kind == kFieldRadio || m_kind == kFieldCheck;
    const int pressed = (button && m_state) ? 4 : 0;
    const auto fill = [&](RECT r, HBRUSH b) {
        if (r.right > r.left && r.bottom > r.top) FillRect(dc, &r, b);
    };
    const auto underline = [&](const RECT& r) {
        if (!pen) return;
        const HGDIOBJ old = SelectObject(dc, pen);
        MoveToEx(dc, r.left, r.bottom - 1, nullptr);
        LineTo(dc, r.right, r.bottom - 1);
        SelectObject(dc, old);
    };
    const auto lineTop = [&](int line) { return line == m_firstLine ? m_top : m_top + h1 + (line - m_firstLine - 1) * dlh; };
    const auto lineHeight = [&](int line) { return line == m_firstLine ? h1 : dlh; };
    const int textStart = TextStart();
    // The glyph, the image: in the area before the text.
    const auto decorations = [&] {
        const int base = m_left + m_marginLeft;
        if (glyph) {
            const int size = Px(m_owner, kGlyphSize), at = textStart - Px(m_owner, 20);
            RECT g{at, m_top + h1 - size - 1, at + size, m_top + h1 - 1};
            DrawFrameControl(dc, &g, DFC_BUTTON,
                             (m_kind == kFieldRadio ? DFCS_BUTTONRADIO : DFCS_BUTTONCHECK) | (m_state ? DFCS_CHECKED : 0));
        }
        if (ImageAllowance() && m_image >= 0)
            ImageList_Draw(ed.m_images, m_image, dc, button ? base + m_state + 11 : base + 1, m_top + m_state + 1,
                           ILD_TRANSPARENT);
    };

    if (!n) {
        RECT r{m_left, m_top, m_right, m_top + h1};
        fill(RECT{r.left, r.top, r.left + m_marginLeft, r.bottom}, ed.m_backBrush);
        fill(RECT{r.right - m_marginRight, r.top, r.right, r.bottom}, ed.m_backBrush);
        RECT body{r.left + m_marginLeft, r.top, r.right - m_marginRight, r.bottom};
        if (button) {
            DrawButtonFace(dc, body, 3 | pressed);
        } else {
            fill(body, brush);
            underline(body);
        }
        decorations();
        return;
    }
    if (start == 0 && (button || glyph || ImageAllowance())) {
        RECT first{m_left, m_top, std::max(m_left + m_marginLeft, static_cast<int>(m_cells[0].x)), m_top + h1};
        fill(RECT{first.left, first.top, first.left + m_marginLeft, first.bottom}, ed.m_backBrush);
        RECT rest{first.left + m_marginLeft, first.top, first.right, first.bottom};
        if (button) DrawButtonFace(dc, rest, 1 | pressed);
        else fill(rest, brush);
        decorations();
    }
    const int lastLine = m_cells[n - 1].line;
    for (int i = start; i < end;) {
        const tagCELL_LAYOUT& c = m_cells[i];
        const int font = FontIndexOf(m_text[i]);
        const int colour = CellColor(m_text[i]);
        int j = i + 1;
        while (j < end && m_cells[j].line == c.line && FontIndexOf(m_text[j]) == font && CellColor(m_text[j]) == colour)
            ++j;
        const tagCELL_LAYOUT& last = m_cells[j - 1];
        const bool endsLine = j == n || m_cells[j].line != c.line;
        RECT r{c.x, lineTop(c.line), last.x + last.width, lineTop(c.line) + lineHeight(c.line)};
        if (endsLine && c.line != lastLine) r.right = std::max(static_cast<int>(r.right), inner);
        if (button) {
            DrawButtonFace(dc, r, pressed);
        } else {
            fill(r, brush);
            underline(r);
            r.bottom -= 1;
        }
        std::u16string text;
        for (int k = i; k < j; ++k) {
            const WCHAR ch = CellChar(m_text[k]);
            if (text.empty() && (ch == 13 || ch == 10)) continue;
            text += m_kind == kFieldPassword ? u'*' : ch;
        }
        const HFONT h = m_kind == kFieldLink ? ed.GetFont(0, m_bold, true)
                        : (!IsEditable() && m_kind != kFieldLink) || m_kind == kFieldPassword ? ed.GetPlainFont(m_bold)
                                                                                                : ed.GetFont(font, m_bold, false);
        const HGDIOBJ oldFont = SelectObject(dc, h);
        COLORREF oldColour = 0;
        if (colour) oldColour = SetTextColor(dc, CDataEditor::PaletteColor(colour));
        if (IsClickable() && m_state) {
            r.top += 1;
            r.bottom += 1;
        } else {
            TEXTMETRICW tm{};
            GetTextMetricsW(dc, &tm);
            if (r.bottom - r.top - tm.tmHeight >= 2) r.bottom -= 1;
        }
        if (!text.empty())
            DrawTextW(dc, text.c_str(), static_cast<int>(text.size()), &r, DT_SINGLELINE | DT_BOTTOM | DT_NOPREFIX | DT_NOCLIP);
        if (colour) SetTextColor(dc, oldColour);
        SelectObject(dc, oldFont);
        i = j;
    }
    if (end == n) {
        const tagCELL_LAYOUT& c = m_cells[n - 1];
        const int top = lineTop(c.line), bottom = top + lineHeight(c.line);
        RECT piece{c.x + c.width, top, m_right, bottom};
        fill(RECT{piece.right - m_marginRight, top, piece.right, bottom}, ed.m_backBrush);
        RECT body{piece.left, top, piece.right - m_marginRight, bottom};
        if (button) DrawButtonFace(dc, body, 2 | pressed);
        else fill(body, brush);
    }
}
