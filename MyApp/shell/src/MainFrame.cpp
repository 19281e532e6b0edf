/*
 * Creates the main window with its menu, tool and status bars and routes commands and messages
 * between them, the document and the view. LoadFrame builds the window first and the bars after
 * it; commands then pass through OnCmdMsg, which answers both the enabling query and the command,
 * and window messages through OnWndMsg. Language module, caption and placement live in the shared
 * ShellState, which the bars are reloaded from after a language change. Closing from the caption
 * only hides the window to the tray, while WM_CLOSE saves and ends it. Hooks set from outside
 * handle options, task and log commands.
 */
#include "shell/MainFrame.h"

#include <algorithm>

#include "desktop/Foreground.h"
#include "engine/SyncMngr.h"
#include "foundation/MsgLog.h"
#include "foundation/SafeText.h"
#include "foundation/ShellApi.h"
#include "platform/registry.h"
#include "platform/resources.h"
#include "platform/commdlg.h"
#include "platform/shellapi.h"
#include "platform/winuser.h"
#include "platform/wstr.h"
#include "shell/AccessPassword.h"
#include "shell/FrameTray.h"
#include "shell/InstanceMngr.h"
#include "shell/AutoUpdate.h"
#include "shell/KestraneView.h"
#include "shell/MainWindowFinder.h"
#include "shell/ProjectDoc.h"
#include "shell/ResLang.h"
#include "shell/ShellServices.h"
#include "shell/ShellApp.h"
#include "shell/ShellState.h"
#include "tasks/ProductKeys.h"
#include "tasks/TaskMngr.h"
#include "shell/UpdateDialogs.h"
#include "tasks/UiSettings.h"
#include "uikit/CVykToolButtonData.h"
#include "12-shell.h"
#include "ResourceIds.h"

UINT ShellSyncTaskMessage() { return GetSyncSyncTaskMessage(); }

namespace {
// Used by OnCmdMsg for Add only when the view's list cannot place the task itself; while null, Add
// takes the normal route.
FrameTaskCommandHook g_taskCommandHook = nullptr;
}
void SetFrameTaskCommandHook(FrameTaskCommandHook hook) { g_taskCommandHook = hook; }
FrameOptionsHook g_optionsHook = nullptr;
void SetFrameOptionsHook(FrameOptionsHook hook) { g_optionsHook = hook; }
namespace {
// While this is null, the two log commands and their keyboard shortcuts are not handled here.
FrameViewCommandHook g_viewCommandHook = nullptr;
constexpr UINT kViewServiceLogCommand = 1091;
constexpr UINT kViewTaskLogCommand = 1640;
}
void SetFrameViewCommandHook(FrameViewCommandHook hook) { g_viewCommandHook = hook; }

namespace {

constexpr UINT kMenuBarId = 100;
constexpr UINT kToolBarId = 101;
constexpr UINT kStatusBarId = 102;
constexpr UINT kFileMenuItem = 0xFE00;
constexpr const WCHAR* kTranslationPageValue = u"TranslationPage";
constexpr const WCHAR* kTranslationPageDefault = u"https://www.quorbel.invalid/tarvenix/translate.html";

// The short form of a recent entry as the menu shows it: "&1 name".
std::u16string RecentMenuText(int i, const std::u16string& path)
{
    // Index 0 with a path ending in \a.qmvr gives "&1 a.qmvr", so the digit is the access key.
    // From the tenth entry on the text is "&10 name" and the key is 1 again. A path without a
    // separator is shown whole.
    std::u16string text = u"&";
    for (char c : std::to_string(i + 1)) text += static_cast<char16_t>(c);
    text += u' ';
    const size_t slash = path.find_last_of(u"/\\");
    text += slash == std::u16string::npos ? path : path.substr(slash + 1);
    return text;
}

// The translation help page: the per-user setting, else the shipped page.
// Only web addresses go to the desktop's browser.
void OpenTranslationPage(HWND owner)
{
    std::u16string page = kTranslationPageDefault;
    HKEY key = nullptr;
    if (RegOpenKeyExW(HKEY_CURRENT_USER, kProductKey, 0, KEY_READ, &key) == ERROR_SUCCESS) {
        WCHAR text[2048] = {};
        // One character less than the buffer: 4094 of 4096 bytes. A registry string can be stored
        // without its terminator, and the zeroed last character then ends it.
        DWORD bytes = sizeof text - sizeof(WCHAR), type = 0;
        if (RegQueryValueExW(key, kTranslationPageValue, nullptr, &type, reinterpret_cast<BYTE*>(text), &bytes) ==
                ERROR_SUCCESS &&
            type == REG_SZ && text[0])
            page = text;
        RegCloseKey(key);
    }
    // The value can come from the registry and could name a program or a file, which the shell
    // would run or open; whatever is not a web address is logged and dropped.
    if (!IsWebAddress(page.c_str())) {
        AppLogPrintf(u"Translation page %s refused: only http and https addresses are opened.", page.c_str());
        AppLogFlush();
        return;
    }
    const int r = OpenPageLink(owner, page.c_str()) ? 1 : 0;
    AppLogPrintf(u"Translation page %s: %d", page.c_str(), static_cast<int>(r));
    AppLogFlush();
}

}   // namespace

// Registers the window class, creates the frame, then its bars, and returns FALSE if the frame or
// a bar cannot be created. Volume messages and the active view come after that, as they need the
// finished window.
BOOL CMainFrame::LoadFrame(UINT, DWORD style, HWND parent, CCreateContext* context)
{
    m_bAddToTitle = (style & FWS_ADDTOTITLE) != 0;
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
    CDocument* doc = context ? context->m_pCurrentDoc : nullptr;
    // The first size in the screen's DPI (later ones are the saved placement).
    HDC screen = ::GetDC(nullptr);
    // Without a screen DC 96 is assumed. At 144 DPI the first size of 640 by 460 becomes 960 by
    // 690.
    const int dpi = screen ? GetDeviceCaps(screen, LOGPIXELSY) : 96;
    if (screen) ::ReleaseDC(nullptr, screen);
    RECT r{40, 40, 40 + MulDiv(640, dpi, 96), 40 + MulDiv(460, dpi, 96)};
    const RECT& saved = s.mainWndPlacement.rcNormalPosition;
    if (s.bPlacementFound && saved.right > saved.left && saved.bottom > saved.top) r = saved;
    if (!CreateEx(WS_EX_WINDOWEDGE, cls.c_str(), s.szCaption.c_str(), WS_OVERLAPPEDWINDOW | WS_CLIPCHILDREN, r, parent,
                  0, context))
        return FALSE;
    if (OnCreateBars() != 0) return FALSE;
    // Volumes that come and go start and stop the tasks living on them.
    m_volumes.Register(m_hWnd);
    if (CView* view = doc && !doc->Views().empty() ? doc->Views().front() : nullptr) SetActiveView(view);
    OnUpdateFrameTitle(TRUE);
    RecalcLayout();
    return TRUE;
}

// Creates the three bars; LoadFrame takes anything but 0 as failure. The rectangles are only first
// positions, as RecalcLayout arranges the bars afterwards.
int CMainFrame::OnCreateBars()
{
    tagSHELL_STATE& s = ShellState();
    const int dpi = static_cast<int>(GetDpiForWindow(m_hWnd) ? GetDpiForWindow(m_hWnd) : 96);
    m_dpiX = m_dpiY = dpi;
    m_caption.Attach(m_hWnd);
    // The caption's close goes to the tray; Exit ends the program.
    if (HMENU sys = GetSystemMenu(m_hWnd, FALSE)) {
        // Only the text of Close changes; its id stays SC_CLOSE. Exit is an added item of the
        // system menu, so it arrives as WM_SYSCOMMAND and not as WM_COMMAND, and OnWndMsg passes
        // it on.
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

// Shortcuts become posted WM_COMMAND messages, so they go through the same checks in OnCmdMsg as a
// menu choice. Alt must be up, which also keeps AltGr (Ctrl+Alt) characters out. The menu bar sees
// the remaining messages before the class library does.
BOOL CMainFrame::PreTranslateMessage(MSG* msg)
{
    // Ctrl+Shift+V: the service log viewer; Ctrl+Shift+L: the task's log view.
    if (g_viewCommandHook && msg->message == WM_KEYDOWN && (msg->wParam == 'V' || msg->wParam == 'L') &&
        GetKeyState(VK_CONTROL) < 0 && GetKeyState(VK_SHIFT) < 0 && GetKeyState(VK_MENU) >= 0) {
        PostMessageW(m_hWnd, WM_COMMAND, msg->wParam == 'V' ? kViewServiceLogCommand : kViewTaskLogCommand, 0);
        return TRUE;
    }
    if (m_wndMenuBar.GetSafeHwnd() && m_wndMenuBar.PreTranslateMessage(msg)) return TRUE;
    return CFrameWnd::PreTranslateMessage(msg);
}

void CMainFrame::OnUpdateFrameTitle(BOOL addToTitle)
{
    if (!m_hWnd) return;
    tagSHELL_STATE& s = ShellState();
    std::u16string title = s.szCaption;
    // An instance number divisible by 10000, 0 included, shows the plain caption; instance 10002
    // shows the caption followed by :10002.
    if (s.nInstance % 10000 != 0) {
        title += u':';
        for (char c : std::to_string(s.nInstance)) title += static_cast<char16_t>(c);
    }
    const CDocument* doc = GetActiveDocument();
    if (m_bAddToTitle && addToTitle && doc && !doc->GetTitle().empty()) title += u" - " + doc->GetTitle();
    SetWindowTextW(m_hWnd, title.c_str());
}

// Undoes what closing from the caption did. A refused password returns before anything changes,
// and the tray icon goes last, so there is a way back to the window throughout.
void CMainFrame::OpenMainWindow()
{
    if (!AskProtectPassword(m_hWnd)) return;
    ShellState().bStartHidden = false;
    // The list shows the runs again, not the popups.
    if (CKestraneView* view = MainView()) view->CloseTaskPopups();
    ::ShowWindow(m_hWnd, IsIconic(m_hWnd) ? SW_RESTORE : SW_SHOW);
    ForceForegroundWindow(m_hWnd);
    RemoveTrayIcon();
}

void CMainFrame::FillRecentFileDropDown(LPARAM listPart)
{
    auto* part = reinterpret_cast<CVykWndToolListBase*>(listPart);
    CVykToolButtonDataList* list = part ? part->GetList() : nullptr;
    if (!list) return;
    // The first recent item is the anchor: a drop-down without it is some other menu and is left
    // alone.
    const int base = list->FindIndexById(ID_FILE_MRU_FILE1);
    if (base < 0) return;
    // Read anew from the profile: other instances' projects appear.
    CWinApp* app = AfxGetApp();
    if (app) app->LoadStdProfileSettings(16);
    if (!app || !app->m_pRecentFileList) {
        list->EnableButton(ID_FILE_MRU_FILE1, FALSE);
        return;
    }
    const CRecentFileList& recent = *app->m_pRecentFileList;
    const auto& entries = recent.Entries();
    CVykToolButtonData* first = list->GetAt(base);
    // Copied by value before the loop, since the insertions below may move the records that first
    // points to.
    const UINT style = first->m_style;
    // With two stored paths, the first two ids get texts and the later ones are removed. The first
    // item is never removed, even without a path, since the next opening finds the menu by it; it
    // stays with a placeholder text and is disabled below.
    for (int i = 0; i < recent.GetSize(); ++i) {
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

// Puts a Language item into the drop-down that holds ID_OPTIONS and leaves others alone. The
// native menu is only a carrier: LoadMenuItems turns it into the kit's own records.
void CMainFrame::FillLanguageDropDown(LPARAM listPart)
{
    auto* part = reinterpret_cast<CVykWndToolListBase*>(listPart);
    CVykToolButtonDataList* list = part ? part->GetList() : nullptr;
    if (!list || list->FindIndexById(ID_OPTIONS) < 0) return;
    // A "Language" item whose drop-down lists the modules found now.
    HMENU languages = TheResLang().BuildLanguageMenu(ID_LANGUAGE_FIRST);
    if (!languages) return;
    HMENU holder = CreatePopupMenu();
    AppendMenuW(holder, MF_POPUP, reinterpret_cast<UINT_PTR>(languages), ShellString(IDS_LANGUAGE).c_str());
    CVykToolButtonDataList loaded;
    m_wndMenuBar.LoadMenuItems(holder, &loaded, 0);
    // Destroying the holder also destroys the language menu attached to it, so that one needs no
    // call of its own.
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
    // Taking the old item's place keeps a single language item however often the menu is opened.
    list->InsertAt(*item, old >= 0 ? old : list->GetCount(), FALSE, 0);
}

// Returns true in each case, also when the choice changes nothing, so the command counts as
// handled. The first language id opens the translation page; the others carry their language value
// in the menu item's data.
bool CMainFrame::OnLanguageCommand(UINT id)
{
    if (id == ID_LANGUAGE_FIRST) {
        OpenTranslationPage(m_hWnd);
        return true;
    }
    CVykToolButtonDataList* holder = nullptr;
    CVykToolButtonData* item = m_wndMenuBar.GetList() ? m_wndMenuBar.GetList()->FindByIdDeep(id, &holder) : nullptr;
    const DWORD value = item ? static_cast<DWORD>(item->m_itemData) : 0;
    if (!value || !TheResLang().SetLanguage(value)) return true;
    tagSHELL_STATE& s = ShellState();
    // The module is switched before the menu is reloaded, because LoadMenuBarItems looks in
    // s.hResModule first. Texts already given to the bars do not change by themselves, so they are
    // set again below.
    s.hResModule = TheResLang().hModule;
    s.wLanguage = value;
    AfxSetResourceHandle(s.hResModule);
    s.szCaption = ShellString(IDS_PRODUCT_EDITION);
    SetHelpFilePath(value);
    UiSettings().dwLanguageID = value;
    SaveUiSettings(kUiSaveLanguage);
    AppLogPrintf(u"Language %04X in use.", value);
    AppLogFlush();
    LoadMenuBarItems();
    if (CKestraneView* view = MainView()) view->ApplyLanguage();
    m_wndToolBar.SetButtonTextId(ID_TASK_START, IDS_TB_START);
    // The tool bar takes the character set of the language's dialog font.
    int charset = 1;
    m_wndToolBar.m_baseData.SetFont(TheResLang().GetDialogFont(&charset));
    m_wndStatusBar.SetMessageText(ShellString(IDS_FRAME_READY).c_str());
    OnUpdateFrameTitle(TRUE);
    RedrawWindow(nullptr, nullptr, RDW_INVALIDATE | RDW_FRAME | RDW_ERASE | RDW_ALLCHILDREN);
    return true;
}

// Images, menu and fonts are renewed for the new DPI before the window is resized, so the closing
// RecalcLayout works with final sizes. suggested may be null; the window then keeps its place.
void CMainFrame::OnDpiChanged(int dpiX, int dpiY, const RECT* suggested)
{
    const tagSHELL_STATE& s = ShellState();
    m_dpiX = dpiX;
    m_dpiY = dpiY;
    m_caption.OnDpiChanged(dpiX, dpiY);
    m_wndMenuBar.OnDpiChanged();
    m_wndMenuBar.LoadCommandImages(s.hProgramModule, IDB_MENU_IMAGES, RGB(255, 0, 255), dpiY);
    LoadMenuBarItems();
    m_wndToolBar.m_baseData.GetFont(true);
    m_wndToolBar.SetImages(s.hProgramModule, IDB_TOOLBAR_NORMAL, IDB_TOOLBAR_HOT, RGB(255, 0, 255), 32, 32, dpiY);
    m_wndStatusBar.m_baseData.GetFont(true);
    if (suggested)
        ::SetWindowPos(m_hWnd, nullptr, suggested->left, suggested->top, suggested->right - suggested->left,
                       suggested->bottom - suggested->top, SWP_NOZORDER | SWP_NOACTIVATE);
    RecalcLayout();
    RedrawWindow(nullptr, nullptr, RDW_INVALIDATE | RDW_FRAME | RDW_ERASE | RDW_ALLCHILDREN);
}

// Returns false without a document or for an id that is not a project command. True means handled,
// not done: a cancelled dialog gives true as well.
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
        // The file is chosen first, so cancelling the dialog asks nothing about unsaved changes.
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
            CRecentFileList* recent = AfxGetApp() ? AfxGetApp()->m_pRecentFileList : nullptr;
            if (!recent) break;
            // Read again because another instance may have changed the list. An id past its end,
            // say ID_FILE_MRU_FILE1 + 5 with three entries, opens nothing. The path is handed over
            // as a copy, so it survives a change of the list while the project opens.
            recent->ReadList();
            const size_t i = id - ID_FILE_MRU_FILE1;
            if (i < recent->Entries().size() && doc->SaveModified())
                ShellApp().OpenProject(std::u16string(recent->Entries()[i]));
            break;
        }
        return false;
    }
    OnUpdateFrameTitle(TRUE);
    return true;
}

// One path serves two questions: CN_UPDATE_COMMAND_UI enables an item, CN_COMMAND runs it. A
// non-null info means the caller only asks whether there is a handler, so for the frame's own
// commands TRUE is returned and nothing runs. What is not handled here goes to the base class.
BOOL CMainFrame::OnCmdMsg(UINT id, int code, void* extra, AFX_CMDHANDLERINFO* info)
{
    const bool fileCommand = id == ID_FILE_NEW || id == ID_FILE_OPEN || id == ID_FILE_SAVE || id == ID_FILE_SAVE_AS ||
                             (id >= ID_FILE_MRU_FILE1 && id < ID_FILE_MRU_FILE1 + 16);
    const bool language = id >= ID_LANGUAGE_FIRST && id <= ID_LANGUAGE_FIRST + 100;
    // With the task sheet's runner the view's list places a new task.
    if (id == ID_TASK_ADD && g_taskCommandHook && !(HasTaskSheetRunner() && MainView() && MainView()->CurrentGroup()) &&
        (code == CN_UPDATE_COMMAND_UI || code == CN_COMMAND)) {
        if (code == CN_UPDATE_COMMAND_UI) static_cast<CCmdUI*>(extra)->Enable(TRUE);
        else if (!info) g_taskCommandHook(m_hWnd, id);
        return TRUE;
    }
    if (id == ID_OPTIONS && g_optionsHook && (code == CN_UPDATE_COMMAND_UI || code == CN_COMMAND)) {
        // The password is asked only when the command runs, not while the item is being enabled.
        if (code == CN_UPDATE_COMMAND_UI) static_cast<CCmdUI*>(extra)->Enable(TRUE);
        else if (!info && AskProtectPassword(m_hWnd)) g_optionsHook(m_hWnd, 0);
        return TRUE;
    }
    if ((id == kViewServiceLogCommand || id == kViewTaskLogCommand) && g_viewCommandHook &&
        (code == CN_UPDATE_COMMAND_UI || code == CN_COMMAND)) {
        CKestraneView* view = MainView();
        // The service log opens with or without a task; the task log needs a current one and is
        // greyed without it.
        tagSYNC_ITEM* task = view && view->CurrentGroup() ? view->CurrentGroup()->list.CurrentTask() : nullptr;
        if (code == CN_UPDATE_COMMAND_UI) static_cast<CCmdUI*>(extra)->Enable(id == kViewServiceLogCommand || task);
        else if (!info && (id == kViewServiceLogCommand || task)) g_viewCommandHook(m_hWnd, id, task);
        return TRUE;
    }
    const bool help = id == ID_HELP_INDEX || id == ID_HELP_FINDER;
    const bool update = id == ID_CHECK_NEW_VERSION || id == ID_VERSION_INFO || id == ID_VERSION_INFO_TRAY;
    const bool own = fileCommand || language || help || update || id == ID_APP_EXIT || id == ID_OPEN_MAIN_WINDOW;
    if (own) {
        if (code == CN_UPDATE_COMMAND_UI) {
            // The view decides for the project commands.
            CKestraneView* view = MainView();
            // The view may enable or grey New, Open, Save and the recent files; Save As stays
            // available whatever it says.
            if (fileCommand && id != ID_FILE_SAVE_AS && view && view->OnCmdMsg(id, code, extra, info)) return TRUE;
            static_cast<CCmdUI*>(extra)->Enable(TRUE);
            return TRUE;
        }
        if (code == CN_COMMAND) {
            if (info) return TRUE;
            // Exit goes by way of WM_CLOSE, which asks for the password and saves; it is posted,
            // so the command finishes first.
            if (id == ID_APP_EXIT) PostMessageW(m_hWnd, WM_CLOSE, 0, 0);
            else if (id == ID_OPEN_MAIN_WINDOW) OpenMainWindow();
            else if (language) OnLanguageCommand(id);
            else if (help) OpenShellHelp(m_hWnd, kShellHelpContext);
            else if (id == ID_CHECK_NEW_VERSION) CheckNewVersion(m_hWnd, 1, 1, 0);
            else if (update) ShowVersionInfo(m_hWnd);
            else OnFileCommand(id);
            return TRUE;
        }
    }
    return CFrameWnd::OnCmdMsg(id, code, extra, info);
}

// The program's own messages are compared with if, as their numbers come from calls and cannot be
// case labels. The test for a nonzero message keeps an id of 0 from matching WM_NULL.
BOOL CMainFrame::OnWndMsg(UINT message, WPARAM wParam, LPARAM lParam, LRESULT* result)
{
    if (FrameTrayMessage(*this, message, wParam, lParam, result)) return TRUE;
    if (message == GeneralSettingMessage() && message && g_optionsHook) {
        g_optionsHook(m_hWnd, static_cast<int>(wParam));
        *result = 0;
        return TRUE;
    }
    if (message == ShellSyncTaskMessage() && message) {
        AppLogPrintf(u"Task request %d,%d", static_cast<int>(wParam), static_cast<int>(lParam));
        AppLogFlush();
        *result = MainView() ? MainView()->OnTaskRequest(wParam, lParam) : 0;
        return TRUE;
    }
    if (message == ShellNotifyMessage() && message) {
        *result = m_volumes.HandleNotify(wParam, lParam);
        return TRUE;
    }
    if (message == VolumeChangeMessage() && message) {
        // lParam lives only during the send.
        const std::u16string path = lParam ? reinterpret_cast<const WCHAR*>(lParam) : u"";
        AppLogPrintf(u"Volume %s: %s", wParam ? u"came" : u"went", path.c_str());
        if (CKestraneView* view = MainView()) {
            if (wParam) view->DeviceArrival(path.c_str(), true);
            else view->DeviceRemoval(path.c_str());
        }
        AppLogFlush();
        *result = 0;
        return TRUE;
    }
    if (message == GetInitPopupMessage() && message) {
        // The File menu is known by its item id or by the recent entry inside it. The lists are
        // filled before the message goes on to the base class, so the popup opens with them.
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
        // The constants are for 96 DPI; at 144 DPI the minimum is 1.5 times as large.
        mmi->ptMinTrackSize.x = MulDiv(kMainFrameMinWidth, static_cast<int>(dpi), 96);
        mmi->ptMinTrackSize.y = MulDiv(kMainFrameMinHeight, static_cast<int>(dpi), 96);
        *result = 0;
        return TRUE;
    }
    case WM_SYSCOMMAND:
        // Windows uses the low four bits of wParam itself, so 0xF063 still has to count as
        // SC_CLOSE (0xF060).
        if ((wParam & 0xFFF0) == SC_CLOSE) {
            // The caption's close hides the frame; the program runs on.
            ShellState().bStartHidden = true;
            ::ShowWindow(m_hWnd, SW_HIDE);
            ShowTrayIcon(TRUE);
            ForgetProtectPassword();
            AppLogWrite(u"Main window hidden.");
            AppLogFlush();
            *result = 0;
            return TRUE;
        }
        if (wParam == ID_APP_EXIT) {
            if (AskProtectPassword(m_hWnd)) PostMessageW(m_hWnd, WM_COMMAND, ID_APP_EXIT, 0);
            *result = 0;
            return TRUE;
        }
        break;
    case WM_CLOSE: {
        SaveWindowPosition(u"MainWnd", m_hWnd, u"OnClose");
        // 927 in both parameters is the forced close sent from WM_ENDSESSION, which skips the
        // password. Otherwise a refused password leaves the window open.
        if (wParam == 927 && lParam == 927) AppLogWrite(u"Forced close.");
        else if (!AskProtectPassword(m_hWnd)) {
            *result = 0;
            return TRUE;
        }
        auto* doc = static_cast<CKestraneDoc*>(GetActiveDocument());
        if (doc) {
            if (doc->IsModified() && !doc->DoFileSave()) {
                // Not saved: the user was told; the program stays so nothing is lost.
                *result = 0;
                return TRUE;
            }
            if (doc->IsResultModified()) doc->SaveResultsOnClose();
        }
        SaveWindowPosition(u"MainWnd", m_hWnd, u"OnClose");
        DestroyWindow();
        *result = 0;
        return TRUE;
    }
    case WM_DPICHANGED:
        OnDpiChanged(LOWORD(wParam), HIWORD(wParam), reinterpret_cast<const RECT*>(lParam));
        *result = 0;
        return TRUE;
    case WM_QUERYENDSESSION:
        // The class library's answer (the document saved or given up),
        // then the view's, which asks while tasks run.
        CFrameWnd::OnWndMsg(message, wParam, lParam, result);
        // The view is asked only if the class library agreed; a zero from either one holds up the
        // session end.
        if (*result && MainView() && MainView()->m_hWnd)
            *result = ::SendMessageW(MainView()->m_hWnd, message, wParam, lParam);
        return TRUE;
    case WM_ENDSESSION:
        // The session ends: closed as a forced close, which writes the
        // task and result files without asking, and so ends the program.
        if (wParam) {
            // Sent, not posted: Windows may end the process once this message returns, so saving
            // must be finished by then. A zero wParam means the session goes on, and nothing is
            // closed.
            AppLogWrite(u"The session ends.");
            ::SendMessageW(m_hWnd, WM_CLOSE, 927, 927);
        }
        *result = 0;
        return TRUE;
    case WM_POWERBROADCAST:
        // 0 and 4 are the query and the notice of going to sleep; the position is saved in case
        // the program does not come back from it.
        if (wParam == 0 || wParam == 4) SaveWindowPosition(u"MainWnd", m_hWnd, u"PowerBroadcast");
        AppLogPrintf(u"Power event %d", static_cast<int>(wParam));
        AppLogFlush();
        // The view saves, waits for its tasks and starts them again.
        if (MainView() && MainView()->m_hWnd) ::SendMessageW(MainView()->m_hWnd, message, wParam, lParam);
        *result = TRUE;
        return TRUE;
    case WM_DESTROY:
        // Undone while the window handle still exists; a tray icon left behind would outlive the
        // window it belongs to.
        m_volumes.Unregister();
        RemoveTrayIcon();
        m_caption.Detach();
        break;
    default:
        break;
    }
    return CFrameWnd::OnWndMsg(message, wParam, lParam, result);
}
