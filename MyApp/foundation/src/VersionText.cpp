#include "foundation/VersionText.h"

#include <sys/utsname.h>

#include <cstdio>
#include <string>
#include <vector>

#include "ResourceIds.h"
#include "foundation/SafeText.h"
#include "platform/codepage.h"
#include "platform/files.h"
#include "platform/resources.h"
#include "platform/version.h"
#include "platform/wstr.h"

namespace {

constexpr int kLanguageTextMax = 64;

void AppendVersion(LPWSTR buffer, int size, DWORD ms, DWORD ls)
{
    WCHAR numbers[48];
    WcsPrintf(numbers, 48, u"%u.%u.%u.%u", HIWORD(ms), LOWORD(ms), HIWORD(ls), LOWORD(ls));
    SafeCatW(buffer, numbers, size);
}

// The version numbers of the program file's version resource.
bool ProgramFileVersion(DWORD& ms, DWORD& ls)
{
    WCHAR path[4096];
    if (!GetModuleFileNameW(nullptr, path, 4096)) return false;
    DWORD handle = 0;
    const DWORD size = GetFileVersionInfoSizeW(path, &handle);
    if (size == 0) return false;
    std::vector<unsigned char> block(size);
    if (!GetFileVersionInfoW(path, handle, size, block.data())) return false;
    void* value = nullptr;
    UINT length = 0;
    if (!VerQueryValueW(block.data(), u"\\", &value, &length) || length < sizeof(VS_FIXEDFILEINFO)) return false;
    const auto* info = static_cast<const VS_FIXEDFILEINFO*>(value);
    ms = info->dwFileVersionMS;
    ls = info->dwFileVersionLS;
    return true;
}

// The value of key in os-release text: KEY=value lines, the value
// optionally in double quotes (with backslash escapes) or single quotes.
std::string OsReleaseValue(const char* text, const char* key)
{
    if (!text) return {};
    const std::string k = std::string(key) + "=";
    for (const char* line = text; *line;) {
        const char* end = line;
        while (*end && *end != '\n') ++end;
        std::string l(line, end);
        line = *end ? end + 1 : end;
        if (l.compare(0, k.size(), k) != 0) continue;
        std::string v = l.substr(k.size());
        while (!v.empty() && (v.back() == '\r' || v.back() == ' ' || v.back() == '\t')) v.pop_back();
        if (v.size() >= 2 && v.front() == '\'' && v.back() == '\'') return v.substr(1, v.size() - 2);
        if (v.size() >= 2 && v.front() == '"' && v.back() == '"') {
            std::string out;
            for (size_t i = 1; i + 1 < v.size(); ++i) {
                if (v[i] == '\\' && i + 2 < v.size()) ++i;
                out += v[i];
            }
            return out;
        }
        return v;
    }
    return {};
}

std::string ReadSmallFile(const char* path)
{
    FILE* f = std::fopen(path, "rb");
    if (!f) return {};
    std::string text;
    char chunk[4096];
    for (size_t got; text.size() < 65536 && (got = std::fread(chunk, 1, sizeof chunk, f)) > 0;) text.append(chunk, got);
    std::fclose(f);
    return text;
}

} // namespace

DWORD BuiltInVersion()
{
    return (DWORD{TVX_VERSION_MAJOR} << 24) | (DWORD{TVX_VERSION_MINOR} << 16) | (DWORD{TVX_VERSION_BUILD} << 8) |
           DWORD{TVX_VERSION_REVISION};
}

int GetVersionString(LPWSTR buffer, int size)
{
    if (!buffer || size <= 0) return 0;
    WCHAR text[kLanguageTextMax + 8] = {};
    AfxLoadString(IDS_VERSION_LANGUAGE, text, kLanguageTextMax);
    SafeCatW(text, u" Ver", kLanguageTextMax + 8);
    SafeCopyW(buffer, text, size);
    DWORD ms = 0, ls = 0;
    if (ProgramFileVersion(ms, ls)) {
        AppendVersion(buffer, size, ms, ls);
        return 1;
    }
    const DWORD v = BuiltInVersion();
    AppendVersion(buffer, size, MAKELONG(LOBYTE(v >> 16), LOBYTE(v >> 24)), MAKELONG(LOBYTE(v), LOBYTE(v >> 8)));
    return 0;
}

int OsEditionNameFrom(const char* osRelease, const char* sysName, const char* machine, const char* release,
                      LPWSTR buffer, int size)
{
    if (!buffer || size <= 0) return 0;
    std::string name = OsReleaseValue(osRelease, "PRETTY_NAME");
    if (name.empty()) {
        name = OsReleaseValue(osRelease, "NAME");
        const std::string version = OsReleaseValue(osRelease, "VERSION");
        if (!name.empty() && !version.empty()) name += " " + version;
    }
    if (name.empty() && sysName) name = sysName;
    if (name.empty() || !release || !release[0]) {
        SafeCopyW(buffer, u"Unknown Linux", size);
        return 0;
    }
    const std::string m = machine ? machine : "";
    if (m == "x86_64") {
        name += ", 64-bit";
    } else if (m.size() == 4 && m[0] == 'i' && m.compare(2, 2, "86") == 0) {
        name += ", 32-bit";
    }
    name += std::string(" (kernel ") + release + ")";
    SafeCopyW(buffer, WideFromUtf8(name).c_str(), size);
    return 1;
}

int OsEditionName(LPWSTR buffer, int size)
{
    if (!buffer || size <= 0) return 0;
    utsname u{};
    if (uname(&u) != 0) {
        SafeCopyW(buffer, u"Unknown Linux", size);
        return 0;
    }
    std::string osRelease = ReadSmallFile("/etc/os-release");
    if (osRelease.empty()) osRelease = ReadSmallFile("/usr/lib/os-release");
    return OsEditionNameFrom(osRelease.c_str(), u.sysname, u.machine, u.release, buffer, size);
}
