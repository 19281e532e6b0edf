// The scan cache and the resume file (engine/ScanCache.h).
#include "engine/ScanCache.h"

#include <atomic>
#include <cstring>

#include "TaskStorage.h"
#include "engine/Kestranehroniser.h"
#include "engine/TaskLog.h"
#include "filesys/FileTree.h"
#include "filesys/SharedReadWriteFile.h"
#include "foundation/FileUtils.h"
#include "foundation/MsgLog.h"
#include "tasks/SyncItem.h"
#include "tasks/TaskFilePaths.h"
#include "tasks/TaskStatistics.h"

using namespace taskstorage;

namespace {

constexpr const WCHAR* kScanHeader = u"_VYK_ScanHeader";
constexpr const WCHAR* kScanData = u"_VYK_ScanData";
constexpr const WCHAR* kScanDataNew = u"_VYK_ScanDataNew";
constexpr const WCHAR* kScanDataBak = u"_VYK_ScanDataBak";
constexpr const WCHAR* kResumeHeader = u"_VYK_ResumeHeader";

std::atomic<int (*)()> g_faultHook{nullptr};

bool ReadScanHeader(IStorage* root, uint32_t* version, uint32_t* flag, IStream** keep)
{
    Ref<IStream> s;
    if (FAILED(OpenStreamRead(root, kScanHeader, &s))) return false;
    char magic[8];
    if (ReadExact(s.get(), magic, 8) != S_OK || std::memcmp(magic, kMagic, 8) != 0) return false;
    if (Read32(s.get(), version) != S_OK || Read32(s.get(), flag) != S_OK) return false;
    if (*version > kScanCacheVersion) return false;
    if (keep) {
        s->AddRef();
        *keep = s.get();
    }
    return true;
}

bool StatePath(const tagSYNC_ITEM* task, const WCHAR* extension, WCHAR* out, int size)
{
    return GetTaskStateFilePath(task, extension, out, size) != 0;
}

int DeleteTaskElement(tagSYNC_ITEM* task, const WCHAR* extension)
{
    WCHAR path[MAX_PATH * 2];
    if (!task || !StatePath(task, extension, path, MAX_PATH * 2)) return 0;
    CStorageLock lock;
    Ref<IStorage> root;
    if (FAILED(OpenStateFile(path, 1, 0, 0, &root))) return 0;
    WCHAR name[29];
    StorageNameOf(task, name);
    if (FAILED(root->DestroyElement(name))) return 0;
    return SUCCEEDED(root->Commit(STGC_DEFAULT)) ? 1 : 0;
}

} // namespace

void SetScanCacheFaultHook(int (*hook)()) { g_faultHook = hook; }

CTaskStatistics* GetProgramTaskStatistics()
{
    static CTaskStatistics statistics;
    return &statistics;
}

int GetTaskStateFilePath(const tagSYNC_ITEM* task, const WCHAR* extension, WCHAR* out, int size)
{
    if (!task || !extension || !out || size < 1) return 0;
    return GetTaskFileSiblingChecked(task->bServiceTask ? kServiceTaskFile : kUserTaskFile, out,
                                     static_cast<size_t>(size), extension);
}

int LoadScanCache(tagSYNC_ITEM* task, CFileTreeNode* root, int onlyScanSource)
{
    WCHAR path[MAX_PATH * 2];
    if (!task || !root || !StatePath(task, u".knn", path, MAX_PATH * 2)) return 0;
    CStorageLock lock;
    Ref<IStorage> file;
    if (FAILED(OpenStateFile(path, 0, 0, 1, &file))) return 0;
    uint32_t version = 0, flag = 0;
    if (!ReadScanHeader(file.get(), &version, &flag, nullptr)) return 0;
    WCHAR name[29];
    StorageNameOf(task, name);
    Ref<IStorage> storage;
    if (FAILED(OpenChildStorage(file.get(), name, 0, &storage))) return 0;
    Ref<IStream> s;
    if (FAILED(OpenStreamRead(storage.get(), kScanData, &s))) return 0;
    const int rc = root->SerializeNodeStream(s.get(), 0, version, flag, onlyScanSource);
    if (rc != 0) {
        // Half a snapshot would make deletions of the rest look like new
        // files: the run goes on without one.
        root->RemoveAll();
        AppLogPrintf(u"The scan cache of the task is damaged and was not used (%u)-%s", static_cast<unsigned>(rc),
                     task->General.szTaskName);
        return 0;
    }
    return 1;
}

int SaveScanCache(tagSYNC_ITEM* task, CFileTreeNode* root, int onlyScanSource)
{
    WCHAR path[MAX_PATH * 2];
    if (!task || !root || !StatePath(task, u".knn", path, MAX_PATH * 2)) return 0;
    CStorageLock lock;
    CreateDirectoryTree(path, 1, 0);
    Ref<IStorage> file;
    if (FAILED(OpenStateFile(path, 1, 1, 1, &file))) return 0;
    {
        Ref<IStream> h;
        if (FAILED(CreateStreamWrite(file.get(), kScanHeader, &h))) return 0;
        if (WriteExact(h.get(), kMagic, 8) != S_OK || Write32(h.get(), kScanCacheVersion) != S_OK ||
            Write32(h.get(), kScanCacheFlag) != S_OK)
            return 0;
        if (!GetProgramTaskStatistics()->SerializeStatistics(h.get(), 1, task->bServiceTask ? 1 : 0,
                                                             kScanCacheVersion))
            return 0;
    }
    // Folders whose listing failed were not seen: the old snapshot stays.
    if (task->pEngine && task->pEngine->KeepsPreviousSnapshot()) return 0;

    WCHAR name[29];
    StorageNameOf(task, name);
    Ref<IStorage> storage;
    if (FAILED(OpenOrCreateChildStorage(file.get(), name, &storage))) return 0;
    {
        Ref<IStream> s;
        if (FAILED(CreateStreamWrite(storage.get(), kScanDataNew, &s))) return 0;
        if (root->SerializeNodeStream(s.get(), 1, kScanCacheVersion, kScanCacheFlag, onlyScanSource) != 0) return 0;
    }
    if (int (*hook)() = g_faultHook.load(); hook && hook()) return 0;
    storage->DestroyElement(kScanDataBak);
    storage->DestroyElement(kScanData);
    if (FAILED(storage->RenameElement(kScanDataNew, kScanData))) return 0;
    storage.Reset();
    return SUCCEEDED(file->Commit(STGC_DEFAULT)) ? 1 : 0;
}

int LoadScanStatistics(int service)
{
    WCHAR path[MAX_PATH * 2];
    if (!GetTaskFileSiblingChecked(service ? kServiceTaskFile : kUserTaskFile, path, MAX_PATH * 2, u".knn")) return 0;
    CStorageLock lock;
    Ref<IStorage> file;
    if (FAILED(OpenStateFile(path, 0, 0, 1, &file))) return 0;
    uint32_t version = 0, flag = 0;
    Ref<IStream> s;
    if (!ReadScanHeader(file.get(), &version, &flag, &s)) return 0;
    if (version <= kScanStatisticsSince) return 0;
    return GetProgramTaskStatistics()->SerializeStatistics(s.get(), 0, service ? 1 : 0, version) ? 1 : 0;
}

int DeleteTaskScanCache(tagSYNC_ITEM* task) { return DeleteTaskElement(task, u".knn"); }

int DeleteTaskResumeData(tagSYNC_ITEM* task) { return DeleteTaskElement(task, u".rsm"); }

int SaveResumeData(tagSYNC_ITEM* task, CSharedReadWriteFileMngr* manager)
{
    WCHAR path[MAX_PATH * 2];
    if (!task || !manager || !StatePath(task, u".rsm", path, MAX_PATH * 2)) return 0;
    CStorageLock lock;
    CreateDirectoryTree(path, 1, 0);
    Ref<IStorage> file;
    if (FAILED(OpenStateFile(path, 1, 1, 1, &file))) return 0;
    {
        Ref<IStream> h;
        if (FAILED(CreateStreamWrite(file.get(), kResumeHeader, &h)) || WriteExact(h.get(), kMagic, 8) != S_OK)
            return 0;
    }
    WCHAR name[29];
    StorageNameOf(task, name);
    Ref<IStorage> storage;
    if (FAILED(OpenOrCreateChildStorage(file.get(), name, &storage))) return 0;
    int ok = manager->SaveResumeState(storage.get());
    if (ok) ok = manager->SaveTempResumeTable(storage.get());
    storage.Reset();
    if (FAILED(file->Commit(STGC_DEFAULT))) return 0;
    return ok;
}

int LoadResumeData(tagSYNC_ITEM* task, CSharedReadWriteFileMngr* manager)
{
    WCHAR path[MAX_PATH * 2];
    if (!task || !manager || !StatePath(task, u".rsm", path, MAX_PATH * 2)) return 0;
    CStorageLock lock;
    Ref<IStorage> file;
    if (FAILED(OpenStateFile(path, 0, 0, 1, &file))) return 0;
    {
        Ref<IStream> h;
        char magic[8];
        if (FAILED(OpenStreamRead(file.get(), kResumeHeader, &h)) || ReadExact(h.get(), magic, 8) != S_OK ||
            std::memcmp(magic, kMagic, 8) != 0)
            return 0;
    }
    WCHAR name[29];
    StorageNameOf(task, name);
    Ref<IStorage> storage;
    if (FAILED(OpenChildStorage(file.get(), name, 0, &storage))) return 0;
    const int ok = manager->LoadResumeState(storage.get());
    manager->LoadTempResumeTable(storage.get());
    return ok;
}
