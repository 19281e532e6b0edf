// What the object stores' conformance harnesses share: their traits, and
// the view of a stand-in that keeps each object as a plain file beside its
// metadata.
#pragma once

#include <gtest/gtest.h>

#include <fstream>
#include <functional>
#include <initializer_list>
#include <iterator>
#include <mutex>
#include <string>
#include <sys/stat.h>
#include <utime.h>
#include <vector>

#include "filesys/SyncFileSys.h"
#include "foundation/PropertyBag.h"
#include "net/HttpText.h"
#include "platform/codepage.h"
#include "platform/time.h"
#include "support/FileSysConformance.h"
#include "support/TempDir.h"
#include "support/ToolRun.h"

namespace objtest {

// A path quoted for the shell.
inline std::string Q(const std::string& s) { return "'" + s + "'"; }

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

// A test suite over the server of harness H, started once for the suite
// (started: whether it runs).
template <class H, class Base = ::testing::Test>
class ServerSuite : public Base {
protected:
    static void SetUpTestSuite() { started = H::StartServer(); }
    static void TearDownTestSuite() { H::StopServer(); }
    static inline bool started = false;
};

// A suite of side tests: the server, a local folder of the test and random
// source files in it.
template <class H>
class SideSuite : public ServerSuite<H> {
protected:
    std::string Source(const std::string& name, uint64_t size)
    {
        const std::string path = local.Join(name);
        EXPECT_EQ(0, RunTool("head -c " + std::to_string(size) + " /dev/urandom > " + objtest::Q(path)));
        return path;
    }
    TempDir local;
};

// What the four harnesses answer alike; Derived names its SideRoot().
template <class Derived>
struct StoreHarness {
    static constexpr conformance::tagSIDE_TRAITS kTraits = objtest::kTraits;
    static bool MakeTestFolder(CSyncFileSys* fs, const std::string& folder)
    {
        return fs->MakeFolder((Derived::SideRoot() + u"/" + WideFromUtf8(folder)).c_str()) == 0;
    }
    // Object and blob names are the names' UTF-8 bytes.
    static std::string NativeName(std::u16string_view name) { return Utf8FromWide(name); }
};

// A side made from the bag fill() writes, as a task's is; null when its
// settings do not load.
template <class Side, class Fill>
Side* LoadedSide(Side* fs, Fill&& fill)
{
    CVykPropertyBag bag;
    fill(bag);
    if (fs->LoadSettings(&bag)) return fs;
    fs->Release();
    return nullptr;
}

// A metadata item of the JSON file a stand-in keeps beside an object (""
// when absent).
inline std::string StoredMetadata(const std::string& json, const std::string& name)
{
    std::ifstream in(json);
    const std::string text((std::istreambuf_iterator<char>(in)), {});
    const size_t at = text.find("\"" + name + "\"");
    if (at == std::string::npos) return {};
    const size_t open = text.find('"', text.find(':', at) + 1);
    const size_t close = text.find('"', open + 1);
    return text.substr(open + 1, close - open - 1);
}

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
    explicit LogSink(CSyncFileSys* abort = nullptr, uint64_t at = 0) : abortFs(abort), abortAt(at) {}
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
