// Frames with their control bars and view, views (also from dialog
// templates) and documents.
#include <algorithm>

#include "platform/afxwin.h"
#include "platform/commdlg.h"
#include "platform/errors.h"
#include "platform/resources.h"

namespace {

// Only notes what the update handlers decided.
class CTestCmdUI : public CCmdUI {
public:
    // The base version acts on a menu item or a control; here the answer is only stored, for
    // CFrameWnd::OnCommand to read.
    void Enable(BOOL on) override
    {
        // DoUpdate looks at this flag after the handlers ran. Were it left FALSE, a decision would
        // count as none, and DoUpdate would call Enable again with its own answer.
        m_bEnableChanged = TRUE;
        enabled = on;
    }
    void SetCheck(int) override {}
    void SetText(LPCWSTR) override {}
    // Stays TRUE when no handler decides and automatic disabling is off, so such a command goes
    // through.
    BOOL enabled = TRUE;
};

} // namespace

// ---- views

void CView::OnUpdate(CView*, LPARAM, void*)
{
    // The default repaints the whole client area, whatever the hint. The handle is checked because
    // InvalidateRect with a null window concerns all windows.
    if (m_hWnd) ::InvalidateRect(m_hWnd, nullptr, TRUE);
}

// The frame asks its active view before itself, so a command travels from the view to its
// document, then to the frame and last to the application.
BOOL CView::OnCmdMsg(UINT id, int code, void* extra, AFX_CMDHANDLERINFO* info)
{
    if (DispatchOwn(id, code, extra, info)) return TRUE;
    return m_pDocument && m_pDocument->OnCmdMsg(id, code, extra, info);
}

BOOL CView::OnWndMsg(UINT message, WPARAM wParam, LPARAM lParam, LRESULT* result)
{
    switch (message) {
    case WM_PAINT: {
        PAINTSTRUCT ps;
        // BeginPaint marks the area as painted; without the pair WM_PAINT would keep coming.
        HDC dc = BeginPaint(m_hWnd, &ps);
        OnDraw(dc);
        EndPaint(m_hWnd, &ps);
        *result = 0;
        return TRUE;
    }
    case WM_INITIALUPDATE:
        OnInitialUpdate();
        *result = 0;
        return TRUE;
    case WM_DESTROY:
        // The frame holds a plain pointer to its active view and routes commands through it, so it
        // has to let go before the view's window is gone.
        if (CFrameWnd* f = GetParentFrame(); f && f->GetActiveView() == this) f->SetActiveView(nullptr, FALSE);
        // This also nulls m_pDocument, so it has to come after the frame's check and be the last
        // use of the document here.
        if (m_pDocument) m_pDocument->RemoveView(this);
        return CWnd::OnWndMsg(message, wParam, lParam, result);
    default:
        return CWnd::OnWndMsg(message, wParam, lParam, result);
    }
}

namespace {

// TRUE for WM_INITDIALOG lets the dialog set its default focus; zero for other messages leaves
// them to the dialog's own handling.
INT_PTR FormProc(HWND, UINT message, WPARAM, LPARAM) { return message == WM_INITDIALOG; }

} // namespace

BOOL CFormView::Create(HWND parent, UINT id, const RECT& rect)
{
    const LPCWSTR name = MAKEINTRESOURCEW(static_cast<WORD>(m_nIDTemplate));
    const HWND hwnd = CreateDialogParamW(AfxFindResourceHandle(name, RT_DIALOG), name, parent, FormProc, 0);
    if (!hwnd) return FALSE;
    // SubclassWindow makes the finished dialog this object's window: messages come to AfxWndProc
    // first, and unhandled ones go on to the dialog's procedure in m_pfnSuper. Those sent during
    // creation, WM_INITDIALOG among them, have passed by then and do not reach OnWndMsg.
    if ((GetWindowLongPtrW(hwnd, GWL_STYLE) & WS_CHILD) == 0 || !SubclassWindow(hwnd)) {
        ::DestroyWindow(hwnd);
        SetLastError(ERROR_INVALID_PARAMETER);   // a form view's template is a child dialog
        return FALSE;
    }
    // CFrameWnd::RecalcLayout looks for its pane by control id, so a form is sized with the frame
    // only if it is created with AFX_IDW_PANE_FIRST.
    SetWindowLongPtrW(hwnd, GWLP_ID, static_cast<LONG_PTR>(id));
    ::MoveWindow(hwnd, rect.left, rect.top, rect.right - rect.left, rect.bottom - rect.top, FALSE);
    ::ShowWindow(hwnd, SW_SHOW);
    return TRUE;
}

// Reached from the walk in CWinApp::PreTranslateMessage. TRUE stops the message there, as
// IsDialogMessageW has then translated and dispatched it itself.
BOOL CFormView::PreTranslateMessage(MSG* msg)
{
    if (!m_hWnd || (msg->hwnd != m_hWnd && !IsChild(m_hWnd, msg->hwnd))) return FALSE;
    // The dialog handling would eat the frames' keys (Alt with a menu
    // letter, F10, accelerators): the frames see them first.
    for (CFrameWnd* frame = GetParentFrame(); frame; frame = frame->GetParentFrame())
        if (frame->PreTranslateMessage(msg)) return TRUE;
    // Tab and the arrows move between the form's controls.
    return IsDialogMessageW(m_hWnd, msg);
}

// ---- frames

BOOL CFrameWnd::LoadFrame(UINT resourceId, DWORD style, HWND parent, CCreateContext* context)
{
    m_bAddToTitle = (style & FWS_ADDTOTITLE) != 0;
    // This bit belongs to the class library and is no window style of the system, so it is taken
    // out before the window is made.
    style &= ~FWS_ADDTOTITLE;
    WCHAR title[256] = {};
    AfxLoadString(resourceId, title, 256);
    std::u16string t = title;
    // Only the part before the first line feed is the title. For "Editor\nDoc" find gives 6 and
    // "Editor" is kept; without a line feed it gives npos, and substr keeps the whole string.
    t = t.substr(0, t.find(u'\n'));
    m_strTitle = t;
    const LPCWSTR name = MAKEINTRESOURCEW(static_cast<WORD>(resourceId));
    m_hMenuDefault = LoadMenuW(AfxFindResourceHandle(name, RT_MENU), name);
    // CreateEx takes right minus left and bottom minus top, so the width is (CW_USEDEFAULT + 600)
    // - CW_USEDEFAULT = 600 and the height 400, while left and top leave the position to the
    // system.
    const RECT r{CW_USEDEFAULT, CW_USEDEFAULT, CW_USEDEFAULT + 600, CW_USEDEFAULT + 400};
    // WS_VISIBLE is held back until the menu is set and the bars are laid out. WM_CREATE arrives
    // within this call, so the view is made here through OnCreateClient.
    if (!CreateEx(0, nullptr, m_strTitle.c_str(), style & ~WS_VISIBLE, r, parent, 0, context)) {
        if (m_hMenuDefault) DestroyMenu(m_hMenuDefault);
        m_hMenuDefault = nullptr;
        return FALSE;
    }
    if (m_hMenuDefault) SetMenu(m_hWnd, m_hMenuDefault);
    // Comes after SetMenu because a menu bar takes its height from the client area.
    RecalcLayout();
    if (style & WS_VISIBLE) ::ShowWindow(m_hWnd, SW_SHOW);
    return TRUE;
}

void CFrameWnd::OnUpdateFrameTitle(BOOL addToTitle)
{
    if (!m_hWnd) return;
    std::u16string title = m_strTitle;
    const CDocument* doc = GetActiveDocument();
    // With the frame title "Editor" and the document "a.txt" the caption becomes "Editor - a.txt";
    // with an empty frame title it is just "a.txt".
    if (addToTitle && m_bAddToTitle && doc && !doc->GetTitle().empty())
        title += (title.empty() ? u"" : u" - ") + doc->GetTitle();
    SetWindowTextW(m_hWnd, title.c_str());
}

// Runs inside WM_CREATE. FALSE becomes the answer -1 there, which makes the creation of the frame
// fail.
BOOL CFrameWnd::OnCreateClient(CREATESTRUCTW*, CCreateContext* context)
{
    // A missing context or view is no failure; the frame is then created without a view.
    if (!context || !context->m_pNewView) return TRUE;
    CView* view = context->m_pNewView;
    RECT client{};
    ::GetClientRect(m_hWnd, &client);
    // Joined before its window is made, so that the view already has its document while it handles
    // its creation messages.
    if (context->m_pCurrentDoc) context->m_pCurrentDoc->AddView(view);
    if (!view->CreateEx(0, nullptr, u"", WS_CHILD | WS_VISIBLE, client, m_hWnd, AFX_IDW_PANE_FIRST, context)) {
        if (context->m_pCurrentDoc) context->m_pCurrentDoc->RemoveView(view);
        delete view;
        return FALSE;
    }
    if (!m_pViewActive) m_pViewActive = view;
    return TRUE;
}

// Shares out the client area: each visible bar, in the order of the child windows, cuts a strip
// from its edge, and the pane gets the rest. In 800 x 600 a top bar 30 high takes rows 0 to 30
// over the full width, a left bar 100 wide after it takes rows 30 to 600, and the pane gets 700 x
// 570. Changing the order of the children changes who gets the corners.
void CFrameWnd::RecalcLayout(BOOL)
{
    if (!m_hWnd) return;
    RECT rest{};
    ::GetClientRect(m_hWnd, &rest);
    for (HWND c = GetWindow(m_hWnd, GW_CHILD); c; c = GetWindow(c, GW_HWNDNEXT)) {
        // A window without an object, or with one of another class such as the view, gives null
        // and is passed over.
        auto* bar = dynamic_cast<CControlBar*>(FromHandlePermanent(c));
        // The bar's own style bit is read because IsWindowVisible would be FALSE as long as the
        // frame is hidden, and LoadFrame lays out before showing it.
        if (!bar || !(GetWindowLongPtrW(c, GWL_STYLE) & WS_VISIBLE)) continue;   // also before the frame shows
        const DWORD align = bar->GetBarStyle() & CBRS_ALIGN_ANY;
        // A bar without alignment counts as horizontal and falls to the last branch below, so it
        // goes to the top.
        const bool horizontal = (align & CBRS_ORIENT_HORZ) != 0 || align == 0;
        const SIZE s = bar->CalcFixedLayout(TRUE, horizontal);
        // Cut to what is left: a bar that asks for 50 rows where 20 remain gets 20, and the pane
        // ends with a height of 0.
        const LONG w = std::min<LONG>(s.cx, rest.right - rest.left);
        const LONG h = std::min<LONG>(s.cy, rest.bottom - rest.top);
        RECT r = rest;
        if (align & CBRS_ALIGN_BOTTOM) {
            r.top = rest.bottom - h;
            rest.bottom = r.top;
        } else if (align & CBRS_ALIGN_LEFT) {
            r.right = rest.left + w;
            rest.left = r.right;
        } else if (align & CBRS_ALIGN_RIGHT) {
            r.left = rest.right - w;
            rest.right = r.left;
        } else {
            r.bottom = rest.top + h;
            rest.top = r.bottom;
        }
        ::MoveWindow(c, r.left, r.top, r.right - r.left, r.bottom - r.top, TRUE);
    }
    if (const HWND pane = GetDlgItem(m_hWnd, AFX_IDW_PANE_FIRST))
        ::MoveWindow(pane, rest.left, rest.top, rest.right - rest.left, rest.bottom - rest.top, TRUE);
}

void CFrameWnd::SetActiveView(CView* view, BOOL notify)
{
    m_pViewActive = view;
    // Notify concerns the focus only; a view being destroyed is replaced by null with notify off.
    if (view && notify && view->m_hWnd) ::SetFocus(view->m_hWnd);
}

CDocument* CFrameWnd::GetActiveDocument() const { return m_pViewActive ? m_pViewActive->GetDocument() : nullptr; }

void CFrameWnd::ShowControlBar(CControlBar* bar, BOOL show, BOOL delay)
{
    if (!bar || !bar->m_hWnd) return;
    ::ShowWindow(bar->m_hWnd, show ? SW_SHOWNOACTIVATE : SW_HIDE);
    // With delay the caller has to run RecalcLayout later; until then the other windows keep their
    // old places.
    if (!delay) RecalcLayout();
}

void CFrameWnd::InitialUpdateFrame(CDocument*, BOOL makeVisible)
{
    // Sent before the frame is shown, so that the views have set themselves up by the first paint.
    SendMessageToDescendants(WM_INITIALUPDATE, 0, 0, TRUE);
    RecalcLayout();
    if (makeVisible) {
        ::ShowWindow(m_hWnd, SW_SHOW);
        ::UpdateWindow(m_hWnd);
    }
}

BOOL CFrameWnd::OnCmdMsg(UINT id, int code, void* extra, AFX_CMDHANDLERINFO* info)
{
    // The document is not asked separately, since the view passes on to it what it does not handle
    // itself.
    if (m_pViewActive && m_pViewActive->OnCmdMsg(id, code, extra, info)) return TRUE;
    if (DispatchOwn(id, code, extra, info)) return TRUE;
    CWinApp* app = AfxGetApp();
    return app && app->OnCmdMsg(id, code, extra, info);
}

BOOL CFrameWnd::OnCommand(WPARAM wParam, LPARAM lParam)
{
    // A zero lParam means a menu item or an accelerator. An accelerator works without its menu
    // having been opened, so its state may not be up to date and the handlers are asked now.
    if (lParam == 0) {
        CTestCmdUI state;
        state.m_nID = LOWORD(wParam);
        state.DoUpdate(this, m_bAutoMenuEnable);
        // TRUE reports the command as handled, which keeps it from being routed any further.
        if (!state.enabled) return TRUE;   // not for a disabled command
    }
    return CWnd::OnCommand(wParam, lParam);
}

void CFrameWnd::UpdatePopup(HMENU popup)
{
    CCmdUI state;
    // With m_hMenu set, the handlers' Enable, SetCheck and SetText act on the item at m_nIndex.
    state.m_hMenu = popup;
    // GetMenuItemCount gives -1 on failure; raised to 0, it lets the loop end at once instead of
    // turning into a huge unsigned count.
    state.m_nIndexMax = static_cast<UINT>(std::max(0, GetMenuItemCount(popup)));
    for (UINT i = 0; i < state.m_nIndexMax; ++i) {
        const UINT id = GetMenuItemID(popup, static_cast<int>(i));
        if (id == 0 || id == static_cast<UINT>(-1)) continue;   // separators and submenus
        state.m_nIndex = i;
        state.m_nID = id;
        // System commands are the system's to decide.
        state.DoUpdate(this, m_bAutoMenuEnable && id < 0xF000);
    }
}

BOOL CFrameWnd::PreTranslateMessage(MSG* msg)
{
    if (msg->message >= WM_KEYDOWN && msg->message <= WM_KEYLAST && m_hWnd) {
        for (HWND h = ::GetWindow(m_hWnd, GW_CHILD); h; h = ::GetWindow(h, GW_HWNDNEXT)) {
            auto* bar = dynamic_cast<CControlBar*>(CWnd::FromHandlePermanent(h));
            // A bar that holds the target window was already asked by CWinApp::PreTranslateMessage
            // on its way up the parents; here the other bars get their turn at the key.
            if (!bar || h == msg->hwnd || ::IsChild(h, msg->hwnd)) continue;
            if (bar->PreTranslateMessage(msg)) return TRUE;
        }
    }
    return CWnd::PreTranslateMessage(msg);
}

BOOL CFrameWnd::OnWndMsg(UINT message, WPARAM wParam, LPARAM lParam, LRESULT* result)
{
    switch (message) {
    case WM_CREATE: {
        auto* cs = reinterpret_cast<CREATESTRUCTW*>(lParam);
        *result = OnCreateClient(cs, static_cast<CCreateContext*>(cs->lpCreateParams)) ? 0 : -1;
        return TRUE;
    }
    case WM_SIZE:
        RecalcLayout();
        *result = 0;
        return TRUE;
    case WM_INITMENUPOPUP:
        // A non-zero high word means the window menu, whose items are not the program's.
        if (!HIWORD(lParam)) UpdatePopup(reinterpret_cast<HMENU>(wParam));
        *result = 0;
        return TRUE;
    case WM_IDLEUPDATECMDUI:
    case WM_SETMESSAGESTRING:
        *result = 0;
        return TRUE;
    case WM_CLOSE: {
        CDocument* doc = GetActiveDocument();
        // FALSE means that the user cancelled or the save failed; the frame then stays open.
        if (doc && !doc->SaveModified()) {
            *result = 0;
            return TRUE;
        }
        // Destroys the frames of the document's views and may delete the document, so afterwards
        // nothing but the caller's result is touched.
        if (doc) doc->OnCloseDocument();   // closes this frame too
        else DestroyWindow();
        *result = 0;
        return TRUE;
    }
    case WM_QUERYENDSESSION: {
        // The main window lets the session end once its document is saved
        // or given up.
        CWinApp* app = AfxGetApp();
        // Other frames, and a main window without a document, agree at once.
        CDocument* doc = app && app->m_pMainWnd == this ? GetActiveDocument() : nullptr;
        *result = doc ? doc->SaveModified() : TRUE;
        return TRUE;
    }
    // A wParam of FALSE means that the session goes on after all. Changes were already asked about
    // at WM_QUERYENDSESSION, so the document is closed without another question.
    case WM_ENDSESSION:
        // The session ends: the main window closes its document (and so
        // itself), which ends the program.
        if (CWinApp* app = AfxGetApp(); wParam && app && app->m_pMainWnd == this) {
            if (CDocument* doc = GetActiveDocument()) doc->OnCloseDocument();
            else DestroyWindow();
        }
        *result = 0;
        return TRUE;
    case WM_DESTROY:
        // The system destroys a menu still attached to a window that goes. Taken off here, it is
        // left for WM_NCDESTROY, which destroys it once whether it was attached or not.
        if (m_hMenuDefault && GetMenu(m_hWnd) == m_hMenuDefault) SetMenu(m_hWnd, nullptr);
        return FALSE;
    case WM_NCDESTROY:
        if (m_hMenuDefault) DestroyMenu(m_hMenuDefault);   // the window never owns it
        m_hMenuDefault = nullptr;
        // The end of the main window ends the application's loop.
        if (CWinApp* app = AfxGetApp(); app && app->m_pMainWnd == this) {
            // Cleared so that AfxGetMainWnd no longer hands out this frame.
            app->m_pMainWnd = nullptr;
            // GetMessageW then returns 0, PumpMessage gives FALSE, and CWinApp::Run returns
            // through ExitInstance.
            PostQuitMessage(0);
        }
        return FALSE;
    default:
        return CWnd::OnWndMsg(message, wParam, lParam, result);
    }
}

// ---- documents

CDocument::~CDocument()
{
    // A view may outlive its document and would otherwise route commands to a dead object.
    for (CView* v : m_views) v->m_pDocument = nullptr;
}

void CDocument::SetPathName(LPCWSTR path, BOOL)
{
    m_strPathName = path ? path : u"";
    const size_t slash = m_strPathName.find_last_of(u'/');
    // "docs/notes.txt" has its last slash at 4 and gives the title "notes.txt"; a path without a
    // slash is the title as a whole.
    SetTitle((slash == std::u16string::npos ? m_strPathName : m_strPathName.substr(slash + 1)).c_str());
}

// Only frames that are the direct parent of a view get the new caption; a view without a window
// finds none.
void CDocument::SetTitle(LPCWSTR title)
{
    m_strTitle = title ? title : u"";
    // The frames of its views show the new title.
    for (CView* v : m_views)
        if (auto* frame = dynamic_cast<CFrameWnd*>(CWnd::FromHandlePermanent(::GetParent(v->GetSafeHwnd()))))
            frame->OnUpdateFrameTitle(TRUE);
}

BOOL CDocument::OnNewDocument()
{
    DeleteContents();
    // With no path, the next DoFileSave asks for a file name.
    m_strPathName.clear();
    SetModifiedFlag(FALSE);
    return TRUE;
}

// Reads nothing itself. A derived class that calls it has to do so before loading its data,
// because DeleteContents runs here.
BOOL CDocument::OnOpenDocument(LPCWSTR)
{
    DeleteContents();
    SetModifiedFlag(FALSE);
    return TRUE;
}

// Writes nothing itself. Clearing the flag is what keeps SaveModified from asking again.
BOOL CDocument::OnSaveDocument(LPCWSTR)
{
    SetModifiedFlag(FALSE);
    return TRUE;
}

void CDocument::OnCloseDocument()
{
    const BOOL autoDelete = m_bAutoDelete;
    m_bAutoDelete = FALSE;   // not while its frames go
    // The handles are collected first: destroying a frame destroys its views, and each of them
    // leaves m_views through RemoveView, which would upset a loop over that list.
    std::vector<HWND> frames;
    for (CView* v : m_views)
        if (CFrameWnd* f = v->GetParentFrame()) frames.push_back(f->m_hWnd);
    // A frame with two views of this document is listed twice, and one frame may take another with
    // it; IsWindow skips those already gone.
    for (HWND f : frames)
        if (IsWindow(f)) ::DestroyWindow(f);
    DeleteContents();
    m_bAutoDelete = autoDelete;
    // Has to stay the last statement, as no member exists after it.
    if (m_bAutoDelete) delete this;
}

BOOL CDocument::SaveModified()
{
    if (!IsModified()) return TRUE;
    const std::u16string name = m_strTitle.empty() ? u"Untitled" : m_strTitle;
    const std::u16string text = u"Save changes to " + name + u"?";
    CWinApp* app = AfxGetApp();
    const HWND owner = AfxGetMainWnd() ? AfxGetMainWnd()->m_hWnd : nullptr;
    switch (MessageBoxW(owner, text.c_str(), app && !app->m_strAppName.empty() ? app->m_strAppName.c_str() : nullptr,
                        MB_YESNOCANCEL | MB_ICONEXCLAMATION)) {
    case IDYES:
        // Yes counts only if the save succeeds; a cancelled file dialog gives FALSE and so keeps
        // the document open.
        return DoFileSave();
    case IDNO:
        return TRUE;
    // Cancel comes here, and so does a message box that could not be shown, so changes are not
    // dropped without an answer.
    default:
        return FALSE;
    }
}

BOOL CDocument::DoFileSave()
{
    std::u16string path = m_strPathName;
    if (path.empty()) {
        // Zeroed because the dialog reads the buffer as the name to propose.
        WCHAR file[MAX_PATH] = {};
        OPENFILENAMEW ofn{};
        ofn.lStructSize = sizeof ofn;
        ofn.hwndOwner = AfxGetMainWnd() ? AfxGetMainWnd()->m_hWnd : nullptr;
        ofn.lpstrFile = file;
        ofn.nMaxFile = MAX_PATH;
        ofn.Flags = OFN_OVERWRITEPROMPT;
        if (!GetSaveFileNameW(&ofn)) return FALSE;
        path = file;
    }
    // The new path is taken over only after a successful save; a failure leaves the document under
    // its old name.
    if (!OnSaveDocument(path.c_str())) return FALSE;
    if (path != m_strPathName) SetPathName(path.c_str());
    return TRUE;
}

void CDocument::AddView(CView* view)
{
    // A view listed twice would get each update twice.
    if (std::find(m_views.begin(), m_views.end(), view) != m_views.end()) return;
    m_views.push_back(view);
    view->m_pDocument = this;
}

void CDocument::RemoveView(CView* view)
{
    std::erase(m_views, view);
    // A view that AddView has meanwhile given to another document keeps its pointer to that one.
    if (view->m_pDocument == this) view->m_pDocument = nullptr;
}

void CDocument::UpdateAllViews(CView* sender, LPARAM hint, void* hintObject)
{
    // The loop runs over a copy because OnUpdate may add or remove views. A null sender means that
    // all of them are told.
    for (CView* v : std::vector<CView*>(m_views))
        if (v != sender) v->OnUpdate(sender, hint, hintObject);
}
