// Choosing, listing and switching language modules in a program folder of
// the test's own: the stored language's module, the folder search by
// primary language (sublanguage 1 first), variants, damaged modules.
#include <gtest/gtest.h>

#include <cstdlib>
#include <fstream>
#include <string>

#include "foundation/MsgLog.h"
#include "platform/codepage.h"
#include "platform/registry.h"
#include "platform/resources.h"
#include "platform/winuser.h"
#include "shell/ResLang.h"
#include "support/TempDir.h"
#include "ResourceIds.h"

namespace {

// One folder serves both as the program's folder and as the machine data folder, so modules and
// service.log end up side by side.
struct ResLangFixture : testing::Test {
    TempDir dir;
    std::u16string program;
    void SetUp() override
    {
        // A path without extension; a module is this name plus a dot and the language digits.
        program = WideFromUtf8(dir.Join("TarvenixApp"));
        ::setenv("TARVENIX_MACHINE_DATA_DIR", dir.Path().c_str(), 1);
    }
    // Copies the German module under whatever language the extension names. The file name thus
    // decides which language is chosen, while the texts are German in each case.
    void Module(const std::string& extension) const
    {
        std::ifstream in(TVX_GERMAN_MODULE, std::ios::binary);
        std::ofstream(dir.Join("TarvenixApp." + extension), std::ios::binary) << in.rdbuf();
    }
    std::u16string Caption(const CResLang& lang) const
    {
        // Zeroed, so that a load which writes nothing gives an empty caption rather than garbage.
        WCHAR text[100] = {};
        lang.LoadResString(IDS_PRODUCT_EDITION, text, 100);
        return text;
    }
};

}   // namespace

TEST_F(ResLangFixture, StoredLanguageOrTheFolderSearchChoosesTheModule)
{
    HINSTANCE self = GetModuleHandleW(nullptr);
    struct Row {
        DWORD stored;
        // The low ten bits of a language are its primary language, the rest its sublanguage.
        // 0x0C04 is primary 4, sublanguage 3; it has no module here, so 0x0404, sublanguage 1 of
        // the same primary, is taken. 0x0407 is primary 7, finds none and ends at 1033, the
        // program's own.
        DWORD chosen;
    } rows[] = {{0x0404, 0x0404}, {0x0804, 0x0804}, {0x0C04, 0x0404}, {0x0407, 1033}, {0, 1033}};
    // The sublanguage-1 module wins whichever the folder lists first.
    Module("0804");
    Module("0404");
    for (const Row& row : rows) {
        CResLang lang;
        const BOOL loaded = lang.LoadLanguageModule(self, row.stored, program);
        EXPECT_EQ(row.chosen, lang.dwLanguage) << std::hex << row.stored;
        // True only when a module file was loaded; falling back to the program's own language
        // counts as false.
        EXPECT_EQ(row.chosen != 1033, loaded != FALSE);
        // Texts come from the module, the program's own where it has none.
        EXPECT_EQ(row.chosen != 1033 ? u"Tarvenix 2026 (Deutsch)" : u"Tarvenix 2026", Caption(lang));
        WCHAR text[100] = {};
        EXPECT_GT(lang.LoadResString(IDS_MB_OK, text, 100), 0);
    }
}

TEST_F(ResLangFixture, VariantsAreListedAndLoadedAndADamagedModuleIsSkipped)
{
    Module("0404");
    Module("04042");
    // Carries a proper language extension, so it is found by name and fails only when it is
    // loaded.
    std::ofstream(dir.Join("TarvenixApp.0C04")) << "not a resource file";
    std::ofstream(dir.Join("TarvenixApp.txt")) << "no language";
    AppLogOpen();
    CResLang lang;
    lang.LoadLanguageModule(GetModuleHandleW(nullptr), 0x0C04, program);
    // The damaged 0C04 gave way to a sublanguage-1 module (0404 or its
    // variant, whichever the folder lists first).
    EXPECT_EQ(0x0404u, lang.dwLanguage & 0xFFFF);
    // The log has to be flushed before it is read back, or the line about the skipped module might
    // not be in the file yet.
    AppLogFlush();
    std::ifstream log(dir.Join("service.log"));
    const std::string text((std::istreambuf_iterator<char>(log)), {});
    EXPECT_NE(std::string::npos, text.find("TarvenixApp.0C04 skipped")) << text;

    // The damaged 0C04 is still listed, and 1033 appears without a module file. Extension 04042 is
    // language 0404 with variant 2, the variant sitting in the high word: 0x20404.
    const std::vector<DWORD> values = lang.ListLanguages();
    // By primary language, sublanguage, variant: Chinese before English.
    EXPECT_EQ((std::vector<DWORD>{0x0404, 0x20404, 0x0C04, 1033}), values);
    const std::u16string variant = CResLang::DisplayName(0x20404);
    // Fatal, since size() - 3 below would wrap around for a shorter name.
    ASSERT_GT(variant.size(), 3u);
    EXPECT_EQ(u"[2]", variant.substr(variant.size() - 3));
    EXPECT_EQ(CResLang::DisplayName(0x0404) + u"[2]", variant);

    EXPECT_TRUE(lang.SetLanguage(0x20404));
    EXPECT_EQ(0x20404u, lang.dwLanguage);
    EXPECT_FALSE(lang.SetLanguage(0x0C04));   // not loadable: everything kept
    EXPECT_EQ(0x20404u, lang.dwLanguage);
    EXPECT_FALSE(lang.SetLanguage(0x0411));   // no module
    // 1033 needs no module file: the program itself serves as the module again, which the next
    // line checks.
    EXPECT_TRUE(lang.SetLanguage(1033));
    EXPECT_EQ(lang.hProgram, lang.hModule);
}

TEST_F(ResLangFixture, TheLanguageMenuListsEachModuleOnceThenOtherLanguage)
{
    struct Row {
        std::vector<std::string> modules;
        DWORD inUse;
        std::vector<DWORD> listed;   // the values, in menu order
    } rows[] = {
        {{"0404"}, 1033, {0x0404, 1033}},
        {{"0404", "04042", "0407"}, 0x0407, {0x0404, 0x20404, 0x0407, 1033}},
        {{}, 1033, {1033}},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.modules.size());
        // A folder for each row, so that modules of the row before are not listed again.
        TempDir folder;
        const std::u16string base = WideFromUtf8(folder.Join("TarvenixApp"));
        for (const std::string& m : row.modules) {
            std::ifstream in(TVX_GERMAN_MODULE, std::ios::binary);
            std::ofstream(folder.Join("TarvenixApp." + m), std::ios::binary) << in.rdbuf();
        }
        CResLang lang;
        lang.LoadLanguageModule(GetModuleHandleW(nullptr), 1033, base);
        // Starting in 1033 and switching afterwards shows that the check mark follows the language
        // in use, not the one loaded first.
        if (row.inUse != 1033) ASSERT_TRUE(lang.SetLanguage(row.inUse));
        HMENU menu = lang.BuildLanguageMenu(1200);
        ASSERT_TRUE(menu);
        // One more than the languages, for the closing "Other Language..." entry.
        ASSERT_EQ(static_cast<int>(row.listed.size()) + 1, GetMenuItemCount(menu));
        for (size_t i = 0; i < row.listed.size(); ++i) {
            MENUITEMINFOW info{};
            info.cbSize = sizeof info;
            info.fMask = MIIM_ID | MIIM_DATA | MIIM_STATE;
            ASSERT_TRUE(GetMenuItemInfoW(menu, static_cast<UINT>(i), TRUE, &info));
            // The base 1200 belongs to the closing entry, so the languages count from 1201:
            // position 0 has 1201, position 1 has 1202.
            EXPECT_EQ(1200u + i + 1, info.wID);
            EXPECT_EQ(row.listed[i], info.dwItemData);
            EXPECT_EQ(row.listed[i] == row.inUse, (info.fState & MFS_CHECKED) != 0) << std::hex << row.listed[i];
            WCHAR text[80] = {};
            GetMenuStringW(menu, static_cast<UINT>(i), text, 80, MF_BYPOSITION);
            EXPECT_EQ(CResLang::DisplayName(row.listed[i]), std::u16string(text));
        }
        WCHAR text[80] = {};
        // Looked up by command and not by position, because its position depends on how many
        // languages come before it.
        GetMenuStringW(menu, 1200, text, 80, MF_BYCOMMAND);
        // The string of the module in use: German with its module.
        EXPECT_EQ(row.inUse == 0x0407 ? u"Andere Sprache..." : u"Other Language...", std::u16string(text));
        DestroyMenu(menu);
    }
}

TEST_F(ResLangFixture, ASwitchWithAKeyStoresTheLanguageThere)
{
    const char* before = std::getenv("TARVENIX_USER_CONFIG_DIR");
    // Copied, because a later setenv may invalidate the pointer from getenv. After this, before
    // serves only to tell whether the variable was set.
    const std::string saved = before ? before : "";
    ::setenv("TARVENIX_USER_CONFIG_DIR", dir.Path().c_str(), 1);
    Module("0407");
    // Opens the key anew on each call, so it sees what is stored at that moment. A missing key and
    // a missing value both give 0.
    const auto stored = [] {
        HKEY key = nullptr;
        DWORD value = 0, bytes = sizeof value;
        if (RegOpenKeyExW(HKEY_CURRENT_USER, u"SOFTWARE\\Quorbel\\Decrypt", 0, KEY_READ, &key) != ERROR_SUCCESS) return 0u;
        RegQueryValueExW(key, u"LanguageID", nullptr, nullptr, reinterpret_cast<BYTE*>(&value), &bytes);
        RegCloseKey(key);
        return static_cast<unsigned>(value);
    };
    CResLang lang;
    lang.LoadLanguageModule(GetModuleHandleW(nullptr), 1033, program);
    // There is no 0411 module, so the switch fails, and a failed switch must leave the key
    // unwritten.
    EXPECT_FALSE(lang.SetLanguage(0x0411, u"SOFTWARE\\Quorbel\\Decrypt"));
    EXPECT_EQ(0u, stored());
    EXPECT_TRUE(lang.SetLanguage(0x0407, u"SOFTWARE\\Quorbel\\Decrypt"));
    EXPECT_EQ(0x0407u, stored());
    EXPECT_TRUE(lang.SetLanguage(1033, u"SOFTWARE\\Quorbel\\Decrypt"));
    EXPECT_EQ(0x0407u, stored());
    if (before) ::setenv("TARVENIX_USER_CONFIG_DIR", saved.c_str(), 1);
    else ::unsetenv("TARVENIX_USER_CONFIG_DIR");
}

TEST_F(ResLangFixture, WithoutAChoiceTheNoLanguageModuleSpeaksTheLanguageOfItsDialogs)
{
    // TarvenixApp.0000 here is the German module: its dialogs say 0x0407.
    Module("0000");
    CResLang lang;
    EXPECT_TRUE(lang.LoadLanguageModule(GetModuleHandleW(nullptr), 0, program));
    EXPECT_EQ(0x0409, lang.wBuiltInLanguage);   // the program's own dialogs
    // The extension 0000 names no language, so the value has to come from inside the module.
    EXPECT_EQ(0x0407u, lang.dwLanguage);
    EXPECT_EQ(u"Tarvenix 2026 (Deutsch)", Caption(lang));
    // A start value of -1 makes the 0 expected below proof that the call filled it in.
    int charset = -1;
    EXPECT_TRUE(lang.GetDialogFont(&charset));
    EXPECT_EQ(0, charset);
}
