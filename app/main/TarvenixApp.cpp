// The desktop program: TarvenixApp [project] [i:N] [sync:list] [trayicon]
// [startall] [nostartup] [exit] [shutdown], each also with "-" or "/".
#include <cstdio>
#include <string>
#include <vector>

#include "browseui/TargetPickerDialog.h"
#include "foundation/ProgramGuard.h"
#include "platform/codepage.h"
#include "platform/uiapp.h"
#include "settingsui/TaskEdit.h"
#include "shell/MainFrame.h"
#include "shell/KestraneView.h"
#include "shell/ShellApp.h"
#include "views/DlgSyncFileView.h"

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
    SetTaskFileViewOpener(OpenTaskFileView);
    CKestraneApp app;
    app.SetArguments(std::move(args));
    if (!app.InitInstance()) return app.ExitInstance();
    return app.Run();
}
