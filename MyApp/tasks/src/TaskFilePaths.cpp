#include "tasks/TaskFilePaths.h"

#include <mutex>

#include "platform/errors.h"
#include "platform/paths.h"
#include "platform/wstr.h"
#include "tasks/ServiceDataFolder.h"

namespace {

struct Paths {
    std::mutex lock;
    std::u16string path[2];
};

Paths& TaskPaths()
{
    static auto* paths = new Paths;
    return *paths;
}

int Index(int service) { return service == kServiceTaskFile ? 1 : 0; }

} // namespace

void SetTaskFilePath(int service, const WCHAR* path)
{
    Paths& p = TaskPaths();
    std::lock_guard<std::mutex> guard(p.lock);
    p.path[Index(service)] = path ? path : u"";
}

std::u16string GetTaskFilePath(int service)
{
    Paths& p = TaskPaths();
    std::lock_guard<std::mutex> guard(p.lock);
    return p.path[Index(service)];
}

int GetTaskFileSibling(int service, WCHAR* buffer, size_t capacity, const WCHAR* extension)
{
    if (!buffer || capacity == 0) return 0;
    buffer[0] = 0;
    std::u16string path = GetTaskFilePath(service);
    if (path.empty()) return 0;
    if (extension && extension[0]) {
        size_t nameStart = 0;
        for (size_t i = 0; i < path.size(); ++i)
            if (IsSeparator(path[i])) nameStart = i + 1;
        const size_t dot = path.rfind(u'.');
        if (dot != std::u16string::npos && dot >= nameStart) path.erase(dot);
        path += extension;
    }
    if (CopyPathToBuffer(path, buffer, capacity) != 0) {
        SetLastError(ERROR_FILENAME_EXCED_RANGE);
        return 0;
    }
    return 1;
}

int GetTaskFileSiblingChecked(int service, WCHAR* buffer, size_t capacity, const WCHAR* extension)
{
    if (Index(service) == 1 && GetTaskFilePath(kServiceTaskFile).empty()) LocateServiceTaskFile();
    return GetTaskFileSibling(service, buffer, capacity, extension);
}
