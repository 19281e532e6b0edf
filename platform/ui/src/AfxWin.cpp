// Command targets, command items, window objects and the application
// object: each window's messages reach its object through AfxWndProc, the
// objects found by a table of the thread's windows.
#include <unordered_map>
#include <utility>

#include "AfxTemp.h"
#include "platform/afxwin.h"
#include "platform/errors.h"
#include "platform/resources.h"

namespace {

// Windows of objects, per thread as windows are.
thread_local std::unordered_map<HWND, CWnd*> t_objects;
// The object whose window CreateEx is making: it meets its window at the
// first message.
thread_local CWnd* t_creating = nullptr;

// The first CWinApp constructed, and shared by the threads, unlike the two variables above.
CWinApp* g_app = nullptr;

constexpr char16_t kWndClass[] = u"TvxAfxWnd";
constexpr UINT kNcMouseMove = 0x00A0;

LPCWSTR LayerClass()
{
    // A static local is initialised once, even with several threads asking. A failed registration
    // is not tried again: later calls return null as well.
    static const bool registered = [] {
        WNDCLASSEXW wc{};
        wc.cbSize = sizeof wc;
        wc.style = CS_DBLCLKS;
        wc.lpfnWndProc = AfxWndProc;
        // A class brush may be a system colour index plus one; the one is added so that index 0
        // differs from having no brush.
        wc.hbrBackground = reinterpret_cast<HBRUSH>(static_cast<uintptr_t>(COLOR_WINDOW + 1));
        wc.lpszClassName = kWndClass;
        return RegisterClassExW(&wc) != 0;
    }();
    return registered ? kWndClass : nullptr;
}

} // namespace

BOOL CCmdTarget::OnCmdMsg(UINT id, int code, void* extra, AFX_CMDHANDLERINFO* info)
{
    return DispatchOwn(id, code, extra, info);
}

BOOL CCmdTarget::DispatchCmdMsg(UINT, int, void*, AFX_CMDHANDLERINFO*) { return FALSE; }

BOOL CCmdTarget::DispatchOwn(UINT id, int code, void* extra, AFX_CMDHANDLERINFO* info)
{
    if (code != CN_UPDATE_COMMAND_UI || !extra) {
        const BOOL handled = DispatchCmdMsg(id, code, extra, info);
        // The first target that handles the command is noted; one entered earlier is kept.
        if (handled && info && !info->pTarget) info->pTarget = this;
        return handled;
    }
    auto* ui = static_cast<CCmdUI*>(extra);
    ui->m_bContinueRouting = FALSE;
    if (!DispatchCmdMsg(id, code, extra, info)) return FALSE;
    // A handler may set m_bContinueRouting to have further targets asked. The answer is then FALSE
    // although it ran, and the flag is reset so that it does not carry over to the next target.
    return !std::exchange(ui->m_bContinueRouting, FALSE);
}

void CCmdUI::Enable(BOOL on)
{
    // Records that a handler decided, even if the state stays as it was; DoUpdate depends on it.
    m_bEnableChanged = TRUE;
    if (m_hMenu) {
        EnableMenuItem(m_hMenu, m_nIndex, MF_BYPOSITION | (on ? MF_ENABLED : MF_GRAYED));
    } else if (m_hOther) {
        // A control losing its state with the focus on it hands the focus on.
        if (!on && GetFocus() == m_hOther) SendMessageW(::GetParent(m_hOther), WM_NEXTDLGCTL, 0, 0);
        ::EnableWindow(m_hOther, on);
    }
}

void CCmdUI::SetCheck(int check)
{
    if (m_hMenu) {
        // A menu item is only on or off, so a check of 2 shows as checked; a button gets the
        // number itself and can show its third state.
        CheckMenuItem(m_hMenu, m_nIndex, MF_BYPOSITION | (check ? MF_CHECKED : MF_UNCHECKED));
    } else if (m_hOther && (SendMessageW(m_hOther, WM_GETDLGCODE, 0, 0) & DLGC_BUTTON)) {
        // Sent only to windows that call themselves buttons, since the message number may mean
        // something else to other classes.
        SendMessageW(m_hOther, BM_SETCHECK, static_cast<WPARAM>(check), 0);
    }
}

void CCmdUI::SetRadio(BOOL on) { SetCheck(on ? 1 : 0); }

void CCmdUI::SetText(LPCWSTR text)
{
    if (m_hMenu) {
        // ModifyMenuW sets the item's whole state, so greying and check mark from earlier Enable
        // and SetCheck calls are read first and passed on.
        const UINT state = GetMenuState(m_hMenu, m_nIndex, MF_BYPOSITION) & (MF_GRAYED | MF_DISABLED | MF_CHECKED);
        ModifyMenuW(m_hMenu, m_nIndex, MF_BYPOSITION | MF_STRING | state, m_nID, text);
    } else if (m_hOther) {
        SetWindowTextW(m_hOther, text);
    }
}

BOOL CCmdUI::DoUpdate(CCmdTarget* target, BOOL disableIfNoHandler)
{
    // GetMenuItemID gives -1 for a submenu, and its low word is 0xFFFF; such ids and 0 are no
    // commands to ask about.
    if (m_nID == 0 || LOWORD(m_nID) == 0xFFFF || !target) return TRUE;
    m_bEnableChanged = FALSE;
    const BOOL handled = target->OnCmdMsg(m_nID, CN_UPDATE_COMMAND_UI, this, nullptr);
    if (disableIfNoHandler && !m_bEnableChanged) {
        AFX_CMDHANDLERINFO info;
        // Passing info marks this as a question whether a handler exists. With none on the whole
        // route, the item is disabled.
        Enable(target->OnCmdMsg(m_nID, CN_COMMAND, this, &info));
    }
    return handled;
}

LRESULT AfxWndProc(HWND hwnd, UINT message, WPARAM wParam, LPARAM lParam)
{
    CWnd* w = CWnd::FromHandlePermanent(hwnd);
    // CreateWindowExW sends messages before it returns the handle, so the object is tied to its
    // window here. Clearing t_creating at once keeps a child made during WM_CREATE from being
    // taken for the same object.
    if (!w && t_creating) {
        w = std::exchange(t_creating, nullptr);
        w->m_hWnd = hwnd;
        t_objects[hwnd] = w;
    }
    if (!w) return DefWindowProcW(hwnd, message, wParam, lParam);
    // An exception must not pass through the system code that called this procedure.
    try {
        return w->Receive(message, wParam, lParam);
    } catch (...) {
        // The application decides what the window answers instead.
        MSG msg{hwnd, message, wParam, lParam, 0, {0, 0}};
        CWinApp* app = AfxGetApp();
        return app ? app->ProcessWndProcException(&msg) : 0;
    }
}

LRESULT CWnd::Receive(UINT message, WPARAM wParam, LPARAM lParam)
{
    const LRESULT r = WindowProc(message, wParam, lParam);
    // The last message of a window. The table entry is erased while m_hWnd still holds its key,
    // and PostNcDestroy comes last because no member may be used after it; r is a local and can
    // still be returned.
    if (message == WM_NCDESTROY) {
        t_objects.erase(m_hWnd);
        m_hWnd = nullptr;
        m_pfnSuper = nullptr;
        m_owned = false;
        PostNcDestroy();   // may delete the object
    }
    return r;
}

CWnd::~CWnd()
{
    // m_owned is set only for windows that CreateEx made. An attached or subclassed window gets
    // its former procedure back and lives on.
    if (m_hWnd && m_owned && IsWindow(m_hWnd)) {
        // No virtual function of a half-destroyed object is called.
        const HWND hwnd = m_hWnd;
        UnsubclassWindow();
        t_objects.erase(hwnd);
        ::DestroyWindow(hwnd);
    } else if (m_hWnd) {
        UnsubclassWindow();
    }
}

CWnd* CWnd::FromHandlePermanent(HWND hwnd)
{
    // The table belongs to the thread, so a window of another thread gives null.
    const auto it = t_objects.find(hwnd);
    return it == t_objects.end() ? nullptr : it->second;
}

// Unlike SubclassWindow, this leaves the window's procedure alone, so messages reach the object
// only if that procedure is already AfxWndProc.
BOOL CWnd::Attach(HWND hwnd)
{
    if (m_hWnd || !IsWindow(hwnd) || FromHandlePermanent(hwnd)) {
        SetLastError(ERROR_INVALID_PARAMETER);
        return FALSE;
    }
    m_hWnd = hwnd;
    t_objects[hwnd] = this;
    return TRUE;
}

BOOL CWnd::CreateEx(DWORD exStyle, LPCWSTR className, LPCWSTR windowName, DWORD style, const RECT& rect,
                    HWND parent, UINT id, LPVOID param)
{
    if (m_hWnd) {
        SetLastError(ERROR_INVALID_PARAMETER);
        return FALSE;
    }
    CREATESTRUCTW cs{};
    cs.lpCreateParams = param;
    cs.hInstance = AfxGetInstanceHandle();
    cs.hMenu = (style & WS_CHILD) ? reinterpret_cast<HMENU>(static_cast<uintptr_t>(id)) : nullptr;   // else SetMenu
    cs.hwndParent = parent;
    cs.cy = rect.bottom - rect.top;
    cs.cx = rect.right - rect.left;
    cs.y = rect.top;
    cs.x = rect.left;
    cs.style = static_cast<LONG>(style);
    cs.lpszName = windowName;
    cs.lpszClass = className ? className : LayerClass();
    cs.dwExStyle = exStyle;
    // PreCreateWindow may change anything in cs or refuse, so the call below reads its values from
    // cs and not from the parameters.
    if (!PreCreateWindow(cs)) return FALSE;
    // An outer creation that has not yet met its window is remembered and put back afterwards.
    CWnd* outer = std::exchange(t_creating, this);
    const HWND hwnd = CreateWindowExW(cs.dwExStyle, cs.lpszClass, cs.lpszName, static_cast<DWORD>(cs.style), cs.x,
                                      cs.y, cs.cx, cs.cy, cs.hwndParent, cs.hMenu, cs.hInstance, cs.lpCreateParams);
    // AfxWndProc clears t_creating when it ties the object to the window. If it still points here,
    // the class has another procedure and no message has come to this object.
    const bool met = t_creating != this;
    t_creating = outer;
    if (!hwnd) {
        if (met) {
            t_objects.erase(m_hWnd);
            m_hWnd = nullptr;
        }
        return FALSE;
    }
    // Windows of system classes such as edit controls take this way, so their creation messages
    // have gone by before the object sees any.
    if (!met && !SubclassWindow(hwnd)) return FALSE;   // a class of the program's own procedure
    m_owned = true;
    return TRUE;
}

BOOL CWnd::Create(LPCWSTR className, LPCWSTR windowName, DWORD style, const RECT& rect, HWND parent, UINT id)
{
    return CreateEx(0, className, windowName, style | WS_CHILD, rect, parent, id);
}

BOOL CWnd::DestroyWindow() { return m_hWnd && ::DestroyWindow(m_hWnd); }

BOOL CWnd::SubclassWindow(HWND hwnd)
{
    if (m_hWnd || !IsWindow(hwnd) || FromHandlePermanent(hwnd)) {
        SetLastError(ERROR_INVALID_PARAMETER);
        return FALSE;
    }
    m_hWnd = hwnd;
    // Entered before the procedure is changed, so that the first message through AfxWndProc
    // already finds its object.
    t_objects[hwnd] = this;
    const auto old = reinterpret_cast<WNDPROC>(GetWindowLongPtrW(hwnd, GWLP_WNDPROC));
    // A window already on AfxWndProc keeps m_pfnSuper null; stored there, DefWindowProc would call
    // AfxWndProc again without end.
    if (old != AfxWndProc) {
        m_pfnSuper = old;
        SetWindowLongPtrW(hwnd, GWLP_WNDPROC, reinterpret_cast<LONG_PTR>(AfxWndProc));
    }
    return TRUE;
}

HWND CWnd::UnsubclassWindow()
{
    const HWND hwnd = std::exchange(m_hWnd, nullptr);
    if (!hwnd) return nullptr;
    t_objects.erase(hwnd);
    // m_pfnSuper is set only if SubclassWindow replaced a procedure; otherwise there is nothing to
    // put back.
    if (m_pfnSuper && IsWindow(hwnd)) SetWindowLongPtrW(hwnd, GWLP_WNDPROC, reinterpret_cast<LONG_PTR>(m_pfnSuper));
    m_pfnSuper = nullptr;
    m_owned = false;
    return hwnd;
}

LRESULT CWnd::WindowProc(UINT message, WPARAM wParam, LPARAM lParam)
{
    LRESULT result = 0;
    // TRUE means that result holds the answer; FALSE leaves the message to the default handling,
    // so a handler can act on a message and still let it pass.
    if (OnWndMsg(message, wParam, lParam, &result)) return result;
    return DefWindowProc(message, wParam, lParam);
}

BOOL CWnd::OnWndMsg(UINT message, WPARAM wParam, LPARAM lParam, LRESULT* result)
{
    if (AfxReflectChildNotify(m_hWnd, message, wParam, lParam, result)) return TRUE;
    switch (message) {
    case WM_COMMAND:
        *result = 0;
        return OnCommand(wParam, lParam);
    case WM_NOTIFY:
        return OnNotify(wParam, lParam, result);
    default:
        return FALSE;
    }
}

BOOL CWnd::OnCommand(WPARAM wParam, LPARAM lParam)
{
    // A control passes its handle in lParam and its notification code in the high word. For menus
    // and accelerators the high word is 0 or 1, and both become CN_COMMAND.
    return OnCmdMsg(LOWORD(wParam), lParam ? HIWORD(wParam) : CN_COMMAND, nullptr, nullptr);
}

BOOL CWnd::OnNotify(WPARAM, LPARAM, LRESULT*) { return FALSE; }

LRESULT CWnd::DefWindowProc(UINT message, WPARAM wParam, LPARAM lParam)
{
    // The replaced procedure is the default of a subclassed window, so an edit control keeps its
    // normal behaviour for what is not handled.
    if (m_pfnSuper) return CallWindowProcW(m_pfnSuper, m_hWnd, message, wParam, lParam);
    return DefWindowProcW(m_hWnd, message, wParam, lParam);
}

CFrameWnd* CWnd::GetParentFrame() const
{
    // The search starts at the parent, so a frame does not find itself. For a popup GetParent
    // gives the owner, and the search goes on from there.
    for (HWND h = m_hWnd ? ::GetParent(m_hWnd) : nullptr; h; h = ::GetParent(h))
        if (auto* f = dynamic_cast<CFrameWnd*>(FromHandlePermanent(h))) return f;
    return nullptr;
}

namespace {

void SendToChildren(HWND parent, UINT message, WPARAM wParam, LPARAM lParam, bool deep)
{
    // The next sibling is taken first: a receiver may destroy itself.
    for (HWND c = GetWindow(parent, GW_CHILD); c;) {
        const HWND next = GetWindow(c, GW_HWNDNEXT);
        SendMessageW(c, message, wParam, lParam);
        // A child gets the message before its own children, and is checked again since it may be
        // gone by now.
        if (deep && IsWindow(c)) SendToChildren(c, message, wParam, lParam, true);
        c = next;
    }
}

} // namespace

void CWnd::SendMessageToDescendants(UINT message, WPARAM wParam, LPARAM lParam, BOOL deep)
{
    if (m_hWnd) SendToChildren(m_hWnd, message, wParam, lParam, deep);
}

// The base answer is the bar's present window size. RecalcLayout uses only the height of a top or
// bottom bar and only the width of a left or right one, so the stretched side does not matter.
SIZE CControlBar::CalcFixedLayout(BOOL, BOOL)
{
    RECT r{};
    ::GetWindowRect(m_hWnd, &r);
    return SIZE{r.right - r.left, r.bottom - r.top};
}

BOOL CControlBar::OnWndMsg(UINT message, WPARAM wParam, LPARAM lParam, LRESULT* result)
{
    switch (message) {
    case WM_IDLEUPDATECMDUI:
        // A hidden bar is not updated; it catches up at an idle time after it is shown.
        if (IsWindowVisible())
            if (CFrameWnd* frame = GetParentFrame()) OnUpdateCmdUI(frame, static_cast<BOOL>(wParam));
        *result = 0;
        return TRUE;
    // What the bar's own controls report goes on to the parent, so that a button on a bar is
    // routed like the frame's other commands.
    case WM_COMMAND:
    case WM_NOTIFY:
        if (const HWND owner = ::GetParent(m_hWnd)) {
            *result = SendMessageW(owner, message, wParam, lParam);
            return TRUE;
        }
        return FALSE;
    default:
        return CWnd::OnWndMsg(message, wParam, lParam, result);
    }
}

CWinApp::CWinApp(LPCWSTR appName)
{
    if (appName) m_strAppName = appName;
    m_hInstance = AfxGetInstanceHandle();
    if (!g_app) g_app = this;
}

CWinApp::~CWinApp()
{
    // The application owns both objects; deleting a null pointer does nothing.
    delete m_pRecentFileList;
    delete m_pDocTemplate;
    if (g_app == this) g_app = nullptr;
}

CWinApp* AfxGetApp() { return g_app; }

CWnd* AfxGetMainWnd() { return g_app ? g_app->m_pMainWnd : nullptr; }

int CWinApp::Run()
{
    bool idle = true;
    LONG count = 0;
    MSG peek;
    for (;;) {
        // With an empty queue, OnIdle(0) updates the controls and returns TRUE, and OnIdle(1)
        // frees the temporaries and returns FALSE. Then idle is off, and PumpMessage waits in
        // GetMessageW. A message that arrives in between ends the loop early.
        while (idle && !PeekMessageW(&peek, nullptr, 0, 0, PM_NOREMOVE))
            if (!OnIdle(count++)) idle = false;
        do {
            if (!PumpMessage()) return ExitInstance();
            if (IsIdleMessage(&m_msgCur)) {
                // Only a message that may have changed something starts a new round of idle work,
                // again from count 0.
                idle = true;
                count = 0;
            }
        } while (PeekMessageW(&peek, nullptr, 0, 0, PM_NOREMOVE));
    }
}

BOOL CWinApp::OnIdle(LONG count)
{
    // Done in the second round, after the updates of the first, which may have made temporaries
    // themselves.
    if (count >= 1) tvx_ui::AfxFreeTempObjects();
    if (count <= 0 && m_pMainWnd && m_pMainWnd->m_hWnd) {
        const HWND main = m_pMainWnd->m_hWnd;
        if (IsWindowVisible(main)) {
            SendMessageW(main, WM_IDLEUPDATECMDUI, TRUE, 0);
            // The handlers of the first message may have destroyed the main window.
            if (IsWindow(main)) m_pMainWnd->SendMessageToDescendants(WM_IDLEUPDATECMDUI, TRUE, 0, TRUE);
        }
    }
    return count < 1;
}

BOOL CWinApp::PumpMessage()
{
    const BOOL got = GetMessageW(&m_msgCur, nullptr, 0, 0);
    // 0 stands for WM_QUIT and -1 for an error; both end the loop in Run.
    if (got <= 0) return FALSE;
    if (!PreTranslateMessage(&m_msgCur)) {
        TranslateMessage(&m_msgCur);
        DispatchMessageW(&m_msgCur);
    }
    return TRUE;
}

BOOL CWinApp::PreTranslateMessage(MSG* msg)
{
    const HWND stop = m_pMainWnd ? m_pMainWnd->m_hWnd : nullptr;
    for (HWND h = msg->hwnd; h; h = ::GetParent(h)) {
        if (CWnd* w = CWnd::FromHandlePermanent(h))
            if (w->PreTranslateMessage(msg)) return TRUE;
        // Tested after the window was asked, so the main window still gets its turn but nothing
        // above it does.
        if (h == stop) break;
    }
    return FALSE;
}

BOOL CWinApp::IsIdleMessage(MSG* msg)
{
    if (msg->message == WM_MOUSEMOVE || msg->message == kNcMouseMove) {
        const POINT p{GET_X_LPARAM(msg->lParam), GET_Y_LPARAM(msg->lParam)};
        // The system also sends mouse moves when the pointer has not moved. A second WM_MOUSEMOVE
        // at (10, 20) gives FALSE and so starts no idle work.
        const bool same = p.x == m_lastMouse.x && p.y == m_lastMouse.y && msg->message == m_lastMouseMessage;
        m_lastMouse = p;
        m_lastMouseMessage = msg->message;
        return !same;
    }
    // Idle updates can cause painting; if painting brought on idle work in turn, the two could
    // keep each other going.
    return msg->message != WM_PAINT;
}
