#include "shell/PopupNotify.h"

#include <algorithm>
#include <cstdint>
#include <cstring>
#include <vector>

#include "engine/Kestranehroniser.h"
#include "filesys/FileTree.h"
#include "platform/commctrl.h"
#include "platform/mapping.h"
#include "platform/monitors.h"
#include "platform/mutex.h"
#include "platform/resources.h"
#include "platform/system.h"
#include "platform/wingdi.h"
#include "platform/winuser.h"
#include "platform/wstr.h"
#include "shell/ShellState.h"
#include "tasks/SyncItem.h"
#include "tasks/SyncSide.h"
#include "11-uikit.h"
#include "12-shell.h"
#include "ResourceIds.h"

namespace {

constexpr const WCHAR* kNotifyClass = u"__VYK_WND_NOTIFY_CLASS_";
constexpr const WCHAR* kNotifyLockName = u"__VYK_KN_NOTIFY_WND__";
constexpr const WCHAR* kNotifySlotsName = u"__VYK_KN_NOTIFY_SLOTS__";
constexpr UINT_PTR kNotifyCloseTimer = 100;
constexpr UINT_PTR kNotifyFadeTimer = 101;
constexpr int kNotifySlotCount = 64;
constexpr size_t kNotifyTextMax = 256;

// The places of every instance's popups: slot i holds the window there.
struct tagNOTIFY_SLOTS {
    uint64_t hwnd[kNotifySlotCount];
};

tagNOTIFY_SLOTS* NotifySlots()
{
    static tagNOTIFY_SLOTS* slots = [] {
        HANDLE mapping = CreateFileMappingW(INVALID_HANDLE_VALUE, nullptr, PAGE_READWRITE, 0, sizeof(tagNOTIFY_SLOTS),
                                            kNotifySlotsName);
        void* view = mapping ? MapViewOfFile(mapping, FILE_MAP_ALL_ACCESS, 0, 0, sizeof(tagNOTIFY_SLOTS)) : nullptr;
        return static_cast<tagNOTIFY_SLOTS*>(view);
    }();
    return slots;
}

bool NotifySlotFree(const tagNOTIFY_SLOTS* s, int i)
{
    const HWND h = reinterpret_cast<HWND>(static_cast<uintptr_t>(s->hwnd[i]));
    return !h || !IsWindow(h);
}

// The lowest free place (at most limit); limit when none below it is free.
int LowestFreeNotifySlot(const tagNOTIFY_SLOTS* s, int limit)
{
    for (int i = 0; i < limit && i < kNotifySlotCount; ++i)
        if (NotifySlotFree(s, i)) return i;
    return limit;
}

// This process's open popups, in the order they were made.
std::vector<CNotifyWnd*>& OpenPopups()
{
    static auto* list = new std::vector<CNotifyWnd*>;
    return *list;
}

RECT NotifyWorkArea()
{
    RECT work{0, 0, 1024, 768};
    SystemParametersInfoW(SPI_GETWORKAREA, 0, &work, 0);
    return work;
}

RECT PlaceForSlot(const RECT& work, SIZE size, int slot)
{
    RECT r;
    r.right = work.right - 3;
    r.left = r.right - size.cx;
    r.top = work.bottom - (slot + 1) * size.cy;
    if (r.top < 0) r.top = 0;
    r.bottom = r.top + size.cy;
    return r;
}

void NotifyFillLine(HDC dc, int left, int top, int right, int bottom, COLORREF colour)
{
    HBRUSH brush = CreateSolidBrush(colour);
    const RECT r{left, top, right, bottom};
    FillRect(dc, &r, brush);
    DeleteObject(brush);
}

HBITMAP LoadPopupBitmap(UINT id)
{
    const tagSHELL_STATE& s = ShellState();
    HBITMAP b = s.hResModule ? LoadBitmapW(s.hResModule, MAKEINTRESOURCEW(id)) : nullptr;
    return b ? b : LoadBitmapW(s.hProgramModule, MAKEINTRESOURCEW(id));
}

// A translated format is used only when it holds at most two %d.
std::u16string NotifyFormatCounts(const std::u16string& format, const char16_t* fallback, int a, int b)
{
    int conversions = 0;
    bool usable = true;
    for (size_t i = 0; i < format.size(); ++i) {
        if (format[i] != u'%') continue;
        if (i + 1 < format.size() && format[i + 1] == u'%') {
            ++i;
        } else if (i + 1 < format.size() && format[i + 1] == u'd') {
            ++conversions;
        } else {
            usable = false;
        }
    }
    WCHAR out[kNotifyTextMax] = {};
    WcsPrintf(out, kNotifyTextMax, usable && conversions <= 2 && !format.empty() ? format.c_str() : fallback, a, b);
    return out;
}

}   // namespace

UINT SyncStateMessage()
{
    static const UINT m = RegisterWindowMessageW(u"WM_SYNC_STATE");
    return m;
}
UINT SyncProgressMessage()
{
    static const UINT m = RegisterWindowMessageW(u"WM_SYNC_PROGRESS");
    return m;
}
UINT SyncItemMessage()
{
    static const UINT m = RegisterWindowMessageW(u"WM_SYNC_ITEM");
    return m;
}

void CBitmapButtonExt::DrawItem(DRAWITEMSTRUCT* item)
{
    CBitmap* chosen = &m_bitmap;
    if ((item->itemState & ODS_DISABLED) && m_bitmapDisabled.GetSafeHandle()) chosen = &m_bitmapDisabled;
    else if ((item->itemState & ODS_SELECTED) && m_bitmapSel.GetSafeHandle()) chosen = &m_bitmapSel;
    else if ((item->itemState & ODS_FOCUS) && m_bitmapFocus.GetSafeHandle()) chosen = &m_bitmapFocus;
    HBITMAP bitmap = static_cast<HBITMAP>(chosen->GetSafeHandle());
    if (!bitmap) return;
    BITMAP info{};
    GetObjectW(bitmap, sizeof info, &info);
    HDC from = CreateCompatibleDC(item->hDC);
    HGDIOBJ old = SelectObject(from, bitmap);
    const RECT& r = item->rcItem;
    const int w = r.right - r.left, h = r.bottom - r.top;
    if (w == info.bmWidth && h == info.bmHeight) BitBlt(item->hDC, r.left, r.top, w, h, from, 0, 0, SRCCOPY);
    else StretchBlt(item->hDC, r.left, r.top, w, h, from, 0, 0, info.bmWidth, info.bmHeight, SRCCOPY);
    SelectObject(from, old);
    DeleteDC(from);
}

CNotifyWnd::CNotifyWnd()
{
    m_bar.SetSkin(IDB_PERCENT_STRIP, IDB_PERCENT_FILL, IDB_PERCENT_EMPTY);
}

CNotifyWnd::~CNotifyWnd()
{
    if (m_hWnd) DestroyWindow();
    if (m_background) DeleteObject(m_background);
    if (m_font) DeleteObject(m_font);
    if (m_lock) CloseHandle(m_lock);
}

SIZE CNotifyWnd::PopupSize(UINT dpiX, UINT dpiY) const
{
    return SIZE{MulDiv(220, static_cast<int>(dpiX), 96), MulDiv(116, static_cast<int>(dpiY), 96)};
}

int CNotifyWnd::CreatePopup(UINT iconBitmap)
{
    m_closedByUser = 0;
    m_icon = iconBitmap;
    if (m_hWnd) return 1;
    static const bool registered = [] {
        WNDCLASSEXW wc{};
        wc.cbSize = sizeof wc;
        wc.style = CS_VREDRAW | CS_HREDRAW | CS_DBLCLKS;
        wc.lpfnWndProc = AfxWndProc;
        wc.hCursor = LoadCursorW(nullptr, IDC_ARROW);
        wc.hbrBackground = reinterpret_cast<HBRUSH>(static_cast<intptr_t>(COLOR_WINDOW + 1));
        wc.lpszClassName = kNotifyClass;
        return RegisterClassExW(&wc) != 0;
    }();
    (void)registered;
    const RECT work = NotifyWorkArea();
    SIZE size = PopupSize(m_dpiX, m_dpiY);
    if (!m_lock) m_lock = CreateMutexW(nullptr, FALSE, kNotifyLockName);
    if (m_lock) WaitForSingleObject(m_lock, INFINITE);
    tagNOTIFY_SLOTS* slots = NotifySlots();
    const int slot = slots ? LowestFreeNotifySlot(slots, kNotifySlotCount) : static_cast<int>(OpenPopups().size());
    RECT r = PlaceForSlot(work, size, slot);
    if (CreateEx(WS_EX_TOOLWINDOW | WS_EX_NOACTIVATE, kNotifyClass, u"", WS_POPUP, r, nullptr, 0, nullptr)) {
        // The window's own DPI decides its size and font.
        const UINT dpi = GetDpiForWindow(m_hWnd);
        const UINT dx = dpi ? dpi : 96, dy = dpi ? dpi : 96;
        const SIZE now = PopupSize(dx, dy);
        m_dpiX = dx;
        m_dpiY = dy;
        if (now.cx != size.cx && now.cy != size.cy) {
            r = PlaceForSlot(work, now, slot);
            ::SetWindowPos(m_hWnd, nullptr, r.left, r.top, now.cx, now.cy, SWP_NOZORDER | SWP_NOACTIVATE);
        }
        Layout();
        if (slot < kNotifySlotCount) {
            if (slots) slots->hwnd[slot] = reinterpret_cast<uintptr_t>(m_hWnd);
            m_slot = slot;
            OpenPopups().push_back(this);
        }
    }
    if (m_lock) ReleaseMutex(m_lock);
    if (!m_hWnd) return 0;
    StartFade(true, 1000);
    return 1;
}

void CNotifyWnd::Layout()
{
    if (!m_hWnd) return;
    const UINT dpi = GetDpiForWindow(m_hWnd);
    m_dpiX = m_dpiY = dpi ? dpi : 96;
    NONCLIENTMETRICSW ncm{};
    ncm.cbSize = sizeof ncm;
    if (m_font) DeleteObject(m_font);
    m_font = nullptr;
    if (SystemParametersInfoForDpi(SPI_GETNONCLIENTMETRICS, sizeof ncm, &ncm, 0, m_dpiY))
        m_font = CreateFontIndirectW(&ncm.lfMenuFont);
    m_bar.m_font = m_font;
    ::GetClientRect(m_hWnd, &m_client);
    HDC dc = ::GetDC(m_hWnd);
    HGDIOBJ oldFont = m_font ? SelectObject(dc, m_font) : nullptr;
    TEXTMETRICW tm{};
    GetTextMetricsW(dc, &tm);
    if (oldFont) SelectObject(dc, oldFont);
    ::ReleaseDC(m_hWnd, dc);
    int titleHeight = 2 * (tm.tmHeight + tm.tmExternalLeading) + 2;
    int iconWidth = 0;
    if (HBITMAP icon = LoadPopupBitmap(m_icon)) {
        BITMAP info{};
        GetObjectW(icon, sizeof info, &info);
        iconWidth = info.bmWidth;
        titleHeight = std::max(titleHeight, static_cast<int>(info.bmHeight));
        DeleteObject(icon);
    }
    const int bw = MulDiv(15, static_cast<int>(m_dpiX), 96), bh = MulDiv(15, static_cast<int>(m_dpiY), 96);
    const RECT& c = m_client;
    m_titleRect = RECT{c.left + 5 + iconWidth, c.top + 5, c.right - bw - 6, c.top + 5 + titleHeight};
    // The bar's height follows the DPI so its text fits (19 pixels at 96).
    m_barRect = RECT{c.left + 5, c.bottom - 5 - MulDiv(19, static_cast<int>(m_dpiY), 96), c.right - 5, c.bottom - 5};
    m_messageRect = RECT{c.left + 5, m_titleRect.bottom, c.right - 5, m_barRect.top};
    DrawBackground();
    if (!m_close.GetSafeHwnd()) {
        const RECT br{c.right - bw - 6, 4, c.right - 6, 4 + bh};
        m_close.Create(u"", WS_CHILD | WS_VISIBLE | WS_TABSTOP | BS_OWNERDRAW, br, this, 1);
        // The pictures are the program's own, whatever language is in use.
        HINSTANCE before = AfxGetResourceHandle();
        AfxSetResourceHandle(ShellState().hProgramModule);
        m_close.LoadBitmaps(IDB_NOTIFY_CLOSE, IDB_NOTIFY_CLOSE_PRESSED, IDB_NOTIFY_CLOSE_FOCUSED);
        AfxSetResourceHandle(before);
    }
    m_close.SetWindowPos(nullptr, c.right - bw - 6, 4, bw, bh, SWP_NOZORDER | SWP_NOACTIVATE);
}

void CNotifyWnd::DrawBackground()
{
    if (m_background) DeleteObject(m_background);
    m_background = nullptr;
    const int w = m_client.right - m_client.left - 10, h = m_client.bottom - m_client.top - 10;
    if (w <= 0 || h <= 0) return;
    HDC screen = ::GetDC(m_hWnd);
    HDC dc = CreateCompatibleDC(screen);
    m_background = CreateCompatibleBitmap(screen, w, h);
    HGDIOBJ oldBitmap = SelectObject(dc, m_background);
    auto vertex = [](LONG x, LONG y, int r, int g, int b) {
        return TRIVERTEX{x, y, static_cast<WORD>(r << 8), static_cast<WORD>(g << 8), static_cast<WORD>(b << 8), 0};
    };
    const TRIVERTEX v[4] = {vertex(0, 0, 0, 152, 218), vertex(w, 0, 0, 74, 218), vertex(w, h, 0, 152, 218),
                            vertex(0, h, 0, 152, 218)};
    const GRADIENT_TRIANGLE mesh[2] = {{0, 1, 2}, {0, 2, 3}};
    GradientFill(dc, v, 4, mesh, 2, GRADIENT_FILL_TRIANGLE);
    if (HBITMAP icon = LoadPopupBitmap(m_icon)) {
        BITMAP info{};
        GetObjectW(icon, sizeof info, &info);
        HDC from = CreateCompatibleDC(screen);
        HGDIOBJ old = SelectObject(from, icon);
        TransparentBlt(dc, 0, 0, info.bmWidth, info.bmHeight, from, 0, 0, info.bmWidth, info.bmHeight,
                       GetPixel(from, 0, 0));
        SelectObject(from, old);
        DeleteDC(from);
        DeleteObject(icon);
    }
    // The title, word-wrapped and centred in its rectangle, which grows when
    // the text needs more.
    const std::u16string title = m_title.empty() ? ShellString(IDS_PRODUCT_EDITION) : m_title;
    HGDIOBJ oldFont = m_font ? SelectObject(dc, m_font) : nullptr;
    RECT t{m_titleRect.left - 5, m_titleRect.top - 5, m_titleRect.right - 5, m_titleRect.bottom - 5};
    RECT need = t;
    DrawTextW(dc, title.c_str(), -1, &need, DT_WORDBREAK | DT_NOPREFIX | DT_CALCRECT);
    const int needed = need.bottom - need.top, room = t.bottom - t.top;
    if (needed > room) {
        m_titleRect.bottom += needed - room;
        t.bottom += needed - room;
        m_messageRect.top = std::max(m_messageRect.top, m_titleRect.bottom + 1);
    } else {
        t.top += (room - needed) / 2;
    }
    SetBkMode(dc, TRANSPARENT);
    SetTextColor(dc, m_textColor);
    DrawTextW(dc, title.c_str(), -1, &t, DT_WORDBREAK | DT_NOPREFIX);
    if (oldFont) SelectObject(dc, oldFont);
    SelectObject(dc, oldBitmap);
    DeleteDC(dc);
    ::ReleaseDC(m_hWnd, screen);
}

void CNotifyWnd::Paint(HDC dc)
{
    // A raised bevel of five rings.
    static const COLORREF rings[5] = {RGB(241, 239, 226), RGB(255, 255, 255), RGB(236, 233, 216), RGB(172, 168, 153),
                                      RGB(113, 111, 100)};
    const RECT& c = m_client;
    for (int k = 0; k < 5; ++k) {
        const int l = c.left + k, t = c.top + k, r = c.right - k, b = c.bottom - k;
        NotifyFillLine(dc, l, t, r, t + 1, rings[k]);
        NotifyFillLine(dc, l, t, l + 1, b, rings[k]);
        NotifyFillLine(dc, l, b - 1, r, b, rings[4 - k]);
        NotifyFillLine(dc, r - 1, t, r, b, rings[4 - k]);
    }
    PaintMessage(dc);
    if (m_value1 != 0 || m_value2 != 0) m_bar.Draw(dc, m_barRect, m_barTextId, m_value1, m_value2);
}

void CNotifyWnd::PaintMessage(HDC dc)
{
    RECT r{m_messageRect.left + 6, m_messageRect.top + 2, m_messageRect.right - 6, m_messageRect.bottom - 2};
    HGDIOBJ oldFont = m_font ? SelectObject(dc, m_font) : nullptr;
    SetBkMode(dc, TRANSPARENT);
    SetTextColor(dc, m_textColor);
    DrawTextW(dc, m_message.c_str(), -1, &r, DT_WORDBREAK | DT_WORD_ELLIPSIS | DT_NOFULLWIDTHCHARBREAK | DT_NOPREFIX);
    if (oldFont) SelectObject(dc, oldFont);
}

int CNotifyWnd::SetTitle(LPCWSTR text)
{
    if (!m_hWnd) return 0;
    m_title = text ? text : u"";
    if (m_title.size() > kNotifyTextMax) m_title.resize(kNotifyTextMax);
    Layout();
    ::InvalidateRect(m_hWnd, nullptr, TRUE);
    return 1;
}

int CNotifyWnd::SetMessage(LPCWSTR text)
{
    if (!m_hWnd) return 0;
    m_message = text ? text : u"";
    if (m_message.size() > kNotifyTextMax) m_message.resize(kNotifyTextMax);
    if (m_closeTimer && !m_closedByUser) {
        ::KillTimer(m_hWnd, kNotifyCloseTimer);
        m_closeTimer = 0;
        m_deleteWhenDestroyed = 0;
    }
    ::InvalidateRect(m_hWnd, &m_messageRect, TRUE);
    return 1;
}

int CNotifyWnd::SetProgress(UINT barTextId, int value1, int value2)
{
    if (!m_hWnd) return 0;
    m_barTextId = barTextId;
    m_value1 = value1;
    m_value2 = value2;
    if (m_closeTimer && !m_closedByUser) {
        ::KillTimer(m_hWnd, kNotifyCloseTimer);
        m_closeTimer = 0;
        m_deleteWhenDestroyed = 0;
    }
    ::InvalidateRect(m_hWnd, &m_barRect, TRUE);
    return 1;
}

void CNotifyWnd::CloseAfter(UINT ms)
{
    if (ms == 0) {
        if (m_hWnd && m_closeTimer) ::KillTimer(m_hWnd, kNotifyCloseTimer);
        m_closeTimer = 0;
        if (m_hWnd) DestroyWindow();
        return;
    }
    if (!m_hWnd) return;
    m_closeTimer = ::SetTimer(m_hWnd, kNotifyCloseTimer, ms, nullptr);
    m_deleteWhenDestroyed = 1;
}

void CNotifyWnd::StartFade(bool in, UINT ms)
{
    const LONG_PTR ex = GetWindowLongPtrW(m_hWnd, GWL_EXSTYLE);
    m_fadeAddedLayered = !(ex & WS_EX_LAYERED);
    if (m_fadeAddedLayered) SetWindowLongPtrW(m_hWnd, GWL_EXSTYLE, ex | WS_EX_LAYERED);
    m_fadeIn = in;
    m_fadeStep = 0;
    SetLayeredWindowAttributes(m_hWnd, 0, in ? 0 : 255, LWA_ALPHA);
    if (in) ::ShowWindow(m_hWnd, SW_SHOWNOACTIVATE);
    ::UpdateWindow(m_hWnd);
    ::SetTimer(m_hWnd, kNotifyFadeTimer, std::max(1u, ms / 32), nullptr);
}

void CNotifyWnd::OnFadeStep()
{
    if (m_fadeStep < 0) return;
    if (m_fadeStep < 32) {
        const int alpha = m_fadeIn ? 7 * m_fadeStep : 255 - 7 * m_fadeStep;
        SetLayeredWindowAttributes(m_hWnd, 0, static_cast<BYTE>(alpha), LWA_ALPHA);
        ++m_fadeStep;
        return;
    }
    ::KillTimer(m_hWnd, kNotifyFadeTimer);
    m_fadeStep = -1;
    const bool in = m_fadeIn;
    if (!in) ::ShowWindow(m_hWnd, SW_HIDE);
    if (m_fadeAddedLayered)
        SetWindowLongPtrW(m_hWnd, GWL_EXSTYLE, GetWindowLongPtrW(m_hWnd, GWL_EXSTYLE) & ~static_cast<LONG_PTR>(WS_EX_LAYERED));
    m_fadeAddedLayered = false;
    if (!in) DestroyWindow();   // the end of a delayed close
}

void CNotifyWnd::OnDestroyPopup()
{
    m_message.clear();
    if (m_background) DeleteObject(m_background);
    m_background = nullptr;
    ::KillTimer(m_hWnd, kNotifyCloseTimer);
    ::KillTimer(m_hWnd, kNotifyFadeTimer);
    m_closeTimer = 0;
    m_fadeStep = -1;
    if (m_lock) WaitForSingleObject(m_lock, INFINITE);
    auto& list = OpenPopups();
    list.erase(std::remove(list.begin(), list.end(), this), list.end());
    tagNOTIFY_SLOTS* slots = NotifySlots();
    if (slots && m_slot >= 0 && slots->hwnd[m_slot] == reinterpret_cast<uintptr_t>(m_hWnd)) slots->hwnd[m_slot] = 0;
    m_slot = -1;
    // Those above slide down into the places freed below them, in five
    // steps, with the closing popup's size.
    const RECT work = NotifyWorkArea();
    const SIZE size = PopupSize(m_dpiX, m_dpiY);
    std::vector<CNotifyWnd*> above(list.begin(), list.end());
    std::sort(above.begin(), above.end(), [](CNotifyWnd* a, CNotifyWnd* b) { return a->m_slot < b->m_slot; });
    for (CNotifyWnd* p : above) {
        if (!slots || p->m_slot < 0) continue;
        const int target = LowestFreeNotifySlot(slots, p->m_slot);
        if (target >= p->m_slot) continue;
        slots->hwnd[p->m_slot] = 0;
        slots->hwnd[target] = reinterpret_cast<uintptr_t>(p->m_hWnd);
        p->m_slot = target;
        RECT from{};
        ::GetWindowRect(p->m_hWnd, &from);
        const RECT to = PlaceForSlot(work, size, target);
        for (int step = 0; step < 5; ++step) {
            const int x = from.left + (to.left - from.left) * step / 5, y = from.top + (to.top - from.top) * step / 5;
            ::SetWindowPos(p->m_hWnd, nullptr, x, y, 0, 0, SWP_NOSIZE | SWP_NOZORDER | SWP_NOACTIVATE);
            Sleep(10);
        }
        ::SetWindowPos(p->m_hWnd, nullptr, to.left, to.top, 0, 0, SWP_NOSIZE | SWP_NOZORDER | SWP_NOACTIVATE);
    }
    if (m_lock) ReleaseMutex(m_lock);
}

void CNotifyWnd::PostNcDestroy()
{
    if (m_deleteWhenDestroyed) delete this;
}

void CNotifyWnd::OnTaskState(tagSYNC_ITEM* task, DWORD status)
{
    switch (status) {
    case 0:
        if (m_hWnd) CloseAfter(0);
        m_closedByUser = 0;
        break;
    case 0x80010001u:
        if (task) BuildTaskTitle(task);
        break;
    case 0x80000006u:
        if (m_hWnd) CloseAfter(0);
        break;
    case 0x80000005u:
    case 0x8000000Au:
        if (task && (task->Statistics.nOK > 0 || task->Statistics.nFail > 0))
            SetMessage(NotifyFormatCounts(ShellString(IDS_MAIL_SUCCESS_FAILED), u"Success:%d Failed:%d", task->Statistics.nOK,
                                  task->Statistics.nFail)
                           .c_str());
        if (status == 0x8000000Au && m_hWnd) CloseAfter(0);
        break;
    default:
        break;
    }
}

void CNotifyWnd::OnTaskProgress(tagSYNC_ITEM* task, int progress)
{
    if (!task) return;
    if (m_title.empty()) BuildTaskTitle(task);
    switch (task->dwStatus) {
    case 0x80010002u: SetProgress(IDS_BAR_RUNNING_APP, progress, 0); break;
    case 0x80010003u: SetProgress(IDS_BAR_CREATING_VSS, progress, 0); break;
    case 0x80010005u:
    case 0x80010006u: SetProgress(IDS_BAR_SCANNING, task->Statistics.nCount, -1); break;
    case 0x80020005u:
    case 0x80020006u: SetProgress(IDS_BAR_SCANNING, task->Statistics.nHit, task->Statistics.nCount); break;
    case 0x80040005u:
    case 0x80040006u: SetProgress(0, progress, 0); break;
    default: break;
    }
}

void CNotifyWnd::BuildTaskTitle(tagSYNC_ITEM* task)
{
    if (!m_hWnd) return;
    // Drawn into a scratch bitmap only for the shortened text.
    HDC screen = ::GetDC(m_hWnd);
    HDC dc = CreateCompatibleDC(screen);
    HBITMAP scratch = CreateCompatibleBitmap(screen, m_titleRect.right - m_titleRect.left, 100);
    HGDIOBJ oldBitmap = SelectObject(dc, scratch);
    HGDIOBJ oldFont = m_font ? SelectObject(dc, m_font) : nullptr;
    const UINT flags = DT_SINGLELINE | DT_PATH_ELLIPSIS | DT_MODIFYSTRING | DT_HIDEPREFIX;
    // A folder address ends in a separator: the elision keeps the last
    // folder's name, the separator is put back after it.
    auto shorten = [&](std::u16string text) {
        std::u16string tail;
        if (text.size() > 1 && (text.back() == u'/' || text.back() == u'\\')) {
            tail = text.substr(text.size() - 1);
            text.pop_back();
        }
        SIZE tailSize{};
        if (!tail.empty()) GetTextExtentPoint32W(dc, tail.c_str(), 1, &tailSize);
        std::vector<WCHAR> buffer(text.begin(), text.end());
        buffer.resize(text.size() + 5, 0);
        RECT r{0, 0, m_titleRect.right - m_titleRect.left - tailSize.cx, 100};
        DrawTextW(dc, buffer.data(), -1, &r, flags);
        return std::u16string(buffer.data()) + tail;
    };
    WCHAR side[261] = {};
    FormatTaskSideAddress(task, 0, side, 261, SIDE_ADDRESS_USER | SIDE_ADDRESS_FOLDER);
    const std::u16string first = shorten(side);
    FormatTaskSideAddress(task, 1, side, 261, SIDE_ADDRESS_USER | SIDE_ADDRESS_FOLDER);
    const WCHAR* direction = GetTaskDirectionText(task);
    const std::u16string second = shorten(std::u16string(direction ? direction : u"") + side);
    if (oldFont) SelectObject(dc, oldFont);
    SelectObject(dc, oldBitmap);
    DeleteObject(scratch);
    DeleteDC(dc);
    ::ReleaseDC(m_hWnd, screen);
    SetTitle((first + u"\n" + second).c_str());
}

BOOL CNotifyWnd::OnWndMsg(UINT message, WPARAM wParam, LPARAM lParam, LRESULT* result)
{
    if (message == SyncStateMessage() && message) {
        OnTaskState(reinterpret_cast<tagSYNC_ITEM*>(wParam), static_cast<DWORD>(lParam));
        *result = 0;
        return TRUE;
    }
    if (message == SyncProgressMessage() && message) {
        OnTaskProgress(reinterpret_cast<tagSYNC_ITEM*>(wParam), static_cast<int>(lParam));
        *result = 0;
        return TRUE;
    }
    if (message == SyncItemMessage() && message) {
        auto* item = reinterpret_cast<CFileTreeItem*>(lParam);
        if (item && lParam != -1 && item->action != 0) {
            const WCHAR* action = GetActionText(item->action, 0);
            SetMessage((u"[" + std::u16string(action ? action : u"") + u"] " + item->GetName()).c_str());
        }
        *result = 0;
        return TRUE;
    }
    switch (message) {
    case WM_NCHITTEST:
        *result = HTCAPTION;
        return TRUE;
    case WM_SIZE:
        if (m_close.GetSafeHwnd()) Layout();
        break;
    case WM_ERASEBKGND: {
        HDC dc = reinterpret_cast<HDC>(wParam);
        if (m_background) {
            HDC from = CreateCompatibleDC(dc);
            HGDIOBJ old = SelectObject(from, m_background);
            BitBlt(dc, m_client.left + 5, m_client.top + 5, m_client.right - m_client.left - 10,
                   m_client.bottom - m_client.top - 10, from, 0, 0, SRCCOPY);
            SelectObject(from, old);
            DeleteDC(from);
        }
        *result = 1;
        return TRUE;
    }
    case WM_PAINT: {
        PAINTSTRUCT ps{};
        HDC dc = ::BeginPaint(m_hWnd, &ps);
        Paint(dc);
        ::EndPaint(m_hWnd, &ps);
        *result = 0;
        return TRUE;
    }
    case WM_TIMER:
        if (wParam == kNotifyCloseTimer) {
            ::KillTimer(m_hWnd, kNotifyCloseTimer);
            m_closeTimer = 0;
            StartFade(false, 2000);
            *result = 0;
            return TRUE;
        }
        if (wParam == kNotifyFadeTimer) {
            OnFadeStep();
            *result = 0;
            return TRUE;
        }
        break;
    case WM_COMMAND:
        if (LOWORD(wParam) == 1) {
            m_closedByUser = 1;
            CloseAfter(0);
            *result = 0;
            return TRUE;
        }
        break;
    case WM_DESTROY:
        OnDestroyPopup();
        break;
    default:
        break;
    }
    return CWnd::OnWndMsg(message, wParam, lParam, result);
}

void DeleteTaskPopup(tagSYNC_ITEM* task)
{
    if (!task || !task->pNotifyWindow) return;
    CNotifyWnd* popup = task->pNotifyWindow;
    task->pNotifyWindow = nullptr;
    popup->CloseAfter(0);
    delete popup;
}
