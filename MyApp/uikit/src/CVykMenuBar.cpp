#include "uikit/CVykMenuBar.h"

#include "platform/system.h"

#include <algorithm>
#include <cwctype>

#include "platform/resources.h"
#include "uikit/CVykToolBarButtonList.h"
#include "uikit/DwmLoader.h"
#include "uikit/VykThemeDef.h"

CVykMenuBar::CVykMenuBar()
{
    m_baseData.m_kind = VTB_KIND_MENU_BAR;
    m_baseData.m_iconSize = SIZE{16, 16};
    m_baseData.m_largeIconSize = SIZE{16, 16};
}

CVykMenuBar::~CVykMenuBar() = default;

bool CVykMenuBar::Create(HWND parentWnd, const RECT& rect, LPCWSTR name, DWORD style, UINT id)
{
    return CreateEx(parentWnd, rect, name, 0, style, id);
}

bool CVykMenuBar::CreateEx(HWND parentWnd, const RECT& rect, LPCWSTR name, DWORD exStyle, DWORD style, UINT id)
{
    if (!CVykToolBar::CreateEx(parentWnd, rect, name, exStyle, style, id)) return false;
    if (parentWnd) m_frameWnd = parentWnd;
    OnDpiChanged();
    return true;
}

void CVykMenuBar::OnDpiChanged()
{
    m_baseData.GetFont(true);
    // The bar's thickness holds a line of its font at the window's DPI.
    int size = ScaleToWindow(CWnd::m_hWnd, 16);
    if (HDC dc = ::GetDC(CWnd::m_hWnd)) {
        const HGDIOBJ old = SelectObject(dc, m_baseData.GetFont());
        TEXTMETRICW tm{};
        if (GetTextMetricsW(dc, &tm)) size = std::max<int>(size, tm.tmHeight);
        SelectObject(dc, old);
        ::ReleaseDC(CWnd::m_hWnd, dc);
    }
    m_baseData.m_iconSize = m_baseData.m_largeIconSize = SIZE{size, size};
}

void CVykMenuBar::OnUpdateCmdUI(CFrameWnd*, BOOL) {}

void CVykMenuBar::DrawBackground(HDC hdc, const RECT* rect)
{
    if (rect) FillGlassGradientFan(hdc, rect, GetAppTheme()->GetBackgroundColor());
}

int CVykMenuBar::LoadMenuResource(HINSTANCE module, LPCWSTR name)
{
    const HWND hwnd = CWnd::m_hWnd;
    // Only a lock taken here is released here: another window's lock stays.
    const bool locked = hwnd && LockWindowUpdate(hwnd);
    const bool hadPage = m_list->FindIndexById(VTB_ID_TURN_PAGE) >= 0;
    const bool hadOverflow = m_list->FindIndexById(VTB_ID_OVERFLOW) >= 0;
    RemoveAll();
    if (HMENU menu = LoadMenuW(module, name)) {
        if (LoadMenuItems(menu, m_list, 0)) {
            if (hadPage) AddTurningPageButton();
            if (hadOverflow) EnsureOverflowButton();
        }
        DestroyMenu(menu);
    }
    if (hwnd) {
        // At the bar's present size: a bar not yet sized by its frame has
        // no layout rectangle of its own.
        if (!(m_baseData.m_flags & VTBL_NON_CLIENT)) ::GetClientRect(hwnd, &m_layoutRect);
        RecalcLayout(m_layoutRect);
        ::InvalidateRect(hwnd, nullptr, TRUE);
    }
    if (locked) LockWindowUpdate(nullptr);
    return 0;
}

bool CVykMenuBar::LoadCommandImages(HINSTANCE module, UINT imageId, COLORREF keyColor, int dpi)
{
    HRSRC found = FindResourceW(module, MAKEINTRESOURCEW(static_cast<WORD>(imageId)),
                                MAKEINTRESOURCEW(static_cast<WORD>(VTB_RT_TOOLBAR)));
    HGLOBAL loaded = found ? LoadResource(module, found) : nullptr;
    const auto* words = loaded ? static_cast<const WORD*>(LockResource(loaded)) : nullptr;
    const DWORD size = found ? SizeofResource(module, found) : 0;
    if (!words || size < 8) return false;
    const int width = words[1], height = words[2];
    // A count past the resource's end is cut to what it holds.
    const int count = std::min<int>(words[3], static_cast<int>((size - 8) / 2));
    int image = 0;
    for (int i = 0; i < count; ++i) {
        const UINT id = words[4 + i];
        if (!id) continue;
        SetCommandImage(id, image);
        ++image;
    }
    SetImages(module, imageId, 0, keyColor, width, height, dpi);
    return true;
}

// The list opened from this bar and the lists opened from it in turn: the
// last one with a window is the topmost open list when it tops the stack.
CVykWndToolListBase* CVykMenuBar::TopList() const
{
    CVykWndToolListBase* top = nullptr;
    for (CVykWndToolListBase* l = m_dropDown; l && l->m_hWnd && PopupStackIndex(l) >= 0; l = l->m_dropDown) top = l;
    return top && PopupStackIndex(top) == PopupStackSize() - 1 ? top : nullptr;
}

bool CVykMenuBar::IsMnemonic(UINT key) const
{
    for (int i = 0; i < m_list->GetCount(); ++i) {
        CVykToolButtonData* b = m_list->GetAt(i);
        for (const WCHAR* p = b ? b->GetText() : nullptr; p && *p; ++p) {
            if (*p != u'&' || !p[1]) continue;
            if (p[1] == u'&') {
                ++p;
                continue;
            }
            if (static_cast<UINT>(std::towupper(static_cast<wint_t>(p[1]))) == key) return true;
            break;
        }
    }
    return false;
}

bool CVykMenuBar::IsOurWindow(HWND hwnd, bool withTopList) const
{
    if (!hwnd) return false;
    if (hwnd == CWnd::m_hWnd || hwnd == m_frameWnd) return true;
    if (m_frameWnd && IsChild(m_frameWnd, hwnd)) return true;
    if (withTopList)
        if (CVykWndToolListBase* top = TopList()) return hwnd == top->m_hWnd;
    return false;
}

BOOL CVykMenuBar::PreTranslateMessage(MSG* msg)
{
    const UINT message = msg->message;
    if (message != WM_KEYDOWN && message != WM_KEYUP && message != WM_SYSKEYDOWN && message != WM_SYSKEYUP) return FALSE;
    if (m_popup && m_popup->GetSafeHwnd() && m_popup->m_keyboardMode) return FALSE;
    if (!IsOurWindow(msg->hwnd, message == WM_KEYDOWN || message == WM_KEYUP)) return FALSE;
    const UINT key = static_cast<UINT>(msg->wParam);
    const bool menuKey = key == VK_MENU || key == VK_F10;
    const bool listsOpen = PopupStackSize() > 0;
    switch (message) {
    case WM_SYSKEYDOWN:
        if (!menuKey) {
            // Alt held with a letter or digit: the item it marks with "&".
            const bool mnemonicKey = (key >= 'A' && key <= 'Z') || (key >= '0' && key <= '9');
            if (!mnemonicKey || !IsMnemonic(key)) return FALSE;
            if (listsOpen) CloseAllPopups();
            return OnKeyDown(key) ? TRUE : FALSE;
        }
        if (listsOpen) CloseAllPopups();
        else if (m_hot < 0) SetHot(0, true, 0, 0);
        else {
            const int old = m_hot;
            SetHot(old, false, 0, 0);
            RedrawButton(old);
        }
        return TRUE;
    case WM_SYSKEYUP: return menuKey && m_hot >= 0;
    case WM_KEYDOWN: return listsOpen || m_hot >= 0;
    case WM_KEYUP:
        if (!listsOpen && m_hot >= 0 && key == VK_ESCAPE) {
            // Escape with no list open leaves the bar.
            const int old = m_hot;
            SetHot(old, false, 0, 0);
            RedrawButton(old);
            return TRUE;
        }
        if (!listsOpen) return m_hot >= 0 && OnKeyDown(key);
        if (CVykWndToolListBase* top = TopList()) {
            // The letter that opened the list comes up here too: not an item's.
            if (m_dropDown && top == m_dropDown && m_dropDown->m_openedByKey == key &&
                GetTickCount() - m_dropDown->m_openedAt < 1000) {
                m_dropDown->m_openedByKey = 0;
                return TRUE;
            }
            if (key == VK_ESCAPE && top == m_dropDown) {
                // The bar's own list closes and its item stays hot: the
                // next Escape leaves the bar.
                const int item = m_openIndex;
                CloseAllPopups();
                if (item >= 0) SetHot(item, true, 0, 0);
                return TRUE;
            }
            if (top->OnKeyDown(key)) return TRUE;
            if ((key == VK_LEFT || key == VK_RIGHT) && top == m_dropDown) return OnKeyDown(key);
        }
        return FALSE;
    default: return FALSE;
    }
}
