#include "tasks/ServiceDataFolder.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <mutex>
#include <string>

#include "platform/datafolders.h"
#include "platform/files.h"
#include "platform/paths.h"
#include "platform/wstr.h"
#include "tasks/TaskFilePaths.h"

namespace {

constexpr int kOlderEditions = 18;   // 2025 down to 2008

std::mutex& LogLock()
{
    static auto* m = new std::mutex;
    return *m;
}

std::u16string& LogPath()
{
    static auto* path = new std::u16string;
    return *path;
}

bool Exists(const std::u16string& path)
{
    const DWORD attributes = GetFileAttributesW(path.c_str());
    return attributes != INVALID_FILE_ATTRIBUTES && !(attributes & FILE_ATTRIBUTE_DIRECTORY);
}

std::u16string WithExtension(const std::u16string& path, const WCHAR* extension)
{
    const size_t dot = path.rfind(u'.');
    return path.substr(0, dot) + extension;
}

// Creates the folder owner-only (parents as ordinary folders) and makes
// sure nobody else can write to it. False when it is not usable safely.
bool PrepareFolder(const std::u16string& folder)
{
    std::string native;
    if (NativePathFromWide(folder, native) != 0) return false;
    while (native.size() > 1 && native.back() == '/') native.pop_back();
    for (size_t at = native.find('/', 1); at != std::string::npos; at = native.find('/', at + 1))
        ::mkdir(native.substr(0, at).c_str(), 0755);
    ::mkdir(native.c_str(), 0700);
    const int fd = ::open(native.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
    if (fd < 0) return false;
    struct stat st {};
    bool ok = ::fstat(fd, &st) == 0 && S_ISDIR(st.st_mode);
    if (ok && (st.st_mode & (S_IWGRP | S_IWOTH)))
        ok = ::fchmod(fd, st.st_mode & 07755 & ~(S_IWGRP | S_IWOTH)) == 0;
    ::close(fd);
    return ok;
}

} // namespace

std::u16string GetOlderServiceDataFolder(int index)
{
    if (index < 0 || index > kOlderEditions) return u"";
    std::u16string base = GetMachineDataFolder();
    while (base.size() > 1 && IsSeparator(base.back())) base.pop_back();
    const size_t slash = base.find_last_of(u"/\\");
    base = slash == std::u16string::npos ? u"" : base.substr(0, slash + 1);
    if (index == kOlderEditions) return base + u"Quorbel/Kestrane/";
    return base + WcsFormat(u"Quorbel/Tarvenix %d/", 2025 - index);
}

std::u16string GetServiceLogPath()
{
    std::lock_guard<std::mutex> guard(LogLock());
    return LogPath();
}

int LocateServiceTaskFile()
{
    if (!GetTaskFilePath(kServiceTaskFile).empty()) return 1;
    const std::u16string folder = GetMachineDataFolder();
    if (folder.empty() || !PrepareFolder(folder)) return 0;

    {
        std::lock_guard<std::mutex> guard(LogLock());
        LogPath() = folder + u"service.log";
    }
    std::u16string path = folder + u"service.qmvr";
    if (!Exists(path)) {
        path = WithExtension(path, u".knf");
        if (!Exists(path)) {
            // With no project anywhere the new name stands; ".knf" only
            // names a legacy archive that is there.
            path = WithExtension(path, u".qmvr");
            for (int i = 0; i <= kOlderEditions; ++i) {
                const std::u16string old = GetOlderServiceDataFolder(i);
                std::u16string project = old + u"service.qmvr";
                if (i == kOlderEditions || !Exists(project)) project = old + u"service.knf";
                if (!Exists(project)) continue;
                path = WithExtension(path, project.substr(project.rfind(u'.')).c_str());
                CopyFileW(project.c_str(), path.c_str(), TRUE);
                for (const WCHAR* companion : {u".knl", u".knn"}) {
                    const std::u16string from = WithExtension(project, companion);
                    if (Exists(from)) CopyFileW(from.c_str(), WithExtension(path, companion).c_str(), TRUE);
                }
                break;
            }
        }
    }
    SetTaskFilePath(kServiceTaskFile, path.c_str());
    return 1;
}
