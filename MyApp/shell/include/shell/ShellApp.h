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
    // The arguments after the program's name; set before InitInstance.
    void SetArguments(std::vector<std::u16string> args) { m_args = std::move(args); }
    BOOL InitInstance() override;
    int ExitInstance() override;
    BOOL PumpMessage() override;
    // Nothing is shown; 1 for WM_COMMAND.
    LRESULT ProcessWndProcException(const MSG* msg);
    // Opens the project in the one document; a project that cannot be read
    // gives a new project under a fresh name, and the user is told.
    BOOL OpenProject(const std::u16string& path);

    CKestraneDoc* m_pDocument = nullptr;
    CCommandLineInfoEx m_cmdInfo;

private:
    BOOL StartApplication();
    // True when the request went to a running instance (this one ends).
    bool HandOverToRunningInstance();

    std::vector<std::u16string> m_args;
    bool m_mainCreated = false;
};

CKestraneApp& ShellApp();
// Brings the window of the running instance forward for a plain start; the
// window or null.
HWND ActivateRunningInstance(int requestKind);
// Powers the computer off at exit ("shutdown"): ShutdownSystem.
constexpr UINT kShutdownPowerOff = 0x8;      // EWX_POWEROFF
constexpr UINT kShutdownForceIfHung = 0x10;  // EWX_FORCEIFHUNG
