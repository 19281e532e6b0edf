#include "shell/ResLang.h"

#include <algorithm>

#include "foundation/MsgLog.h"
#include "platform/errors.h"
#include "platform/files.h"
#include "platform/mlang.h"
#include "platform/nls.h"
#include "platform/registry.h"
#include "platform/resources.h"
#include "platform/monitors.h"
#include "platform/wingdi.h"
#include "platform/winuser.h"
#include "platform/codepage.h"
#include "platform/wstr.h"
#include "shell/DlgTemplate.h"
#include "12-shell.h"

namespace {

std::u16string ResLangHex(DWORD v, int digits)
{
    static const char16_t hex[] = u"0123456789ABCDEF";
    std::u16string s(static_cast<size_t>(digits), u'0');
    for (int i = digits - 1; i >= 0; --i, v >>= 4) s[static_cast<size_t>(i)] = hex[v & 0xF];
    return s;
}

int ResLangHexDigit(char16_t c)
{
    if (c >= u'0' && c <= u'9') return c - u'0';
    if (c >= u'A' && c <= u'F') return c - u'A' + 10;
    if (c >= u'a' && c <= u'f') return c - u'a' + 10;
    return -1;
}

// Primary language, then sublanguage, then variant.
bool ResLangLess(DWORD a, DWORD b)
{
    const DWORD pa = a & 0x3FF, pb = b & 0x3FF;
    if (pa != pb) return pa < pb;
    const DWORD sa = (a >> 10) & 0x3F, sb = (b >> 10) & 0x3F;
    if (sa != sb) return sa < sb;
    return (a >> 16) < (b >> 16);
}

BOOL ResLangFirstName(HMODULE, LPCWSTR, LPWSTR name, LONG_PTR out)
{
    auto* first = reinterpret_cast<std::u16string*>(out);
    *first = IS_INTRESOURCE(name) ? u"#" + WideFromUtf8(std::to_string(reinterpret_cast<uintptr_t>(name))) : name;
    return FALSE;
}

BOOL ResLangFirstLanguage(HMODULE, LPCWSTR, LPCWSTR, WORD language, LONG_PTR out)
{
    *reinterpret_cast<WORD*>(out) = language;
    return FALSE;
}

// The language of the module's first dialog (its first name, its first
// language); 0 when it has none.
WORD ResLangFirstDialogLanguage(HMODULE module)
{
    std::u16string first;
    EnumResourceNamesW(module, RT_DIALOG, ResLangFirstName, reinterpret_cast<LONG_PTR>(&first));
    WORD language = 0;
    if (!first.empty())
        EnumResourceLanguagesW(module, RT_DIALOG, first.c_str(), ResLangFirstLanguage,
                               reinterpret_cast<LONG_PTR>(&language));
    return language;
}

bool ResLangFileExists(const std::u16string& path)
{
    const DWORD a = GetFileAttributesW(path.c_str());
    return a != INVALID_FILE_ATTRIBUTES && !(a & FILE_ATTRIBUTE_DIRECTORY);
}

}   // namespace

CResLang::CResLang() = default;

CResLang::~CResLang()
{
    FreeLanguageModule();
    if (hOldFont) DeleteObject(hOldFont);
    if (hFont) DeleteObject(hFont);
}

HFONT CResLang::CreateDialogFont(WORD language, int& charset)
{
    NONCLIENTMETRICSW metrics{};
    metrics.cbSize = sizeof metrics;
    SystemParametersInfoW(SPI_GETNONCLIENTMETRICS, sizeof metrics, &metrics, 0);
    LOGFONTW font = metrics.lfMenuFont;
    WCHAR codePage[16] = {};
    IMultiLanguage2* ml = nullptr;
    if (GetLocaleInfoW(language, LOCALE_IDEFAULTANSICODEPAGE, codePage, 16) > 0 && CreateMultiLanguage(&ml) == S_OK &&
        ml) {
        MIMECPINFO info{};
        UINT cp = 0;
        for (const WCHAR* c = codePage; *c >= u'0' && *c <= u'9'; ++c) cp = cp * 10 + static_cast<UINT>(*c - u'0');
        if (ml->GetCodePageInfo(cp, GetUserDefaultLangID(), &info) == S_OK) {
            std::char_traits<char16_t>::copy(font.lfFaceName, info.wszProportionalFont, LF_FACESIZE - 1);
            font.lfFaceName[LF_FACESIZE - 1] = 0;
            font.lfCharSet = info.bGDICharset;
            font.lfWidth = 0;
            // Chinese and Japanese glyphs need 12 pixels to be legible.
            if ((language == 1028 || language == 1041 || language == 2052) && font.lfHeight != 0 &&
                (font.lfHeight < 0 ? -font.lfHeight : font.lfHeight) < 12)
                font.lfHeight = font.lfHeight < 0 ? -12 : 12;
        }
        ml->Release();
    }
    charset = font.lfCharSet;
    return CreateFontIndirectW(&font);
}

void CResLang::RotateFonts()
{
    if (hOldFont) DeleteObject(hOldFont);
    hOldFont = hFont;
    hFont = CreateDialogFont(static_cast<LANGID>(dwLanguage & 0xFFFF), nCharSet);
}

HFONT CResLang::GetDialogFont(int* charset)
{
    if (!hFont) hFont = CreateDialogFont(static_cast<LANGID>(dwLanguage & 0xFFFF), nCharSet);
    if (charset) *charset = nCharSet;
    return hFont;
}

INT_PTR CResLang::DialogBoxFromModule(LPCWSTR name, HWND owner, DLGPROC proc) const
{
    CDlgTemplate t;
    if (hModule && t.Load(hModule, name)) return DialogBoxIndirectParamW(hProgram, t.Data(), owner, proc, 0);
    return DialogBoxParamW(hProgram, name, owner, proc, 0);
}

HMENU CResLang::BuildLanguageMenu(UINT first) const
{
    HMENU menu = CreatePopupMenu();
    if (!menu) return nullptr;
    const std::vector<DWORD> values = ListLanguages();
    // The frame's language commands end 100 after the first.
    for (size_t i = 0; i < values.size() && i < 100; ++i) {
        const std::u16string name = DisplayName(values[i]);
        if (name.empty()) continue;
        const UINT id = first + static_cast<UINT>(i) + 1;
        AppendMenuW(menu, MF_STRING | (values[i] == dwLanguage ? MF_CHECKED : 0), id, name.c_str());
        MENUITEMINFOW info{};
        info.cbSize = sizeof info;
        info.fMask = MIIM_DATA;
        info.dwItemData = values[i];
        SetMenuItemInfoW(menu, id, FALSE, &info);
    }
    WCHAR other[128] = {};
    LoadResString(IDS_OTHER_LANGUAGE, other, 128);
    AppendMenuW(menu, MF_STRING, first, other);
    return menu;
}

std::u16string CResLang::ModulePath(DWORD value) const
{
    const DWORD id = value & 0xFFFF, variant = value >> 16;
    return m_base + u"." + ResLangHex(id, 4) + (variant ? ResLangHex(variant, 1) : u"");
}

HINSTANCE CResLang::LoadModuleFile(const std::u16string& path) const
{
    if (!ResLangFileExists(path)) return nullptr;
    HINSTANCE m = LoadLibraryExW(path.c_str(), nullptr, LOAD_LIBRARY_AS_DATAFILE | LOAD_LIBRARY_AS_IMAGE_RESOURCE);
    if (!m) AppLogPrintf(u"Language module %s skipped: it cannot be loaded (error %d).", path.c_str(), GetLastError());
    return m;
}

std::vector<CResLang::Found> CResLang::FolderModules() const
{
    std::vector<Found> out;
    WIN32_FIND_DATAW data{};
    HANDLE find = FindFirstFileW((m_base + u".*").c_str(), &data);
    if (find == INVALID_HANDLE_VALUE) return out;
    const size_t slash = m_base.find_last_of(u"/\\");
    const std::u16string stem = slash == std::u16string::npos ? m_base : m_base.substr(slash + 1);
    do {
        if (data.dwFileAttributes & (FILE_ATTRIBUTE_DIRECTORY | FILE_ATTRIBUTE_OFFLINE | FILE_ATTRIBUTE_REPARSE_POINT |
                                     FILE_ATTRIBUTE_SPARSE_FILE))
            continue;
        const std::u16string name = data.cFileName;
        if (name.size() < stem.size() + 5 || name.compare(0, stem.size() + 1, stem + u".") != 0) continue;
        const std::u16string ext = name.substr(stem.size() + 1);
        if (ext.size() > 5) continue;
        DWORD id = 0;
        bool ok = true;
        for (size_t i = 0; i < 4; ++i) {
            const int d = ResLangHexDigit(ext[i]);
            if (d < 0) ok = false;
            id = id * 16 + static_cast<DWORD>(d < 0 ? 0 : d);
        }
        int variant = ext.size() == 5 ? ResLangHexDigit(ext[4]) : 0;
        if (!ok || variant < 0 || id == 0) continue;
        out.push_back({id, static_cast<DWORD>(variant)});
    } while (FindNextFileW(find, &data));
    FindClose(find);
    return out;
}

BOOL CResLang::LoadLanguageModule(HINSTANCE program, DWORD preferred, const std::u16string& basePath)
{
    const size_t slash = basePath.find_last_of(u"/\\");
    const size_t dot = basePath.rfind(u'.');
    m_base = dot != std::u16string::npos && (slash == std::u16string::npos || dot > slash) ? basePath.substr(0, dot)
                                                                                           : basePath;
    // The program's own dialogs tell its language (English without any).
    const WORD builtIn = ResLangFirstDialogLanguage(program);
    wBuiltInLanguage = builtIn ? builtIn : 1033;
    HINSTANCE loaded = nullptr;
    DWORD value = 0;
    const WORD L = static_cast<WORD>(preferred & 0xFFFF);
    // The preferred value as stored (a variant too), or ".0000" without one.
    if ((loaded = LoadModuleFile(ModulePath(L ? preferred : 0)))) {
        // Without a choice the module's own dialogs tell its language.
        const WORD own = L ? 0 : ResLangFirstDialogLanguage(loaded);
        value = L ? preferred : (own ? own : wBuiltInLanguage);
    }
    const WORD L2 = L ? L : GetUserDefaultLangID();
    if (!loaded && PRIMARYLANGID(L2) == PRIMARYLANGID(wBuiltInLanguage)) value = wBuiltInLanguage;
    else if (!loaded && (loaded = LoadModuleFile(ModulePath(L2)))) value = L2;
    else if (!loaded) {
        const Found* best = nullptr;
        const std::vector<Found> found = FolderModules();
        for (const Found& f : found) {
            if (PRIMARYLANGID(static_cast<LANGID>(f.id)) != PRIMARYLANGID(L2)) continue;
            if (SUBLANGID(static_cast<LANGID>(f.id)) == 1) {
                best = &f;
                break;
            }
            if (!best || SUBLANGID(static_cast<LANGID>(f.id)) < SUBLANGID(static_cast<LANGID>(best->id))) best = &f;
        }
        if (best && (loaded = LoadModuleFile(ModulePath(best->variant * 65536 + best->id))))
            value = best->variant * 65536 + best->id;
    }
    if (hModule && hModule != hProgram) FreeLibrary(hModule);
    hProgram = program;
    hModule = loaded ? loaded : program;
    dwLanguage = loaded ? value : wBuiltInLanguage;
    RotateFonts();
    return hModule != hProgram;
}

BOOL CResLang::SetLanguage(DWORD value, LPCWSTR key)
{
    if (value == wBuiltInLanguage) {
        FreeLanguageModule();
        // The built-in language's font too, not the one left from before.
        if (dwLanguage != value) {
            dwLanguage = value;
            RotateFonts();
        }
        return TRUE;
    }
    HINSTANCE m = LoadModuleFile(ModulePath(value));
    if (!m) return FALSE;
    FreeLanguageModule();
    hModule = m;
    dwLanguage = value;
    RotateFonts();
    HKEY k = nullptr;
    if (key && RegCreateKeyExW(HKEY_CURRENT_USER, key, 0, nullptr, 0, KEY_WRITE, nullptr, &k, nullptr) == ERROR_SUCCESS) {
        RegSetValueExW(k, u"LanguageID", 0, REG_DWORD, reinterpret_cast<const BYTE*>(&value), sizeof value);
        RegCloseKey(k);
    }
    return TRUE;
}

void CResLang::FreeLanguageModule()
{
    if (hModule && hModule != hProgram) FreeLibrary(hModule);
    hModule = hProgram;
}

int CResLang::LoadResString(UINT id, LPWSTR buffer, int size) const
{
    if (!hModule) return 0;
    int n = LoadStringW(hModule, id, buffer, size);
    if (n <= 0 && hModule != hProgram && hProgram) n = LoadStringW(hProgram, id, buffer, size);
    return n;
}

std::vector<DWORD> CResLang::ListLanguages() const
{
    std::vector<DWORD> values{wBuiltInLanguage};
    for (const Found& f : FolderModules()) values.push_back(f.variant * 65536 + f.id);
    std::sort(values.begin(), values.end(), ResLangLess);
    values.erase(std::unique(values.begin(), values.end()), values.end());
    return values;
}

std::u16string CResLang::DisplayName(DWORD value)
{
    IMultiLanguage2* ml = nullptr;
    if (CreateMultiLanguage(&ml) != S_OK || !ml) return {};
    RFC1766INFO info{};
    const bool ok = ml->GetRfc1766Info(value & 0xFFFF, GetUserDefaultLangID(), &info) == S_OK;
    ml->Release();
    if (!ok) return {};
    std::u16string name = info.wszLocaleName;
    if (name.size() > 63) name.resize(63);
    if (value >> 16) {
        name += u"[";
        for (char c : std::to_string(value >> 16)) name += static_cast<char16_t>(c);
        name += u"]";
    }
    return name;
}

CResLang& TheResLang()
{
    static CResLang lang;
    return lang;
}
