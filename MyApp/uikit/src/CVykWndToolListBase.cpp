#include "uikit/CVykWndToolListBase.h"

#include <algorithm>
#include <cstdlib>
#include <cwctype>
#include <string_view>
#include <vector>

#include "platform/messages.h"
#include "platform/system.h"
#include "platform/winuser.h"
#include "uikit/CVykToolBarButton.h"
#include "uikit/CVykToolBarButtonList.h"
#include "uikit/CVykToolButtonOwnerDraw.h"
#include "uikit/VykThemeDef.h"

namespace {

std::vector<CVykWndToolListBase*>& PopupStack()
{
    static std::vector<CVykWndToolListBase*> stack;
    return stack;
}

bool Visible(const CVykToolButtonData* b) { return b && !(b->m_state & (VTBST_HIDDEN | VTBST_OVERFLOWED)); }

bool Navigable(const CVykToolButtonData* b)
{
    return Visible(b) && !b->IsSeparator() && !(b->m_state & VTBST_DISABLED);
}

bool HasSubList(const CVykToolButtonData* b) { return b && b->m_subList && b->m_subList->GetCount() > 0; }

bool IsBarWindow(HWND hwnd)
{
    WCHAR name[32] = {};
    if (!GetClassNameW(hwnd, name, 32)) return false;
    const std::u16string_view n(name);
    return n == VTB_LIST_CLASS || n == VTB_BAR_CLASS;
}

// Closes one list taken off the stack.
void CloseRemoved(CVykWndToolListBase* list)
{
    list->NotifyParent(1, VTB_NOTIFY_CLOSE);
    if (list->m_baseData.m_kind == VTB_KIND_POPUP && list->m_hWnd && IsWindow(list->m_hWnd))
        DestroyWindow(list->m_hWnd);
}

// The painter's state number of a button as a single repaint sees it.
int RepaintState(const CVykToolButtonData* b)
{
    const bool pressed = (b->m_state & VTBST_PRESSED) != 0;
    if (b->m_state & VTBST_DISABLED) return pressed ? 5 : 3;
    if (pressed) return 4;
    return (b->m_state & VTBST_HOT) ? 2 : 1;
}

} // namespace

UINT GetInitPopupMessage()
{
    static const UINT message = RegisterWindowMessageW(u"WM_VYK_TOOLBAR_INIT_POPUP");
    return message;
}

void PushPopup(CVykWndToolListBase* list)
{
    auto& s = PopupStack();
    if (!s.empty() && s.back() == list) return;
    s.erase(std::remove(s.begin(), s.end(), list), s.end());
    s.push_back(list);
}

void CloseAllPopups()
{
    auto& s = PopupStack();
    while (!s.empty()) {
        CVykWndToolListBase* top = s.back();
        s.pop_back();
        CloseRemoved(top);
    }
}

void ClosePopupsAbove(CVykWndToolListBase* list)
{
    auto& s = PopupStack();
    const int at = PopupStackIndex(list);
    if (at < 0) {
        CloseAllPopups();
        return;
    }
    while (static_cast<int>(s.size()) > at + 1) {
        CVykWndToolListBase* top = s.back();
        s.pop_back();
        CloseRemoved(top);
    }
}

bool RemovePopup(CVykWndToolListBase* list)
{
    auto& s = PopupStack();
    auto it = std::find(s.begin(), s.end(), list);
    if (it == s.end()) return false;
    s.erase(it);
    return true;
}

int PopupStackIndex(const CVykWndToolListBase* list)
{
    auto& s = PopupStack();
    auto it = std::find(s.begin(), s.end(), list);
    return it == s.end() ? -1 : static_cast<int>(it - s.begin());
}

int PopupStackSize() { return static_cast<int>(PopupStack().size()); }

CVykWndToolListBase::CVykWndToolListBase(int kind)
{
    m_baseData.m_kind = kind;
    GetBuiltInToolStrip(1);
    GetBuiltInToolStrip(2);
}

CVykWndToolListBase::~CVykWndToolListBase()
{
    CVykWndToolListBase::CancelMode();
    if (m_delayTimer && m_hWnd) KillTimer(m_hWnd, m_delayTimer);
    delete m_dropDown;
    m_dropDown = nullptr;
}

void CVykWndToolListBase::SetActiveList(CVykToolButtonDataList* list, int copyMode)
{
    if (copyMode) {
        if (list)
            m_ownList.CopyFrom(*list);
        else
            m_ownList.RemoveAll();
        m_list = &m_ownList;
    } else {
        m_ownList.RemoveAll();
        m_list = list ? list : &m_ownList;
    }
}

bool CVykWndToolListBase::IsVerticalForKeys() const { return m_baseData.IsVertical() || m_baseData.IsDropDown(); }

void CVykWndToolListBase::ClearState(int index, UINT bits, bool redraw)
{
    CVykToolButtonData* b = m_list->GetAt(index);
    if (!b) return;
    b->m_state &= ~bits;
    if (redraw) RedrawButton(index);
}

bool CVykWndToolListBase::HasOpenDropDown() const { return m_dropDown && m_dropDown->GetSafeHwnd() && IsWindow(m_dropDown->GetSafeHwnd()); }

void CVykWndToolListBase::SendPrompt(UINT id)
{
    if (m_baseData.m_hCmdTarget) SendMessageW(m_baseData.m_hCmdTarget, VTB_WM_SETMESSAGESTRING, id, 0);
}

bool CVykWndToolListBase::SetHot(int index, bool on, int openMode, int part)
{
    CVykToolButtonData* b = m_list->GetAt(index);
    if (!b) {
        ClearState(m_hot, VTBST_HOT | VTBST_HOT_ARROW, true);
        m_hot = -1;
        m_hotPart = 0;
        return false;
    }
    if (!on) {
        b->m_state &= ~(VTBST_HOT | VTBST_HOT_ARROW);
        m_hot = -1;
        m_hotPart = 0;
        return true;
    }
    if (index == m_hot) {
        if (part != m_hotPart) {
            m_hotPart = part;
            RedrawButton(index);
        }
        return true;
    }
    ClearState(m_hot, VTBST_HOT | VTBST_HOT_ARROW, true);
    m_hot = index;
    m_hotPart = part;
    if (!b->IsSeparator()) {
        b->m_state |= VTBST_HOT;
        RedrawButton(index);
        const UINT prompt = b->m_tipId ? b->m_tipId : b->m_textId;
        if (prompt) SendPrompt(prompt);
        const bool wasOpen = HasOpenDropDown() && m_openIndex != index;
        if (wasOpen) {
            m_dropDown->DestroyWindow();
            m_openIndex = -1;
        }
        if (openMode && HasSubList(b) && (openMode == 2 || wasOpen || m_baseData.IsDropDown()))
            OpenDropDownDelayed(index);
    }
    return true;
}

void CVykWndToolListBase::OnPaint()
{
    if (!m_hWnd) return;
    PAINTSTRUCT ps;
    HDC dc = BeginPaint(m_hWnd, &ps);
    HGDIOBJ old = SelectObject(dc, GetFont(false));
    DrawButtons(dc);
    SelectObject(dc, old);
    EndPaint(m_hWnd, &ps);
}

bool CVykWndToolListBase::OnLButtonDown(UINT, POINT point)
{
    m_pressed = HitTest(point);
    if (m_pressed < 0) return false;
    if (m_hot >= 0) {
        const int hot = m_hot;
        ClearState(hot, VTBST_HOT | VTBST_HOT_ARROW, hot != m_pressed);
        m_hot = -1;
    }
    CVykToolButtonData* b = m_list->GetAt(m_pressed);
    if (!(b->m_style & (VTBS_PUSH | VTBS_PUSH2))) return false;
    CaptureMouse();
    b->m_state |= VTBST_PRESSED;
    if (b->m_style & VTBS_SPLIT) {
        CVykToolBarButton painter;
        painter.Bind(&m_baseData, b);
        if (painter.HitArrowPart(point)) b->m_state |= VTBST_PRESSED_ARROW;
    }
    RedrawButton(m_pressed);
    return true;
}

void CVykWndToolListBase::OnMouseMove(UINT keys, POINT point)
{
    if (m_pressed >= 0) return;
    if (std::abs(point.x - m_lastMouse.x) < 3 && std::abs(point.y - m_lastMouse.y) < 3) return;
    m_lastMouse = point;
    if (!m_hWnd) return;
    RECT client;
    GetClientRect(m_hWnd, &client);
    if (point.x < client.left || point.y < client.top || point.x >= client.right || point.y >= client.bottom) {
        POINT screen = point;
        ClientToScreen(m_hWnd, &screen);
        HWND under = WindowFromPoint(screen);
        if (under && under != m_hWnd && IsBarWindow(under)) {
            ScreenToClient(under, &screen);
            SendMessageW(under, WM_MOUSEMOVE, keys, MAKELPARAM(screen.x, screen.y));
        }
        return;
    }
    int index = HitTest(point);
    if (index < 0) {
        const int k = m_list->FindIndexById(VTB_ID_TURN_PAGE);
        CVykToolButtonData* before = k > 0 ? m_list->GetAt(k - 1) : nullptr;
        if (before && before->m_rect.right < point.x) index = k;
    }
    CVykToolButtonData* b = m_list->GetAt(index);
    if (b && !(b->m_style & VTBS_INERT) && !(b->m_state & VTBST_DISABLED)) {
        int part = 0;
        if (b->m_style & VTBS_SPLIT) {
            CVykToolBarButton painter;
            painter.Bind(&m_baseData, b);
            part = painter.HitArrowPart(point) ? 1 : 0;
            if (part)
                b->m_state |= VTBST_HOT_ARROW;
            else
                b->m_state &= ~VTBST_HOT_ARROW;
        }
        TRACKMOUSEEVENT track{sizeof(TRACKMOUSEEVENT), TME_LEAVE, m_hWnd, 0};
        TrackMouseEvent(&track);
        SetHot(index, true, 1, part);
        return;
    }
    if (m_hot >= 0) {
        ClearState(m_hot, VTBST_HOT | VTBST_HOT_ARROW, true);
        m_hot = -1;
    }
}

void CVykWndToolListBase::OnLButtonUp(UINT, POINT point)
{
    bool closeAll = true;
    UINT command = 0;
    if (m_pressed >= 0) {
        ReleaseMouse();
        int index = HitTest(point);
        CVykToolButtonData* hit = m_list->GetAt(index);
        if (!hit || hit->IsSeparator() || (hit->m_style & VTBS_INERT)) index = -1;
        if (index >= 0 && index == m_pressed) {
            if (!(hit->m_style & VTBS_SPLIT)) {
                if (HasSubList(hit)) {
                    OpenDropDown(index);
                    closeAll = false;
                } else if (m_baseData.m_hCmdTarget) {
                    command = hit->m_id;
                }
            } else {
                CVykToolBarButton painter;
                painter.Bind(&m_baseData, hit);
                if (painter.HitArrowPart(point)) {
                    OpenDropDown(index);
                    closeAll = false;
                } else if (m_baseData.m_kind < VTB_KIND_DROP_DOWN) {
                    command = hit->m_id;
                } else {
                    // The main part of a split item in a list does nothing.
                    closeAll = false;
                }
            }
        }
        const int pressed = m_pressed;
        m_pressed = -1;
        ClearState(pressed, VTBST_HOT | VTBST_HOT_ARROW | VTBST_PRESSED | VTBST_PRESSED_ARROW, true);
    }
    if (closeAll) {
        // A press on a bar button with nothing open has no chain to close;
        // the window of a stand-alone popup goes with it.
        CloseChain();
    }
    if (command) ExecuteCommand(command);
}

void CVykWndToolListBase::CloseChain()
{
    const int kind = m_baseData.m_kind;
    HWND own = m_hWnd;
    CloseAllPopups();
    if (kind == VTB_KIND_POPUP && own && IsWindow(own)) DestroyWindow(own);
    m_openIndex = -1;
}

void CVykWndToolListBase::OnMouseLeave()
{
    if (m_hot >= 0 && !HasOpenDropDown()) {
        ClearState(m_hot, VTBST_HOT | VTBST_HOT_ARROW, true);
        m_hot = -1;
    }
    SendPrompt(VTB_IDLE_PROMPT);
}

void CVykWndToolListBase::CloseDropDown()
{
    if (m_hot >= 0) {
        ClearState(m_hot, VTBST_HOT | VTBST_PRESSED | VTBST_DROPPED, true);
        m_hot = -1;
    }
    if (CVykToolButtonData* open = m_list->GetAt(m_openIndex)) {
        open->m_state &= ~VTBST_DROPPED;
        RedrawButton(m_openIndex);
    }
    m_openIndex = -1;
    if (HasOpenDropDown()) m_dropDown->DestroyWindow();
}

bool CVykWndToolListBase::OnKeyDown(UINT key)
{
    const bool v = IsVerticalForKeys();
    const UINT prevKey = v ? VK_UP : VK_LEFT;
    const UINT nextKey = v ? VK_DOWN : VK_RIGHT;
    const UINT openKey = v ? VK_RIGHT : VK_DOWN;
    CVykToolButtonData* hot = m_list->GetAt(m_hot);
    if (key == VK_ESCAPE) {
        // One level at a time, as a menu: a list opened from another list
        // closes alone.
        if (PopupStackIndex(this) > 0) {
            NotifyParent(1, VTB_NOTIFY_CLOSE);
            return true;
        }
        CloseChain();
        return true;
    }
    if (key == VK_RETURN) {
        if (!hot || hot->IsSeparator() || HasSubList(hot)) return false;
        const UINT id = hot->m_id;
        CloseChain();
        ExecuteCommand(id);
        return true;
    }
    if (key == prevKey || key == nextKey) {
        const int n = m_list->GetCount();
        if (n <= 0) return false;
        const int step = key == nextKey ? 1 : -1;
        int i = m_hot >= 0 ? m_hot : (step > 0 ? -1 : n);
        // Over an all-disabled list the walk ends where the second
        // wrap-around leaves it.
        int wraps = 0;
        for (;;) {
            i += step;
            if (i >= n || i < 0) {
                i = i >= n ? 0 : n - 1;
                if (++wraps >= 2) break;
            }
            if (Navigable(m_list->GetAt(i))) break;
        }
        if (i == m_hot) return false;
        SetHot(i, true, m_baseData.m_kind == VTB_KIND_MENU_BAR ? 1 : 0, 0);
        return true;
    }
    if (key == openKey) {
        if (!HasSubList(hot)) return false;
        // At once: the keys typed next go to the list.
        OpenDropDown(m_hot);
        return true;
    }
    if (v && key == VK_LEFT) {
        if (PopupStackIndex(this) > 0) {
            NotifyParent(1, VTB_NOTIFY_CLOSE);
            return true;
        }
        return false;
    }
    for (int i = 0; i < m_list->GetCount(); ++i) {
        CVykToolButtonData* b = m_list->GetAt(i);
        LPCWSTR text = b ? b->GetText() : nullptr;
        if (!text) continue;
        for (const WCHAR* p = text; *p; ++p) {
            if (*p != u'&' || !p[1]) continue;
            if (static_cast<UINT>(std::towupper(static_cast<wint_t>(p[1]))) != key) break;
            // An item with its own list opens it; another one runs.
            if (HasSubList(b)) {
                SetHot(i, true, 0, 0);
                if (m_openIndex != i || !HasOpenDropDown()) OpenDropDown(i);
                if (HasOpenDropDown()) {
                    m_dropDown->m_openedByKey = key;
                    m_dropDown->m_openedAt = GetTickCount();
                }
                return true;
            }
            const UINT id = b->m_id;
            SetHot(i, true, 2, 0);
            CloseChain();
            ExecuteCommand(id);
            return true;
        }
    }
    return false;
}

void CVykWndToolListBase::CancelMode()
{
    m_modal = 0;
    if (m_hot >= 0) ClearState(m_hot, VTBST_HOT | VTBST_HOT_ARROW, false);
    m_hot = -1;
    ReleaseMouse();
    if (RemovePopup(this)) {
        auto& s = PopupStack();
        for (auto it = s.rbegin(); it != s.rend(); ++it)
            if ((*it)->m_captured) {
                (*it)->CaptureMouse();
                break;
            }
    }
}

void CVykWndToolListBase::DrawButtons(HDC hdc)
{
    const int saved = SaveDC(hdc);
    SetBkMode(hdc, TRANSPARENT);
    SelectObject(hdc, GetFont(false));
    for (int i = 0; i < m_list->GetCount(); ++i) {
        CVykToolButtonData* b = m_list->GetAt(i);
        if (!Visible(b)) continue;
        if (b->m_ownerDraw) {
            b->m_ownerDraw->DrawButton(hdc, b);
        } else {
            CVykToolBarButton painter;
            painter.Bind(&m_baseData, b);
            painter.Draw(hdc);
        }
    }
    RestoreDC(hdc, saved);
}

int CVykWndToolListBase::HitTest(POINT p)
{
    for (int i = 0; i < m_list->GetCount(); ++i) {
        const CVykToolButtonData* b = m_list->GetAt(i);
        if (!Visible(b) || b->IsSeparator()) continue;
        const RECT& r = b->m_rect;
        if (p.x >= r.left && p.x <= r.right && p.y >= r.top && p.y <= r.bottom) return i;
    }
    return -1;
}

void CVykWndToolListBase::RedrawButton(int index)
{
    CVykToolButtonData* b = m_list->GetAt(index);
    HWND wnd = m_baseData.m_hWnd ? m_baseData.m_hWnd : m_hWnd;
    if (!b || !wnd || !IsWindow(wnd)) return;
    const bool nonClient = (m_baseData.m_flags & VTBL_NON_CLIENT) != 0;
    if (b->m_ownerDraw ? !b->m_ownerDraw->WantsDefaultBackground(b)
                       : !GetAppTheme()->IsStateTransparent(RepaintState(b))) {
        HDC dc = nonClient ? GetWindowDC(wnd) : GetDC(wnd);
        const int saved = SaveDC(dc);
        SetBkMode(dc, TRANSPARENT);
        SelectObject(dc, GetFont(false));
        if (b->m_ownerDraw) {
            b->m_ownerDraw->DrawButton(dc, b);
        } else {
            CVykToolBarButton painter;
            painter.Bind(&m_baseData, b);
            painter.Draw(dc);
        }
        RestoreDC(dc, saved);
        ReleaseDC(wnd, dc);
        return;
    }
    InvalidateRect(wnd, &b->m_rect, TRUE);
    UpdateWindow(wnd);
}

void CVykWndToolListBase::ExecuteCommand(UINT id)
{
    if (!m_baseData.m_hCmdTarget) return;
    const UINT message = m_sysCommand && id > 0xEFFF ? WM_SYSCOMMAND : WM_COMMAND;
    SendMessageW(m_baseData.m_hCmdTarget, message, id & 0xFFFF, 0);
}

void CVykWndToolListBase::NotifyParent(UINT id, UINT code)
{
    if (!m_hNotifyParent && m_hWnd) m_hNotifyParent = GetParent(m_hWnd);
    if (m_hNotifyParent) SendMessageW(m_hNotifyParent, WM_COMMAND, MAKEWPARAM(id, code), reinterpret_cast<LPARAM>(m_hWnd));
}

void CVykWndToolListBase::OpenDropDown(int index)
{
    CVykToolButtonData* b = m_list->GetAt(index);
    // A list closed from elsewhere leaves its index behind: only a list
    // still open is kept.
    if (!b || (index == m_openIndex && HasOpenDropDown())) return;
    if (HasOpenDropDown()) m_dropDown->DestroyWindow();
    m_openIndex = -1;
    if (!HasSubList(b)) return;
    if (!m_dropDown) m_dropDown = new CVykToolBarButtonList;
    m_openIndex = index;
    m_dropDown->m_baseData.CopyFrom(b->m_subList->m_baseData ? *b->m_subList->m_baseData : m_baseData);
    m_dropDown->SetActiveList(b->m_subList, 0);
    // The owner updates the items through the list part it is handed.
    if (m_baseData.m_hCmdTarget)
        SendMessageW(m_baseData.m_hCmdTarget, GetInitPopupMessage(), b->m_id,
                     reinterpret_cast<LPARAM>(static_cast<CVykWndToolListBase*>(m_dropDown)));
    int l, t, r, bb;
    GetAppTheme()->GetFrameBandWidths(l, t, r, bb);
    RECT anchor{b->m_rect.left + l, b->m_rect.top + t, b->m_rect.right - r, b->m_rect.bottom - bb};
    HWND wnd = m_baseData.m_hWnd ? m_baseData.m_hWnd : m_hWnd;
    if (m_baseData.m_flags & VTBL_NON_CLIENT) {
        RECT w;
        GetWindowRect(wnd, &w);
        anchor = {anchor.left + w.left, anchor.top + w.top, anchor.right + w.left, anchor.bottom + w.top};
    } else {
        POINT tl{anchor.left, anchor.top}, br{anchor.right, anchor.bottom};
        ClientToScreen(wnd, &tl);
        ClientToScreen(wnd, &br);
        anchor = {tl.x, tl.y, br.x, br.y};
    }
    const int kind = m_baseData.m_kind;
    const bool below = kind == VTB_KIND_MENU_BAR || kind == VTB_KIND_STATUS_BAR ||
                       (kind == VTB_KIND_TOOL_BAR && !m_baseData.IsVertical());
    b->m_state |= VTBST_DROPPED;
    m_dropDown->ShowPopup(this, m_hWnd, below ? VTB_POPUP_BELOW : VTB_POPUP_RIGHT, anchor, false, false);
}

void CVykWndToolListBase::DelayTimerProc(HWND hwnd, UINT, UINT_PTR id, DWORD)
{
    auto* list = reinterpret_cast<CVykWndToolListBase*>(id);
    KillTimer(hwnd, id);
    list->m_delayTimer = 0;
    list->OpenDropDown(list->m_delayIndex);
}

void CVykWndToolListBase::OpenDropDownDelayed(int index)
{
    m_delayIndex = index;
    if (!m_hWnd) return;
    m_delayTimer = SetTimer(m_hWnd, reinterpret_cast<UINT_PTR>(this), 100, &CVykWndToolListBase::DelayTimerProc);
}

int CVykWndToolListBase::EnableButton(UINT id, BOOL enable, BOOL)
{
    CVykToolButtonData* b = m_list->FindByIdDeep(id);
    if (!b) return 0;
    if (enable)
        b->m_state &= ~VTBST_DISABLED;
    else
        b->m_state |= VTBST_DISABLED;
    return 1;
}

int CVykWndToolListBase::IsButtonEnabled(UINT id) { return m_list->IsButtonEnabled(id); }

int CVykWndToolListBase::ShowButton(UINT id, BOOL show)
{
    CVykToolButtonData* b = m_list->FindByIdDeep(id);
    if (!b) return 0;
    const bool hidden = (b->m_state & VTBST_HIDDEN) != 0;
    if (hidden == !show) return 1;
    b->m_state ^= VTBST_HIDDEN;
    OnLayoutChanged();
    if (b->m_childWnd) ::ShowWindow(b->m_childWnd, show ? SW_SHOW : SW_HIDE);
    return 1;
}

int CVykWndToolListBase::CheckButton(UINT id, BOOL check)
{
    CVykToolButtonDataList* holder = nullptr;
    CVykToolButtonData* b = m_list->FindByIdDeep(id, &holder);
    if (!b) return 0;
    if (check)
        b->m_state |= VTBST_CHECKED;
    else
        b->m_state &= ~VTBST_CHECKED;
    if (holder == m_list) RedrawButton(m_list->FindIndexById(id));
    return 1;
}

int CVykWndToolListBase::Append(CVykToolButtonData& r, BOOL dup, int copyMode) { return m_list->Append(r, dup, copyMode); }
int CVykWndToolListBase::AppendRecord(const tagTOOLBUTTON_DESC& d, BOOL dup) { return m_list->AppendRecord(d, dup); }
int CVykWndToolListBase::InsertAt(CVykToolButtonData& r, int index, BOOL dup, int copyMode)
{
    return m_list->InsertAt(r, index, dup, copyMode);
}
int CVykWndToolListBase::InsertRecord(const tagTOOLBUTTON_DESC& d, int index, BOOL dup)
{
    return m_list->InsertRecord(d, index, dup);
}
int CVykWndToolListBase::InsertRecords(CVykToolButtonDataList& s, int index, BOOL dup, int copyMode)
{
    return m_list->InsertRecords(s, index, dup, copyMode);
}
int CVykWndToolListBase::ReplaceAt(CVykToolButtonData& r, int index, int copyMode) { return m_list->ReplaceAt(r, index, copyMode); }
int CVykWndToolListBase::MoveById(UINT id, int newIndex) { return m_list->MoveById(id, newIndex); }
int CVykWndToolListBase::MoveTo(int index, int newIndex) { return m_list->MoveTo(index, newIndex); }
int CVykWndToolListBase::RemoveById(UINT id) { return RemoveAt(m_list->FindIndexById(id)); }

int CVykWndToolListBase::RemoveAt(int index)
{
    const int done = m_list->RemoveAt(index);
    if (done) OnLayoutChanged();
    return done;
}

void CVykWndToolListBase::RemoveAll()
{
    if (m_dropDown) {
        m_dropDown->DestroyWindow();
        delete m_dropDown;
        m_dropDown = nullptr;
    }
    m_openIndex = -1;
    m_list->RemoveAll();
}

int CVykWndToolListBase::SetButtonTextColor(UINT id, COLORREF color)
{
    CVykToolButtonData* b = m_list->FindByIdDeep(id);
    if (!b) return 0;
    b->m_textColor = color;
    return 1;
}

int CVykWndToolListBase::SetButtonTextId(UINT id, UINT textId)
{
    CVykToolButtonData* b = m_list->FindByIdDeep(id);
    return b && b->SetTextId(textId) ? 1 : 0;
}

void CVykWndToolListBase::ReloadTexts() { m_list->ReloadTexts(); }
HFONT CVykWndToolListBase::GetFont(bool recreate) { return m_baseData.GetFont(recreate); }
void CVykWndToolListBase::SetFont(HFONT font) { m_baseData.SetFont(font); }

void CVykWndToolListBase::CaptureMouse()
{
    if (m_hWnd) SetCapture(m_hWnd);
    m_captured = 1;
}

void CVykWndToolListBase::ReleaseMouse()
{
    if (!m_captured) return;
    ReleaseCapture();
    m_captured = 0;
}
