#include "uikit/CVykDrawCaption.h"

#include <cstdlib>
#include <unordered_map>

#include "11-uikit.h"
#include "desktop/Drawing.h"
#include "foundation/OsVersion.h"
#include "platform/afxwin.h"
#include "platform/gdiplus.h"
#include "platform/system.h"
#include "uikit/CVykAnimation.h"
#include "uikit/CVykMenuBar.h"
#include "uikit/Dib24.h"
#include "uikit/VykThemeDef.h"

namespace {

// GUI thread only, as the windows.
std::unordered_map<HWND, CVykDrawCaption*>& Map()
{
    static auto* map = new std::unordered_map<HWND, CVykDrawCaption*>;
    return *map;
}

int g_doubleClickX = 4, g_doubleClickY = 4;
UINT g_doubleClickTime = 500;
Gdiplus::ColorMatrix g_tint{{{1, 0, 0, 0, 0}, {0, 1, 0, 0, 0}, {0, 0, 1, 0, 0}, {0, 0, 0, 1, 0}, {0, 0, 0, 0, 1}}};

// Kept until the process ends: loaded on first use.
CResourceImage* CaptionImage(bool hot)
{
    static CResourceImage* images[2] = {};
    CResourceImage*& image = images[hot ? 1 : 0];
    if (!image) {
        image = new CResourceImage;
        image->Load(AfxGetInstanceHandle(), u"PNG", hot ? u"CaptionHot" : u"CaptionNormal");
    }
    return image->IsLoaded() ? image : nullptr;
}

// The strip cells: minimise, maximise, restore, close; 19 high.
constexpr int kCellX[] = {0, 26, 52, 78};
constexpr int kCellWidth[] = {26, 26, 26, 43};
constexpr int kCellHeight = 19;
constexpr int kProgramIcon = 100;
constexpr LRESULT kValidRects = 0x400;

bool InRect(const RECT& r, int x, int y) { return x >= r.left && x < r.right && y >= r.top && y < r.bottom; }

} // namespace

void SetCaptionTintColor(COLORREF color) { MakeTintMatrix(color, g_tint); }

CVykDrawCaption::CVykDrawCaption()
{
    m_captionHeight = GetSystemMetrics(SM_CYCAPTION);
    if (m_captionHeight <= 18) m_captionHeight = 19;
    g_doubleClickX = GetSystemMetrics(SM_CXDOUBLECLK);
    g_doubleClickY = GetSystemMetrics(SM_CYDOUBLECLK);
    g_doubleClickTime = GetDoubleClickTime();
}

CVykDrawCaption::~CVykDrawCaption()
{
    // An owner that forgot Detach must not leave its window calling here.
    UnhookWindow();
}

int CVykDrawCaption::Attach(HWND hwnd)
{
    if (!hwnd) return 0;
    if (hwnd == m_hwnd) return 1;
    UnhookWindow();
    m_dwm.Load();
    SetCaptionTintColor(GetAppTheme()->GetBackgroundColor());
    GetWindowDpiSafe(hwnd, m_dpiX, m_dpiY);
    m_captionHeight = GetSystemMetricsSafe(SM_CYCAPTION, m_dpiY);
    if (m_captionHeight <= 18) m_captionHeight = 19;

    const auto length = static_cast<size_t>(SendMessageW(hwnd, WM_GETTEXTLENGTH, 0, 0));
    std::u16string title(length + 1, u'\0');
    const auto got = static_cast<size_t>(SendMessageW(hwnd, WM_GETTEXT, length + 1, reinterpret_cast<LPARAM>(title.data())));
    title.resize(std::min(got, length));
    m_title = title;
    m_hasTitle = true;

    m_style = static_cast<DWORD>(GetWindowLongPtrW(hwnd, GWL_STYLE));
    m_placement = m_placementBeforeMin = IsZoomed(hwnd) ? 1 : 0;
    if (!IsWindowsXPOrLater()) SetWindowLongPtrW(hwnd, GWL_STYLE, m_style & ~0x30000u);

    const auto previous = reinterpret_cast<WNDPROC>(
        SetWindowLongPtrW(hwnd, GWLP_WNDPROC, reinterpret_cast<LONG_PTR>(&CVykDrawCaption::StaticProc)));
    if (!previous) return 0;
    m_previous = previous;
    m_hwnd = hwnd;
    Map()[hwnd] = this;

    if (g_dwmCompositionEnabled) {
        DWORD policy = 0;
        try {
            if (m_dwm.GetWindowAttribute(hwnd, DWMWA_NCRENDERING_POLICY, &policy, sizeof policy) != S_OK) policy = 0;
        } catch (...) {
            policy = 0;
        }
        m_savedPolicy = static_cast<int>(policy);
        const DWORD disabled = 1;   // DWMNCRP_DISABLED
        m_dwm.SetWindowAttribute(hwnd, DWMWA_NCRENDERING_POLICY, &disabled, sizeof disabled);
    }

    SetWindowPos(hwnd, nullptr, 0, 0, 0, 0, SWP_FRAMECHANGED | SWP_NOZORDER | SWP_NOMOVE | SWP_NOSIZE);
    Layout();
    RedrawWindow(hwnd, nullptr, nullptr, RDW_FRAME | RDW_NOCHILDREN | RDW_ERASE | RDW_INVALIDATE);
    return 1;
}

void CVykDrawCaption::UnhookWindow()
{
    if (!m_hwnd) return;
    Map().erase(m_hwnd);
    if (m_previous) SetWindowLongPtrW(m_hwnd, GWLP_WNDPROC, reinterpret_cast<LONG_PTR>(m_previous));
    m_previous = nullptr;
    m_hwnd = nullptr;
    m_captured = m_hot = 0;
}

HWND CVykDrawCaption::Detach()
{
    const HWND hwnd = m_hwnd;
    if (g_dwmCompositionEnabled && m_savedPolicy && hwnd) {
        const DWORD policy = static_cast<DWORD>(m_savedPolicy);
        m_dwm.SetWindowAttribute(hwnd, DWMWA_NCRENDERING_POLICY, &policy, sizeof policy);
    }
    if (hwnd) {
        UnhookWindow();
        if (!IsWindowsXPOrLater()) SetWindowLongPtrW(hwnd, GWL_STYLE, m_style);
    }
    m_dwm.Unload();
    return hwnd;
}

void CVykDrawCaption::OnDpiChanged(int dpiX, int dpiY)
{
    m_dpiX = dpiX;
    m_dpiY = dpiY;
    m_captionHeight = GetSystemMetricsSafe(SM_CYCAPTION, dpiY);
    if (m_captionHeight <= 18) m_captionHeight = 19;
    Layout();
}

int CVykDrawCaption::IsCompositionEnabled()
{
    m_dwm.Load();
    return g_dwmCompositionEnabled ? 1 : 0;
}

void CVykDrawCaption::Layout()
{
    int w = 0;
    if (m_hwnd) {
        RECT wr{};
        GetWindowRect(m_hwnd, &wr);
        w = wr.right - wr.left;
    }
    const int b = m_border, m = b + 2;
    const LONG top = m, bottom = m_captionHeight + m;
    RECT& icon = m_rects[kIcon];
    RECT& close = m_rects[kClose];
    RECT& max = m_rects[kMaximize];
    RECT& min = m_rects[kMinimize];
    icon = RECT{b + 7, top, b + 7 + Scale(16) + m, bottom};
    close = RECT{w - m - Scale(43), top, w - m, bottom};
    max = RECT{close.left - Scale(26), top, close.left, bottom};
    min = RECT{max.left - Scale(26), top, max.left, bottom};
    m_rects[kTitle] = RECT{icon.right, top, min.left, bottom};
}

LRESULT CVykDrawCaption::HitTest(POINT p) const
{
    if (!m_hwnd) return HTNOWHERE;
    RECT wr{};
    GetWindowRect(m_hwnd, &wr);
    if (!InRect(wr, p.x, p.y)) return HTNOWHERE;
    const int t = std::max(m_border, 3);
    const RECT inner{wr.left + t, wr.top + GetBandHeight(), wr.right - t, wr.bottom - t};
    if (InRect(inner, p.x, p.y)) return HTCLIENT;
    static constexpr LRESULT kCodes[kElements] = {HTSYSMENU, HTCAPTION, HTMINBUTTON, HTMAXBUTTON, HTCLOSE};
    for (int i = 0; i < kElements; ++i)
        if (InRect(m_rects[i], p.x - wr.left, p.y - wr.top)) return kCodes[i];
    if (InRect(RECT{wr.left + t, wr.top + t, wr.right - t, wr.top + GetBandHeight()}, p.x, p.y)) return HTCAPTION;
    const bool left = p.x < inner.left, right = p.x > inner.right;
    if (p.y < inner.top) return left ? HTTOPLEFT : right ? HTTOPRIGHT : HTTOP;
    if (p.y > inner.bottom) return left ? HTBOTTOMLEFT : right ? HTBOTTOMRIGHT : HTBOTTOM;
    return left ? HTLEFT : right ? HTRIGHT : HTNOWHERE;
}

LRESULT CVykDrawCaption::HitTestClient(LPARAM clientPoint) const
{
    POINT p{GET_X_LPARAM(clientPoint), GET_Y_LPARAM(clientPoint)};
    ClientToScreen(m_hwnd, &p);
    return HitTest(p);
}

int CVykDrawCaption::ElementOf(LRESULT code) const
{
    switch (code) {
    case HTSYSMENU: return kIcon;
    case HTMINBUTTON: return kMinimize;
    case HTMAXBUTTON: return kMaximize;
    case HTCLOSE: return kClose;
    default: return -1;
    }
}

void CVykDrawCaption::CopyTitle(LPCWSTR text)
{
    m_hasTitle = text != nullptr;
    m_title = text ? std::u16string(text) : std::u16string();
}

// The gradient, icon, title and (when the strip loaded) buttons of the
// band, w x band height.
void CVykDrawCaption::PaintBand(HDC dc, int width)
{
    CVykThemeDef* theme = GetAppTheme();
    const int band = GetBandHeight();
    const COLORREF background = theme->GetBackgroundColor();
    const COLORREF color = m_active ? background : ScaleColorLightness(background, 0.7, FALSE);
    const RECT all{0, 0, width, band};
    FillGlassGradient(dc, &all, FALSE, color);

    auto icon = reinterpret_cast<HICON>(SendMessageW(m_hwnd, WM_GETICON, ICON_SMALL, 0));
    if (!icon) icon = LoadIconW(AfxGetInstanceHandle(), MAKEINTRESOURCEW(kProgramIcon));
    const RECT& ir = m_rects[kIcon];
    if (icon) DrawIconEx(dc, ir.left, (ir.top + ir.bottom - 16) / 2, icon, 16, 16, 0, nullptr, DI_NORMAL);

    if (m_hasTitle) {
        NONCLIENTMETRICSW ncm{};
        ncm.cbSize = sizeof ncm;
        HFONT font = GetNonClientMetricsSafe(ncm, m_dpiY) ? CreateFontIndirectW(&ncm.lfCaptionFont) : nullptr;
        HGDIOBJ oldFont = font ? SelectObject(dc, font) : nullptr;
        const int oldMode = SetBkMode(dc, TRANSPARENT);
        const UINT format = DT_SINGLELINE | DT_VCENTER | DT_END_ELLIPSIS | DT_PATH_ELLIPSIS;
        const RECT& tr = m_rects[kTitle];
        const RECT passes[] = {{tr.left + 1, tr.top, tr.right + 1, tr.bottom},
                               {tr.left, tr.top + 1, tr.right, tr.bottom + 1}, tr};
        for (int i = 0; i < 3; ++i) {
            SetTextColor(dc, i < 2 ? background : theme->GetTextColor());
            RECT r = passes[i];
            DrawTextW(dc, m_title.c_str(), static_cast<int>(m_title.size()), &r, format);
        }
        SetBkMode(dc, oldMode);
        if (font) {
            SelectObject(dc, oldFont);
            DeleteObject(font);
        }
    }

    if (CResourceImage* normal = CaptionImage(false)) {
        Gdiplus::Graphics graphics(dc);
        Gdiplus::ImageAttributes tint;
        tint.SetColorMatrix(&g_tint);
        const int cells[] = {0, IsZoomed(m_hwnd) ? 2 : 1, 3};
        for (int i = 0; i < 3; ++i) {
            const RECT& r = m_rects[kMinimize + i];
            const Gdiplus::Rect dest(r.left, r.top, r.right - r.left, kCellHeight);
            graphics.DrawImage(normal->GetImage(), dest, kCellX[cells[i]], 0, kCellWidth[cells[i]], kCellHeight,
                               Gdiplus::UnitPixel, &tint);
        }
    }
}

void CVykDrawCaption::PaintNonClient(HDC given, bool whole)
{
    if (!m_hwnd) return;
    HDC dc = given ? given : GetWindowDC(m_hwnd);
    if (!dc) return;
    RECT wr{};
    GetWindowRect(m_hwnd, &wr);
    const int w = wr.right - wr.left, h = wr.bottom - wr.top, b = m_border, band = GetBandHeight();
    const int saved = SaveDC(dc);
    ExcludeClipRect(dc, b, band, w - b, h - b);
    CVykThemeDef* theme = GetAppTheme();
    if (whole) {
        const RECT sides{1, band + 1, w - 1, h - 1};
        FillRect(dc, &sides, theme->GetBackgroundBrush());
    }
    HDC mem = CreateCompatibleDC(dc);
    HBITMAP bitmap = CreateCompatibleBitmap(dc, std::max(w, 1), band);
    HGDIOBJ old = SelectObject(mem, bitmap);
    PaintBand(mem, w);
    BitBlt(dc, 0, 0, w, band, mem, 0, 0, SRCCOPY);
    SelectObject(mem, old);
    DeleteObject(bitmap);
    DeleteDC(mem);
    const RECT all{0, 0, w, h};
    theme->DrawCaptionOutline(dc, &all);
    RestoreDC(dc, saved);
    if (!given) ReleaseDC(m_hwnd, dc);
}

void CVykDrawCaption::PaintButton(int element, bool hot)
{
    if (!m_hwnd || element < kMinimize || element > kClose) return;
    CResourceImage* image = CaptionImage(hot);
    if (!image) return;
    HDC dc = GetWindowDC(m_hwnd);
    if (!dc) return;
    RECT wr{};
    GetWindowRect(m_hwnd, &wr);
    const int w = wr.right - wr.left, band = GetBandHeight();
    HDC mem = CreateCompatibleDC(dc);
    HBITMAP bitmap = CreateCompatibleBitmap(dc, std::max(w, 1), band);
    HGDIOBJ old = SelectObject(mem, bitmap);
    const COLORREF background = GetAppTheme()->GetBackgroundColor();
    const RECT all{0, 0, w, band};
    FillGlassGradient(mem, &all, FALSE, m_active ? background : ScaleColorLightness(background, 0.7, FALSE));
    {
        Gdiplus::Graphics graphics(mem);
        Gdiplus::ImageAttributes tint;
        tint.SetColorMatrix(&g_tint);
        const int cell = element == kMinimize ? 0 : element == kMaximize ? (IsZoomed(m_hwnd) ? 2 : 1) : 3;
        const RECT& r = m_rects[element];
        const Gdiplus::Rect dest(r.left, r.top, r.right - r.left, kCellHeight);
        graphics.DrawImage(image->GetImage(), dest, kCellX[cell], 0, kCellWidth[cell], kCellHeight, Gdiplus::UnitPixel,
                           hot ? nullptr : &tint);
    }
    const RECT& r = m_rects[element];
    BitBlt(dc, r.left, r.top, r.right - r.left, r.bottom - r.top, mem, r.left, r.top, SRCCOPY);
    SelectObject(mem, old);
    DeleteObject(bitmap);
    DeleteDC(mem);
    ReleaseDC(m_hwnd, dc);
}

bool CVykDrawCaption::TrackHot(LRESULT code)
{
    const bool button = code == HTMINBUTTON || code == HTMAXBUTTON || code == HTCLOSE;
    if (code != m_hot) {
        PaintButton(ElementOf(m_hot), false);
        m_hot = code;
        if (button) {
            PaintButton(ElementOf(code), true);
            return true;
        }
    }
    return m_captured != 0;
}

int CVykDrawCaption::ShowSystemMenu(POINT screen)
{
    if (!m_hwnd) return 1;
    const HWND hwnd = m_hwnd;
    const HMENU menu = GetSystemMenu(hwnd, FALSE);
    // A bar of its own that only lends its images and list: no window.
    CVykMenuBar bar;
    bar.SetBarStyle(CBRS_ALIGN_TOP | CBRS_SIZE_DYNAMIC);
    bar.LoadCommandImages(AfxGetInstanceHandle(), IDR_SYSMENU_IMAGES, RGB(255, 0, 255), m_dpiY);
    bar.ShowDropDownList(menu, VTB_SHOW_SYSCOMMAND | VTB_SHOW_MODAL, screen.x, screen.y, hwnd);
    bar.DestroyWindow();
    return 1;
}

LRESULT CVykDrawCaption::OnLeftDown(WPARAM wParam, LPARAM lParam)
{
    const int x = GET_X_LPARAM(lParam), y = GET_Y_LPARAM(lParam);
    const DWORD now = GetTickCount();
    if (std::abs(x - m_lastPress.x) < g_doubleClickX && std::abs(y - m_lastPress.y) < g_doubleClickY &&
        now - m_lastPressTime < g_doubleClickTime) {
        m_lastPress = POINT{};
        m_lastPressTime = 0;
        SendMessageW(m_hwnd, WM_NCLBUTTONDBLCLK, wParam, lParam);
        return 0;
    }
    m_lastPress = POINT{x, y};
    m_lastPressTime = now;
    const auto code = static_cast<LRESULT>(wParam);
    if (code == HTSYSMENU || code == HTMINBUTTON || code == HTMAXBUTTON || code == HTCLOSE) {
        m_captured = m_hot = code;
        SetCapture(m_hwnd);
        PaintButton(ElementOf(code), true);
        return 0;
    }
    m_captured = m_hot = 0;
    CallPrevious(WM_NCLBUTTONDOWN, wParam, lParam);
    PaintNonClient(nullptr, false);
    return 0;
}

LRESULT CVykDrawCaption::OnLeftUp(UINT message, WPARAM code, LPARAM lParam)
{
    const LRESULT captured = m_captured;
    if (captured) ReleaseCapture();
    bool consumed = false;
    const int hotElement = ElementOf(m_hot);
    if (hotElement >= kMinimize) {
        PaintButton(hotElement, false);
        consumed = true;
    }
    m_captured = m_hot = 0;
    if (captured && static_cast<LRESULT>(code) == captured) {
        consumed = true;
        RECT wr{};
        GetWindowRect(m_hwnd, &wr);
        switch (captured) {
        case HTSYSMENU:
            ShowSystemMenu(POINT{wr.left + m_border, wr.top + m_captionHeight + 2 * m_border});
            break;
        case HTMINBUTTON: SendMessageW(m_hwnd, WM_SYSCOMMAND, SC_MINIMIZE, 0); break;
        case HTMAXBUTTON: SendMessageW(m_hwnd, WM_SYSCOMMAND, IsZoomed(m_hwnd) ? SC_RESTORE : SC_MAXIMIZE, 0); break;
        case HTCLOSE: SendMessageW(m_hwnd, WM_SYSCOMMAND, SC_CLOSE, 0); break;
        default: consumed = false; break;
        }
    }
    if (consumed) return 0;
    return CallPrevious(message, message == WM_LBUTTONUP ? 0 : code, lParam);
}

LRESULT CVykDrawCaption::OnSysCommand(WPARAM wParam, LPARAM lParam)
{
    bool restoredFromMin = false;
    if (wParam == SC_MAXIMIZE) {
        m_placement = 1;
    } else if (wParam == SC_MINIMIZE) {
        m_placementBeforeMin = m_placement;
        m_placement = 2;
    } else if (wParam == SC_RESTORE) {
        restoredFromMin = m_placement == 2;
        m_placement = m_placement == 2 ? m_placementBeforeMin : 0;
    }
    const HWND hwnd = m_hwnd;
    const LRESULT result = CallPrevious(WM_SYSCOMMAND, wParam, lParam);
    if (restoredFromMin && m_hwnd == hwnd) PaintNonClient(nullptr, true);
    return result;
}

LRESULT CVykDrawCaption::CallPrevious(UINT message, WPARAM wParam, LPARAM lParam)
{
    return m_previous ? CallWindowProcW(m_previous, m_hwnd, message, wParam, lParam)
                      : DefWindowProcW(m_hwnd, message, wParam, lParam);
}

LRESULT CVykDrawCaption::StaticProc(HWND hwnd, UINT message, WPARAM wParam, LPARAM lParam)
{
    const auto it = Map().find(hwnd);
    if (it == Map().end()) return 0;
    return it->second->Proc(message, wParam, lParam);
}

LRESULT CVykDrawCaption::Proc(UINT message, WPARAM wParam, LPARAM lParam)
{
    switch (message) {
    case WM_ACTIVATE: {
        m_active = LOWORD(wParam) == WA_ACTIVE || LOWORD(wParam) == WA_CLICKACTIVE;
        // Passed on: the frame saves and restores its focus here.
        const LRESULT result = CallPrevious(message, wParam, lParam);
        PaintNonClient(nullptr, false);
        return result;
    }
    case WM_NCACTIVATE:
        if (IsIconic(m_hwnd)) return CallPrevious(message, wParam, lParam);
        m_active = wParam ? 1 : 0;
        PaintNonClient(nullptr, false);
        return TRUE;
    case WM_SETTEXT: {
        CopyTitle(reinterpret_cast<LPCWSTR>(lParam));
        // Passed on: the system's title (task bar, GetWindowText, the
        // text left after Detach) follows.
        const LRESULT result = CallPrevious(message, wParam, lParam);
        PaintNonClient(nullptr, false);
        return result;
    }
    case WM_SETICON: {
        // Passed on: the window manager's icon and WM_GETICON follow.
        const LRESULT result = CallPrevious(message, wParam, lParam);
        PaintNonClient(nullptr, false);
        return result;
    }
    case WM_MOUSEACTIVATE:
    case 0xAE: {
        const LRESULT result = CallPrevious(message, wParam, lParam);
        PaintNonClient(nullptr, false);
        return result;
    }
    case WM_WINDOWPOSCHANGED:
        Layout();
        return CallPrevious(message, wParam, lParam);
    case WM_NCCALCSIZE: {
        const int b = m_border, band = GetBandHeight();
        if (!lParam) return 0;
        RECT& r = wParam ? reinterpret_cast<NCCALCSIZE_PARAMS*>(lParam)->rgrc[0] : *reinterpret_cast<RECT*>(lParam);
        r = RECT{r.left + b, r.top + band, r.right - b, r.bottom - b};
        if (r.bottom < r.top) r.bottom = r.top;
        if (r.right < r.left) r.right = r.left;
        if (!wParam) return 0;
        auto* p = reinterpret_cast<NCCALCSIZE_PARAMS*>(lParam);
        p->rgrc[1] = p->rgrc[0];
        return kValidRects;
    }
    case WM_NCHITTEST: return HitTest(POINT{GET_X_LPARAM(lParam), GET_Y_LPARAM(lParam)});
    case WM_NCPAINT: PaintNonClient(nullptr, true); return 0;
    case WM_NCMOUSEMOVE: {
        const LRESULT before = m_hot;
        if (TrackHot(static_cast<LRESULT>(wParam))) return 0;
        if (static_cast<LRESULT>(wParam) == before) return CallPrevious(message, wParam, lParam);
        CallPrevious(message, wParam, lParam);
        PaintNonClient(nullptr, false);
        return 0;
    }
    case WM_MOUSEMOVE:
        if (!m_captured) return CallPrevious(message, wParam, lParam);
        TrackHot(HitTestClient(lParam));
        return 0;
    case WM_NCLBUTTONDOWN: return OnLeftDown(wParam, lParam);
    case WM_NCLBUTTONUP: return OnLeftUp(message, wParam, lParam);
    case WM_LBUTTONUP:
        if (!m_captured) return CallPrevious(message, wParam, lParam);
        return OnLeftUp(message, static_cast<WPARAM>(HitTestClient(lParam)), lParam);
    case WM_NCLBUTTONDBLCLK: {
        // The layer makes double clicks of its own: a press after one
        // starts a new pair.
        m_lastPress = POINT{};
        m_lastPressTime = 0;
        if (wParam == HTSYSMENU) {
            SendMessageW(m_hwnd, WM_SYSCOMMAND, SC_CLOSE, 0);
            return m_hwnd ? CallPrevious(message, wParam, lParam) : 0;
        }
        if (wParam == HTCAPTION && (m_style & WS_THICKFRAME)) {
            ShowWindow(m_hwnd, IsZoomed(m_hwnd) ? SW_RESTORE : SW_SHOWMAXIMIZED);
            if (!IsWindowsXPOrLater()) PaintNonClient(nullptr, false);
            return 0;
        }
        return CallPrevious(message, wParam, lParam);
    }
    case WM_NCRBUTTONDOWN: return 0;
    case WM_NCRBUTTONUP: {
        POINT p{};
        GetCursorPos(&p);
        ShowSystemMenu(p);
        return 0;
    }
    case WM_SYSCOMMAND: return OnSysCommand(wParam, lParam);
    case WM_NCDESTROY: {
        // A window destroyed while attached lets go of this object.
        const LRESULT result = CallPrevious(message, wParam, lParam);
        UnhookWindow();
        return result;
    }
    default: return CallPrevious(message, wParam, lParam);
    }
}
