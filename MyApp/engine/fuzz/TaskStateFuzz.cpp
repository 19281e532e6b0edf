// libFuzzer target of the task state files: any bytes as the task log
// database and as the scan cache are listed and read, or refused, without
// a crash or an unbounded allocation.
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <unistd.h>

#include "FuzzFolder.h"
#include "engine/ScanCache.h"
#include "engine/TaskLog.h"
#include "filesys/FileTree.h"
#include "platform/codepage.h"
#include "tasks/SyncItem.h"
#include "tasks/TaskFilePaths.h"

namespace {

bool WriteAll(const std::string& path, const uint8_t* data, size_t size)
{
    FILE* f = std::fopen(path.c_str(), "wb");
    if (!f) return false;
    // An empty input may come with a null pointer, which fwrite must not get.
    const bool ok = size == 0 || std::fwrite(data, 1, size, f) == size;
    return std::fclose(f) == 0 && ok;
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    if (size > (1u << 20)) return 0;
    const std::string& folder = FuzzFolder();
    SetTaskFilePath(kUserTaskFile, WideFromUtf8(folder + "/tasks.qmvr").c_str());
    SetTaskStorageRetry(0, 0);
    if (!WriteAll(folder + "/tasks.knl", data, size) || !WriteAll(folder + "/tasks.knn", data, size)) return 0;

    // The task of the seeds (made by the engine tests).
    tagSYNC_ITEM task;
    task.guid = GUID{0xCAFE0001, 0x1234, 0x5678, {0x9A, 0xBC, 0xDE, 0xF0, 0x01, 0x23, 0x45, 0x67}};
    const std::u16string db = WideFromUtf8(folder + "/tasks.knl");
    tagTASK_LOG_HEADER* headers = nullptr;
    int count = 0;
    if (ListTaskLogs(db.c_str(), &task, &headers, &count) && headers) {
        CFileTreeNode root;
        tagTASK_LOG_HEADER header;
        for (int i = 0; i < count && i < 4; ++i) ReadTaskLogRun(db.c_str(), &task, &root, &headers[i].stRunTime, &header);
        FreeTaskLogHeaders(headers);
    }
    CFileTreeNode snapshot;
    LoadScanCache(&task, &snapshot, 0);
    return 0;
}
