// The desktop program's application object: the start-up order, the
// hand-over to a running instance, the single document and its frame,
// and the shut-down.
#pragma once

#include <string>
#include <vector>

#include "platform/afxwin.h"
#include "shell/CommandLine.h"

class CKestraneDoc;
class CMainFrame;

class CKestraneApp : public CWinApp {
public:
    CKestraneApp();
    BOOL InitInstance() override;
    int ExitInstance() override;
    BOOL PumpMessage() override;
    // Nothing is shown; 1 for WM_COMMAND.
    LRESULT ProcessWndProcException(const MSG* msg) override;
    // The recent projects: only those that still exist.
    void LoadStdProfileSettings(UINT maxEntries) override;
    // Opens the project in the one document; a project that cannot be read
    // gives a new project under a fresh name, and the user is told.
    BOOL OpenProject(const std::u16string& path);

    CKestraneDoc* m_pDocument = nullptr;
    CCommandLineInfoEx m_cmdInfo;

private:
    BOOL StartApplication();
    // True when the request went to a running instance (this one ends).
    bool HandOverToRunningInstance();
    // After a project that could not be read: a new one, and the user told.
    void StartFreshProject(const std::u16string& unreadable);

    bool m_mainCreated = false;
};

CKestraneApp& ShellApp();
// Brings the window of the running instance forward for a plain start; the
// window or null.
HWND ActivateRunningInstance(int requestKind);
// The help file of the language: "TarvenixApp.%04X.chm" in the program's
// folder when the language is not 1033 and that file exists, else
// "TarvenixApp.chm".
void SetHelpFilePath(DWORD language);
// Opens the help file (the context is the window's help topic; the
// system's opener shows the whole file); a help that cannot be opened is
// told. Also the settings pages' help labels' opener.
void OpenShellHelp(HWND owner, DWORD context);
constexpr DWORD kShellHelpContext = 0x20001;
// Powers the computer off at exit ("shutdown"): ShutdownSystem.
constexpr UINT kShutdownPowerOff = 0x8;      // EWX_POWEROFF
constexpr UINT kShutdownForceIfHung = 0x10;  // EWX_FORCEIFHUNG
