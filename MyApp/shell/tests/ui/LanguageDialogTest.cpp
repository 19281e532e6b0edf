// Dialogs of the language module: a dialog box from the module in use, an
// open dialog's texts and font after a switch, a damaged module's template
// refused (named in the log) and the program's own dialog used instead.
#include <gtest/gtest.h>

#include <cstdlib>
#include <fstream>
#include <string>

#include "foundation/MsgLog.h"
#include "platform/codepage.h"
#include "platform/files.h"
#include "platform/resources.h"
#include "platform/winuser.h"
#include "shell/DlgTemplate.h"
#include "shell/ResLang.h"
#include "support/TempDir.h"
#include "15-views.h"

namespace {

std::u16string ControlText(HWND dialog, int id)
{
    WCHAR text[200] = {};
    GetDlgItemTextW(dialog, id, text, 200);
    return text;
}

std::u16string g_seenRefresh, g_seenCaption;

INT_PTR LanguageDialogSeenProc(HWND dialog, UINT message, WPARAM, LPARAM)
{
    if (message != WM_INITDIALOG) return FALSE;
    g_seenRefresh = ControlText(dialog, IDC_LOG_FILE_REFRESH);
    WCHAR caption[200] = {};
    GetWindowTextW(dialog, caption, 200);
    g_seenCaption = caption;
    EndDialog(dialog, IDOK);
    return TRUE;
}

INT_PTR LanguageDialogIdleProc(HWND, UINT message, WPARAM, LPARAM) { return message == WM_INITDIALOG; }

struct LanguageDialogs : testing::Test {
    TempDir dir;
    std::u16string program;
    HINSTANCE self = GetModuleHandleW(nullptr);
    void SetUp() override
    {
        program = WideFromUtf8(dir.Join("TarvenixApp"));
        ::setenv("TARVENIX_MACHINE_DATA_DIR", dir.Path().c_str(), 1);
        std::ifstream in(TVX_GERMAN_MODULE, std::ios::binary);
        std::ofstream(dir.Join("TarvenixApp.0407"), std::ios::binary) << in.rdbuf();
    }
    std::string Log() const
    {
        AppLogFlush();
        std::ifstream log(dir.Join("service.log"));
        return std::string((std::istreambuf_iterator<char>(log)), {});
    }
};

}   // namespace

TEST_F(LanguageDialogs, DialogBoxesAndOpenDialogsSpeakTheLanguageInUse)
{
    CResLang lang;
    ASSERT_FALSE(lang.LoadLanguageModule(self, 1033, program));
    EXPECT_EQ(IDOK, lang.DialogBoxFromModule(MAKEINTRESOURCEW(IDD_VIEW_LOG_FILE), nullptr, LanguageDialogSeenProc));
    EXPECT_EQ(u"Refresh", g_seenRefresh);
    EXPECT_EQ(u"Tarvenix Log File", g_seenCaption);

    // A dialog open while the user switches to German.
    HWND open = CreateDialogParamW(self, MAKEINTRESOURCEW(IDD_VIEW_LOG_FILE), nullptr, LanguageDialogIdleProc, 0);
    ASSERT_TRUE(open);
    const HFONT english = lang.GetDialogFont(nullptr);
    ASSERT_TRUE(lang.SetLanguage(0x0407));
    int charset = -1;
    const HFONT german = lang.GetDialogFont(&charset);
    ASSERT_TRUE(german);
    EXPECT_NE(english, german);
    EXPECT_EQ(english, lang.hOldFont) << "the previous font lives until the next switch";
    EXPECT_EQ(0, charset);   // ANSI_CHARSET of Western code page 1252
    const UINT ids[] = {IDC_LOG_FILE_REFRESH, IDOK, IDC_LOG_FILE_PATH, 4242};
    EXPECT_TRUE(CDlgTemplate::ReloadDialogTexts(open, lang.hModule, IDD_VIEW_LOG_FILE, german, ids, 4));
    EXPECT_EQ(u"Aktualisieren", ControlText(open, IDC_LOG_FILE_REFRESH));
    EXPECT_EQ(u"OK", ControlText(open, IDOK));
    EXPECT_EQ(reinterpret_cast<LRESULT>(german), SendMessageW(open, WM_GETFONT, 0, 0));
    EXPECT_EQ(reinterpret_cast<LRESULT>(german),
              SendMessageW(GetDlgItem(open, IDC_LOG_FILE_REFRESH), WM_GETFONT, 0, 0));
    // A template the module lacks sets nothing.
    EXPECT_FALSE(CDlgTemplate::ReloadDialogTexts(open, lang.hModule, 4242, nullptr, ids, 4));
    EXPECT_EQ(u"Aktualisieren", ControlText(open, IDC_LOG_FILE_REFRESH));

    EXPECT_EQ(IDOK, lang.DialogBoxFromModule(MAKEINTRESOURCEW(IDD_VIEW_LOG_FILE), nullptr, LanguageDialogSeenProc));
    EXPECT_EQ(u"Aktualisieren", g_seenRefresh);
    EXPECT_EQ(u"Tarvenix-Protokolldatei", g_seenCaption);

    // Back to the built-in language: the program's texts again.
    ASSERT_TRUE(lang.SetLanguage(1033));
    EXPECT_TRUE(CDlgTemplate::ReloadDialogTexts(open, lang.hModule, IDD_VIEW_LOG_FILE, lang.GetDialogFont(nullptr),
                                                ids, 4));
    EXPECT_EQ(u"Refresh", ControlText(open, IDC_LOG_FILE_REFRESH));
    DestroyWindow(open);
}

TEST_F(LanguageDialogs, ADamagedTemplateOfTheModuleIsRefusedAndNamedInTheLog)
{
    // A module (Swiss German) whose log viewer template ends inside its
    // last item: the German template's bytes, cut.
    HMODULE german = LoadLibraryExW(WideFromUtf8(dir.Join("TarvenixApp.0407")).c_str(), nullptr,
                                    LOAD_LIBRARY_AS_DATAFILE);
    ASSERT_TRUE(german);
    HRSRC res = FindResourceW(german, MAKEINTRESOURCEW(IDD_VIEW_LOG_FILE), RT_DIALOG);
    ASSERT_TRUE(res);
    const auto* bytes = static_cast<const char*>(LockResource(LoadResource(german, res)));
    const uint32_t size = SizeofResource(german, res) - 12;
    std::string module;
    auto entry = [&module](WORD type, WORD name, const void* data, uint32_t n) {
        const uint32_t header[2] = {n, 32};
        const uint16_t names[4] = {0xFFFF, type, 0xFFFF, name};
        const uint32_t rest[4] = {0, 0x08070030, 0, 0};
        module.append(reinterpret_cast<const char*>(header), 8);
        module.append(reinterpret_cast<const char*>(names), 8);
        module.append(reinterpret_cast<const char*>(rest), 16);
        module.append(static_cast<const char*>(data), n);
        module.append((4 - module.size() % 4) % 4, '\0');
    };
    entry(0, 0, nullptr, 0);
    entry(5, IDD_VIEW_LOG_FILE, bytes, size);
    std::ofstream(dir.Join("TarvenixApp.0807"), std::ios::binary) << module;
    FreeLibrary(german);

    AppLogOpen();
    CResLang lang;
    lang.LoadLanguageModule(self, 1033, program);
    ASSERT_TRUE(lang.SetLanguage(0x0807));
    CDlgTemplate t;
    EXPECT_FALSE(t.Load(lang.hModule, MAKEINTRESOURCEW(IDD_VIEW_LOG_FILE)));
    EXPECT_EQ(0, t.GetItemCount());
    // The program's own dialog instead of a short read of the module's.
    EXPECT_EQ(IDOK, lang.DialogBoxFromModule(MAKEINTRESOURCEW(IDD_VIEW_LOG_FILE), nullptr, LanguageDialogSeenProc));
    EXPECT_EQ(u"Refresh", g_seenRefresh);
    HWND open = CreateDialogParamW(self, MAKEINTRESOURCEW(IDD_VIEW_LOG_FILE), nullptr, LanguageDialogIdleProc, 0);
    ASSERT_TRUE(open);
    const UINT ids[] = {IDC_LOG_FILE_REFRESH, IDOK};
    EXPECT_FALSE(CDlgTemplate::ReloadDialogTexts(open, lang.hModule, IDD_VIEW_LOG_FILE, nullptr, ids, 2));
    EXPECT_EQ(u"Refresh", ControlText(open, IDC_LOG_FILE_REFRESH));
    DestroyWindow(open);
    const std::string log = Log();
    EXPECT_NE(std::string::npos,
              log.find("Dialog template 548 of " + dir.Join("TarvenixApp.0807") + " refused: a dialog item is cut short"))
        << log;
}
