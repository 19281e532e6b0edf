#include "shell/ShellApp.h"
#include "shell/ElevationClient.h"
#include "shell/AutoUpdate.h"

#include <cstdlib>

#include "desktop/UiServices.h"
#include "foundation/MsgLog.h"
#include "foundation/PathUtils.h"
#include "foundation/SafeText.h"
#include "foundation/ShellApi.h"
#include "foundation/VersionText.h"
#include "platform/datafolders.h"
#include "platform/files.h"
#include "platform/resources.h"
#include "platform/winuser.h"
#include "platform/wstr.h"
#include "shell/AccessPassword.h"
#include "shell/InstanceMngr.h"
#include "shell/MainFrame.h"
#include "shell/MainWindowFinder.h"
#include "shell/ProjectDoc.h"
#include "shell/RecentFiles.h"
#include "shell/ResLang.h"
#include "shell/ShellServices.h"
#include "shell/ShellState.h"
#include "tasks/GlobalSettings.h"
#include "tasks/ServiceDataFolder.h"
#include "tasks/TaskFilePaths.h"
#include "tasks/UiSettings.h"
#include "uikit/BitmapLabel.h"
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

void SetHelpFilePath(DWORD language)
{
    tagSHELL_STATE& s = ShellState();
    const WORD id = static_cast<WORD>(language & 0xFFFF);
    if (id != 1033) {
        WCHAR name[32] = {};
        WcsPrintf(name, 32, u"TarvenixApp.%04X.chm", id);
        const std::u16string localized = s.szProgramFolder + name;
        if (ShellFileExists(localized)) {
            s.szHelpFile = localized;
            return;
        }
    }
    s.szHelpFile = s.szProgramFolder + u"TarvenixApp.chm";
}

void OpenShellHelp(HWND owner, DWORD context)
{
    const tagSHELL_STATE& s = ShellState();
    ShellApi_AddRef();
    const auto r = reinterpret_cast<intptr_t>(ShellApi_ShellExecute(owner, u"open", s.szHelpFile.c_str(), nullptr,
                                                                     s.szProgramFolder.c_str(), SW_SHOWNORMAL));
    ShellApi_Release();
    AppLogPrintf(u"Help %s (context 0x%X): %d", s.szHelpFile.c_str(), context, static_cast<int>(r));
    AppLogFlush();
    if (r > 32) return;
    std::u16string text = ShellString(IDS_HELP_MISSING);
    if (const size_t at = text.find(u"%s"); at != std::u16string::npos) text.replace(at, 2, s.szHelpFile);
    MessageBoxW(owner ? owner : s.hMainWnd, text.c_str(), s.szCaption.c_str(), MB_OK | MB_ICONWARNING);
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
    if (!m_cmdInfo.m_strFileName.empty() && WcsICmp(m_cmdInfo.m_strFileName.c_str(), s.szProjectFile.c_str()) != 0) {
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
    ParseCommandLine(m_cmdInfo);
    if (m_cmdInfo.bInstanceGiven) s.nInstance = m_cmdInfo.nInstance;
    SetProgramInstanceNumber(s.nInstance);
    if (LocateServiceTaskFile()) s.szServiceTaskFile = GetTaskFilePath(kServiceTaskFile);
    AppLogOpen();
    AppLogStartBanner();
    {
        std::u16string line = u"TarvenixApp";
        for (const auto& a : Arguments()) line += u" " + a;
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
    SetHelpFilePath(s.wLanguage);
    SetBitmapLabelHelpOpener(OpenShellHelp);
    s.szCaption = ShellString(IDS_PRODUCT_EDITION);
    if (s.szCaption.size() > 49) s.szCaption.resize(49);
    SetInstanceWindowFinder(ShellFindInstanceWindow, ShellFindDialogWindow);
    // The profile: Software\Quorbel\Tarvenix 2026 of the user.
    SetRegistryKey(u"Quorbel");
    m_strProfileName = u"Tarvenix 2026";
    LoadStdProfileSettings(8);
    // The install switches close running instances and speak the language.
    InstallElevationClient();
    if (m_cmdInfo.bInstall || m_cmdInfo.bUninstall) {
        if (m_cmdInfo.bInstall) RunInstallSwitchElevated();
        else RunUninstallSwitchElevated();
        AppLogFlush();
        return FALSE;
    }

    if (m_cmdInfo.nRequest == 1 || m_cmdInfo.nRequest == 2) {
        AppLogFlush();
        return FALSE;
    }
    if (HandOverToRunningInstance()) {
        AppLogFlush();
        return FALSE;
    }
    SetProgramInstanceNumber(s.nInstance);
    s.bPlacementFound = LoadWindowPosition(u"MainWnd", &s.mainWndPlacement);
    AddDocTemplate(new CSingleDocTemplate(
        IDR_MAINFRAME, []() -> CDocument* { return new CKestraneDoc; }, []() -> CFrameWnd* { return new CMainFrame; },
        []() -> CView* { return new CKestraneView; }));
    if (m_cmdInfo.m_strFileName.empty() && ShellFileExists(s.szProjectFile)) {
        m_cmdInfo.m_strFileName = s.szProjectFile;
        m_cmdInfo.m_nShellCommand = CCommandLineInfo::FileOpen;
    }
    s.bStartAll = m_cmdInfo.bStartAll;
    if (!s.bStartAll) s.bNoStartup = m_cmdInfo.bNoStartup;
    s.bStartHidden = m_cmdInfo.bTrayIcon || IsProtectPasswordSet();
    s.bExitWhenDone = m_cmdInfo.bExit;
    s.bShutdownAtExit = m_cmdInfo.bShutdown;

    // The main window is made hidden with the document; a project that
    // cannot be read gives way to a new one.
    const bool opened = ProcessShellCommand(m_cmdInfo) != FALSE;
    m_pDocument = static_cast<CKestraneDoc*>(GetDocTemplate()->GetDocument());
    auto* frame = static_cast<CMainFrame*>(m_pMainWnd);
    if (!m_pDocument || !frame || !frame->GetSafeHwnd()) {
        AppLogWrite(u"The main window could not be made.");
        AppLogFlush();
        return FALSE;
    }
    m_mainCreated = true;
    s.hMainWnd = frame->GetSafeHwnd();
    if (!opened) StartFreshProject(m_cmdInfo.m_strFileName);
    frame->OnUpdateFrameTitle(TRUE);
    TheInstanceMngr().SetInstanceMainWindow(s.hMainWnd);
    for (int i = 0; m_cmdInfo.nRequest == 3 && i < m_cmdInfo.nSyncItems; ++i)
        PostMessageW(s.hMainWnd, ShellSyncTaskMessage(), static_cast<WPARAM>(m_cmdInfo.nKind[i]),
                     static_cast<LPARAM>(m_cmdInfo.nTaskId[i]));
    if (s.bPlacementFound) {
        WINDOWPLACEMENT p = s.mainWndPlacement;
        if (s.bStartHidden) p.showCmd = SW_HIDE;
        SetWindowPlacement(s.hMainWnd, &p);
    }
    if (s.bStartHidden) {
        frame->ShowWindow(SW_HIDE);
        frame->ShowTrayIcon(TRUE);
    } else if (!s.bPlacementFound || s.mainWndPlacement.showCmd != SW_HIDE) {
        frame->ShowWindow(SW_SHOW);
        frame->UpdateWindow();
    } else {
        // It ended hidden in the tray last time: there it starts again.
        s.bStartHidden = true;
        frame->ShowTrayIcon(TRUE);
    }
    if (m_cmdInfo.bLockPC) LockComputer();
    AppLogPrintf(u"Main window ready: instance %u, %s", s.nInstance, s.szProjectFile.c_str());
    AppLogFlush();
    // The automatic update check (off unless the user turned it on).
    CheckNewVersion(s.hMainWnd, 1, 1, 3);
    return TRUE;
}

BOOL CKestraneApp::OpenProject(const std::u16string& path)
{
    if (GetDocTemplate()->OpenDocumentFile(path.c_str(), FALSE)) {
        if (auto* f = static_cast<CMainFrame*>(m_pMainWnd)) f->OnUpdateFrameTitle(TRUE);
        return TRUE;
    }
    StartFreshProject(path);
    return TRUE;
}

void CKestraneApp::StartFreshProject(const std::u16string& path)
{
    // The unreadable project was moved aside into its generations; a new
    // project under the first free name takes its place, nothing overwritten.
    m_pDocument->m_bFirstNew = true;
    GetDocTemplate()->OpenDocumentFile(nullptr, FALSE);
    std::u16string text = ShellString(IDS_PROJECT_RECOVERED);
    const std::u16string* args[] = {&path, &ShellState().szProjectFile};
    for (const std::u16string* arg : args) {
        const size_t at = text.find(u"%s");
        if (at != std::u16string::npos) text.replace(at, 2, *arg);
    }
    AppLogWrite(text.c_str());
    AppLogFlush();
    if (auto* f = static_cast<CMainFrame*>(m_pMainWnd)) f->OnUpdateFrameTitle(TRUE);
    MessageBoxW(ShellState().hMainWnd, text.c_str(), ShellState().szCaption.c_str(), MB_OK | MB_ICONWARNING);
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

void CKestraneApp::LoadStdProfileSettings(UINT maxEntries)
{
    CWinApp::LoadStdProfileSettings(0);
    delete m_pRecentFileList;
    m_pRecentFileList = nullptr;
    if (!maxEntries) return;
    m_pRecentFileList = new CMyRecentFileList(static_cast<int>(maxEntries));
    m_pRecentFileList->ReadList();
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
