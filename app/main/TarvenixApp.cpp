// The desktop program: TarvenixApp [project] [i:N] [sync:list] [trayicon]
// [startall] [nostartup] [exit] [shutdown], each also with "-" or "/".
#include <cstdio>
#include <string>
#include <vector>

#include "browseui/DlgSelectFile.h"
#include "browseui/CloudDrivePages.h"
#include "browseui/TargetPickerDialog.h"
#include "foundation/ProgramGuard.h"
#include "platform/codepage.h"
#include "platform/uiapp.h"
#include "settingsui/OptionsSheet.h"
#include "engine/SyncMngr.h"
#include "settingsui/DialogFilterTimeStamp.h"
#include "settingsui/TaskEdit.h"
#include "shell/ListViewTask.h"
#include "shell/MainFrame.h"
#include "shell/KestraneView.h"
#include "shell/ShellApp.h"
#include "views/SyncLogView.h"
#include "views/ViewLogFile.h"
#include "views/DlgSyncFileView.h"

// Guards the process, converts the arguments to wide strings, starts the user interface and
// installs the hooks through which other modules open dialogs and views, then hands over to
// CKestraneApp. These hooks are set before InitInstance, so they are in place for whatever it
// opens; the run queue's login hook follows it. If the interface cannot start, a hint is printed
// and the program returns 1 with no hook set.
int main(int argc, char** argv)
{
    // Task passwords live in this process too: no core file, memory closed.
    GuardProgramStart();
    std::vector<std::u16string> args;
    for (int i = 1; i < argc; ++i) args.push_back(WideFromUtf8(argv[i]));
    UiUseStandardLook();
    if (!UiInitialize(argc, argv)) {
        std::fprintf(stderr, "TarvenixApp needs a display (DISPLAY); without one run it under xvfb-run.\n");
        return 1;
    }
    UiUseStandardLook();
    SetFrameTaskCommandHook(OnTaskSheetCommand);
    InstallTargetPicker();
    InstallSelectFileDialog();
    SetTaskSheetRunner(RunTaskSheetOnRecord);
    SetFrameOptionsHook(OnFrameOptions);
    SetFrameViewCommandHook([](HWND frame, UINT id, tagSYNC_ITEM* task) {
        // Id 1640 opens the log of the given task and passes on its result; any other id shows the
        // service log and counts as handled.
        if (id == 1640) return OpenTaskLogView(task, frame);
        ShowServiceLogViewer(frame);
        return true;
    });
    CSyncMngr::SetDefaultTimeRangeAsker(AskTaskTimeRange);
    SetTaskFileViewOpener(OpenTaskFileView);
    SetTaskViewsCloser(CloseTaskLogView);
    CKestraneApp app;
    app.SetArguments(std::move(args));
    // When this fails, Run() is never entered and ExitInstance() supplies the exit code.
    if (!app.InitInstance()) return app.ExitInstance();
    if (CSyncMngr* queue = ViewRunQueue()) queue->SetDropboxLogin(RunQueueDropboxLogin);
    return app.Run();
}
