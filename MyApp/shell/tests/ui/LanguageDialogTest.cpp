// Dialogs of the language module: a dialog box from the module in use, an
// open dialog's texts and font after a switch, a damaged module's template
// refused (named in the log) and the program's own dialog used instead.
#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#include <utility>
#include <vector>
#include <fstream>
#include <string>

#include "foundation/MsgLog.h"
#include "platform/codepage.h"
#include "platform/files.h"
#include "platform/resources.h"
#include "platform/wingdi.h"
#include "platform/winuser.h"
#include "shell/DlgTemplate.h"
#include "shell/ResLang.h"
#include "support/TempDir.h"
#include "15-views.h"

namespace {

// The buffer starts zeroed, so the result is an empty string when no text is written. Longer texts
// are cut at 199 characters.
std::u16string ControlText(HWND dialog, int id)
{
    WCHAR text[200] = {};
    GetDlgItemTextW(dialog, id, text, 200);
    return text;
}

// A dialog procedure can't capture locals, so it leaves what it saw here. The values stay until
// the next dialog box overwrites them.
std::u16string g_seenRefresh, g_seenCaption;

// Reads the texts as soon as the controls exist and closes the box at once, so the modal call
// returns IDOK without any user input.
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

// Does nothing else, so a modeless dialog stays open until the test destroys it.
INT_PTR LanguageDialogIdleProc(HWND, UINT message, WPARAM, LPARAM) { return message == WM_INITDIALOG; }

// A .res entry as windres writes it (language in the flags word's high half).
void AppendResEntry(std::string& module, WORD type, WORD name, const void* data, uint32_t n, DWORD language = 0x0807)
{
    // The data size comes first, then the header's own size: 8 + 8 + 16 bytes make the 32.
    const uint32_t header[2] = {n, 32};
    // 0xFFFF before a value says that the type or name is a number and not a string.
    const uint16_t names[4] = {0xFFFF, type, 0xFFFF, name};
    const uint32_t rest[4] = {0, (language << 16) | 0x30, 0, 0};
    module.append(reinterpret_cast<const char*>(header), 8);
    module.append(reinterpret_cast<const char*>(names), 8);
    module.append(reinterpret_cast<const char*>(rest), 16);
    module.append(static_cast<const char*>(data), n);
    // The next entry must start on a 4-byte boundary. The outer remainder keeps an aligned module
    // as it is: size 45 gets 3 bytes, size 48 none.
    module.append((4 - module.size() % 4) % 4, '\0');
}

// A dialog of static controls (id, y) in the old or the extended form.
std::string StaticsTemplate(bool extended, const std::vector<std::pair<WORD, short>>& items)
{
    std::string t;
    const auto u16 = [&t](uint16_t v) { t.append(reinterpret_cast<const char*>(&v), 2); };
    const auto u32 = [&t](uint32_t v) { t.append(reinterpret_cast<const char*>(&v), 4); };
    const auto text = [&](const std::u16string& s) {
        for (char16_t c : s) u16(c);
        u16(0);
    };
    // Without DS_SETFONT in the style, no font size or face name may follow the title, which is
    // why the header ends with it.
    const uint32_t style = WS_POPUP | WS_CAPTION;
    if (extended) {
        // The 1 and 0xFFFF at the start are what tells the extended form from the old one, which
        // begins directly with its style.
        u16(1), u16(0xFFFF), u32(0), u32(0), u32(style);
    } else {
        u32(style), u32(0);
    }
    u16(static_cast<uint16_t>(items.size())), u16(0), u16(0), u16(200), u16(150);
    // No menu and the default window class, one zero word each, then the title.
    u16(0), u16(0), text(u"Groups");
    for (const auto& [id, y] : items) {
        // Items start on 4-byte boundaries counted from the template's start. Texts of odd and
        // even length end differently, so the padding is worked out before each item.
        t.append((4 - t.size() % 4) % 4, '\0');
        if (extended) u32(0);
        const uint32_t itemStyle = WS_CHILD | WS_VISIBLE;
        // The two forms hold the style and the extended style in opposite order.
        if (extended) {
            u32(0), u32(itemStyle);
        } else {
            u32(itemStyle), u32(0);
        }
        u16(5), u16(static_cast<uint16_t>(y)), u16(60), u16(10);
        // The id takes 32 bits in the extended form and 16 in the old one; a wrong width would
        // shift all that follows.
        if (extended) u32(id);
        else u16(id);
        // 0x0082 is the predefined number of the static control class. The last zero says that no
        // creation data follows.
        u16(0xFFFF), u16(0x0082), text(u"Item " + WideFromUtf8(std::to_string(id))), u16(0);
    }
    return t;
}

// Each test gets its own folder with the German module in it, and the log goes there too, so no
// test sees another's modules or messages.
struct LanguageDialogs : testing::Test {
    TempDir dir;
    std::u16string program;
    HINSTANCE self = GetModuleHandleW(nullptr);
    void SetUp() override
    {
        // This is only a path to build names from; no such file is created. A language's module
        // lies beside it with four hex digits as extension, so 0x0407 is found as
        // TarvenixApp.0407.
        program = WideFromUtf8(dir.Join("TarvenixApp"));
        ::setenv("TARVENIX_MACHINE_DATA_DIR", dir.Path().c_str(), 1);
        std::ifstream in(TVX_GERMAN_MODULE, std::ios::binary);
        std::ofstream(dir.Join("TarvenixApp.0407"), std::ios::binary) << in.rdbuf();
    }
    std::string Log() const
    {
        // Entries may still be waiting to be written, so they are flushed before the file is read.
        AppLogFlush();
        std::ifstream log(dir.Join("service.log"));
        return std::string((std::istreambuf_iterator<char>(log)), {});
    }
};

}   // namespace

TEST_F(LanguageDialogs, DialogBoxesAndOpenDialogsSpeakTheLanguageInUse)
{
    CResLang lang;
    // 1033 is the built-in language: the call returns false, yet the dialog box below still works
    // with the program's own texts.
    ASSERT_FALSE(lang.LoadLanguageModule(self, 1033, program));
    EXPECT_EQ(IDOK, lang.DialogBoxFromModule(MAKEINTRESOURCEW(IDD_VIEW_LOG_FILE), nullptr, LanguageDialogSeenProc));
    EXPECT_EQ(u"Refresh", g_seenRefresh);
    EXPECT_EQ(u"Tarvenix Log File", g_seenCaption);

    // A dialog open while the user switches to German.
    HWND open = CreateDialogParamW(self, MAKEINTRESOURCEW(IDD_VIEW_LOG_FILE), nullptr, LanguageDialogIdleProc, 0);
    ASSERT_TRUE(open);
    // Taken before the switch, so that the test can check that the font changes and that this one
    // is kept as the old font.
    const HFONT english = lang.GetDialogFont(nullptr);
    ASSERT_TRUE(lang.SetLanguage(0x0407));
    int charset = -1;
    const HFONT german = lang.GetDialogFont(&charset);
    ASSERT_TRUE(german);
    EXPECT_NE(english, german);
    EXPECT_EQ(english, lang.hOldFont) << "the previous font lives until the next switch";
    EXPECT_EQ(0, charset);   // ANSI_CHARSET of Western code page 1252
    // The calls below pass the length of this list as a plain 4, so both must change together.
    const UINT ids[] = {IDC_LOG_FILE_REFRESH, IDOK, IDC_LOG_FILE_PATH, 4242};
    EXPECT_TRUE(CDlgTemplate::ReloadDialogTexts(open, lang.hModule, IDD_VIEW_LOG_FILE, german, ids, 4));
    EXPECT_EQ(u"Aktualisieren", ControlText(open, IDC_LOG_FILE_REFRESH));
    EXPECT_EQ(u"OK", ControlText(open, IDOK));
    // The new font must reach the dialog itself and its controls, or the two would be drawn
    // differently.
    EXPECT_EQ(reinterpret_cast<LRESULT>(german), SendMessageW(open, WM_GETFONT, 0, 0));
    EXPECT_EQ(reinterpret_cast<LRESULT>(german),
              SendMessageW(GetDlgItem(open, IDC_LOG_FILE_REFRESH), WM_GETFONT, 0, 0));
    // A template the module lacks sets nothing.
    EXPECT_FALSE(CDlgTemplate::ReloadDialogTexts(open, lang.hModule, 4242, nullptr, ids, 4));
    EXPECT_EQ(u"Aktualisieren", ControlText(open, IDC_LOG_FILE_REFRESH));

    // A box opened after the switch takes its texts from the module directly, with no reload as
    // the open dialog needed.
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
    // The shortened size also goes into the entry's header, so the module itself is well formed
    // and only the template inside it ends too early.
    const uint32_t size = SizeofResource(german, res) - 12;
    std::string module;
    // A .res file begins with an empty entry, a bare 32-byte header with type, name and size zero.
    AppendResEntry(module, 0, 0, nullptr, 0, 0);
    AppendResEntry(module, 5, IDD_VIEW_LOG_FILE, bytes, size);
    std::ofstream(dir.Join("TarvenixApp.0807"), std::ios::binary) << module;
    // Only now, since bytes points into the loaded module and had to be valid while the entry was
    // copied.
    FreeLibrary(german);

    // The log must be open before the template is loaded, or the refusal looked for at the end
    // would not be found.
    AppLogOpen();
    CResLang lang;
    lang.LoadLanguageModule(self, 1033, program);
    // The switch itself succeeds: a damaged template is refused when it is used and does not rule
    // out the whole module.
    ASSERT_TRUE(lang.SetLanguage(0x0807));
    CDlgTemplate t;
    EXPECT_FALSE(t.Load(lang.hModule, MAKEINTRESOURCEW(IDD_VIEW_LOG_FILE)));
    // A refused template shows no items at all, not even the complete ones before the cut.
    EXPECT_EQ(0, t.GetItemCount());
    // The program's own dialog instead of a short read of the module's.
    EXPECT_EQ(IDOK, lang.DialogBoxFromModule(MAKEINTRESOURCEW(IDD_VIEW_LOG_FILE), nullptr, LanguageDialogSeenProc));
    EXPECT_EQ(u"Refresh", g_seenRefresh);
    HWND open = CreateDialogParamW(self, MAKEINTRESOURCEW(IDD_VIEW_LOG_FILE), nullptr, LanguageDialogIdleProc, 0);
    ASSERT_TRUE(open);
    const UINT ids[] = {IDC_LOG_FILE_REFRESH, IDOK};
    // A failed reload must leave the open dialog's texts as they were.
    EXPECT_FALSE(CDlgTemplate::ReloadDialogTexts(open, lang.hModule, IDD_VIEW_LOG_FILE, nullptr, ids, 2));
    EXPECT_EQ(u"Refresh", ControlText(open, IDC_LOG_FILE_REFRESH));
    DestroyWindow(open);
    const std::string log = Log();
    EXPECT_NE(std::string::npos,
              log.find("Dialog template 548 of " + dir.Join("TarvenixApp.0807") + " refused: a dialog item is cut short"))
        << log;
}

TEST_F(LanguageDialogs, GroupsOfAPageCopyMoveOntoTheAnchorsLineInBothTemplateForms)
{
    // Anchor 10; a group without its first control (30) moves as the one
    // before it; missing controls (41) are skipped.
    const std::vector<std::pair<WORD, short>> items = {{10, 20}, {11, 35}, {20, 60}, {21, 75}, {31, 90}, {40, 100}};
    // Each group is a list of control ids ended by 0. The first id is the control whose line is
    // brought to the anchor's.
    const UINT a[] = {10, 11, 0}, b[] = {20, 21, 0}, c[] = {30, 31, 0}, d[] = {40, 41, 0};
    const UINT* groups[] = {a, b, c, d};
    // Control 20 goes from 60 to the anchor's 20, a shift of -40 that takes 21 from 75 to 35; 40
    // goes from 100 to 20. Control 31, whose group's first id 30 is not in the template, is
    // expected to stay at 90.
    const std::vector<std::pair<WORD, short>> moved = {{10, 20}, {11, 35}, {20, 20}, {21, 35}, {31, 90}, {40, 20}};
    for (const bool extended : {false, true}) {
        SCOPED_TRACE(extended ? "extended" : "old form");
        std::string module;
        AppendResEntry(module, 0, 0, nullptr, 0, 0);
        const std::string bytes = StaticsTemplate(extended, items);
        AppendResEntry(module, 5, 534, bytes.data(), static_cast<uint32_t>(bytes.size()));
        const std::string path = dir.Join(extended ? "ex.res" : "old.res");
        std::ofstream(path, std::ios::binary) << module;
        HMODULE m = LoadLibraryExW(WideFromUtf8(path).c_str(), nullptr, LOAD_LIBRARY_AS_DATAFILE);
        ASSERT_TRUE(m);
        CDlgTemplate t;
        ASSERT_TRUE(t.Load(m, MAKEINTRESOURCEW(534)));
        EXPECT_EQ(extended, t.IsExtended());
        EXPECT_EQ(6, t.GetItemCount());
        // Indexes count from 0 in template order, so 3 is the fourth item, id 21.
        EXPECT_EQ(std::u16string(u"Item 21"), t.GetItemText(3));
        // The module's own bytes are not changed.
        EXPECT_FALSE(t.SetItemY(0, 1));
        EXPECT_FALSE(t.SetHeight(90));
        // The setters refused above work from here on, because they now change the private copy.
        ASSERT_TRUE(t.MakeCopy());
        EXPECT_FALSE(t.MoveItemGroups(groups, 4, 99)) << "no anchor";
        // A call that fails for want of its anchor has moved nothing: item 2, control 20, is still
        // at 60.
        EXPECT_EQ(60, t.GetItemY(2));
        EXPECT_TRUE(t.MoveItemGroups(groups, 4, 10));
        std::vector<std::pair<WORD, short>> got;
        for (int i = t.FirstItem(); i >= 0; i = t.NextItem(i))
            got.emplace_back(static_cast<WORD>(t.GetItemId(i)), t.GetItemY(i));
        EXPECT_EQ(moved, got);
        EXPECT_TRUE(t.SetHeight(60));
        EXPECT_EQ(60, t.GetHeight());

        // A dialog made from the copy has the moved controls where the
        // template now says: the alternatives share one line.
        HWND dialog = CreateDialogIndirectParamW(self, t.Data(), nullptr, LanguageDialogIdleProc, 0);
        ASSERT_TRUE(dialog);
        RECT r10{}, r20{}, r40{}, r31{}, client{};
        GetWindowRect(GetDlgItem(dialog, 10), &r10);
        GetWindowRect(GetDlgItem(dialog, 20), &r20);
        GetWindowRect(GetDlgItem(dialog, 40), &r40);
        GetWindowRect(GetDlgItem(dialog, 31), &r31);
        EXPECT_EQ(r10.top, r20.top);
        EXPECT_EQ(r10.top, r40.top);
        EXPECT_GT(r31.top, r10.top);
        // 60 is the height set above in dialog units. MapDialogRect turns it into pixels with this
        // dialog's own font, so the check holds for any font size.
        RECT units{0, 0, 0, 60};
        MapDialogRect(dialog, &units);
        GetClientRect(dialog, &client);
        EXPECT_EQ(units.bottom, client.bottom);
        DestroyWindow(dialog);
        // The template goes before the module it was loaded from.
        t.Release();
        FreeLibrary(m);
    }
}

TEST_F(LanguageDialogs, EachLanguageHasADialogFontOfItsCharacterSet)
{
    // Western, Cyrillic, Japanese, Chinese (Simplified and Traditional);
    // East Asian glyphs at least 12 pixels high.
    struct Row {
        DWORD language;
        int charset;
        bool atLeast12;
    } rows[] = {{0x0407, 0, false}, {0x0419, 204, false}, {0x0411, 128, true}, {0x0804, 134, true}, {0x0404, 136, true}};
    CResLang lang;
    lang.LoadLanguageModule(self, 1033, program);
    int charset = -1;
    LOGFONTW builtIn{};
    // The built-in language's font is the measure for the rows that set no minimum height.
    GetObjectW(lang.GetDialogFont(&charset), sizeof builtIn, &builtIn);
    EXPECT_EQ(0, charset);
    for (const Row& row : rows) {
        SCOPED_TRACE(row.language);
        char name[32];
        std::snprintf(name, sizeof name, "TarvenixApp.%04X", static_cast<unsigned>(row.language));
        std::ifstream in(TVX_GERMAN_MODULE, std::ios::binary);
        // Every language gets the same German module under its own name, so the character set can
        // come only from the language number, not from the module's contents.
        std::ofstream(dir.Join(name), std::ios::binary) << in.rdbuf();
        const HFONT before = lang.GetDialogFont(nullptr);
        ASSERT_TRUE(lang.SetLanguage(row.language));
        const HFONT font = lang.GetDialogFont(&charset);
        EXPECT_EQ(before, lang.hOldFont);
        EXPECT_EQ(row.charset, charset);
        LOGFONTW lf{};
        ASSERT_GT(GetObjectW(font, sizeof lf, &lf), 0);
        EXPECT_EQ(row.charset, lf.lfCharSet);
        // lfHeight is negative when it gives the character height and positive for the cell
        // height; the minimum applies to its size either way.
        const int height = lf.lfHeight < 0 ? -lf.lfHeight : lf.lfHeight;
        if (row.atLeast12) EXPECT_GE(height, 12);
        else EXPECT_EQ(builtIn.lfHeight, lf.lfHeight);
    }
}
