#include "shell/MainFrame.h"

#include "desktop/Foreground.h"
#include "engine/SyncMngr.h"
#include "foundation/MsgLog.h"
#include "foundation/SafeText.h"
#include "platform/resources.h"
#include "platform/commdlg.h"
#include "platform/shellapi.h"
#include "platform/winuser.h"
#include "platform/wstr.h"
#include "shell/InstanceMngr.h"
#include "shell/KestraneView.h"
#include "shell/MainWindowFinder.h"
#include "shell/ProjectDoc.h"
#include "shell/RecentFiles.h"
#include "shell/ResLang.h"
#include "shell/ShellApp.h"
#include "shell/ShellState.h"
#include "tasks/UiSettings.h"
#include "uikit/CVykToolButtonData.h"
#include "12-shell.h"
#include "ResourceIds.h"

UINT ShellSyncTaskMessage() { return GetSyncSyncTaskMessage(); }

namespace {

constexpr UINT kMenuBarId = 100;
constexpr UINT kToolBarId = 101;
constexpr UINT kStatusBarId = 102;
constexpr UINT kFileMenuItem = 0xFE00;
constexpr UINT kShellIconMessage = WM_APP + 0x101;

// The short form of a recent entry as the menu shows it: "&1 name".
std::u16string RecentMenuText(int i, const std::u16string& path)
{
    std::u16string text = u"&";
    for (char c : std::to_string(i + 1)) text += static_cast<char16_t>(c);
    text += u' ';
    const size_t slash = path.find_last_of(u"/\\");
    text += slash == std::u16string::npos ? path : path.substr(slash + 1);
    return text;
}

}   // namespace

BOOL CMainFrame::CreateMain(CDocument* doc)
{
    tagSHELL_STATE& s = ShellState();
    const std::u16string cls = MainWindowClassName(s.nInstance);
    WNDCLASSEXW wc{};
    wc.cbSize = sizeof wc;
    wc.style = CS_DBLCLKS | CS_HREDRAW | CS_VREDRAW;
    wc.lpfnWndProc = AfxWndProc;
    wc.hInstance = s.hProgramModule;
    wc.hCursor = LoadCursorW(nullptr, IDC_ARROW);
    wc.hbrBackground = reinterpret_cast<HBRUSH>(static_cast<intptr_t>(COLOR_WINDOW + 1));
    wc.lpszClassName = cls.c_str();
    RegisterClassExW(&wc);   // already registered: kept
    CCreateContext context;
    context.m_pNewView = new CKestraneView;
    context.m_pCurrentDoc = doc;
    // The first size in the screen's DPI (later ones are the saved placement).
    HDC screen = ::GetDC(nullptr);
    const int dpi = screen ? GetDeviceCaps(screen, LOGPIXELSY) : 96;
    if (screen) ::ReleaseDC(nullptr, screen);
    const RECT r{40, 40, 40 + MulDiv(640, dpi, 96), 40 + MulDiv(460, dpi, 96)};
    if (!CreateEx(WS_EX_WINDOWEDGE, cls.c_str(), s.szCaption.c_str(), WS_OVERLAPPEDWINDOW | WS_CLIPCHILDREN, r, nullptr,
                  0, &context))
        return FALSE;
    if (OnCreateBars() != 0) return FALSE;
    if (CView* view = doc && !doc->Views().empty() ? doc->Views().front() : nullptr) SetActiveView(view);
    OnUpdateFrameTitle();
    RecalcLayout();
    return TRUE;
}

int CMainFrame::OnCreateBars()
{
    tagSHELL_STATE& s = ShellState();
    const int dpi = static_cast<int>(GetDpiForWindow(m_hWnd) ? GetDpiForWindow(m_hWnd) : 96);
    m_caption.Attach(m_hWnd);
    // The caption's close goes to the tray; Exit ends the program.
    if (HMENU sys = GetSystemMenu(m_hWnd, FALSE)) {
        ModifyMenuW(sys, SC_CLOSE, MF_BYCOMMAND | MF_STRING, SC_CLOSE, ShellString(IDS_SYSMENU_TO_TRAY).c_str());
        AppendMenuW(sys, MF_STRING, ID_APP_EXIT, ShellString(IDS_SYSMENU_EXIT).c_str());
    }
    RECT client{};
    ::GetClientRect(m_hWnd, &client);
    m_wndMenuBar.SetBarStyle(CBRS_ALIGN_TOP | CBRS_SIZE_DYNAMIC);
    m_wndMenuBar.LoadCommandImages(s.hProgramModule, IDB_MENU_IMAGES, RGB(255, 0, 255), dpi);
    if (!m_wndMenuBar.Create(m_hWnd, RECT{0, 0, client.right, 24}, u"MenuBar", WS_CHILD | WS_VISIBLE | CBRS_TOP,
                             kMenuBarId))
        return -1;
    LoadMenuBarItems();
    m_wndToolBar.SetBarStyle(CBRS_ALIGN_TOP | CBRS_SIZE_DYNAMIC);
    if (!m_wndToolBar.Create(m_hWnd, RECT{0, 24, client.right, 64}, u"Toolbar", WS_CHILD | WS_VISIBLE | CBRS_TOP,
                             kToolBarId))
        return -1;
    m_wndToolBar.LoadToolBar(s.hProgramModule, IDR_MAINFRAME, IDB_TOOLBAR_HOT, RGB(255, 0, 255), dpi, false);
    m_wndToolBar.SetImages(s.hProgramModule, IDB_TOOLBAR_NORMAL, IDB_TOOLBAR_HOT, RGB(255, 0, 255), 32, 32, dpi);
    m_wndToolBar.SetButtonTextId(ID_TASK_START, IDS_TB_START);
    m_wndStatusBar.SetBarStyle(CBRS_ALIGN_BOTTOM | CBRS_SIZE_DYNAMIC);
    if (!m_wndStatusBar.Create(m_hWnd, RECT{0, client.bottom - 24, client.right, client.bottom}, u"",
                               WS_CHILD | WS_VISIBLE | CBRS_BOTTOM, kStatusBarId))
        return -1;
    const UINT panes[] = {VSB_ID_MESSAGE};
    m_wndStatusBar.SetIndicators(panes, 1);
    m_wndStatusBar.SetMessageText(ShellString(IDS_FRAME_READY).c_str());
    m_wndStatusBar.AddSizeGrip();
    return 0;
}

void CMainFrame::LoadMenuBarItems()
{
    // The language module's menu, else the program's own.
    const tagSHELL_STATE& s = ShellState();
    const LPCWSTR name = MAKEINTRESOURCEW(IDR_MENU_BAR);
    m_wndMenuBar.LoadMenuResource(FindResourceW(s.hResModule, name, RT_MENU) ? s.hResModule : s.hProgramModule, name);
    RecalcLayout();
}

BOOL CMainFrame::PreTranslateMessage(MSG* msg)
{
    if (m_wndMenuBar.GetSafeHwnd() && m_wndMenuBar.PreTranslateMessage(msg)) return TRUE;
    return CFrameWnd::PreTranslateMessage(msg);
}

void CMainFrame::OnUpdateFrameTitle()
{
    tagSHELL_STATE& s = ShellState();
    std::u16string title = s.szCaption;
    if (s.nInstance % 10000 != 0) {
        title += u':';
        for (char c : std::to_string(s.nInstance)) title += static_cast<char16_t>(c);
    }
    if (CDocument* doc = GetActiveDocument(); doc && !doc->GetTitle().empty()) title += u" - " + doc->GetTitle();
    SetWindowTextW(m_hWnd, title.c_str());
}

BOOL CMainFrame::ShowTrayIcon(BOOL balloon)
{
    NOTIFYICONDATAW nid{};
    nid.cbSize = sizeof nid;
    nid.hWnd = m_hWnd;
    nid.uID = 0;
    nid.uFlags = NIF_MESSAGE | NIF_TIP | (balloon ? NIF_INFO : 0);
    nid.uCallbackMessage = kShellIconMessage;
    SafeCopyW(nid.szTip, ShellState().szCaption.c_str(), 128);
    SafeCopyW(nid.szInfoTitle, ShellState().szCaption.c_str(), 64);
    SafeCopyW(nid.szInfo, ShellString(IDS_TRAY_BALLOON).c_str(), 256);
    m_trayShown = Shell_NotifyIconW(NIM_ADD, &nid) != FALSE;
    return TRUE;
}

void CMainFrame::RemoveTrayIcon()
{
    if (!m_trayShown) return;
    NOTIFYICONDATAW nid{};
    nid.cbSize = sizeof nid;
    nid.hWnd = m_hWnd;
    Shell_NotifyIconW(NIM_DELETE, &nid);
    m_trayShown = false;
}

void CMainFrame::OpenMainWindow()
{
    ShellState().bStartHidden = false;
    ::ShowWindow(m_hWnd, IsIconic(m_hWnd) ? SW_RESTORE : SW_SHOW);
    ForceForegroundWindow(m_hWnd);
    RemoveTrayIcon();
}

void CMainFrame::FillRecentFileDropDown(LPARAM listPart)
{
    auto* part = reinterpret_cast<CVykWndToolListBase*>(listPart);
    CVykToolButtonDataList* list = part ? part->GetList() : nullptr;
    if (!list) return;
    const int base = list->FindIndexById(ID_FILE_MRU_FILE1);
    if (base < 0) return;
    CMyRecentFileList& recent = ShellRecentFiles();
    recent.ReadList();
    const auto& entries = recent.Entries();
    CVykToolButtonData* first = list->GetAt(base);
    const UINT style = first->m_style;
    for (int i = 0; i < recent.Size(); ++i) {
        const UINT id = ID_FILE_MRU_FILE1 + static_cast<UINT>(i);
        const std::u16string text = static_cast<size_t>(i) < entries.size() ? RecentMenuText(i, entries[i]) : u"";
        if (CVykToolButtonData* item = list->FindById(id)) {
            if (!text.empty()) item->SetText(text.c_str());
            else if (i == 0) item->SetText(ShellString(ID_FILE_MRU_FILE1).empty() ? u"Recent File" : u"Recent File");
            else list->RemoveById(id);
        } else if (!text.empty()) {
            tagTOOLBUTTON_DESC d;
            d.mask = VTBDM_ID | VTBDM_TEXT | VTBDM_STYLE;
            d.id = id;
            d.text = text.c_str();
            d.styleMask = ~0u;
            d.styleValue = style;
            list->InsertRecord(d, base + i, FALSE);
        }
    }
    list->EnableButton(ID_FILE_MRU_FILE1, !entries.empty());
}

void CMainFrame::FillLanguageDropDown(LPARAM listPart)
{
    auto* part = reinterpret_cast<CVykWndToolListBase*>(listPart);
    CVykToolButtonDataList* list = part ? part->GetList() : nullptr;
    if (!list || list->FindIndexById(ID_OPTIONS) < 0) return;
    // A "Language" item whose drop-down lists the modules found now.
    HMENU languages = CreatePopupMenu();
    const std::vector<DWORD> values = TheResLang().ListLanguages();
    for (size_t i = 0; i < values.size() && i < 100; ++i) {
        const std::u16string name = CResLang::DisplayName(values[i]);
        if (name.empty()) continue;
        const UINT id = ID_LANGUAGE_FIRST + static_cast<UINT>(i) + 1;
        AppendMenuW(languages, MF_STRING | (values[i] == TheResLang().dwLanguage ? MF_CHECKED : 0), id, name.c_str());
        MENUITEMINFOW info{};
        info.cbSize = sizeof info;
        info.fMask = MIIM_DATA;
        info.dwItemData = values[i];
        SetMenuItemInfoW(languages, id, FALSE, &info);
    }
    AppendMenuW(languages, MF_STRING, ID_LANGUAGE_FIRST, ShellString(IDS_OTHER_LANGUAGE).c_str());
    HMENU holder = CreatePopupMenu();
    AppendMenuW(holder, MF_POPUP, reinterpret_cast<UINT_PTR>(languages), ShellString(IDS_LANGUAGE).c_str());
    CVykToolButtonDataList loaded;
    m_wndMenuBar.LoadMenuItems(holder, &loaded, 0);
    DestroyMenu(holder);
    if (loaded.GetCount() < 1) return;
    // The kit opens an item's drop-down by its sub-menu id: the item keeps
    // it, and an earlier language item (the Option menu's only sub-menu)
    // gives way.
    CVykToolButtonData* item = loaded.GetAt(0);
    int old = -1;
    for (int i = 0; i < list->GetCount(); ++i)
        if (list->GetAt(i)->m_subList) old = i;
    if (old >= 0) list->RemoveAt(old);
    list->InsertAt(*item, old >= 0 ? old : list->GetCount(), FALSE, 0);
}

bool CMainFrame::OnLanguageCommand(UINT id)
{
    if (id == ID_LANGUAGE_FIRST) return true;   // the translation page is a setting still to come
    CVykToolButtonDataList* holder = nullptr;
    CVykToolButtonData* item = m_wndMenuBar.GetList() ? m_wndMenuBar.GetList()->FindByIdDeep(id, &holder) : nullptr;
    const DWORD value = item ? static_cast<DWORD>(item->m_itemData) : 0;
    if (!value || !TheResLang().SetLanguage(value)) return true;
    tagSHELL_STATE& s = ShellState();
    s.hResModule = TheResLang().hModule;
    s.wLanguage = value;
    AfxSetResourceHandle(s.hResModule);
    s.szCaption = ShellString(IDS_PRODUCT_EDITION);
    UiSettings().dwLanguageID = value;
    SaveUiSettings(kUiSaveLanguage);
    AppLogPrintf(u"Language %04X in use.", value);
    AppLogFlush();
    LoadMenuBarItems();
    if (CKestraneView* view = MainView()) view->ApplyLanguage();
    m_wndToolBar.SetButtonTextId(ID_TASK_START, IDS_TB_START);
    m_wndStatusBar.SetMessageText(ShellString(IDS_FRAME_READY).c_str());
    OnUpdateFrameTitle();
    RedrawWindow(nullptr, nullptr, RDW_INVALIDATE | RDW_FRAME | RDW_ERASE | RDW_ALLCHILDREN);
    return true;
}

bool CMainFrame::OnFileCommand(UINT id)
{
    auto* doc = static_cast<CKestraneDoc*>(GetActiveDocument());
    if (!doc) return false;
    switch (id) {
    case ID_FILE_NEW:
        if (doc->SaveModified()) doc->OnNewDocument();
        break;
    case ID_FILE_OPEN: {
        WCHAR file[4096] = {};
        OPENFILENAMEW ofn{};
        ofn.lStructSize = sizeof ofn;
        ofn.hwndOwner = m_hWnd;
        ofn.lpstrFilter = u"Tarvenix File(*.qmvr)\0*.qmvr;*.knf\0\0";
        ofn.lpstrFile = file;
        ofn.nMaxFile = 4096;
        ofn.Flags = OFN_FILEMUSTEXIST | OFN_PATHMUSTEXIST;
        if (GetOpenFileNameW(&ofn) && doc->SaveModified()) ShellApp().OpenProject(file);
        break;
    }
    case ID_FILE_SAVE:
        doc->DoFileSave();
        break;
    case ID_FILE_SAVE_AS:
        doc->DoSaveAs();
        break;
    default:
        if (id >= ID_FILE_MRU_FILE1 && id < ID_FILE_MRU_FILE1 + 16) {
            ShellRecentFiles().ReadList();
            const auto& entries = ShellRecentFiles().Entries();
            const size_t i = id - ID_FILE_MRU_FILE1;
            if (i < entries.size() && doc->SaveModified()) ShellApp().OpenProject(std::u16string(entries[i]));
            break;
        }
        return false;
    }
    OnUpdateFrameTitle();
    return true;
}

BOOL CMainFrame::OnCmdMsg(UINT id, int code, void* extra, AFX_CMDHANDLERINFO* info)
{
    const bool fileCommand = id == ID_FILE_NEW || id == ID_FILE_OPEN || id == ID_FILE_SAVE || id == ID_FILE_SAVE_AS ||
                             (id >= ID_FILE_MRU_FILE1 && id < ID_FILE_MRU_FILE1 + 16);
    const bool language = id >= ID_LANGUAGE_FIRST && id <= ID_LANGUAGE_FIRST + 100;
    const bool own = fileCommand || language || id == ID_APP_EXIT || id == ID_OPEN_MAIN_WINDOW;
    if (own) {
        if (code == CN_UPDATE_COMMAND_UI) {
            // The view decides for the project commands.
            CKestraneView* view = MainView();
            if (fileCommand && id != ID_FILE_SAVE_AS && view && view->OnCmdMsg(id, code, extra, info)) return TRUE;
            static_cast<CCmdUI*>(extra)->Enable(TRUE);
            return TRUE;
        }
        if (code == CN_COMMAND) {
            if (info) return TRUE;
            if (id == ID_APP_EXIT) PostMessageW(m_hWnd, WM_CLOSE, 0, 0);
            else if (id == ID_OPEN_MAIN_WINDOW) OpenMainWindow();
            else if (language) OnLanguageCommand(id);
            else OnFileCommand(id);
            return TRUE;
        }
    }
    return CFrameWnd::OnCmdMsg(id, code, extra, info);
}

BOOL CMainFrame::OnWndMsg(UINT message, WPARAM wParam, LPARAM lParam, LRESULT* result)
{
    if (message == ShellSyncTaskMessage() && message) {
        // The view (still to come) starts or stops the task; the request is logged.
        AppLogPrintf(u"Task request %d,%d", static_cast<int>(wParam), static_cast<int>(lParam));
        AppLogFlush();
        *result = 0;
        return TRUE;
    }
    if (message == GetInitPopupMessage() && message) {
        if (wParam == kFileMenuItem || (lParam && reinterpret_cast<CVykWndToolListBase*>(lParam)->GetList() &&
                                        reinterpret_cast<CVykWndToolListBase*>(lParam)->GetList()->FindById(
                                            ID_FILE_MRU_FILE1)))
            FillRecentFileDropDown(lParam);
        if (lParam) FillLanguageDropDown(lParam);
        return CFrameWnd::OnWndMsg(message, wParam, lParam, result);
    }
    switch (message) {
    case WM_GETMINMAXINFO: {
        auto* mmi = reinterpret_cast<MINMAXINFO*>(lParam);
        const UINT dpi = GetDpiForWindow(m_hWnd) ? GetDpiForWindow(m_hWnd) : 96;
        mmi->ptMinTrackSize.x = MulDiv(kMainFrameMinWidth, static_cast<int>(dpi), 96);
        mmi->ptMinTrackSize.y = MulDiv(kMainFrameMinHeight, static_cast<int>(dpi), 96);
        *result = 0;
        return TRUE;
    }
    case WM_SYSCOMMAND:
        if ((wParam & 0xFFF0) == SC_CLOSE) {
            // The caption's close hides the frame; the program runs on.
            ShellState().bStartHidden = true;
            ::ShowWindow(m_hWnd, SW_HIDE);
            ShowTrayIcon(TRUE);
            AppLogWrite(u"Main window hidden.");
            AppLogFlush();
            *result = 0;
            return TRUE;
        }
        if (wParam == ID_APP_EXIT) {
            PostMessageW(m_hWnd, WM_COMMAND, ID_APP_EXIT, 0);
            *result = 0;
            return TRUE;
        }
        break;
    case WM_CLOSE: {
        if (wParam == 927 && lParam == 927) AppLogWrite(u"Forced close.");
        auto* doc = static_cast<CKestraneDoc*>(GetActiveDocument());
        if (doc) {
            if (doc->IsModified() && !doc->DoFileSave()) {
                // Not saved: the user was told; the program stays so nothing is lost.
                *result = 0;
                return TRUE;
            }
            if (doc->IsResultModified()) doc->SaveResultsOnClose();
        }
        DestroyWindow();
        *result = 0;
        return TRUE;
    }
    case WM_DESTROY:
        RemoveTrayIcon();
        m_caption.Detach();
        break;
    default:
        if (message == kShellIconMessage) {
            const UINT event = LOWORD(lParam);
            if (event == WM_LBUTTONDBLCLK || event == NIN_BALLOONUSERCLICK) PostMessageW(m_hWnd, WM_COMMAND, ID_OPEN_MAIN_WINDOW, 0);
            *result = 0;
            return TRUE;
        }
        break;
    }
    return CFrameWnd::OnWndMsg(message, wParam, lParam, result);
}
