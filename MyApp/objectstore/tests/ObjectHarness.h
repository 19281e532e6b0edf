// What the object stores' conformance harnesses share: their traits, and
// the view of a stand-in that keeps each object as a plain file beside its
// metadata.
#pragma once

#include <functional>
#include <initializer_list>
#include <mutex>
#include <string>
#include <sys/stat.h>
#include <utime.h>
#include <vector>

#include "filesys/SyncFileSys.h"
#include "net/HttpText.h"
#include "platform/codepage.h"
#include "platform/time.h"
#include "support/FileSysConformance.h"
#include "support/TempDir.h"
#include "support/ToolRun.h"

namespace objtest {

inline bool IsFile(const std::string& p)
{
    struct stat st;
    return ::stat(p.c_str(), &st) == 0 && S_ISREG(st.st_mode);
}

constexpr conformance::tagSIDE_TRAITS kTraits{
    .partialCopies = false,   // nothing shows under the name before the upload completes
    .cancelsStores = false,   // a cancelled store ends with its "Aborted upload." text
    .verifies = false,
    .localProgress = false,
    .nameLimit = false,       // names may be 1024 bytes long
    .separator = u'/',
    .remoteFolders = true,
    .storesReadOnly = false,
    .setsAttributes = false,
    .timeSeconds = 1,         // HTTP dates
    .verifiedStoreWork = 1000,
    .listsRecursively = 1,
    .removesMarkersOfFullFolders = true,
};

// The object at base (its bytes in base + suffix, a folder's marker in
// base + "/" + suffix) in a file dated with the time its metadata keeps
// (when, an HTTP date); a folder as itself, "" when neither is there.
inline std::string DatedView(const std::string& base, const std::string& suffix,
                             const std::function<std::string()>& when)
{
    if (IsFile(base + "/" + suffix)) return base;
    if (!IsFile(base + suffix)) return {};
    static TempDir views;
    static int counter = 0;
    const std::string copy = views.Join("v" + std::to_string(++counter));
    RunTool("cp '" + base + suffix + "' '" + copy + "'");
    SYSTEMTIME st{};
    const std::string time = when();
    if (!time.empty() && ParseHttpDateA(time.c_str(), &st)) {
        FILETIME ft{};
        SystemTimeToFileTime(&st, &ft);
        const long long unix =
            static_cast<long long>(((static_cast<ULONGLONG>(ft.dwHighDateTime) << 32) | ft.dwLowDateTime) /
                                   10000000ull) -
            11644473600ll;
        struct utimbuf times{static_cast<time_t>(unix), static_cast<time_t>(unix)};
        utime(copy.c_str(), &times);
    }
    return copy;
}

// The side's text of an error code.
inline std::u16string TextOf(CSyncFileSys* fs, DWORD code)
{
    WCHAR text[512] = {};
    fs->FormatErrorMessage(code, text, 512);
    return text;
}

// The lines that hold every part.
inline std::vector<std::string> LinesWith(const std::vector<std::string>& lines,
                                          std::initializer_list<std::string> parts)
{
    std::vector<std::string> out;
    for (const std::string& line : lines) {
        bool all = true;
        for (const std::string& p : parts) all = all && line.find(p) != std::string::npos;
        if (all) out.push_back(line);
    }
    return out;
}

// The side's messages kept as "level text" lines; with abortFs set, that
// side is aborted once the progress reaches abortAt.
struct LogSink : IFileSysNotify {
    uint32_t GetFileSysNotifyMask() override { return FILESYS_NOTIFY_PROGRESS | FILESYS_NOTIFY_MESSAGES; }
    void OnFileSysProgress(const tagFILESYS_PROGRESS* r) override
    {
        if (abortFs && r->position >= abortAt && !aborted) {
            aborted = true;
            abortFs->Abort();
        }
    }
    void OnFileSysMessage(uint64_t, int32_t level, const WCHAR* text) override
    {
        std::lock_guard<std::mutex> lock(m);
        lines.push_back(std::to_string(level) + " " + Utf8FromWide(text));
    }
    bool Has(int level, const std::string& part)
    {
        std::lock_guard<std::mutex> lock(m);
        for (const auto& l : lines)
            if (l.rfind(std::to_string(level) + " ", 0) == 0 && l.find(part) != std::string::npos) return true;
        return false;
    }
    bool Has(const std::string& part)   // at any level
    {
        std::lock_guard<std::mutex> lock(m);
        for (const auto& l : lines)
            if (l.find(part) != std::string::npos) return true;
        return false;
    }
    std::mutex m;
    std::vector<std::string> lines;
    CSyncFileSys* abortFs = nullptr;
    uint64_t abortAt = 0;
    bool aborted = false;
};

inline std::string Sha256Of(const std::string& path)
{
    std::string out;
    RunTool("sha256sum '" + path + "'", &out);
    return out.substr(0, 64);
}

inline int Count(const std::string& text, const std::string& part)
{
    int n = 0;
    for (size_t at = text.find(part); at != std::string::npos; at = text.find(part, at + 1)) ++n;
    return n;
}

} // namespace objtest
