// Language modules: resource files named like the program with the
// language as four upper-case hexadecimal digits (TarvenixApp.0407), and a
// fifth digit for a variant (TarvenixApp.04042 is variant 2 of 0x0404).
// They are loaded as data only (LoadLibraryExW with the data-file flags),
// never as code. Texts come from the module first, the program second.
#pragma once

#include <string>
#include <vector>

#include "platform/resources.h"
#include "platform/wingdi.h"
#include "platform/winuser.h"
#include "platform/wintypes.h"

class CResLang {
public:
    CResLang();
    virtual ~CResLang();
    CResLang(const CResLang&) = delete;
    CResLang& operator=(const CResLang&) = delete;

    // basePath: the program file whose name the modules take (its
    // extension, if any, is replaced). The choosing rule: the preferred
    // language, else the user's interface language, else a module of the
    // same primary language from the folder (sublanguage 1 first, else the
    // smallest). TRUE when a module other than the program is in use.
    BOOL LoadLanguageModule(HINSTANCE program, DWORD preferred, const std::u16string& basePath);
    // Switches to the value (variant in bits 16 and up); FALSE keeps
    // everything when its module is missing or cannot be loaded. With a key
    // (below HKEY_CURRENT_USER) a switch to a module stores the value there
    // as "LanguageID"; the built-in language is not stored.
    BOOL SetLanguage(DWORD value, LPCWSTR key = nullptr);
    void FreeLanguageModule();
    int LoadResString(UINT id, LPWSTR buffer, int size) const;
    // The built-in language and each module's value of the folder, sorted
    // by primary language, sublanguage and variant, each once.
    std::vector<DWORD> ListLanguages() const;
    // The language's name ("German (Germany)"), with "[n]" for a variant;
    // empty when the system has no name for it.
    static std::u16string DisplayName(DWORD value);
    // The module file of a value.
    std::u16string ModulePath(DWORD value) const;
    // The template from the language module when it has it (instance: the
    // program), else the program's own dialog.
    INT_PTR DialogBoxFromModule(LPCWSTR name, HWND owner, DLGPROC proc) const;
    // The dialog font of the language in use, made on first use; its
    // character set into charset.
    HFONT GetDialogFont(int* charset);
    // The languages as a menu: command first + i + 1 for the i-th value
    // (the value as item data, the one in use checked), languages without a
    // name left out, then "Other Language..." with command first. The
    // caller destroys it.
    HMENU BuildLanguageMenu(UINT first) const;

    HINSTANCE hProgram = nullptr;
    HINSTANCE hModule = nullptr;
    DWORD dwLanguage = 1033;
    WORD wBuiltInLanguage = 1033;
    int nCharSet = 1;   // DEFAULT_CHARSET
    HFONT hFont = nullptr;
    HFONT hOldFont = nullptr;   // kept until the next switch: windows may still use it

private:
    // The system's menu font in the language's code page font and
    // character set, when the multi-language service knows them.
    static HFONT CreateDialogFont(WORD language, int& charset);
    void RotateFonts();
    // The module of the file, null (and the failure logged) when it is
    // missing or not a readable module.
    HINSTANCE LoadModuleFile(const std::u16string& path) const;
    struct Found {
        DWORD id;
        DWORD variant;
    };
    std::vector<Found> FolderModules() const;
    std::u16string m_base;   // the base path without its extension
};

CResLang& TheResLang();
