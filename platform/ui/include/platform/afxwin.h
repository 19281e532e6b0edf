// Window, frame, view, document and application classes in the
// class-library shape the desktop programs are written against. Message
// maps become virtual functions: OnWndMsg sees every message of a window,
// DispatchCmdMsg holds an object's own command and update handlers (the
// ON_COMMAND and ON_UPDATE_COMMAND_UI entries of its map), and OnCmdMsg
// routes a command through the objects the class library routes it
// through (view, document, frame, application).
#pragma once

#include <string>
#include <vector>

#include "platform/afxgdi.h"
#include "platform/winuser.h"

constexpr int CN_COMMAND = 0;
constexpr int CN_UPDATE_COMMAND_UI = -1;

// The class library's private window messages.
constexpr UINT WM_SETMESSAGESTRING = 0x0362;
constexpr UINT WM_IDLEUPDATECMDUI = 0x0363;
constexpr UINT WM_INITIALUPDATE = 0x0364;

constexpr UINT AFX_IDW_TOOLBAR = 0xE800;
constexpr UINT AFX_IDW_STATUS_BAR = 0xE801;
constexpr UINT AFX_IDW_PANE_FIRST = 0xE900;
// A frame style of LoadFrame: the document's title is added to the frame's.
constexpr DWORD FWS_ADDTOTITLE = 0x00008000;

// Control bar styles: where the frame puts a bar.
constexpr DWORD CBRS_ALIGN_LEFT = 0x1000;
constexpr DWORD CBRS_ALIGN_TOP = 0x2000;
constexpr DWORD CBRS_ALIGN_RIGHT = 0x4000;
constexpr DWORD CBRS_ALIGN_BOTTOM = 0x8000;
constexpr DWORD CBRS_ALIGN_ANY = 0xF000;
constexpr DWORD CBRS_TOP = CBRS_ALIGN_TOP;
constexpr DWORD CBRS_BOTTOM = CBRS_ALIGN_BOTTOM;
constexpr DWORD CBRS_LEFT = CBRS_ALIGN_LEFT;
constexpr DWORD CBRS_RIGHT = CBRS_ALIGN_RIGHT;
constexpr DWORD CBRS_ORIENT_HORZ = CBRS_ALIGN_TOP | CBRS_ALIGN_BOTTOM;
// The bar is sized to its contents along its length.
constexpr DWORD CBRS_SIZE_DYNAMIC = 0x0004;

class CCmdTarget;
class CCmdUI;
class CDocument;
class CFrameWnd;
class CView;
class CWinApp;

// With a command: filled instead of running the handler, when only its
// existence is asked.
struct AFX_CMDHANDLERINFO {
    CCmdTarget* pTarget = nullptr;
};

class CCmdTarget : public CObject {
public:
    // Routing; the default asks only this object's own handlers.
    virtual BOOL OnCmdMsg(UINT id, int code, void* extra, AFX_CMDHANDLERINFO* info);
    // This object's own handlers. CN_COMMAND: run the command's handler
    // (with info set, only say that there is one); CN_UPDATE_COMMAND_UI:
    // update the CCmdUI in extra. TRUE when there is a handler.
    virtual BOOL DispatchCmdMsg(UINT id, int code, void* extra, AFX_CMDHANDLERINFO* info);

protected:
    // DispatchCmdMsg with the update handler's ContinueRouting honoured.
    BOOL DispatchOwn(UINT id, int code, void* extra, AFX_CMDHANDLERINFO* info);
};

// The state of one user-interface item of a command: a menu item, a
// control, or what a bar's own subclass stands for.
class CCmdUI {
public:
    virtual ~CCmdUI() = default;
    virtual void Enable(BOOL on = TRUE);
    virtual void SetCheck(int check = 1);   // 0 clear, 1 checked, 2 indeterminate
    virtual void SetRadio(BOOL on = TRUE);
    virtual void SetText(LPCWSTR text);
    void ContinueRouting() { m_bContinueRouting = TRUE; }
    // Asks target's update handlers; without one and with
    // disableIfNoHandler, the item is enabled exactly when target has a
    // handler for the command.
    BOOL DoUpdate(CCmdTarget* target, BOOL disableIfNoHandler);

    UINT m_nID = 0;
    UINT m_nIndex = 0;   // of the menu item or the bar's button
    UINT m_nIndexMax = 0;
    HMENU m_hMenu = nullptr;   // a menu item: the popup holding it
    HWND m_hOther = nullptr;   // a control
    BOOL m_bEnableChanged = FALSE;
    BOOL m_bContinueRouting = FALSE;
};

class CWnd : public CCmdTarget {
public:
    CWnd() = default;
    CWnd(const CWnd&) = delete;
    CWnd& operator=(const CWnd&) = delete;
    // Destroys a window the object still has.
    ~CWnd() override;
    HWND GetSafeHwnd() const { return m_hWnd; }
    // The object of a window made or subclassed by an object; null else.
    static CWnd* FromHandlePermanent(HWND hwnd);

    // Null class: the layer's own, which takes every message to the object
    // from WM_NCCREATE on. A class of the program's reaches the object
    // from WM_NCCREATE on when it was registered with AfxWndProc as its
    // procedure, else from the end of the creation on (subclassed).
    virtual BOOL CreateEx(DWORD exStyle, LPCWSTR className, LPCWSTR windowName, DWORD style, const RECT& rect,
                          HWND parent, UINT id, LPVOID param = nullptr);
    virtual BOOL Create(LPCWSTR className, LPCWSTR windowName, DWORD style, const RECT& rect, HWND parent, UINT id);
    virtual BOOL PreCreateWindow(CREATESTRUCTW&) { return TRUE; }
    virtual BOOL DestroyWindow();
    // An existing window: its messages go to the object, the old procedure
    // stays as what DefWindowProc calls.
    BOOL SubclassWindow(HWND hwnd);
    HWND UnsubclassWindow();

    virtual LRESULT WindowProc(UINT message, WPARAM wParam, LPARAM lParam);
    // Every message first; TRUE when handled, with *result the answer.
    virtual BOOL OnWndMsg(UINT message, WPARAM wParam, LPARAM lParam, LRESULT* result);
    // WM_COMMAND; TRUE when handled. The default routes it by OnCmdMsg.
    virtual BOOL OnCommand(WPARAM wParam, LPARAM lParam);
    // WM_NOTIFY; TRUE when handled, with *result the answer.
    virtual BOOL OnNotify(WPARAM wParam, LPARAM lParam, LRESULT* result);
    // Offered each message the application's loop takes for this window
    // or its children, before it is dispatched; TRUE takes it.
    virtual BOOL PreTranslateMessage(MSG*) { return FALSE; }
    // After WM_NCDESTROY, the window gone; frames and views delete
    // themselves here.
    virtual void PostNcDestroy() {}
    LRESULT DefWindowProc(UINT message, WPARAM wParam, LPARAM lParam);

    CFrameWnd* GetParentFrame() const;
    void SendMessageToDescendants(UINT message, WPARAM wParam, LPARAM lParam, BOOL deep = TRUE);
    BOOL ShowWindow(int cmd) { return ::ShowWindow(m_hWnd, cmd); }
    BOOL IsWindowVisible() const { return ::IsWindowVisible(m_hWnd); }

    // The permanent object of the window, else a temporary (deleted on
    // idle) that only calls the window; null for no window.
    static CWnd* FromHandle(HWND hwnd);
    // The object stands for the window without taking its messages.
    BOOL Attach(HWND hwnd);
    // Attached or subclassed: the object lets the window go (the window's
    // own procedure back).
    HWND Detach() { return UnsubclassWindow(); }
    operator HWND() const { return m_hWnd; }
    // A child of the dialog subclassed by this object.
    BOOL SubclassDlgItem(UINT id, CWnd* parent);
    // A control's notifications its parent passes back to it first (WM_COMMAND,
    // WM_NOTIFY, WM_DRAWITEM, WM_MEASUREITEM, WM_CTLCOLOR*, WM_HSCROLL and
    // WM_VSCROLL); TRUE keeps them from the parent's own handlers. The default
    // offers them to OnWndMsg as WM_REFLECT_BASE + message.
    virtual BOOL OnChildNotify(UINT message, WPARAM wParam, LPARAM lParam, LRESULT* result);

    // The Win32 calls on the window.
    LRESULT SendMessage(UINT message, WPARAM wParam = 0, LPARAM lParam = 0) const
    {
        return ::SendMessageW(m_hWnd, message, wParam, lParam);
    }
    BOOL PostMessage(UINT message, WPARAM wParam = 0, LPARAM lParam = 0) const
    {
        return ::PostMessageW(m_hWnd, message, wParam, lParam);
    }
    void GetClientRect(RECT* rect) const { ::GetClientRect(m_hWnd, rect); }
    void GetWindowRect(RECT* rect) const { ::GetWindowRect(m_hWnd, rect); }
    void ClientToScreen(POINT* p) const { ::ClientToScreen(m_hWnd, p); }
    void ClientToScreen(RECT* r) const;
    void ScreenToClient(POINT* p) const { ::ScreenToClient(m_hWnd, p); }
    void ScreenToClient(RECT* r) const;
    void MoveWindow(int x, int y, int width, int height, BOOL repaint = TRUE)
    {
        ::MoveWindow(m_hWnd, x, y, width, height, repaint);
    }
    void MoveWindow(const RECT* r, BOOL repaint = TRUE)
    {
        MoveWindow(r->left, r->top, r->right - r->left, r->bottom - r->top, repaint);
    }
    BOOL SetWindowPos(const CWnd* insertAfter, int x, int y, int cx, int cy, UINT flags)
    {
        return ::SetWindowPos(m_hWnd, insertAfter ? insertAfter->m_hWnd : nullptr, x, y, cx, cy, flags);
    }
    // The middle of alternate, else of the owner (a child: its parent), on the
    // work area.
    void CenterWindow(CWnd* alternate = nullptr);
    void Invalidate(BOOL erase = TRUE) { ::InvalidateRect(m_hWnd, nullptr, erase); }
    void InvalidateRect(const RECT* rect, BOOL erase = TRUE) { ::InvalidateRect(m_hWnd, rect, erase); }
    void ValidateRect(const RECT* rect) { ::ValidateRect(m_hWnd, rect); }
    void UpdateWindow() { ::UpdateWindow(m_hWnd); }
    BOOL RedrawWindow(const RECT* rect = nullptr, CRgn* region = nullptr,
                      UINT flags = RDW_INVALIDATE | RDW_UPDATENOW | RDW_ERASE)
    {
        return ::RedrawWindow(m_hWnd, rect, region ? region->m_hObject : nullptr, flags);
    }
    void SetRedraw(BOOL redraw = TRUE) { SendMessage(WM_SETREDRAW, redraw); }
    // WM_SETFONT; WM_GETFONT as FromHandle gives it (null: the system font).
    void SetFont(CFont* font, BOOL redraw = TRUE)
    {
        SendMessage(WM_SETFONT, reinterpret_cast<WPARAM>(font ? font->m_hObject : nullptr), redraw);
    }
    CFont* GetFont() const;
    UINT_PTR SetTimer(UINT_PTR id, UINT elapseMs, TIMERPROC proc = nullptr)
    {
        return ::SetTimer(m_hWnd, id, elapseMs, proc);
    }
    BOOL KillTimer(UINT_PTR id) { return ::KillTimer(m_hWnd, id); }
    DWORD GetStyle() const { return static_cast<DWORD>(GetWindowLongPtrW(m_hWnd, GWL_STYLE)); }
    DWORD GetExStyle() const { return static_cast<DWORD>(GetWindowLongPtrW(m_hWnd, GWL_EXSTYLE)); }
    // The style bits changed; with flags, SetWindowPos(flags | SWP_NOSIZE |
    // SWP_NOMOVE | SWP_NOZORDER | SWP_NOACTIVATE) after. FALSE when nothing
    // changed.
    BOOL ModifyStyle(DWORD remove, DWORD add, UINT flags = 0);
    BOOL ModifyStyleEx(DWORD remove, DWORD add, UINT flags = 0);
    CWnd* GetParent() const { return FromHandle(::GetParent(m_hWnd)); }
    int GetDlgCtrlID() const { return ::GetDlgCtrlID(m_hWnd); }
    void SetWindowText(LPCWSTR text) { ::SetWindowTextW(m_hWnd, text); }
    int GetWindowText(LPWSTR buffer, int bufferMax) const { return ::GetWindowTextW(m_hWnd, buffer, bufferMax); }
    std::u16string GetWindowText() const;
    int GetWindowTextLength() const { return ::GetWindowTextLengthW(m_hWnd); }
    BOOL EnableWindow(BOOL enable = TRUE) { return ::EnableWindow(m_hWnd, enable); }
    BOOL IsWindowEnabled() const { return ::IsWindowEnabled(m_hWnd); }
    CWnd* SetFocus() { return FromHandle(::SetFocus(m_hWnd)); }
    static CWnd* GetFocus() { return FromHandle(::GetFocus()); }
    CWnd* SetCapture() { return FromHandle(::SetCapture(m_hWnd)); }
    // The window's client area (CClientDC without the object).
    CDC* GetDC() { return CDC::FromHandle(::GetDC(m_hWnd)); }
    CDC* GetWindowDC() { return CDC::FromHandle(::GetWindowDC(m_hWnd)); }
    int ReleaseDC(CDC* dc) { return dc ? ::ReleaseDC(m_hWnd, dc->m_hDC) : 0; }
    int ScrollWindowEx(int dx, int dy, const RECT* scroll, const RECT* clip, CRgn* update, RECT* updateRect, UINT flags)
    {
        return ::ScrollWindowEx(m_hWnd, dx, dy, scroll, clip, update ? update->m_hObject : nullptr, updateRect, flags);
    }

    HWND m_hWnd = nullptr;

private:
    friend LRESULT AfxWndProc(HWND, UINT, WPARAM, LPARAM);
    LRESULT Receive(UINT message, WPARAM wParam, LPARAM lParam);
    WNDPROC m_pfnSuper = nullptr;
    bool m_owned = false;   // made by CreateEx
};

// The procedure that hands a window's messages to its object.
LRESULT AfxWndProc(HWND hwnd, UINT message, WPARAM wParam, LPARAM lParam);

// A control's notification as its object sees it in OnWndMsg.
constexpr UINT WM_REFLECT_BASE = 0xBC00;
// Offers a message from a child (the sender of WM_COMMAND or WM_NOTIFY, the
// control of WM_DRAWITEM, ...) to the child's object; TRUE with *result when
// it took it.
BOOL AfxReflectChildNotify(HWND parent, UINT message, WPARAM wParam, LPARAM lParam, LRESULT* result);

// A bar along an edge of its frame. The frame asks its size on every
// layout and has it update its items on idle.
class CControlBar : public CWnd {
public:
    // The bar's thickness across its edge; the default: its window's size.
    virtual SIZE CalcFixedLayout(BOOL stretch, BOOL horizontal);
    // target: the frame whose handlers decide the items' state.
    virtual void OnUpdateCmdUI(CFrameWnd* target, BOOL disableIfNoHandler) = 0;
    DWORD GetBarStyle() const { return m_dwStyle; }
    void SetBarStyle(DWORD style) { m_dwStyle = style; }
    // WM_IDLEUPDATECMDUI; commands and notifications go on to the frame.
    BOOL OnWndMsg(UINT message, WPARAM wParam, LPARAM lParam, LRESULT* result) override;

    DWORD m_dwStyle = CBRS_ALIGN_TOP;
};

class CView : public CWnd {
public:
    CDocument* GetDocument() const { return m_pDocument; }
    virtual void OnInitialUpdate() { OnUpdate(nullptr, 0, nullptr); }
    // The default repaints the view.
    virtual void OnUpdate(CView* sender, LPARAM hint, void* hintObject);
    virtual void OnDraw(HDC) {}
    // Its own handlers, then its document's.
    BOOL OnCmdMsg(UINT id, int code, void* extra, AFX_CMDHANDLERINFO* info) override;
    BOOL OnWndMsg(UINT message, WPARAM wParam, LPARAM lParam, LRESULT* result) override;
    void PostNcDestroy() override { delete this; }

    CDocument* m_pDocument = nullptr;
};

// A view made from a child dialog template: the controls of the template
// fill it, with the dialog's keyboard navigation.
class CFormView : public CView {
public:
    explicit CFormView(UINT templateId) : m_nIDTemplate(templateId) {}
    // The template's dialog as a child of parent; rect is its place.
    BOOL Create(HWND parent, UINT id, const RECT& rect);
    BOOL CreateEx(DWORD, LPCWSTR, LPCWSTR, DWORD, const RECT& rect, HWND parent, UINT id, LPVOID) override
    {
        return Create(parent, id, rect);
    }
    BOOL PreTranslateMessage(MSG* msg) override;
    HWND GetDlgItem(int id) const { return ::GetDlgItem(m_hWnd, id); }

    UINT m_nIDTemplate;
};

// What a frame makes its view from: an object not yet made into a window
// (the frame's child window deletes it) and the document it shows.
struct CCreateContext {
    CView* m_pNewView = nullptr;
    CDocument* m_pCurrentDoc = nullptr;
};

class CFrameWnd : public CWnd {
public:
    // The menu and the title (up to its first line break) of the resource
    // id; the view from context.
    virtual BOOL LoadFrame(UINT resourceId, DWORD style = WS_OVERLAPPEDWINDOW, HWND parent = nullptr,
                           CCreateContext* context = nullptr);
    virtual BOOL OnCreateClient(CREATESTRUCTW* cs, CCreateContext* context);
    // The bars along their edges in the order made, the view in the rest.
    virtual void RecalcLayout(BOOL notify = TRUE);
    CView* GetActiveView() const { return m_pViewActive; }
    void SetActiveView(CView* view, BOOL notify = TRUE);
    CDocument* GetActiveDocument() const;
    void ShowControlBar(CControlBar* bar, BOOL show, BOOL delay);
    // WM_INITIALUPDATE to the views, then shows the frame.
    void InitialUpdateFrame(CDocument* doc, BOOL makeVisible);

    // The view, this frame's own handlers, then the application's.
    BOOL OnCmdMsg(UINT id, int code, void* extra, AFX_CMDHANDLERINFO* info) override;
    // A menu or accelerator command whose update handler disabled it (or
    // that has no handler) is dropped.
    BOOL OnCommand(WPARAM wParam, LPARAM lParam) override;
    BOOL OnWndMsg(UINT message, WPARAM wParam, LPARAM lParam, LRESULT* result) override;
    // Keys are offered to the frame's control bars first (a menu bar
    // answers Alt, F10, mnemonics and Escape), those on the key's own way
    // up excepted: they had it already.
    BOOL PreTranslateMessage(MSG* msg) override;
    void PostNcDestroy() override { delete this; }
    // The window text from the frame's title and, with addToTitle and a
    // document, " - " and the document's title. Called when the document's
    // title changes.
    virtual void OnUpdateFrameTitle(BOOL addToTitle);

    // Items without a handler are greyed on opening a popup.
    BOOL m_bAutoMenuEnable = TRUE;
    // FWS_ADDTOTITLE was given (the bit is not kept in the window's style).
    bool m_bAddToTitle = false;
    std::u16string m_strTitle;

private:
    void UpdatePopup(HMENU popup);
    CView* m_pViewActive = nullptr;
    HMENU m_hMenuDefault = nullptr;
};

class CDocument : public CCmdTarget {
public:
    ~CDocument() override;
    const std::u16string& GetPathName() const { return m_strPathName; }
    virtual void SetPathName(LPCWSTR path, BOOL addToRecent = TRUE);
    const std::u16string& GetTitle() const { return m_strTitle; }
    virtual void SetTitle(LPCWSTR title);
    virtual BOOL IsModified() { return m_bModified; }
    virtual void SetModifiedFlag(BOOL modified = TRUE) { m_bModified = modified; }
    virtual void DeleteContents() {}
    // The defaults empty the document, forget the path and clear the
    // modified flag; the program's document reads and writes its files.
    virtual BOOL OnNewDocument();
    virtual BOOL OnOpenDocument(LPCWSTR path);
    virtual BOOL OnSaveDocument(LPCWSTR path);
    // Closes the frames of its views and deletes it (m_bAutoDelete).
    virtual void OnCloseDocument();
    // A modified document asks the user whether to save it: Yes saves
    // (DoFileSave), No goes on, Cancel keeps it open (FALSE).
    virtual BOOL SaveModified();
    // Saves to the path; without one the user picks a file first.
    virtual BOOL DoFileSave();
    void AddView(CView* view);
    void RemoveView(CView* view);
    const std::vector<CView*>& Views() const { return m_views; }
    void UpdateAllViews(CView* sender, LPARAM hint = 0, void* hintObject = nullptr);

    BOOL m_bAutoDelete = TRUE;

protected:
    std::u16string m_strPathName;
    std::u16string m_strTitle;
    BOOL m_bModified = FALSE;

private:
    std::vector<CView*> m_views;
};

// The command line as the class library reads it: each argument that
// begins with '-' (or '/' with no further '/', so a path stays a path)
// reaches ParseParam as a flag without that character; the first plain
// argument is the file to open.
class CCommandLineInfo {
public:
    enum { FileNew, FileOpen, FileNothing = -1 };
    virtual ~CCommandLineInfo() = default;
    // last: the command line's last argument.
    virtual void ParseParam(const std::u16string& param, BOOL flag, BOOL last);
    int m_nShellCommand = FileNew;
    std::u16string m_strFileName;
};

// The recent-file list in the application's profile: section, entries
// made from the entry format with 1, 2, ... ("File%d"), newest first.
class CRecentFileList {
public:
    CRecentFileList(UINT start, LPCWSTR section, LPCWSTR entryFormat, int size, int maxDisplayLength = 30);
    virtual ~CRecentFileList() = default;
    // The entries of the profile (the program may keep only some).
    virtual void ReadList();
    void WriteList() const;
    // The path goes first; an equal path (ignoring case) is dropped.
    void Add(LPCWSTR path);
    void Remove(int index);
    int GetSize() const { return m_size; }
    const std::vector<std::u16string>& Entries() const { return m_entries; }

protected:
    std::u16string EntryName(int index) const;   // index from 0
    std::u16string m_section;
    std::u16string m_entryFormat;
    int m_size;
    int m_maxDisplayLength;
    std::vector<std::u16string> m_entries;
};

// The single-document template: one document, its frame and its view,
// made by the factories; the resource id's string holds the window title,
// document name, new-file name, filter name, filter extension, file type
// id and type name, separated by line breaks.
class CSingleDocTemplate {
public:
    enum DocStringIndex { windowTitle, docName, fileNewName, filterName, filterExt, regFileTypeId, regFileTypeName };
    using DocumentFactory = CDocument* (*)();
    using FrameFactory = CFrameWnd* (*)();
    using ViewFactory = CView* (*)();
    CSingleDocTemplate(UINT resourceId, DocumentFactory document, FrameFactory frame, ViewFactory view);
    virtual ~CSingleDocTemplate();
    BOOL GetDocString(std::u16string& text, DocStringIndex index) const;
    CDocument* GetDocument() const { return m_pOnlyDoc; }
    // The one document opened from the path, or new (null path); made
    // with its frame (hidden, FWS_ADDTOTITLE) the first time. Null when
    // the document refused the file or could not be made.
    virtual CDocument* OpenDocumentFile(LPCWSTR path, BOOL makeVisible = TRUE);

    UINT m_nIDResource;

private:
    DocumentFactory m_document;
    FrameFactory m_frame;
    ViewFactory m_view;
    CDocument* m_pOnlyDoc = nullptr;
    bool m_bUpdated = false;
};

class CWinApp : public CCmdTarget {
public:
    // The one application object of the process (AfxGetApp).
    explicit CWinApp(LPCWSTR appName = nullptr);
    ~CWinApp() override;
    virtual BOOL InitInstance() { return TRUE; }
    // The thread's message loop: each time the queue runs empty OnIdle is
    // called with 0, 1, ... until it answers FALSE; input starts it over.
    // Ends with WM_QUIT and ExitInstance's answer.
    virtual int Run();
    virtual int ExitInstance() { return static_cast<int>(m_msgCur.wParam); }
    // 0: the main window and everything in it update their commands'
    // items (WM_IDLEUPDATECMDUI). TRUE while more idle work is wanted.
    virtual BOOL OnIdle(LONG count);
    // One message through PreTranslateMessage and dispatch; FALSE on
    // WM_QUIT.
    virtual BOOL PumpMessage();
    // The windows from the message's target up to the main window are
    // offered it (CWnd::PreTranslateMessage).
    virtual BOOL PreTranslateMessage(MSG* msg);
    // Mouse moves that do not move and paint messages start no idle work.
    virtual BOOL IsIdleMessage(MSG* msg);
    // A window procedure threw while handling msg: the answer the window
    // gives instead (-1 for WM_CREATE, else 0; nothing is shown).
    virtual LRESULT ProcessWndProcException(const MSG* msg);

    // The arguments after the program's name (set before InitInstance).
    void SetArguments(std::vector<std::u16string> args) { m_args = std::move(args); }
    const std::vector<std::u16string>& Arguments() const { return m_args; }
    void ParseCommandLine(CCommandLineInfo& info) const;
    // FileNew: a new document; FileOpen: the file; FileNothing: nothing.
    // FALSE when it failed.
    BOOL ProcessShellCommand(CCommandLineInfo& info);
    // The template becomes the application's (owned).
    void AddDocTemplate(CSingleDocTemplate* docTemplate);
    CSingleDocTemplate* GetDocTemplate() const { return m_pDocTemplate; }
    virtual CDocument* OpenDocumentFile(LPCWSTR path);
    void OnFileNew();

    // The profile lives under HKEY_CURRENT_USER\Software\<key>\<profile
    // name> (the profile name is the application's unless set).
    void SetRegistryKey(LPCWSTR key) { m_strRegistryKey = key ? key : u""; }
    std::u16string ProfileKeyPath() const;
    std::u16string GetProfileStringW(LPCWSTR section, LPCWSTR entry, LPCWSTR defaultText = nullptr) const;
    BOOL WriteProfileStringW(LPCWSTR section, LPCWSTR entry, LPCWSTR value) const;   // null value deletes it
    UINT GetProfileIntW(LPCWSTR section, LPCWSTR entry, int defaultValue) const;
    // A recent-file list of maxEntries (none for 0) read from the profile,
    // and the preview page count ("Settings", "PreviewPages").
    virtual void LoadStdProfileSettings(UINT maxEntries = 4);
    virtual void AddToRecentFileList(LPCWSTR path);

    CWnd* m_pMainWnd = nullptr;
    std::u16string m_strAppName;
    std::u16string m_strProfileName;
    std::u16string m_strRegistryKey;
    HINSTANCE m_hInstance = nullptr;
    MSG m_msgCur{};
    CRecentFileList* m_pRecentFileList = nullptr;   // owned
    UINT m_nNumPreviewPages = 0;

protected:
    std::vector<std::u16string> m_args;
    CSingleDocTemplate* m_pDocTemplate = nullptr;   // owned

private:
    POINT m_lastMouse{-1, -1};
    UINT m_lastMouseMessage = 0;
};

CWinApp* AfxGetApp();
CWnd* AfxGetMainWnd();
