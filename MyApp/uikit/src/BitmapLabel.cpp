/*
 * Puts a small clickable picture beside a dialog control, or over its right end, and opens a help
 * topic when it is clicked. AttachBitmapLabel makes a label, whose Place measures the control,
 * creates the picture as a sibling window and may narrow the control to make room; deleting the
 * label undoes this through Detach. One process-wide manager owns the attached labels and the
 * bitmap strip they draw from. Mouse messages choose the strip row through SetState, and painting
 * goes back to the manager's DrawImage.
 */
#include "uikit/BitmapLabel.h"

#include <algorithm>

#include "11-uikit.h"
#include "foundation/OsVersion.h"
#include "platform/resources.h"
#include "platform/wingdi.h"
#include "platform/winuser.h"
#include "platform/wstr.h"
#include "uikit/Dib24.h"
#include "uikit/DwmLoader.h"

namespace {

constexpr WCHAR kBindLabel[] = u"BIND_LABEL";
constexpr WCHAR kLabelClass[] = u"TvxBitmapLabel";
// Null until SetBitmapLabelHelpOpener is called; until then clicks and OpenHelpContext open
// nothing.
BitmapLabelHelpOpener g_helpOpener = nullptr;

// The top bit of an image index asks for an extra 16-wide cell after the picture, granted from
// Vista on: 0x80000001 is picture 1 plus that cell.
bool Shielded(int image) { return (static_cast<unsigned>(image) & 0x80000000u) && IsWindowsVistaOrLater(); }

// The result is in the parent's client coordinates, the ones in which a child window is created
// and moved.
RECT RectInParent(HWND control)
{
    RECT r{};
    GetWindowRect(control, &r);
    HWND parent = GetParent(control);
    POINT a{r.left, r.top}, b{r.right, r.bottom};
    ScreenToClient(parent, &a);
    ScreenToClient(parent, &b);
    return RECT{a.x, a.y, b.x, b.y};
}

// Where the control's text ends when measured from its left edge + inset.
int TextEnd(HWND control, const RECT& r, int inset, UINT format)
{
    const int n = GetWindowTextLengthW(control);
    std::u16string text(static_cast<size_t>(n) + 1, u'\0');
    // The reported length may exceed what is copied, so the string is cut to the count
    // GetWindowTextW returns.
    text.resize(static_cast<size_t>(GetWindowTextW(control, text.data(), n + 1)));
    HDC dc = GetDC(control);
    HGDIOBJ font = reinterpret_cast<HGDIOBJ>(SendMessageW(control, WM_GETFONT, 0, 0));
    HGDIOBJ old = font ? SelectObject(dc, font) : nullptr;
    RECT calc{r.left + inset, r.top, r.right, r.bottom};
    DrawTextW(dc, text.c_str(), static_cast<int>(text.size()), &calc, format | DT_CALCRECT);
    if (old) SelectObject(dc, old);
    ReleaseDC(control, dc);
    return calc.right;
}

// Translates a static's styles to DrawTextW flags so that TextEnd measures as the control draws;
// without SS_NOPREFIX an & marks the next letter and takes no width.
UINT EllipsisFormat(DWORD style)
{
    UINT f = 0;
    if (style & SS_NOPREFIX) f |= DT_NOPREFIX;
    switch (style & SS_ELLIPSISMASK) {
    case SS_ENDELLIPSIS: f |= DT_END_ELLIPSIS; break;
    case SS_PATHELLIPSIS: f |= DT_PATH_ELLIPSIS; break;
    case SS_WORDELLIPSIS: f |= DT_WORD_ELLIPSIS | DT_END_ELLIPSIS; break;
    default: break;
    }
    return f;
}

}   // namespace

void SetBitmapLabelHelpOpener(BitmapLabelHelpOpener opener) { g_helpOpener = opener; }

void OpenHelpContext(HWND owner, DWORD context)
{
    if (g_helpOpener) g_helpOpener(owner, context);
}

CBitmapLabel::~CBitmapLabel() { Detach(); }

int CBitmapLabel::Attach(HWND control, int imageIndex, int placement, int showMode)
{
    // The property marks a control that already has a label, so a second one is refused.
    if (!control || GetPropW(control, kBindLabel)) return 0;
    m_control = control;
    m_image = imageIndex;
    m_placement = placement;
    const int placed = Place(showMode);
    if (!placed) m_control = nullptr;
    return placed;
}

int CBitmapLabel::Place(int showMode)
{
    if (!m_control) return 0;
    // The strip's 96-dpi cells, drawn at the control's DPI.
    const auto px = [this](int v96) { return ScaleToWindow(m_control, v96); };
    const int width = px(Shielded(m_image) ? 50 : 32), height = px(21);
    const RECT c = RectInParent(m_control);
    m_original = c;
    RECT label{};
    int newRight = c.right;
    bool resize = false;
    // At 96 dpi a control from 10 to 210 is 200 wide, at least 2 * 32, so the label takes 178 to
    // 210 and the control is to end at 178. A narrower control, or placement 0, keeps its size and
    // gets the label 2 pixels to its right.
    if (m_placement && c.right - c.left >= 2 * width) {
        const int l = c.right - width;
        label = RECT{l, c.top - px(4), c.right, c.top - px(4) + height};
        resize = true;
        newRight = l;
        WCHAR cls[32] = {};
        GetClassNameW(m_control, cls, 32);
        const DWORD style = static_cast<DWORD>(GetWindowLongPtrW(m_control, GWL_STYLE));
        // Only left-aligned text can be measured from the left edge. If it ends at 90, the label
        // starts at 94 and the control is cut there; if it leaves no such room, the label stays at
        // the right end.
        if (!WcsICmp(cls, u"static") && (style & SS_TYPEMASK) == SS_LEFT) {
            const int end = TextEnd(m_control, c, px(2), DT_WORDBREAK | EllipsisFormat(style)) + px(4);
            if (end < l) {
                label.left = end;
                label.right = end + width;
                newRight = end;
            }
        } else if (!WcsICmp(cls, u"button")) {
            const DWORD type = style & 0x0F;
            // A group box keeps its full frame and the label lies over its top right corner.
            if (type == BS_GROUPBOX) {
                resize = false;
            } else if ((style & (BS_ICON | BS_BITMAP)) || type == BS_OWNERDRAW) {
                // A picture or owner-drawn button has no plain text to measure, so the label goes
                // outside its right edge.
                label = RECT{c.right, c.top - px(4), c.right + width, c.top - px(4) + height};
                resize = false;
            } else if (type <= 9) {
                // The inset of 16 leaves room for the mark in front of a check box's or radio
                // button's text.
                const UINT format = (style & BS_MULTILINE) ? DT_WORDBREAK : DT_SINGLELINE;
                const int end = TextEnd(m_control, c, px(16), format) + px(4);
                if (end < l) {
                    label.left = end;
                    label.right = end + width;
                    newRight = end;
                }
            }
        }
    } else {
        label = RECT{c.right + px(2), c.top - px(2), c.right + px(2) + width, c.top - px(2) + height};
    }
    DWORD style = WS_CHILD;
    // Mode 2 copies the control's own WS_VISIBLE bit, which stays set while only a parent is
    // hidden; modes other than 1 and 2 create the label hidden.
    if (showMode == 1 || (showMode == 2 && (GetWindowLongPtrW(m_control, GWL_STYLE) & WS_VISIBLE))) style |= WS_VISIBLE;
    if (!m_hWnd) {
        static const bool registered = [] {
            WNDCLASSEXW wc{};
            wc.cbSize = sizeof wc;
            wc.lpfnWndProc = AfxWndProc;
            wc.lpszClassName = kLabelClass;
            return RegisterClassExW(&wc) != 0;
        }();
        (void)registered;
        // Created before the control is resized, so a failure leaves the control as it was.
        if (!CreateEx(WS_EX_TRANSPARENT, kLabelClass, u"", style, label, ::GetParent(m_control), 0)) return 0;
    }
    if (resize)
        ::SetWindowPos(m_control, nullptr, c.left, c.top, newRight - c.left, c.bottom - c.top,
                     SWP_NOZORDER | SWP_NOACTIVATE | SWP_FRAMECHANGED);
    SetPropW(m_control, kBindLabel, m_hWnd);
    m_resized = resize;
    return 1;
}

void CBitmapLabel::Detach()
{
    if (!m_control) return;
    if (m_resized)
        ::SetWindowPos(m_control, nullptr, m_original.left, m_original.top, m_original.right - m_original.left,
                     m_original.bottom - m_original.top, SWP_NOZORDER | SWP_NOACTIVATE | SWP_FRAMECHANGED);
    if (m_hWnd) DestroyWindow();
    // While the property stays on the control, Attach refuses it.
    RemovePropW(m_control, kBindLabel);
    m_control = nullptr;
    m_resized = false;
}

// The state is the strip row to draw: 0 at rest, 1 under the pointer, 2 pressed. The early return
// keeps repeated mouse moves from repainting.
void CBitmapLabel::SetState(int state)
{
    if (state == m_state) return;
    m_state = state;
    Invalidate(FALSE);
}

BOOL CBitmapLabel::OnWndMsg(UINT message, WPARAM wParam, LPARAM lParam, LRESULT* result)
{
    *result = 0;
    switch (message) {
    case WM_PAINT: {
        PAINTSTRUCT ps;
        HDC dc = BeginPaint(m_hWnd, &ps);
        int dpiX = 96, dpiY = 96;
        GetWindowDpiSafe(m_hWnd, dpiX, dpiY);
        DrawBitmapLabelImage(dc, 0, 0, m_image, m_state, dpiY);
        EndPaint(m_hWnd, &ps);
        return TRUE;
    }
    case WM_LBUTTONDOWN:
        // The capture brings the release here even when the pointer has left the label; m_pressed
        // keeps moves from changing the row meanwhile.
        m_pressed = true;
        ::SetCapture(m_hWnd);
        SetState(2);
        return TRUE;
    case WM_LBUTTONUP:
        ReleaseCapture();
        m_pressed = false;
        SetState(0);
        // Every label opens the same topic.
        if (g_helpOpener) g_helpOpener(m_hWnd, kBitmapLabelHelpContext);
        return TRUE;
    case WM_MOUSEMOVE:
        if (!m_pressed) {
            SetState(1);
            // One request yields one WM_MOUSELEAVE, so each move asks again; without it row 1
            // would stay after the pointer has gone.
            TRACKMOUSEEVENT track{sizeof track, TME_LEAVE, m_hWnd, 0xFFFFFFFF};
            TrackMouseEvent(&track);
        }
        return TRUE;
    case WM_MOUSELEAVE:
        if (!m_pressed && m_state == 1) SetState(0);
        return TRUE;
    default: break;
    }
    return CWnd::OnWndMsg(message, wParam, lParam, result);
}

CBitmapLabelMngr::~CBitmapLabelMngr()
{
    for (CBitmapLabel* l : m_labels) delete l;
    m_labels.clear();
    if (m_strip) DeleteObject(m_strip);
}

CBitmapLabel* CBitmapLabelMngr::FindByControl(HWND control) const
{
    for (CBitmapLabel* l : m_labels)
        if (l->Control() == control) return l;
    return nullptr;
}

// The manager owns the label from here on; Remove hands it back to the caller without deleting it.
int CBitmapLabelMngr::Add(CBitmapLabel* label)
{
    m_labels.push_back(label);
    return 1;
}

void CBitmapLabelMngr::Remove(CBitmapLabel* label)
{
    m_labels.erase(std::remove(m_labels.begin(), m_labels.end(), label), m_labels.end());
}

// Covers the dialog's direct children only and returns how many labels remain for all dialogs. It
// has to run while the controls exist, since GetParent finds no parent for a destroyed window.
int CBitmapLabelMngr::DeleteLabelsOf(HWND dialog)
{
    for (size_t i = 0; i < m_labels.size();) {
        CBitmapLabel* l = m_labels[i];
        if (GetParent(l->Control()) == dialog) {
            m_labels.erase(m_labels.begin() + static_cast<std::ptrdiff_t>(i));
            delete l;
        } else {
            ++i;
        }
    }
    return Count();
}

// Sizes are scaled from 96 dpi, so 32 pixels become 48 at 144 dpi; a dpi of 0 or less counts as
// 96. Returns 0 when the strip cannot be loaded.
int CBitmapLabelMngr::DrawImage(HDC dc, int x, int y, int imageIndex, int row, int dpi)
{
    const auto px = [dpi](int v96) { return MulDiv(v96, dpi > 0 ? dpi : 96, 96); };
    if (!m_strip) {
        HINSTANCE module = AfxFindResourceHandle(MAKEINTRESOURCEW(static_cast<WORD>(m_bitmapId)), RT_BITMAP);
        m_strip = LoadBitmapW(module, MAKEINTRESOURCEW(static_cast<WORD>(m_bitmapId)));
        if (!m_strip) return 0;
    }
    HDC mem = CreateCompatibleDC(dc);
    HGDIOBJ old = SelectObject(mem, m_strip);
    const unsigned n = static_cast<unsigned>(imageIndex);
    const COLORREF key = GetPixel(mem, static_cast<int>((n & 0x7FFFFFFFu) * m_cellWidth), 0);
    // Pictures count from 1: picture 2 in row 1 comes from one cell to the right and one down, and
    // 0 draws no picture. x then moves on to make room for the extra cell.
    if (n & 0x7FFFFFFFu) {
        TransparentBltSafe(dc, x, y, px(m_cellWidth), px(m_cellHeight), mem,
                           static_cast<int>(((n & 0x7FFFFFFFu) - 1) * m_cellWidth), row * m_cellHeight, m_cellWidth,
                           m_cellHeight, key);
        x += px(m_cellWidth + 1);
    }
    if ((n & 0x80000000u) && IsWindowsVistaOrLater())
        TransparentBltSafe(dc, x, y, px(16), px(m_cellHeight), mem, 128, row * m_cellHeight, 16, m_cellHeight, key);
    // The strip must leave the memory DC, as a bitmap selected into a DC cannot be deleted later.
    SelectObject(mem, old);
    DeleteDC(mem);
    return 1;
}

CBitmapLabelMngr& BitmapLabelManager()
{
    static CBitmapLabelMngr manager;
    return manager;
}

int AttachBitmapLabel(HWND control, int imageIndex, int placement)
{
    CBitmapLabelMngr& m = BitmapLabelManager();
    if (!control || m.FindByControl(control)) return 0;
    auto* label = new CBitmapLabel;
    if (!label->Attach(control, imageIndex, placement, 2) || !m.Add(label)) {
        delete label;
        return 0;
    }
    return 1;
}

int DetachBitmapLabels(HWND dialog) { return BitmapLabelManager().DeleteLabelsOf(dialog); }

void DetachBitmapLabel(HWND control)
{
    CBitmapLabelMngr& m = BitmapLabelManager();
    if (CBitmapLabel* l = m.FindByControl(control)) {
        m.Remove(l);
        delete l;
    }
}

void UpdateBitmapLabel(HWND control)
{
    if (CBitmapLabel* l = BitmapLabelManager().FindByControl(control)) l->Place(2);
}

HWND GetBitmapLabelWindow(HWND control)
{
    CBitmapLabel* l = BitmapLabelManager().FindByControl(control);
    return l ? l->GetSafeHwnd() : nullptr;
}

// The size at 96 dpi without the extra cell; either pointer may be null.
void GetBitmapLabelImageSize(int* width, int* height)
{
    if (width) *width = 32;
    if (height) *height = 21;
}

int DrawBitmapLabelImage(HDC dc, int x, int y, int imageIndex, int row, int dpi)
{
    return BitmapLabelManager().DrawImage(dc, x, y, imageIndex, row, dpi);
}
