#include "tasks/UiSettings.h"

#include <atomic>
#include <cstring>
#include <string>
#include <vector>

#include "SettingsRegistry.h"
#include "foundation/PathUtils.h"
#include "platform/datafolders.h"
#include "platform/files.h"
#include "platform/paths.h"
#include "platform/wstr.h"
#include "tasks/ColorScheme.h"
#include "tasks/ProductKeys.h"
#include "tasks/TaskFilePaths.h"

namespace {

std::atomic<unsigned> g_instance{0};

struct DwordValue {
    const WCHAR* name;
    DWORD tagUI_SETTINGS::*field;
    bool hasDefault;
    DWORD missing;
    DWORD group;
};

using U = tagUI_SETTINGS;
constexpr DwordValue kDwords[] = {
    {u"NoShowNotifyWnd", &U::bNoShowNotifyWnd, true, 1, kUiSaveNotify},
    {u"CheckNewVersion", &U::bCheckNewVersion, true, 0, kUiSaveNotify},
    {u"CheckPromotion", &U::bCheckPromotion, false, 0, kUiSaveNotify},
    {u"ShowPowerOff", &U::bShowPowerOff, false, 0, kUiSaveView},
    {u"MoveTaskTopTop", &U::bMoveTaskTopTop, true, 1, kUiSaveView},
    {u"HideStartButton", &U::bHideStartButton, true, 0, kUiSaveView},
    {u"ShowTaskOverview", &U::bShowTaskOverview, true, 1, kUiSaveView},
    {u"ShowTaskDescription", &U::bShowTaskDescription, true, 0, kUiSaveView},
    {u"ShowTaskStatus", &U::bShowTaskStatus, true, 1, kUiSaveView},
    {u"LanguageID", &U::dwLanguageID, false, 0, kUiSaveLanguage},
};

void SetText(HKEY key, const WCHAR* name, const WCHAR* text)
{
    RegSetValueExW(key, name, 0, REG_SZ, reinterpret_cast<const BYTE*>(text),
                   static_cast<DWORD>((WcsLen(text) + 1) * sizeof(WCHAR)));
}

void SetDword(HKEY key, const WCHAR* name, DWORD v)
{
    RegSetValueExW(key, name, 0, REG_DWORD, reinterpret_cast<const BYTE*>(&v), sizeof v);
}

// The stored tool is replaced by the default when it is missing or empty,
// is the default already, or is the program's own older tool.
bool ReplaceDiffTool(const std::u16string& stored, const std::u16string& fallback)
{
    if (stored.empty() || WcsICmp(stored.c_str(), fallback.c_str()) == 0) return true;
    const WCHAR* own = WcsIStr(stored.c_str(), u"zazizudo.exe");
    if (!own || own == stored.c_str() || !IsSeparator(own[-1])) return false;
    return WcsIStr(std::u16string(stored.c_str(), own).c_str(), u"Tarvenix 2026") != nullptr;
}

HKEY OpenUserKey(REGSAM access, bool create)
{
    HKEY key = nullptr;
    if (OpenProductKey(HKEY_CURRENT_USER, kProductKey, access, &key) == ERROR_SUCCESS) return key;
    if (!create) return nullptr;
    if (RegCreateKeyExW(HKEY_CURRENT_USER, kProductKey, 0, nullptr, REG_OPTION_NON_VOLATILE,
                        access | KEY_WOW64_64KEY, nullptr, &key, nullptr) == ERROR_SUCCESS)
        return key;
    return nullptr;
}

std::u16string DataFileValueName(const WCHAR* base, bool withInstance)
{
    const unsigned n = GetProgramInstanceNumber();
    if (!withInstance || n == 0) return base;
    return WcsFormat(u"%s:%u", base, n);
}

std::u16string FolderOf(const std::u16string& path)
{
    const size_t slash = path.find_last_of(u"/\\");
    return slash == std::u16string::npos ? u"" : path.substr(0, slash + 1);
}

std::u16string NameOf(const std::u16string& path)
{
    const size_t slash = path.find_last_of(u"/\\");
    return slash == std::u16string::npos ? path : path.substr(slash + 1);
}

std::u16string BaseOf(const std::u16string& path)
{
    const std::u16string name = NameOf(path);
    const size_t dot = name.rfind(u'.');
    return FolderOf(path) + (dot == std::u16string::npos ? name : name.substr(0, dot));
}

// Copies old.* of the older project's folder into folder, never over an
// existing file.
void CopyProjectFiles(const std::u16string& oldPath, const std::u16string& folder)
{
    const std::u16string base = BaseOf(oldPath);
    WIN32_FIND_DATAW data;
    HANDLE find = FindFirstFileW((base + u".*").c_str(), &data);
    if (find == INVALID_HANDLE_VALUE) return;
    do {
        if (data.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY) continue;
        const std::u16string name = data.cFileName;
        CopyFileW((FolderOf(oldPath) + name).c_str(), (folder + name).c_str(), TRUE);
    } while (FindNextFileW(find, &data));
    FindClose(find);
}

void ClearTemporaryFolder()
{
    WCHAR temp[MAX_PATH];
    if (!GetTempPathW(MAX_PATH, temp)) return;
    const std::u16string folder = std::u16string(temp) + u"Tarvenix.tmp2/";
    WIN32_FIND_DATAW data;
    HANDLE find = FindFirstFileW((folder + u"*.*").c_str(), &data);
    if (find == INVALID_HANDLE_VALUE) return;
    do {
        if (!(data.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY)) DeleteFileW((folder + data.cFileName).c_str());
    } while (FindNextFileW(find, &data));
    FindClose(find);
}

} // namespace

void ResetUiSettings(tagUI_SETTINGS& s)
{
    std::memset(&s, 0, sizeof s);
    s.bNoShowNotifyWnd = 1;
    s.bCheckPromotion = 1;
    s.bShowPowerOff = 1;
    s.bMoveTaskTopTop = 1;
    s.bShowTaskOverview = 1;
    s.bShowTaskStatus = 1;
}

tagUI_SETTINGS& UiSettings()
{
    static auto* settings = [] {
        auto* s = new tagUI_SETTINGS;
        ResetUiSettings(*s);
        return s;
    }();
    return *settings;
}

void SetProgramInstanceNumber(unsigned n) { g_instance.store(n); }
unsigned GetProgramInstanceNumber() { return g_instance.load(); }

std::u16string GetDefaultDiffTool()
{
    WCHAR folder[MAX_PATH] = {};
    GetProgramFolder(folder, MAX_PATH);
    return u"\"" + std::u16string(folder) + u"Corvane.exe\" %1 %2";
}

int LoadUiSettings(HKEY key)
{
    tagUI_SETTINGS& s = UiSettings();
    std::u16string tool;
    const bool hasTool = QuerySettingText(key, u"DiffTool", 291 * sizeof(WCHAR), &tool);
    const std::u16string fallback = GetDefaultDiffTool();
    if (!hasTool || ReplaceDiffTool(tool, fallback)) {
        CopyCut(s.szDiffTool, 291, fallback);
        SetText(key, u"DiffTool", s.szDiffTool);
    } else {
        CopyCut(s.szDiffTool, 291, tool);
    }
    for (const DwordValue& v : kDwords) {
        DWORD value = 0;
        if (QuerySettingDword(key, v.name, &value)) s.*v.field = value;
        else if (v.hasDefault) s.*v.field = v.missing;
    }
    const ColorSchemeValue* colors = GetColorSchemeValues();
    bool lastColor = false;
    for (int i = 0; i < kColorSchemeStoredCount; ++i) {
        DWORD value = 0;
        const bool present = QuerySettingDword(key, colors[i].name, &value);
        if (present) ColorScheme().*colors[i].field = value;
        lastColor = present;
    }
    return lastColor ? 2 : (hasTool ? 1 : 0);
}

int SaveUiSettings(DWORD groups)
{
    HKEY key = OpenUserKey(KEY_WRITE, true);
    if (!key) return 0;
    const tagUI_SETTINGS& s = UiSettings();
    if (groups & kUiSaveDataFile) {
        const std::u16string path = GetTaskFilePath(kUserTaskFile);
        SetText(key, DataFileValueName(u"DataFileV21", true).c_str(), path.c_str());
    }
    if (groups & kUiSaveDiffTool) SetText(key, u"DiffTool", s.szDiffTool);
    for (const DwordValue& v : kDwords)
        if (groups & v.group) SetDword(key, v.name, s.*v.field);
    if (groups & kUiSaveColors) {
        const ColorSchemeValue* colors = GetColorSchemeValues();
        for (int i = 0; i < kColorSchemeStoredCount; ++i) SetDword(key, colors[i].name, ColorScheme().*colors[i].field);
    }
    RegCloseKey(key);
    return 1;
}

int LocateDataFile()
{
    int count = 0;
    const WCHAR* const* keys = nullptr;
    const WCHAR* const* names = nullptr;
    GetProductKeyList(count, keys);
    GetDataFileValueNames(count, names);
    const int a = FindProductKey(u"SOFTWARE\\Quorbel\\Tarvenix 2012");
    const int b = FindProductKey(u"SOFTWARE\\Quorbel\\Tarvenix 2011");
    for (int j = 0; j < count && keys[j] && keys[j][0]; ++j) {
        HKEY key = nullptr;
        // An earlier edition's key is only read.
        const REGSAM access = j == 0 ? KEY_READ | KEY_WRITE : KEY_READ;
        if (OpenProductKey(HKEY_CURRENT_USER, keys[j], access, &key) != ERROR_SUCCESS) continue;
        const bool suffix = j < a;
        std::u16string path;
        bool found = QuerySettingText(key, DataFileValueName(names[j], suffix).c_str(), 4096, &path);
        if (!found && j == 0)
            found = QuerySettingText(key, DataFileValueName(u"DataFileV20", suffix).c_str(), 4096, &path);
        if (!found || path.empty()) {
            RegCloseKey(key);
            continue;
        }
        if (j >= 1) {
            // The older edition's project is carried into the data folder;
            // files already there (a newer project) are never replaced.
            const std::u16string folder = GetUserDataFolder(true);
            const std::u16string moved = folder + NameOf(path);
            if (WcsICmp(moved.c_str(), path.c_str()) != 0) {
                CopyProjectFiles(path, folder);
                path = moved;
            }
        } else if (path.size() > 4 && WcsICmp(path.c_str() + path.size() - 4, u".knf") == 0) {
            const std::u16string modern = path.substr(0, path.size() - 4) + u".qmvr";
            const DWORD attributes = GetFileAttributesW(modern.c_str());
            if (attributes != INVALID_FILE_ATTRIBUTES && !(attributes & FILE_ATTRIBUTE_DIRECTORY)) path = modern;
        }
        SetTaskFilePath(kUserTaskFile, path.c_str());
        const int ui = LoadUiSettings(key);
        RegCloseKey(key);
        if (j >= 1) {
            if (j >= b && b >= 0 && ui == 2) {
                tagCOLOR_SCHEME derived = ColorScheme();
                DeriveColorScheme(&derived, ColorScheme().clrThemeBk);
                tagCOLOR_SCHEME& live = ColorScheme();
                live.colorItem1 = derived.colorItem1;
                live.colorSelText = derived.colorSelText;
                live.colorPreviewBK = derived.colorPreviewBK;
                live.colorSelBkP = derived.colorSelBkP;
                live.colorSelBkMP = derived.colorSelBkMP;
                live.colorSelBK = derived.colorSelBK;
            }
            SaveUiSettings(kUiSaveAll);
            ClearTemporaryFolder();
        }
        return 1;
    }
    return 0;
}

int ReadUserSubkeyValue(const WCHAR* subKey, const WCHAR* name, void* buffer, DWORD* size)
{
    if (!subKey || !size) return 0;
    const std::u16string path = std::u16string(kProductKey) + u"\\" + subKey;
    HKEY key = nullptr;
    if (OpenProductKey(HKEY_CURRENT_USER, path.c_str(), KEY_READ, &key) != ERROR_SUCCESS) return 0;
    DWORD type = 0;
    const LSTATUS rc = RegQueryValueExW(key, name, nullptr, &type, static_cast<BYTE*>(buffer), size);
    RegCloseKey(key);
    return rc == ERROR_SUCCESS ? 1 : 0;
}

int WriteUserSubkeyBinary(const WCHAR* subKey, const WCHAR* name, const void* data, DWORD size)
{
    if (!subKey) return 0;
    const std::u16string path = std::u16string(kProductKey) + u"\\" + subKey;
    HKEY key = nullptr;
    if (RegCreateKeyExW(HKEY_CURRENT_USER, path.c_str(), 0, nullptr, REG_OPTION_NON_VOLATILE,
                        KEY_WRITE | KEY_WOW64_64KEY, nullptr, &key, nullptr) != ERROR_SUCCESS)
        return 0;
    const LSTATUS rc = RegSetValueExW(key, name, 0, REG_BINARY, static_cast<const BYTE*>(data), size);
    RegCloseKey(key);
    return rc == ERROR_SUCCESS ? 1 : 0;
}
