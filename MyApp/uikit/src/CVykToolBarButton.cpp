#include "uikit/CVykToolBarButton.h"

#include <algorithm>
#include <memory>
#include <utility>
#include <vector>

#include "platform/resources.h"
#include "platform/winuser.h"
#include "uikit/CVykToolBarBaseData.h"
#include "uikit/CVykToolButtonData.h"
#include "uikit/Dib24.h"
#include "uikit/VykThemeDef.h"

COLORREF g_toolStripKeyColor = 0x00FF00FF;

namespace {

constexpr UINT kTextFormat = DT_END_ELLIPSIS | DT_SINGLELINE | DT_VCENTER;

// Where a drop-down item's shortcut starts: the first tab, or -1.
int TabIndex(LPCWSTR text, int length)
{
    for (int i = 0; i < length; ++i)
        if (text[i] == u'\t') return i;
    return -1;
}

int Length(LPCWSTR text)
{
    int n = 0;
    while (text && text[n]) ++n;
    return n;
}

// round(c * 96 / dpi), halves up.
LONG CellSize(LONG c, int dpi) { return dpi > 0 ? (c * 96 * 2 + dpi) / (2 * dpi) : c; }

} // namespace

CResourceImage* GetBuiltInToolStrip(int strip)
{
    static std::unique_ptr<CResourceImage> strips[2];
    static bool tried[2] = {false, false};
    if (strip != 1 && strip != 2) return nullptr;
    const int i = strip - 1;
    if (!tried[i]) {
        tried[i] = true;
        auto image = std::make_unique<CResourceImage>();
        if (image->Load(AfxGetInstanceHandle(), nullptr, MAKEINTRESOURCEW(static_cast<WORD>(strip))))
            strips[i] = std::move(image);
    }
    return strips[i].get();
}

void CVykToolBarButton::Bind(CVykToolBarBaseData* look, CVykToolButtonData* button)
{
    m_look = look;
    m_button = button;
}

SIZE CVykToolBarButton::MeasureText(HDC hdc, LPCWSTR text, int length) const
{
    if (m_measure) return m_measure(hdc, text, length);
    SIZE size{0, 0};
    GetTextExtentPoint32W(hdc, text, length, &size);
    return size;
}

SIZE CVykToolBarButton::GetIconSize() const
{
    return m_look->m_imageMode == VTB_IMAGES_LARGE ? m_look->m_largeIconSize : m_look->m_iconSize;
}

void CVykToolBarButton::GetMargins(int& l, int& t, int& r, int& b) const
{
    if (m_button->IsSeparator())
        GetAppTheme()->GetFrameBandWidths(l, t, r, b);
    else
        GetAppTheme()->GetStateMargins(l, t, r, b);
}

bool CVykToolBarButton::HasImageColumn() const
{
    const bool checked = (m_button->m_state & VTBST_CHECKED) != 0;
    if ((m_look->m_kind == VTB_KIND_MENU_BAR || m_look->m_kind == VTB_KIND_STATUS_BAR) && m_button->m_image == -1 &&
        !checked)
        return false;
    return (m_button->m_style & VTBS_IMAGE) || checked || m_look->m_imageMode != VTB_IMAGES_NONE;
}

bool CVykToolBarButton::IsTextShown() const
{
    return (m_button->m_style & VTBS_TEXT) && !(m_button->m_state & VTBST_COMPACT);
}

int CVykToolBarButton::GetDrawState() const
{
    const UINT state = m_button->m_state;
    const bool down = (state & (VTBST_PRESSED | VTBST_CHECKED)) != 0;
    if (state & VTBST_DISABLED) return down ? 5 : 3;
    if (down) return 4;
    return (state & VTBST_HOT) ? 2 : 1;
}

LPCWSTR CVykToolBarButton::GetText()
{
    if (!m_button) return nullptr;
    if (m_button->m_id != VTB_ID_TITLE) return m_button->GetText();
    if (m_button->m_text) return m_button->m_text;
    HWND window = m_button->m_itemData ? reinterpret_cast<HWND>(m_button->m_itemData) : m_look ? m_look->m_hTitleWnd : nullptr;
    if (!window) return nullptr;
    const LRESULT length = SendMessageW(window, WM_GETTEXTLENGTH, 0, 0);
    std::vector<WCHAR> title(static_cast<size_t>(std::max<LRESULT>(length, 0)) + 1, 0);
    SendMessageW(window, WM_GETTEXT, title.size(), reinterpret_cast<LPARAM>(title.data()));
    m_button->SetText(title.data());
    return m_button->m_text;
}

void CVykToolBarButton::GetTextExtent(HDC hdc, SIZE* size, LPCWSTR text)
{
    *size = {0, 0};
    if (!m_look || !m_button) return;
    if (!text) text = GetText();
    const int length = Length(text);
    if (!length) return;
    const int tab = m_look->IsDropDown() ? TabIndex(text, length) : -1;
    if (tab < 0) {
        *size = MeasureText(hdc, text, length);
    } else {
        // Name and shortcut apart, 8 pixels between them (the tab itself
        // is not drawn).
        const SIZE name = MeasureText(hdc, text, tab);
        const SIZE shortcut = MeasureText(hdc, text + tab + 1, length - tab - 1);
        *size = {name.cx + 8 + shortcut.cx, std::max(name.cy, shortcut.cy)};
    }
    if (m_look->IsVertical()) std::swap(size->cx, size->cy);
}

void CVykToolBarButton::Measure(HDC hdc, SIZE* size, bool withoutText)
{
    *size = {0, 0};
    if (!m_look || !m_button) return;
    const bool vertical = m_look->IsVertical();
    SIZE extent{0, 0};
    if (!withoutText) GetTextExtent(hdc, &extent, nullptr);
    const LONG lineHeight = vertical ? extent.cx : extent.cy;
    const SIZE standard = m_look->GetButtonSize(withoutText ? 0 : lineHeight + 1);
    if (m_button->m_style & VTBS_FIXED_SIZE) {
        *size = vertical ? SIZE{standard.cx, m_button->m_fixedSize.cy} : SIZE{m_button->m_fixedSize.cx, standard.cy};
        return;
    }
    SIZE part = extent;
    RECT child;
    if ((m_button->m_style & VTBS_CHILD) && m_button->m_childWnd && GetWindowRect(m_button->m_childWnd, &child))
        part = {child.right - child.left, child.bottom - child.top};
    const bool textCounted = IsTextShown() && !withoutText;
    const bool column = HasImageColumn();
    const bool separator = m_button->IsSeparator();
    const bool split = (m_button->m_style & VTBS_SPLIT) != 0;
    const SIZE icon = GetIconSize();
    int l, t, r, b;
    GetMargins(l, t, r, b);
    if (!vertical) {
        size->cx = l + (column ? (separator ? 8 : icon.cx) : 0) + (textCounted ? (column ? l : 0) + part.cx : 0) +
                   (split ? icon.cx / 2 + 2 : 0) + (column || textCounted ? r : 0);
        size->cy = standard.cy;
    } else {
        size->cy = t + (column ? (separator ? 8 : icon.cy) : 0) + (textCounted ? (column ? t : 0) + part.cy : 0) +
                   (split ? icon.cy / 2 + 2 : 0) + (column || textCounted ? b : 0);
        size->cx = standard.cx;
    }
}

void CVykToolBarButton::GetPartRects(HDC hdc, RECT* image, RECT* text, RECT* arrow)
{
    *image = *text = *arrow = {0, 0, 0, 0};
    if (!m_look || !m_button) return;
    const RECT& R = m_button->m_rect;
    const SIZE icon = GetIconSize();
    const bool column = HasImageColumn();
    const bool separator = m_button->IsSeparator();
    const bool split = (m_button->m_style & VTBS_SPLIT) != 0;
    const bool farImage = column && !separator && (m_button->m_style & VTBS_IMAGE_FAR);
    const bool shown = IsTextShown();
    SIZE extent{0, 0};
    if (shown) GetTextExtent(hdc, &extent, nullptr);
    int l, t, r, b;
    GetMargins(l, t, r, b);
    if (!m_look->IsVertical()) {
        LONG x = R.left + l;
        const LONG xr = R.right - r;
        const LONG a = split ? xr - icon.cx / 2 - 2 : xr;
        const LONG iconTop = (R.top - icon.cy + R.bottom) / 2;
        *arrow = {a, iconTop, xr, iconTop + icon.cy};
        LONG textEnd = a;
        if (farImage) {
            *image = {a - icon.cx, iconTop, a, iconTop + icon.cy};
            textEnd = a - icon.cx - l;
        } else if (column) {
            *image = {x, iconTop, x + (separator ? 8 : icon.cx), iconTop + icon.cy};
            x = image->right;
        } else {
            *image = {x, iconTop, x, iconTop + icon.cy};
        }
        const LONG textTop = (R.top - extent.cy + R.bottom) / 2;
        if (shown)
            *text = {x + (column && !farImage ? r : 0), textTop, textEnd, textTop + extent.cy};
        else
            *text = {x, textTop, x, textTop + extent.cy};
    } else {
        // The mirror image: along y, centred across by the icon's width
        // and the line height (the extent's first value, exchanged).
        LONG y = R.top + t;
        const LONG yb = R.bottom - b;
        const LONG a = split ? yb - icon.cy / 2 - 2 : yb;
        const LONG iconLeft = (R.left - icon.cx + R.right) / 2;
        *arrow = {iconLeft, a, iconLeft + icon.cx, yb};
        LONG textEnd = a;
        if (farImage) {
            *image = {iconLeft, a - icon.cy, iconLeft + icon.cx, a};
            textEnd = a - icon.cy - t;
        } else if (column) {
            *image = {iconLeft, y, iconLeft + icon.cx, y + (separator ? 8 : icon.cy)};
            y = image->bottom;
        } else {
            *image = {iconLeft, y, iconLeft + icon.cx, y};
        }
        const LONG textLeft = (R.left - extent.cx + R.right) / 2;
        if (shown)
            *text = {textLeft, y + (column && !farImage ? b : 0), textLeft + extent.cx, textEnd};
        else
            *text = {textLeft, y, textLeft + extent.cx, y};
    }
}

bool CVykToolBarButton::HitArrowPart(POINT pt) const
{
    if (!m_look || !m_button || !(m_button->m_style & VTBS_SPLIT)) return false;
    const RECT& R = m_button->m_rect;
    const SIZE icon = GetIconSize();
    if (!m_look->IsVertical())
        return R.right - icon.cx / 2 <= pt.x && pt.x <= R.right && R.top <= pt.y && pt.y <= R.bottom;
    return R.left <= pt.x && pt.x <= R.right && R.bottom - icon.cy / 2 <= pt.y && pt.y <= R.bottom;
}

void CVykToolBarButton::Draw(HDC hdc)
{
    if (!m_look || !m_button) return;
    CVykThemeDef* theme = GetAppTheme();
    const RECT& R = m_button->m_rect;
    const bool vertical = m_look->IsVertical();
    if (m_button->IsSeparator()) {
        int l, t, r, b;
        theme->GetStateMargins(l, t, r, b);
        const RECT inner{R.left + l, R.top + t, R.right - r, R.bottom - b};
        LPCWSTR text = GetText();
        const int length = Length(text);
        if (length && m_look->IsDropDown()) {
            // A captioned separator: line, text, line.
            const LONG w = MeasureText(hdc, text, length).cx;
            const LONG gap = std::max<LONG>(0, (inner.right - inner.left - w - 6) / 2);
            const int y = (inner.top + inner.bottom) / 2 - 1;
            if (gap > 0) theme->DrawSeparator(hdc, inner.left, y, inner.left + gap, y);
            RECT textRect{inner.left + gap + 3, inner.top, inner.right - gap - 3, inner.bottom};
            theme->DrawStateText(hdc, &textRect, 1, text, length, m_button->m_textColor, FALSE, kTextFormat);
            if (gap > 0) theme->DrawSeparator(hdc, inner.right - gap, y, inner.right, y);
        } else if (!vertical && !m_look->IsDropDown()) {
            const int x = (inner.left + inner.right) / 2 - 1;
            theme->DrawSeparator(hdc, x, inner.top, x, inner.bottom);
        } else {
            const int y = (inner.top + inner.bottom) / 2 - 1;
            theme->DrawSeparator(hdc, inner.left, y, inner.right, y);
        }
        return;
    }

    RECT image, text, arrow;
    GetPartRects(hdc, &image, &text, &arrow);
    const int s = GetDrawState();
    int l, t, r, b;
    GetMargins(l, t, r, b);
    const bool split = (m_button->m_style & VTBS_SPLIT) != 0;
    RECT whole = R;
    if (split && s != 3 && s != 5 && (m_button->m_state & (VTBST_HOT_ARROW | VTBST_PRESSED_ARROW))) {
        theme->DrawStateFrame(hdc, &whole, 1, 2);
        RECT arrowFrame = vertical ? RECT{R.left, arrow.top - 2, R.right, arrow.bottom + b}
                                   : RECT{arrow.left - 2, R.top, arrow.right + r, R.bottom};
        theme->DrawStateFrame(hdc, &arrowFrame, (m_button->m_state & VTBST_PRESSED_ARROW) ? 4 : 2, 2);
    } else {
        theme->DrawStateFrame(hdc, &whole, s, 2);
    }
    if (m_button->m_style & VTBS_FRAMED) theme->DrawBarFrame(hdc, &whole, 2);

    const bool checked = (m_button->m_state & VTBST_CHECKED) != 0;
    if (HasImageColumn() || checked) {
        if (m_button->m_image != -1)
            DrawImage(hdc, &image, m_button->m_id >= VTB_ID_FIRST_BUILT_IN && m_button->m_id <= 0xFFFF,
                      m_button->m_image, VTB_STATE_FROM_BUTTON);
        else if (checked)
            DrawImage(hdc, &image, true, VTB_CELL_CHECK, VTB_STATE_FROM_BUTTON);
    }

    LPCWSTR label = GetText();
    const int length = Length(label);
    if (IsTextShown() && length) {
        const int tab = m_look->IsDropDown() ? TabIndex(label, length) : -1;
        if (tab >= 0) {
            // The shortcut right-aligned on the name's row.
            theme->DrawStateText(hdc, &text, s, label, tab, m_button->m_textColor, vertical, kTextFormat);
            theme->DrawStateText(hdc, &text, s, label + tab + 1, length - tab - 1, m_button->m_textColor, vertical,
                                 kTextFormat | DT_RIGHT);
        } else {
            theme->DrawStateText(hdc, &text, s, label, length, m_button->m_textColor, vertical, kTextFormat);
        }
    }

    if (split) {
        RECT cell = arrow;
        if (vertical)
            cell.top += 2;
        else
            cell.left += 2;
        // In a drop-down list the mark of a submenu points to where it opens.
        const bool right = vertical || m_look->IsDropDown();
        DrawImage(hdc, &cell, true, right ? VTB_CELL_ARROW_RIGHT : VTB_CELL_ARROW_DOWN, s);
    }
}

void CVykToolBarButton::DrawImage(HDC hdc, const RECT* rect, bool builtIn, int index, int state)
{
    if (!m_look || !m_button || !rect || index < 0) return;
    if (!m_look->m_images && !m_look->m_largeImages) return;
    const UINT bits = m_button->m_state;
    if (state == VTB_STATE_FROM_BUTTON || state == -1) {
        if (bits & VTBST_DISABLED)
            state = (bits & VTBST_PRESSED) ? 5 : 3;
        else
            state = (bits & VTBST_PRESSED) ? 4 : (bits & VTBST_HOT) ? 2 : 1;
    }
    const bool grey = (bits & VTBST_DISABLED) != 0;
    const bool hot = state == 2 || state == 4;
    const bool large = m_look->m_imageMode == VTB_IMAGES_LARGE;
    CResourceImage* strip;
    SIZE cell;
    if (builtIn) {
        strip = GetBuiltInToolStrip(large ? 2 : 1);
        cell = large ? SIZE{32, 32} : SIZE{16, 16};
    } else {
        const SIZE icon = large ? m_look->m_largeIconSize : m_look->m_iconSize;
        const int dpi = large ? m_look->m_largeImageDpi : m_look->m_imageDpi;
        CResourceImage* normal = large ? m_look->m_largeImages : m_look->m_images;
        CResourceImage* hotStrip = large ? m_look->m_largeHotImages : m_look->m_hotImages;
        strip = hot && hotStrip ? hotStrip : normal;
        cell = {CellSize(icon.cx, dpi), CellSize(icon.cy, dpi)};
    }
    if (!strip || !strip->IsLoaded()) return;
    int x = rect->left, y = rect->top, w = rect->right - rect->left, h = rect->bottom - rect->top;
    const int saved = SaveDC(hdc);
    if (builtIn && w != h) {
        // A built-in cell keeps its shape: a square on the longer side,
        // centred and cut to the rectangle (the arrow of a split button
        // gets half a cell's width, its arrow sits in the middle).
        const int side = std::max(w, h);
        IntersectClipRect(hdc, rect->left, rect->top, rect->right, rect->bottom);
        x -= (side - w) / 2;
        y -= (side - h) / 2;
        w = h = side;
    }
    {
        Gdiplus::Graphics graphics(hdc);
        if (grey)
            strip->DrawGrayStretched(&graphics, x, y, w, h, index * cell.cx, 0, cell.cx, cell.cy, g_toolStripKeyColor);
        else
            strip->DrawStretched(&graphics, x, y, w, h, index * cell.cx, 0, cell.cx, cell.cy, g_toolStripKeyColor);
    }
    RestoreDC(hdc, saved);
}

void CVykToolBarButton::Repaint()
{
    HWND hwnd = m_look->m_hWnd;
    if (!hwnd) return;
    const bool nonClient = (m_look->m_flags & VTBL_NON_CLIENT) != 0;
    HDC dc = nonClient ? GetWindowDC(hwnd) : GetDC(hwnd);
    if (!dc) return;
    HGDIOBJ oldFont = SelectObject(dc, m_look->GetFont());
    const int oldMode = SetBkMode(dc, TRANSPARENT);
    if (m_background) {
        // The bar's background under the button first: the frames of the
        // normal and disabled states leave it showing.
        const int saved = SaveDC(dc);
        const RECT& r = m_button->m_rect;
        IntersectClipRect(dc, r.left, r.top, r.right, r.bottom);
        RECT all;
        if (nonClient) {
            GetWindowRect(hwnd, &all);
            all = {0, 0, all.right - all.left, all.bottom - all.top};
        } else {
            GetClientRect(hwnd, &all);
        }
        m_background(dc, &all);
        RestoreDC(dc, saved);
    }
    Draw(dc);
    SetBkMode(dc, oldMode);
    SelectObject(dc, oldFont);
    ReleaseDC(hwnd, dc);
}

void CVykToolBarButton::SetHot(bool on)
{
    if (!m_look || !m_button || (m_button->m_state & VTBST_PRESSED)) return;
    if (((m_button->m_state & VTBST_HOT) != 0) == on) return;
    m_button->m_state = on ? m_button->m_state | VTBST_HOT : m_button->m_state & ~VTBST_HOT;
    Repaint();
}

void CVykToolBarButton::SetPressed(bool on)
{
    if (!m_look || !m_button) return;
    SetHot(false);
    m_button->m_state = on ? m_button->m_state | VTBST_PRESSED : m_button->m_state & ~VTBST_PRESSED;
    Repaint();
}
