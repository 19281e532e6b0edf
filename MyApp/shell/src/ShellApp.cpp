#include "shell/ShellApp.h"
#include "shell/AutoUpdate.h"

#include <cstdlib>

#include "desktop/UiServices.h"
#include "foundation/MsgLog.h"
#include "foundation/PathUtils.h"
#include "foundation/VersionText.h"
#include "platform/datafolders.h"
#include "platform/files.h"
#include "platform/resources.h"
#include "platform/winuser.h"
#include "platform/wstr.h"
#include "shell/InstanceMngr.h"
#include "shell/MainFrame.h"
#include "shell/MainWindowFinder.h"
#include "shell/ProjectDoc.h"
#include "shell/RecentFiles.h"
#include "shell/ResLang.h"
#include "shell/ShellState.h"
#include "tasks/GlobalSettings.h"
#include "tasks/ServiceDataFolder.h"
#include "tasks/TaskFilePaths.h"
#include "tasks/UiSettings.h"
#include "12-shell.h"
#include "ResourceIds.h"

namespace {

CKestraneApp* g_shellApp = nullptr;

HWND ShellFindInstanceWindow(int n) { return TheInstanceMngr().FindInstanceWindow(n); }
HWND ShellFindDialogWindow(int) { return TheInstanceMngr().GetCurrentWindow(nullptr); }

bool ShellFileExists(const std::u16string& path)
{
    const DWORD a = GetFileAttributesW(path.c_str());
    return !path.empty() && a != INVALID_FILE_ATTRIBUTES && !(a & FILE_ATTRIBUTE_DIRECTORY);
}

}   // namespace

CKestraneApp& ShellApp() { return *g_shellApp; }

void ShutdownSystem(UINT flags)
{
    AppLogPrintf(u"Power-off requested (flags %u).", flags);
}

CKestraneApp::CKestraneApp() : CWinApp(u"TarvenixApp") { g_shellApp = this; }

HWND ActivateRunningInstance(int requestKind)
{
    HWND hwnd = FindMainWindow(static_cast<int>(ShellState().nInstance % 10000));
    if (hwnd && requestKind == 0) PostMessageW(hwnd, WM_COMMAND, ID_OPEN_MAIN_WINDOW, 0);
    return hwnd;
}

bool CKestraneApp::HandOverToRunningInstance()
{
    tagSHELL_STATE& s = ShellState();
    HWND hwnd = ActivateRunningInstance(m_cmdInfo.nRequest);
    if (!m_cmdInfo.strFileName.empty() && WcsICmp(m_cmdInfo.strFileName.c_str(), s.szProjectFile.c_str()) != 0) {
        // Another project: a window of its own, never a hand-over.
        if (hwnd && s.nInstance == 0) {
            s.nInstance = 10000;
            SetProgramInstanceNumber(s.nInstance);
        }
        return false;
    }
    if (!hwnd) return false;
    if (m_cmdInfo.nRequest == 3) {
        for (int i = 0; i < m_cmdInfo.nSyncItems; ++i)
            PostMessageW(hwnd, ShellSyncTaskMessage(), static_cast<WPARAM>(m_cmdInfo.nKind[i]),
                         static_cast<LPARAM>(m_cmdInfo.nTaskId[i]));
    } else if (m_cmdInfo.bStartAll) {
        PostMessageW(hwnd, WM_COMMAND, ID_START_ALL, 0);
    }
    AppLogWrite(u"Handed over to the running instance.");
    return true;
}

BOOL CKestraneApp::InitInstance()
{
    try {
        return StartApplication();
    } catch (...) {
        AppLogWrite(u"Exception Error.");
        AppLogFlush();
        return FALSE;
    }
}

BOOL CKestraneApp::StartApplication()
{
    tagSHELL_STATE& s = ShellState();
    s.hProgramModule = GetModuleHandleW(nullptr);
    WCHAR folder[MAX_PATH] = {};
    if (GetProgramFolder(folder, MAX_PATH)) s.szProgramFolder = folder;
    LoadGlobalSettings();
    ParseCommandLine(m_args, m_cmdInfo);
    if (m_cmdInfo.bInstanceGiven) s.nInstance = m_cmdInfo.nInstance;
    SetProgramInstanceNumber(s.nInstance);
    if (LocateServiceTaskFile()) s.szServiceTaskFile = GetTaskFilePath(kServiceTaskFile);
    AppLogOpen();
    AppLogStartBanner();
    {
        std::u16string line = u"TarvenixApp";
        for (const auto& a : m_args) line += u" " + a;
        AppLogWrite(line.c_str());
    }
    s.szDataFolder = GetUserDataFolder(true);
    if (LocateDataFile()) s.szProjectFile = GetTaskFilePath(kUserTaskFile);
    s.wLanguage = UiSettings().dwLanguageID;
    {
        WCHAR self[MAX_PATH] = {};
        GetModuleFileNameW(nullptr, self, MAX_PATH);
        TheResLang().LoadLanguageModule(s.hProgramModule, s.wLanguage & 0xFFFF, self);
    }
    s.wLanguage = TheResLang().dwLanguage;
    s.hResModule = TheResLang().hModule;
    AfxSetResourceHandle(s.hResModule);
    s.szCaption = ShellString(IDS_PRODUCT_EDITION);
    if (s.szCaption.size() > 49) s.szCaption.resize(49);
    SetInstanceWindowFinder(ShellFindInstanceWindow, ShellFindDialogWindow);
    ShellRecentFiles().ReadList();

    if (m_cmdInfo.nRequest == 1 || m_cmdInfo.nRequest == 2) {
        AppLogFlush();
        return FALSE;
    }
    if (HandOverToRunningInstance()) {
        AppLogFlush();
        return FALSE;
    }
    SetProgramInstanceNumber(s.nInstance);
    std::u16string open = m_cmdInfo.strFileName;
    if (open.empty() && ShellFileExists(s.szProjectFile)) open = s.szProjectFile;
    s.bStartAll = m_cmdInfo.bStartAll;
    if (!s.bStartAll) s.bNoStartup = m_cmdInfo.bNoStartup;
    s.bStartHidden = m_cmdInfo.bTrayIcon;
    s.bExitWhenDone = m_cmdInfo.bExit;
    s.bShutdownAtExit = m_cmdInfo.bShutdown;

    m_pDocument = new CKestraneDoc;
    auto* frame = new CMainFrame;
    if (!frame->CreateMain(m_pDocument)) {
        AppLogWrite(u"The main window could not be made.");
        AppLogFlush();
        return FALSE;
    }
    m_pMainWnd = frame;
    m_mainCreated = true;
    if (!open.empty()) {
        if (!OpenProject(open)) return FALSE;
    } else {
        m_pDocument->OnNewDocument();
    }
    frame->OnUpdateFrameTitle();
    s.hMainWnd = frame->GetSafeHwnd();
    TheInstanceMngr().SetInstanceMainWindow(s.hMainWnd);
    for (CView* v : m_pDocument->Views()) v->OnInitialUpdate();
    for (int i = 0; m_cmdInfo.nRequest == 3 && i < m_cmdInfo.nSyncItems; ++i)
        PostMessageW(s.hMainWnd, ShellSyncTaskMessage(), static_cast<WPARAM>(m_cmdInfo.nKind[i]),
                     static_cast<LPARAM>(m_cmdInfo.nTaskId[i]));
    if (s.bStartHidden) {
        frame->ShowTrayIcon(TRUE);
    } else {
        frame->ShowWindow(SW_SHOW);
        frame->UpdateWindow();
    }
    AppLogPrintf(u"Main window ready: instance %u, %s", s.nInstance, s.szProjectFile.c_str());
    AppLogFlush();
    // The automatic update check (off unless the user turned it on).
    CheckNewVersion(s.hMainWnd, 1, 1, 3);
    return TRUE;
}

BOOL CKestraneApp::OpenProject(const std::u16string& path)
{
    if (m_pDocument->OnOpenDocument(path.c_str())) {
        if (auto* f = static_cast<CMainFrame*>(m_pMainWnd)) f->OnUpdateFrameTitle();
        return TRUE;
    }
    // The unreadable project was moved aside into its generations; a new
    // project under the first free name takes its place, nothing overwritten.
    m_pDocument->m_bFirstNew = true;
    m_pDocument->OnNewDocument();
    std::u16string text = ShellString(IDS_PROJECT_RECOVERED);
    const std::u16string* args[] = {&path, &ShellState().szProjectFile};
    for (const std::u16string* arg : args) {
        const size_t at = text.find(u"%s");
        if (at != std::u16string::npos) text.replace(at, 2, *arg);
    }
    AppLogWrite(text.c_str());
    AppLogFlush();
    if (auto* f = static_cast<CMainFrame*>(m_pMainWnd)) f->OnUpdateFrameTitle();
    MessageBoxW(ShellState().hMainWnd, text.c_str(), ShellState().szCaption.c_str(), MB_OK | MB_ICONWARNING);
    return TRUE;
}

BOOL CKestraneApp::PumpMessage()
{
    try {
        return CWinApp::PumpMessage();
    } catch (...) {
        return TRUE;
    }
}

LRESULT CKestraneApp::ProcessWndProcException(const MSG* msg)
{
    return msg && msg->message == WM_COMMAND ? 1 : 0;
}

int CKestraneApp::ExitInstance()
{
    if (m_mainCreated) TheInstanceMngr().RemoveInstanceEntry();
    TheResLang().FreeLanguageModule();
    const int code = CWinApp::ExitInstance();
    AppLogWrite(u"Program ended.");
    if (ShellState().bShutdownAtExit) {
        AppLogWrite(u"Shutdown computer.");
        AppLogFlush();
        ShutdownSystem(kShutdownPowerOff | kShutdownForceIfHung);
    }
    AppLogFlush();
    return code;
}
