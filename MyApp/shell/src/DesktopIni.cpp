// desktop.ini of copied folders. Every failure leaves the value or the file
// as it was; the folder's read-only mark is a DOS attribute only, so the
// folder stays writable. The file's write and access times are put back
// (its creation time cannot be set here).
#include "shell/DesktopIni.h"

#include <string>

#include "foundation/FileUtils.h"
#include "foundation/IniFile.h"
#include "foundation/NameRules.h"
#include "foundation/SafeText.h"
#include "platform/files.h"
#include "platform/handles.h"
#include "platform/wstr.h"

namespace {

constexpr int kDesktopIniValueSize = 520;
const WCHAR* const kDesktopIniSection = u".ShellClassInfo";
const WCHAR* const kDesktopIniKeys[] = {u"LocalizedResourceName", u"IconResource", u"IconFile"};

std::u16string DesktopIniFolderOf(const WCHAR* path)
{
    std::u16string p = path;
    const size_t cut = p.find_last_of(u"\\/:");
    if (cut == std::u16string::npos) return u"";
    std::u16string folder = p.substr(0, cut + 1);
    if (folder.back() == u':') folder.push_back(u'\\');
    return folder;
}

std::u16string DesktopIniMountOf(const std::u16string& path)
{
    WCHAR mount[4096] = {};
    return GetVolumePathNameW(path.c_str(), mount, 4096) ? std::u16string(mount) : std::u16string();
}

}   // namespace

int RemapIconPath(WCHAR* value, const WCHAR* targetFolder, const WCHAR* source)
{
    std::u16string path = value;
    std::u16string index;
    const size_t comma = path.rfind(u',');
    const bool hasIndex = comma != std::u16string::npos;
    if (hasIndex) {
        index = path.substr(comma + 1);
        path.resize(comma);
    }
    if (path.find(u'%') != std::u16string::npos) return 0;
    const std::u16string sourceFolder = DesktopIniFolderOf(source);
    if (sourceFolder.empty()) return 0;
    WCHAR relative[kDesktopIniValueSize] = {};
    if (MakeRelativePath(path.c_str(), 0, sourceFolder.c_str(), kDesktopIniValueSize, relative) != 1) return 0;
    // Another drive, here another mount, keeps its absolute path.
    const std::u16string mount = DesktopIniMountOf(sourceFolder);
    if (mount.empty() || DesktopIniMountOf(path) != mount) return 0;
    WCHAR resolved[kDesktopIniValueSize] = {};
    if (ResolveRelativePath(relative, targetFolder, kDesktopIniValueSize, resolved) != 1) return 0;
    if (PathKind(resolved) == 0) return 0;
    std::u16string result = relative;
    if (hasIndex) result += u"," + index;
    if (result.size() >= static_cast<size_t>(kDesktopIniValueSize)) return 0;
    SafeCopyW(value, result.c_str(), kDesktopIniValueSize);
    return 1;
}

int RewriteDesktopIni(const WCHAR* target, const WCHAR* source)
{
    if (!target || !*target) return 0;
    const std::u16string folder = DesktopIniFolderOf(target);
    WideIniFile ini;
    WideIniFileInit(&ini);
    if (!WideIniFileLoad(&ini, target)) {
        WideIniFileFree(&ini);
        return 0;
    }
    bool shellInfo = false;
    bool rewritten = false;
    for (const WCHAR* key : kDesktopIniKeys) {
        WCHAR value[kDesktopIniValueSize] = {};
        WideIniFileGetString(&ini, kDesktopIniSection, key, u"", value, kDesktopIniValueSize);
        if (!value[0]) continue;
        shellInfo = true;
        if (source && *source && RemapIconPath(value, folder.c_str(), source) &&
            WideIniFileSetString(&ini, kDesktopIniSection, key, value))
            rewritten = true;
    }
    FILETIME created{}, accessed{}, written{};
    bool haveTimes = false;
    if (rewritten) {
        HANDLE file = CreateFileW(target, GENERIC_READ, FILE_SHARE_READ, nullptr, OPEN_EXISTING, 0, nullptr);
        if (file != INVALID_HANDLE_VALUE) {
            haveTimes = GetFileTime(file, &created, &accessed, &written) != FALSE;
            CloseHandle(file);
        }
    }
    WideIniFileClose(&ini);
    WideIniFileFree(&ini);
    bool changed = rewritten;
    if (shellInfo) {
        constexpr DWORD kWanted = FILE_ATTRIBUTE_ARCHIVE | FILE_ATTRIBUTE_SYSTEM | FILE_ATTRIBUTE_HIDDEN;
        const DWORD attributes = GetFileAttributesW(target);
        if (attributes != INVALID_FILE_ATTRIBUTES && (attributes & kWanted) != kWanted &&
            SetFileAttributesW(target, (attributes & ~FILE_ATTRIBUTE_DIRECTORY) | kWanted))
            changed = true;
        const DWORD folderAttributes = GetFileAttributesW(folder.c_str());
        if (folderAttributes != INVALID_FILE_ATTRIBUTES && !(folderAttributes & FILE_ATTRIBUTE_READONLY) &&
            SetFileAttributesW(folder.c_str(), (folderAttributes & ~FILE_ATTRIBUTE_DIRECTORY) | FILE_ATTRIBUTE_READONLY))
            changed = true;
    }
    if (haveTimes && changed) {
        HANDLE file = CreateFileW(target, GENERIC_WRITE, FILE_SHARE_READ, nullptr, OPEN_EXISTING, 0, nullptr);
        if (file != INVALID_HANDLE_VALUE) {
            SetFileTime(file, &created, &accessed, &written);
            CloseHandle(file);
        }
    }
    return changed ? 1 : 0;
}
