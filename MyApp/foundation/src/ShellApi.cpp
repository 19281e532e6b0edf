#include "foundation/ShellApi.h"

#include <atomic>
#include <cstring>
#include <mutex>
#include <string>
#include <vector>

#include "platform/errors.h"
#include "platform/files.h"
#include "platform/handles.h"
#include "platform/codepage.h"
#include "platform/istream.h"
#include "platform/paths.h"
#include "platform/process.h"
#include "platform/registry.h"
#include "platform/system.h"
#include "platform/wstr.h"

namespace {

// The product key (as the tasks' product keys name it) and its value.
constexpr const WCHAR* kProductKey = u"SOFTWARE\\Quorbel\\Tarvenix 2026";
constexpr const WCHAR* kOpenerValue = u"Opener";
constexpr const WCHAR* kDefaultOpener = u"xdg-open";
constexpr DWORD kErrorNoAssociation = 1155;   // ERROR_NO_ASSOCIATION

struct Binding {
    std::mutex lock;
    std::atomic<LONG> count{0};
    std::atomic<bool> bound{false};
    std::atomic<ShellFolderBrowser> browser{nullptr};
};

Binding& State()
{
    static Binding b;
    return b;
}

bool Bound() { return State().bound.load(); }

HRESULT CopyPath(const std::u16string& text, LPWSTR out)
{
    if (text.size() >= MAX_PATH) return HRESULT_FROM_WIN32(ERROR_FILENAME_EXCED_RANGE);
    std::memcpy(out, text.c_str(), (text.size() + 1) * sizeof(WCHAR));
    return S_OK;
}

std::u16string Opener()
{
    HKEY key = nullptr;
    std::u16string opener = kDefaultOpener;
    if (RegOpenKeyExW(HKEY_CURRENT_USER, kProductKey, 0, KEY_QUERY_VALUE, &key) != ERROR_SUCCESS) return opener;
    WCHAR text[1024] = {};
    DWORD type = 0, size = sizeof text - sizeof(WCHAR);
    if (RegQueryValueExW(key, kOpenerValue, nullptr, &type, reinterpret_cast<BYTE*>(text), &size) == ERROR_SUCCESS &&
        (type == REG_SZ || type == REG_EXPAND_SZ) && text[0])
        opener = text;
    RegCloseKey(key);
    return opener;
}

// Blanks separate, double quotes group, \" is a quote, as Windows programs
// split their command lines.
std::vector<std::u16string> SplitParameters(LPCWSTR text)
{
    std::vector<std::u16string> out;
    if (!text) return out;
    const WCHAR* p = text;
    while (*p) {
        while (*p == u' ' || *p == u'\t') ++p;
        if (!*p) break;
        std::u16string arg;
        bool quoted = false;
        for (; *p && (quoted || (*p != u' ' && *p != u'\t')); ++p) {
            size_t slashes = 0;
            while (p[slashes] == u'\\') ++slashes;
            if (p[slashes] == u'"') {
                arg.append(slashes / 2, u'\\');
                p += slashes;
                if (slashes % 2) arg += u'"';
                else quoted = !quoted;
                continue;
            }
            if (slashes) {
                arg.append(slashes, u'\\');
                p += slashes - 1;
                continue;
            }
            arg += *p;
        }
        out.push_back(std::move(arg));
    }
    return out;
}

bool IsUrl(std::u16string_view file)
{
    const size_t colon = file.find(u':');
    if (colon == std::u16string_view::npos || colon < 2) return false;
    for (size_t i = 0; i < colon; ++i) {
        const WCHAR c = file[i];
        const bool ok = (c >= u'a' && c <= u'z') || (c >= u'A' && c <= u'Z') || (c >= u'0' && c <= u'9') ||
                        c == u'+' || c == u'-' || c == u'.';
        if (!ok) return false;
    }
    return true;
}

bool IsPathSeparator(WCHAR c) { return c == u'/' || c == u'\\'; }

// Runs the file (or the opener on it); the SE_ value or 42 when started.
int Execute(LPCWSTR verb, LPCWSTR file, LPCWSTR parameters, LPCWSTR folder, HANDLE* process)
{
    if (!file || !*file) return SE_ERR_FNF;
    std::u16string target = file;
    const bool url = IsUrl(target);
    if (!url && !IsPathSeparator(target[0]) && folder && *folder) {
        std::u16string base = folder;
        if (!IsPathSeparator(base.back())) base += u'/';
        target = base + target;
    }
    if (!url && GetFileAttributesW(target.c_str()) == INVALID_FILE_ATTRIBUTES) return SE_ERR_FNF;

    // A path reaches the program as the kernel names it (forbidden
    // characters mapped back).
    std::u16string argument = target;
    if (!url) {
        std::string native;
        if (NativePathFromWide(target, native) != 0) return SE_ERR_FNF;
        argument = WideFromUtf8(native);
    }
    std::vector<std::u16string> argv;
    const bool runas = verb && WcsICmp(verb, u"runas") == 0;
    if (!url && IsExecutableFile(target.c_str())) {
        if (runas && !IsProcessIdElevated(GetCurrentProcessId())) return SE_ERR_ACCESSDENIED;
        argv.push_back(argument);
        for (std::u16string& a : SplitParameters(parameters)) argv.push_back(std::move(a));
    } else {
        if (runas) return SE_ERR_NOASSOC;
        argv = {Opener(), argument};
    }
    std::vector<const WCHAR*> pointers;
    for (const std::u16string& a : argv) pointers.push_back(a.c_str());
    pointers.push_back(nullptr);
    const HANDLE h = CreateProcessFromArgv(pointers.data(), static_cast<int>(argv.size()));
    if (!h) {
        const DWORD e = GetLastError();
        return e == ERROR_NOT_ENOUGH_MEMORY ? SE_ERR_OOM : SE_ERR_NOASSOC;
    }
    if (process) *process = h;
    else CloseHandle(h);
    return 42;
}

} // namespace

void ShellApi_SetFolderBrowser(ShellFolderBrowser browser) { State().browser = browser; }

LONG ShellApi_AddRef()
{
    Binding& b = State();
    std::lock_guard<std::mutex> guard(b.lock);
    const LONG n = ++b.count;
    if (n == 1) b.bound = true;
    return n;
}

LONG ShellApi_Release()
{
    Binding& b = State();
    std::lock_guard<std::mutex> guard(b.lock);
    if (b.count.load() <= 0) return 0;
    const LONG n = --b.count;
    if (n == 0) b.bound = false;
    return n;
}

HINSTANCE ShellApi_ShellExecute(HWND hwnd, LPCWSTR verb, LPCWSTR file, LPCWSTR parameters, LPCWSTR folder, int show)
{
    if (!Bound()) return nullptr;
    return reinterpret_cast<HINSTANCE>(static_cast<intptr_t>(Execute(verb, file, parameters, folder, nullptr)));
}

BOOL ShellApi_ShellExecuteEx(SHELLEXECUTEINFOW* info)
{
    if (!Bound() || !info) return FALSE;
    info->hProcess = nullptr;
    HANDLE process = nullptr;
    const bool keep = (info->fMask & SEE_MASK_NOCLOSEPROCESS) != 0;
    const int r = Execute(info->lpVerb, info->lpFile, info->lpParameters, info->lpDirectory, keep ? &process : nullptr);
    info->hInstApp = reinterpret_cast<HINSTANCE>(static_cast<intptr_t>(r));
    if (r <= 32) {
        SetLastError(r == SE_ERR_FNF ? ERROR_FILE_NOT_FOUND
                     : r == SE_ERR_ACCESSDENIED ? ERROR_ACCESS_DENIED
                                                : kErrorNoAssociation);
        return FALSE;
    }
    info->hProcess = process;
    return TRUE;
}

LPITEMIDLIST ShellApi_BrowseForFolder(BROWSEINFOW* info)
{
    if (!Bound() || !info) return nullptr;
    const ShellFolderBrowser browser = State().browser.load();
    return browser ? browser(info) : nullptr;
}

HRESULT ShellApi_GetFolderPath(HWND hwnd, int csidl, DWORD flags, LPWSTR path)
{
    if (!Bound()) return E_FAIL;
    if (!path) return E_INVALIDARG;
    std::u16string folder;
    if (GetShellFolder(csidl, folder) != 0) return E_INVALIDARG;
    return CopyPath(folder, path);
}

HRESULT ShellApi_GetSpecialFolder(HWND hwnd, int csidl, LPWSTR path, LPWSTR displayName)
{
    if (!path && !displayName) return 1;
    if (!displayName) return ShellApi_GetFolderPath(hwnd, csidl, 0, path);
    displayName[0] = 0;
    WCHAR folder[MAX_PATH];
    const HRESULT hr = ShellApi_GetFolderPath(hwnd, csidl, 0, folder);
    if (hr != S_OK) return hr;
    if (path) CopyPath(folder, path);
    const WCHAR* last = WcsRChr(folder, u'/');
    CopyPath(last && last[1] ? last + 1 : folder, displayName);
    return S_OK;
}

HRESULT ShellApi_GetFolderLocation(HWND hwnd, int csidl, LPITEMIDLIST* list)
{
    if (!list) return E_INVALIDARG;
    *list = nullptr;
    if (!Bound()) return E_FAIL;
    std::u16string folder;
    if (GetShellFolder(csidl, folder) != 0) return E_INVALIDARG;
    *list = ShellApi_IDListFromPath(folder.c_str());
    return *list ? S_OK : E_OUTOFMEMORY;
}

HRESULT ShellApi_ParseDisplayName(LPCWSTR name, void* bindContext, LPITEMIDLIST* list, ULONG attributesWanted,
                                  ULONG* attributesOut)
{
    if (!list) return E_INVALIDARG;
    *list = nullptr;
    if (attributesOut) *attributesOut = 0;
    if (!Bound()) return E_FAIL;
    if (!name || !*name) return E_INVALIDARG;
    if (GetFileAttributesW(name) == INVALID_FILE_ATTRIBUTES) return HRESULT_FROM_WIN32(ERROR_FILE_NOT_FOUND);
    *list = ShellApi_IDListFromPath(name);
    return *list ? S_OK : E_OUTOFMEMORY;
}

BOOL ShellApi_GetPathFromIDList(LPCITEMIDLIST list, LPWSTR path)
{
    if (!list || !path) return FALSE;
    const auto* text = reinterpret_cast<const WCHAR*>(list);
    if (WcsLen(text) >= MAX_PATH) {
        path[0] = 0;
        return FALSE;
    }
    return CopyPath(text, path) == S_OK;
}

LPITEMIDLIST ShellApi_IDListFromPath(LPCWSTR path)
{
    const size_t n = WcsLen(path);
    auto* block = static_cast<WCHAR*>(CoTaskMemAlloc((n + 1) * sizeof(WCHAR)));
    if (!block) return nullptr;
    if (n) std::memcpy(block, path, n * sizeof(WCHAR));
    block[n] = 0;
    return reinterpret_cast<LPITEMIDLIST>(block);
}
