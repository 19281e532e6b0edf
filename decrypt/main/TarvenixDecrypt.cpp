// The decrypt tool: TarvenixDecrypt [/crypt:<list>] [/crypt:file /file:<list file>]
// [/target:<folder>] [/sync:...], each option also with "-".
#include <cstdio>
#include <string>
#include <vector>

#include "decrypt/DecryptRunFlow.h"
#include "engine/FileSysSides.h"
#include "foundation/MsgLog.h"
#include "foundation/ProgramGuard.h"
#include "platform/afxwin.h"
#include "platform/codepage.h"
#include "platform/datafolders.h"
#include "platform/resources.h"
#include "platform/system.h"
#include "platform/uiapp.h"
#include "foundation/PathUtils.h"
#include "shell/ResLang.h"

namespace {

class CDecryptApp : public CWinApp {
public:
    explicit CDecryptApp(tagDECRYPT_COMMAND_LINE line) : CWinApp(u"TarvenixDecrypt"), m_line(std::move(line)) {}
    BOOL InitInstance() override
    {
        try {
            WCHAR folder[MAX_PATH] = {};
            GetProgramFolder(folder, MAX_PATH);
            GetUserDataFolder(true);
            // The desktop program's language modules (TarvenixApp.XXXX).
            TheResLang().LoadLanguageModule(GetModuleHandleW(nullptr), 0, std::u16string(folder) + u"TarvenixApp");
            AfxSetResourceHandle(TheResLang().hModule);
            // Local folders and shares with the encryption layers only:
            // a remembered task of any other side kind fails to open.
            RegisterFileSysSides();
            EditShellEncryptionSettings(m_line);
        } catch (...) {
            AppLogWrite(u"Exception Error.");
        }
        AppLogFlush();
        return FALSE;
    }

private:
    tagDECRYPT_COMMAND_LINE m_line;
};

}   // namespace

int main(int argc, char** argv)
{
    // The encryption password lives in this process: no core file, memory closed.
    GuardProgramStart();
    std::vector<std::u16string> args;
    for (int i = 1; i < argc; ++i) args.push_back(WideFromUtf8(argv[i]));
    const tagDECRYPT_COMMAND_LINE line = ParseDecryptCommandLine(args);
    AppLogOpen();
    {
        std::u16string text = u"TarvenixDecrypt";
        for (const auto& a : args) text += u" " + a;
        AppLogWrite(text.c_str());
    }
    // Ends without a window: "sync:" and a base folder too long.
    tagDECRYPT_ITEMS items;
    if (line.mode > 1 || !SplitDecryptItems(line.items, &items)) {
        AppLogWrite(u"Decrypt tool: nothing to show for this command line.");
        AppLogFlush();
        return 0;
    }
    UiUseStandardLook();
    if (!UiInitialize(argc, argv)) {
        std::fprintf(stderr, "TarvenixDecrypt needs a display (DISPLAY); without one run it under xvfb-run.\n");
        return 1;
    }
    UiUseStandardLook();
    CDecryptApp app(line);
    app.SetArguments(std::move(args));
    app.InitInstance();
    return 0;
}
