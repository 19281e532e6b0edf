// The field editor's fonts, layout, scrolling and painting.
#include <algorithm>

#include "platform/commctrl.h"
#include "platform/scrollbar.h"
#include "uikit/DataEditor.h"
#include "uikit/DwmLoader.h"
#include "uikit/ShapeGeometry.h"

namespace {

// Makes the fonts, places the fields on lines, scrolls and paints. GetFont creates fonts on demand
// and StoreMetrics measures them, which sets the line height the layout works with.
// UpdateInnerRect derives the text area m_inner and the visible part m_view from the client area;
// RelayoutFrom then places the fields, sets m_content and the scroll bar and marks what to
// repaint. Fields live in content coordinates, and the offset between m_inner and m_view turns
// these into client coordinates for the caret and for painting.
struct CLanguageFace {
    BYTE charSet;
    const char16_t* face;
};

// The fonts of the input languages by font index (0 and 5 use the base font).
const CLanguageFace kLanguageFaces[6] = {
    {DEFAULT_CHARSET, u"Tahoma"},
    {CHINESEBIG5_CHARSET, u"新細明體"},
    {SHIFTJIS_CHARSET, u"ＭＳ Ｐゴシック"},
    {HANGUL_CHARSET, u"굴림"},
    {GB2312_CHARSET, u"新宋体"},
    {ANSI_CHARSET, u"Century"},
};

// A COLORREF holds blue, green and red from the high byte down, so 0x0000FF is red.
const COLORREF kPalette[19] = {0x000000, 0x0000FF, 0x00FF00, 0xFF0000, 0x00FFFF, 0xFF00FF, 0xFFFF00,
                               0xFFFFFF, 0x808080, 0xD0D0D0, 0x606060, 0x202020, 0x000080, 0x008000,
                               0x800000, 0x008080, 0x800080, 0x808000, 0xFF8080};

// Clearing the handle makes a second release harmless and lets the null checks elsewhere create
// the object again.
void DeleteIf(HGDIOBJ& o)
{
    if (o) DeleteObject(o);
    o = nullptr;
}

} // namespace

COLORREF CDataEditor::PaletteColor(int index) { return kPalette[index >= 0 && index <= 18 ? index : 0]; }

UINT CDataEditor::SystemDpi() const
{
    int x = 96, y = 96;
    if (m_hWnd) GetWindowDpiSafe(m_hWnd, x, y);
    return static_cast<UINT>(y);
}

// The font is created just to read its description and deleted at once. If that fails, the
// description stays all zero.
LOGFONTW CDataEditor::MenuLogFont(UINT dpi) const
{
    LOGFONTW lf{};
    if (const HFONT menu = CreateMenuFont(static_cast<int>(dpi), 0)) {
        GetObjectW(menu, sizeof lf, &lf);
        DeleteObject(menu);
    }
    return lf;
}

void CDataEditor::DrawEditorFrame(HDC dc, const RECT& c, bool focused)
{
    const COLORREF outer = focused ? 0xF0E8A8 : 0xA8A8A8;
    DrawRoundRectShaded(dc, c.left, c.top, c.right, c.bottom, 4, 4, 1, outer, outer, outer, 135);
    DrawRoundRectShaded(dc, c.left + 1, c.top + 1, c.right - 1, c.bottom - 1, 1, 1, 1, 0xE8E8E8, 0xE8E8E8, 0xE8E8E8, 135);
}

// Nothing here is lost for good: GetFont and PaintAll create what they find missing. None of these
// objects may be selected into a device context at this point.
void CDataEditor::ReleaseGdi()
{
    for (auto& entry : m_fontCache) DeleteIf(entry.font);
    m_fontCache.clear();
    DeleteIf(m_fixedFont);
    DeleteIf(m_backBrush);
    DeleteIf(m_inputBrush);
    DeleteIf(m_selBrush);
    DeleteIf(m_borderPen);
}

// The returned font belongs to the editor and must not be deleted by the caller. For kMarkFont the
// bold, underline and point size settings have no effect.
HFONT CDataEditor::GetFont(int index, bool bold, bool underline)
{
    if (index < 0 || index > 5) index = 0;
    const UINT dpi = SystemDpi();
    if (index == kMarkFont) {
        if (!m_fixedFont) {
            LOGFONTW lf = MenuLogFont(dpi);
            lf.lfPitchAndFamily = FIXED_PITCH | FF_MODERN;
            // Nine tenths of the menu font: a height of -20 becomes -18.
            lf.lfHeight = lf.lfHeight * 9 / 10;
            m_fixedFont = CreateFontIndirectW(&lf);
            StoreMetrics(kMarkFont, m_fixedFont, 2);
        }
        return m_fixedFont;
    }
    // The point size is not part of the key, so a change of size has to empty the cache, as
    // SetFontSize does.
    for (const CFontEntry& e : m_fontCache)
        if (e.index == index && e.bold == bold && e.underline == underline) return e.font;
    LOGFONTW lf = MenuLogFont(dpi);
    if (index >= 1 && index <= 4) {
        lf.lfCharSet = kLanguageFaces[index].charSet;
        // The copy below writes no terminator, so the rest of a longer menu font name must be
        // cleared first.
        std::fill(std::begin(lf.lfFaceName), std::end(lf.lfFaceName), 0);
        std::u16string face = kLanguageFaces[index].face;
        std::copy(face.begin(), face.end(), lf.lfFaceName);
    }
    lf.lfUnderline = underline ? 1 : 0;
    if (bold) lf.lfWeight = FW_BOLD;
    // With 10 points at 96 pixels per inch the height is 190 * 96 / 1440 = 12. Zero or less keeps
    // the menu font's height.
    if (m_pointSize > 0) {
        // A cell height: (points * 20 - 10) twips at the screen's pixels per inch.
        lf.lfHeight = (m_pointSize * 20 - 10) * static_cast<int>(dpi) / 1440;
        // A width of 0 lets the system choose one that fits the new height.
        lf.lfWidth = 0;
    }
    const HFONT font = CreateFontIndirectW(&lf);
    m_fontCache.push_back({index, bold, underline, font});
    StoreMetrics(index, font, 3);
    return font;
}

void CDataEditor::StoreMetrics(int index, HFONT font, int extra)
{
    const HDC dc = CreateCompatibleDC(nullptr);
    const HGDIOBJ old = SelectObject(dc, font);
    TEXTMETRICW tm{};
    GetTextMetricsW(dc, &tm);
    // The font stays in use after this, so it is taken out of the context before that is deleted.
    SelectObject(dc, old);
    DeleteDC(dc);
    // The line gets extra pixels beyond the font's own height: 16 with no external leading and an
    // extra of 3 makes 19.
    m_metrics[index] = SIZE{tm.tmAveCharWidth + 1, tm.tmHeight + tm.tmExternalLeading + extra};
    // The default line height only grows here, so the tallest font measured decides it; the mark
    // font has no say.
    if (index != kMarkFont && m_metrics[index].cy > m_defLineHeight) {
        m_defLineHeight = m_metrics[index].cy;
        if (m_hWnd) Invalidate();
    }
}

SIZE CDataEditor::GetFontMetrics(int index)
{
    if (index < 0 || index > 5) index = 0;
    // A height of 0 means not measured yet; creating the font fills the entry in.
    if (!m_metrics[index].cy) GetFont(index, false, false);
    return m_metrics[index];
}

int CDataEditor::LineHeight(int line) const
{
    return line >= 0 && line < static_cast<int>(m_lineHeights.size()) ? m_lineHeights[line] : m_defLineHeight;
}

void CDataEditor::SetLineHeight(int line, int height)
{
    if (line < 0) return;
    if (line >= static_cast<int>(m_lineHeights.size()))
        m_lineHeights.resize((line / 32 + 1) * 32, m_defLineHeight);
    m_lineHeights[line] = height;
}

void CDataEditor::SetPadding(int x, int y)
{
    m_padX = x;
    m_padY = y;
    UpdateInnerRect();
}

void CDataEditor::SetFontSize(int points)
{
    m_pointSize = points;
    for (auto& entry : m_fontCache) DeleteIf(entry.font);
    m_fontCache.clear();
    std::fill(std::begin(m_metrics), std::end(m_metrics), SIZE{0, 0});
    // Back to the starting value, since StoreMetrics can raise the height but not lower it.
    // Measuring the cells below then brings in the new fonts.
    m_defLineHeight = 16;
    for (auto& f : m_fields) f->MeasureCells(0, f->Count());
    if (m_hWnd) Invalidate();
}

// Takes effect at the next RelayoutFrom, which fits the window to the text.
void CDataEditor::SetAutoHeight(bool on) { m_autoHeight = on; }

void CDataEditor::SetColors(COLORREF background, COLORREF unused1, COLORREF unused2, COLORREF inputBackground,
                            COLORREF inputText, COLORREF selectionBackground, COLORREF selectionText)
{
    // A brush that doesn't exist yet is not made here; PaintAll creates it from the stored colour
    // when first needed.
    const auto brush = [](HBRUSH& b, COLORREF& have, COLORREF want) {
        if (have != want && b) {
            DeleteObject(b);
            b = CreateSolidBrush(want);
        }
        have = want;
    };
    brush(m_backBrush, m_background, background);
    brush(m_inputBrush, m_inputBackground, inputBackground);
    brush(m_selBrush, m_selBackground, selectionBackground);
    m_unused1 = unused1;
    m_unused2 = unused2;
    m_inputText = inputText;
    m_selText = selectionText;
    if (m_hWnd) Invalidate();
}

// The colours are copied, so this has to be called again when the system's change.
void CDataEditor::UseSystemColors()
{
    SetColors(GetSysColor(COLOR_BTNFACE), GetSysColor(COLOR_BTNTEXT), 0xC02020, GetSysColor(COLOR_WINDOW),
              GetSysColor(COLOR_WINDOWTEXT), GetSysColor(COLOR_HIGHLIGHT), GetSysColor(COLOR_HIGHLIGHTTEXT));
}

void CDataEditor::UpdateInnerRect(const RECT* rect)
{
    RECT r{0, 0, 0, 0};
    if (rect) r = *rect;
    else if (m_hWnd) ::GetClientRect(m_hWnd, &r);
    m_inner = RECT{r.left + m_padX, r.top + m_padY, r.right - m_padX, r.bottom - m_padY};
    if (m_indicatorImage >= 0) {
        int cx = 16, cy = 16;
        if (m_images) ImageList_GetIconSize(m_images, &cx, &cy);
        // Room for the indicator: with a client width of 200, a padding of 4 and 16-pixel images,
        // the right edge moves from 196 to 178.
        m_inner.right -= std::max(cx, 16) + 2;
    }
    // Padding wider than the window would turn the rectangle inside out; it becomes empty instead.
    m_inner.right = std::max(m_inner.right, m_inner.left);
    m_inner.bottom = std::max(m_inner.bottom, m_inner.top);
    // The view starts at the top again, so any scroll position is given up here.
    m_view = RECT{0, 0, m_inner.right - m_inner.left, m_inner.bottom - m_inner.top};
    if (!m_fields.empty()) UpdateLayout();
}

// Lays out the fields from first to the last; those before it keep their places. An unknown index
// starts from 0. caretPos tells where in the first field the repaint begins, and force extends it
// to the bottom of the view.
void CDataEditor::RelayoutFrom(int first, int caretPos, bool force)
{
    if (m_fields.empty()) return;
    CEditField* start = GetField(first);
    if (!start) first = 0;
    int line = 0, x = 0, y = 0;
    if (first > 0) {
        // Continues from where the last layout put this field.
        line = start->m_firstLine;
        x = start->m_left;
        y = start->m_top;
    }
    // The old rectangle and caret place must be read before Layout overwrites them.
    const RECT oldRect = GetField(first)->GetRect();
    const CEditField::CCaretPoint caret = GetField(first)->CaretPoint(caretPos);
    for (size_t i = line + 1; i < m_lineHeights.size(); ++i) m_lineHeights[i] = m_defLineHeight;
    if (first == 0 && !m_lineHeights.empty()) m_lineHeights[0] = m_defLineHeight;
    int lastTop = y;
    for (size_t i = first; i < m_fields.size(); ++i) {
        int xEnd = 0;
        m_fields[i]->Layout(line, x, y, xEnd, lastTop);
        x = xEnd;
    }
    m_linesUsed = line + 1;
    const int innerW = m_inner.right - m_inner.left, innerH = m_inner.bottom - m_inner.top;
    m_content = RECT{0, 0, innerW, lastTop + LineHeight(line)};
    // The text has become too short to fill the scrolled view, so the view returns to the top.
    if (m_content.bottom < m_view.bottom && m_view.top > 0) {
        m_view = RECT{0, 0, innerW, innerH};
        if (m_hWnd) Invalidate();
    }
    if (m_hWnd && m_scrolling && !m_autoHeight) {
        SCROLLINFO si{sizeof si, SIF_RANGE | SIF_PAGE | SIF_POS, 0, m_content.bottom, 0, m_view.top, 0};
        si.nPage = static_cast<UINT>(std::max(0, innerH - GetSystemMetricsSafe(SM_CXVSCROLL, static_cast<int>(SystemDpi()))));
        SetScrollInfo(m_hWnd, SB_VERT, &si, TRUE);
    }
    if (m_hWnd && m_autoHeight) {
        RECT client;
        ::GetClientRect(m_hWnd, &client);
        const int h = client.bottom - client.top;
        const int low = m_padY + m_defLineHeight + lastTop, high = m_padY + 2 * m_defLineHeight + lastTop;
        // The window is resized only outside a tolerated span. With a padding of 2, lines of 20
        // and a last line at 40, heights of 62 to 82 are left alone and the wanted one is 66, so
        // the layout after a resize doesn't resize again.
        if (h < low || h > high) {
            const int want = lastTop + m_defLineHeight + 2 * m_padY + 2;
            m_inner.bottom = want - m_padY;
            // The frame around the client area stays as it is.
            RECT window;
            ::GetWindowRect(m_hWnd, &window);
            const int frame = (window.bottom - window.top) - h;
            const RECT wr{0, 0, window.right - window.left, want + frame};
            ::SetWindowPos(m_hWnd, nullptr, 0, 0, wr.right - wr.left, wr.bottom - wr.top,
                           SWP_NOMOVE | SWP_NOZORDER | SWP_NOACTIVATE | SWP_FRAMECHANGED);
            UpdateCaret();
            return;
        }
    }
    if (m_hWnd) {
        if (first == 0) {
            Invalidate(TRUE);
        } else {
            const RECT now = GetField(first)->GetRect();
            // If the field still ends at the same height, the fields below haven't moved and
            // repainting can stop there.
            const int bottom = now.bottom == oldRect.bottom && !force ? oldRect.bottom : m_inner.bottom - m_inner.top + m_view.top;
            // From the caret to the end of its line, then the lines below.
            const POINT a = ContentToClient(POINT{caret.x, caret.y});
            RECT tail{a.x, a.y, m_inner.right, a.y + caret.height};
            ::InvalidateRect(m_hWnd, &tail, FALSE);
            const POINT b = ContentToClient(POINT{0, caret.y + caret.height});
            const POINT c = ContentToClient(POINT{m_view.right, std::max(bottom, now.bottom)});
            RECT below{m_inner.left, b.y, m_inner.right, c.y};
            if (below.bottom > below.top) ::InvalidateRect(m_hWnd, &below, FALSE);
        }
    }
    UpdateCaret();
}

// With m_inner at 4, 4 and the view scrolled to 30, content point 10, 50 lies at 14, 24 in the
// window. ClientToContent is the exact inverse.
POINT CDataEditor::ContentToClient(POINT pt) const
{
    return POINT{pt.x + m_inner.left - m_view.left, pt.y + m_inner.top - m_view.top};
}

POINT CDataEditor::ClientToContent(POINT pt) const
{
    return POINT{pt.x - m_inner.left + m_view.left, pt.y - m_inner.top + m_view.top};
}

bool CDataEditor::HitTest(POINT pt, int& field, int& pos) const
{
    const int n = GetFieldCount();
    int code = 0;
    for (int i = 0; i < n; ++i) {
        int p = 0;
        code = m_fields[i]->HitTest(pt, p);
        // A lone field takes any point, even one outside it.
        if (code == 0 || n == 1) {
            field = i;
            pos = p;
            return true;
        }
    }
    // The loop ran to its end, so code is the last field's answer; these two values put the
    // position behind its text.
    if (n && (code == -5 || code == -4)) {
        field = n - 1;
        pos = m_fields[n - 1]->Count();
        return true;
    }
    // A miss still fills in the end of the current field, so both outputs are set whenever this
    // returns.
    field = m_sel.field;
    const CEditField* f = Current();
    pos = f ? f->Count() : 0;
    return false;
}

void CDataEditor::SetScrollPosition(int pos)
{
    // Content of 300 in a view of 100 can scroll from 0 to 200; content shorter than the view
    // stays at 0.
    const int most = std::max(0, static_cast<int>(m_content.bottom) - (m_view.bottom - m_view.top));
    pos = std::clamp(pos, 0, most);
    if (pos == m_view.top) return;
    const int h = m_view.bottom - m_view.top;
    m_view.top = pos;
    m_view.bottom = pos + h;
    if (!m_hWnd) return;
    Invalidate(FALSE);
    if (m_scrolling) SetScrollPos(m_hWnd, SB_VERT, pos, TRUE);
    UpdateCaret();
}

// Scrolls no further than needed: with 0 to 100 visible, a caret at 110 with a height of 20 moves
// the view to 30.
void CDataEditor::ScrollIntoView(int field, int pos)
{
    const CEditField* f = GetField(field);
    if (!f) return;
    const CEditField::CCaretPoint c = f->CaretPoint(pos);
    if (c.y < m_view.top) SetScrollPosition(c.y);
    else if (c.y + c.height > m_view.bottom) SetScrollPosition(c.y + c.height - (m_view.bottom - m_view.top));
}

// Positions may run past the end here, as SB_BOTTOM does; SetScrollPosition clamps them.
void CDataEditor::OnVScroll(int code, int thumb)
{
    const int viewH = m_view.bottom - m_view.top;
    int pos = m_view.top;
    switch (code) {
    case SB_LINEUP: pos = std::max(0, pos - m_defLineHeight); break;
    case SB_LINEDOWN: pos += m_defLineHeight; break;
    case SB_PAGEUP: pos = std::max(0, pos - viewH); break;
    case SB_PAGEDOWN: pos = m_view.bottom; break;
    case SB_THUMBPOSITION:
    case SB_THUMBTRACK: pos = thumb; break;
    case SB_TOP: pos = 0; break;
    case SB_BOTTOM: pos = m_content.bottom; break;
    default: return;
    }
    SetScrollPosition(pos);
}

// Paints at once through UpdateWindow, while RedrawField waits for the next WM_PAINT and takes an
// unknown index to mean the whole editor.
void CDataEditor::InvalidateField(int index)
{
    if (CEditField* f = GetField(index)) {
        f->InvalidateRange(FALSE, 0, -1);
        if (m_hWnd) UpdateWindow();
    }
}

void CDataEditor::RedrawField(int index)
{
    if (!m_hWnd) return;
    if (CEditField* f = GetField(index)) f->InvalidateRange(FALSE, 0, -1);
    else Invalidate(FALSE);
}

// Works from the present m_sel, so a caller changing the selection calls it before the change for
// the old range and after it for the new one.
void CDataEditor::InvalidateSelection()
{
    CEditField* f = Current();
    if (!f || !m_hWnd) return;
    if (m_sel.start < m_sel.end) f->InvalidateRange(FALSE, m_sel.start, m_sel.end);
}

RECT CDataEditor::IndicatorRect() const
{
    RECT client{0, 0, 0, 0};
    if (m_hWnd) ::GetClientRect(m_hWnd, &client);
    int cx = 16, cy = 16;
    if (m_images) ImageList_GetIconSize(m_images, &cx, &cy);
    // In client coordinates: a width of 200 and 16-pixel images give 180 to 198, within the strip
    // UpdateInnerRect kept free.
    return RECT{client.right - 2 - (cx + 2), client.top + 2, client.right - 2, client.bottom - 2};
}

bool CDataEditor::OverIndicator(POINT client) const
{
    if (m_indicatorImage < 0) return false;
    const RECT r = IndicatorRect();
    return client.x >= m_inner.right && client.x >= r.left && client.x < r.right && client.y >= r.top && client.y < r.bottom;
}

// Without a device context it draws straight to the window. The state is stored even if nothing is
// drawn, so the next paint shows it.
void CDataEditor::DrawImeIndicator(HDC dc, int state)
{
    m_indicatorState = state;
    if (m_indicatorImage < 0 || !m_hWnd) return;
    const bool own = !dc;
    if (own) dc = ::GetDC(m_hWnd);
    if (!m_backBrush) m_backBrush = CreateSolidBrush(m_background);
    const RECT r = IndicatorRect();
    FillRect(dc, &r, m_backBrush);
    if (state) {
        const HPEN pen = CreatePen(PS_SOLID, 1, 0x00C0FF);
        // State 2 fills the outline as well; other non-zero states leave the background showing
        // through.
        const HBRUSH fill = state == 2 ? CreateSolidBrush(0xC0E8FF) : nullptr;
        const HGDIOBJ oldPen = SelectObject(dc, pen);
        const HGDIOBJ oldBrush = SelectObject(dc, fill ? fill : GetStockObject(NULL_BRUSH));
        RoundRect(dc, r.left, r.top, r.right, r.bottom, 2, 2);
        // The old objects go back first, because a pen or brush must not be deleted while
        // selected.
        SelectObject(dc, oldBrush);
        SelectObject(dc, oldPen);
        DeleteObject(pen);
        if (fill) DeleteObject(fill);
    }
    if (m_images) {
        int cx = 16, cy = 16;
        ImageList_GetIconSize(m_images, &cx, &cy);
        ImageList_Draw(m_images, m_indicatorImage, dc, r.right - cx - 1, (r.top + r.bottom - cy) / 2, ILD_TRANSPARENT);
    }
    if (own) ::ReleaseDC(m_hWnd, dc);
}

void CDataEditor::PaintAll(HDC dc)
{
    if (!m_backBrush) m_backBrush = CreateSolidBrush(m_background);
    if (!m_inputBrush) m_inputBrush = CreateSolidBrush(m_inputBackground);
    if (!m_selBrush) m_selBrush = CreateSolidBrush(m_selBackground);
    if (!m_borderPen) m_borderPen = CreatePen(PS_SOLID, 1, 0xA2A2A2);
    // Painting under a visible caret would leave traces of it. Hiding is counted by the system, so
    // the ShowCaret at the end has to match this call.
    if (m_hWnd) ::HideCaret(m_hWnd);
    const int saved = SaveDC(dc);
    // The clip has to be set before the origin moves, as m_inner is in client coordinates.
    if (m_padX || m_padY) IntersectClipRect(dc, m_inner.left, m_inner.top, m_inner.right, m_inner.bottom);
    POINT oldOrigin{};
    // From here on drawing uses content coordinates; the fields need to know nothing of scrolling.
    SetViewportOrgEx(dc, m_inner.left - m_view.left, m_inner.top - m_view.top, &oldOrigin);
    SelectObject(dc, GetStockObject(DEFAULT_GUI_FONT));
    SetBkMode(dc, TRANSPARENT);
    for (int i = 0; i < GetFieldCount(); ++i) {
        const RECT r = m_fields[i]->GetRect();
        if (r.bottom <= m_view.top || r.top >= m_view.bottom) continue;
        PaintField(dc, i);
    }
    // The background right of the last field and below it.
    const int innerW = m_inner.right - m_inner.left;
    const int bottom = m_view.top + (m_inner.bottom - m_inner.top);
    if (m_fields.empty()) {
        RECT all{0, m_view.top, innerW, bottom};
        FillRect(dc, &all, m_backBrush);
    } else {
        const CEditField& last = *m_fields.back();
        // The last field may wrap, so the height of its own first line applies only if it also
        // ends there.
        const int lastLine = last.Count() ? last.m_cells.back().line : last.m_firstLine;
        const int lineH = lastLine == last.m_firstLine ? last.FirstLineHeight() : m_defLineHeight;
        RECT right{last.m_right, last.m_lastLineTop, innerW, last.m_lastLineTop + lineH};
        if (right.right > right.left) FillRect(dc, &right, m_backBrush);
        RECT below{0, last.m_lastLineTop + lineH, innerW, bottom};
        if (below.bottom > below.top) FillRect(dc, &below, m_backBrush);
    }
    // The indicator and the frame use client coordinates and lie outside the clip, so the context
    // is restored before they are drawn.
    SetViewportOrgEx(dc, oldOrigin.x, oldOrigin.y, nullptr);
    RestoreDC(dc, saved);
    if (m_indicatorImage >= 0 && m_images) DrawImeIndicator(dc, m_indicatorState);
    if (m_hWnd) {
        RECT client;
        ::GetClientRect(m_hWnd, &client);
        DrawEditorFrame(dc, client, m_focused);
        ::ShowCaret(m_hWnd);
    }
}

// A selection in this field splits it into three runs: 2 to 5 of 8 cells paints 0 to 2, then 2 to
// 5 in the selection colours, then 5 to the end, which -1 stands for.
void CDataEditor::PaintField(HDC dc, int index)
{
    CEditField& f = *m_fields[index];
    const bool input = f.IsEditable() && !m_readOnly;
    HBRUSH brush = input ? m_inputBrush : m_backBrush;
    HPEN pen = input ? m_borderPen : nullptr;
    SetTextColor(dc, input ? m_inputText : 0);
    if (index == m_sel.field && m_sel.start < m_sel.end) {
        if (m_sel.start > 0) f.Paint(dc, brush, pen, 0, m_sel.start);
        SetTextColor(dc, m_selText);
        f.Paint(dc, m_selBrush, pen, m_sel.start, m_sel.end);
        SetTextColor(dc, input ? m_inputText : 0);
        if (m_sel.end < f.Count()) f.Paint(dc, brush, pen, m_sel.end, -1);
        return;
    }
    f.Paint(dc, brush, pen, 0, -1);
}

void CDataEditor::OnPaint()
{
    PAINTSTRUCT ps;
    // BeginPaint clips to the part needing repair and marks it as done; without it WM_PAINT would
    // keep coming.
    const HDC dc = BeginPaint(m_hWnd, &ps);
    PaintAll(dc);
    EndPaint(m_hWnd, &ps);
}
