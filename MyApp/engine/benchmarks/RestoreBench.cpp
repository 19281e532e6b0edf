// A restore of a run's whole backup into its empty folder beside cp -a of
// the backup folder: many small files (TVX_BENCH_SMALL files of 4 KiB in
// folders of 100, default 20000) and one large file (TVX_BENCH_LARGE_MB,
// default 1024). Each backup is made by a mirror run from an empty side 1,
// which deletes side 2 and keeps everything in the backup. Run by hand:
// tvx_engine_restore_bench; the trees live under TVX_BENCH_DIR (default
// /tmp/tvx-restore-bench) and are removed afterwards.
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <sys/stat.h>
#include <unistd.h>
#include <vector>

#include "engine/FolderRestorer.h"
#include "engine/Kestranehroniser.h"
#include "engine/TaskLog.h"
#include "foundation/SafeText.h"
#include "platform/codepage.h"
#include "tasks/SyncItem.h"
#include "tasks/TaskFilePaths.h"

namespace {

int Env(const char* name, int fallback)
{
    const char* v = std::getenv(name);
    return v ? std::atoi(v) : fallback;
}

std::string Base()
{
    const char* d = std::getenv("TVX_BENCH_DIR");
    return d ? d : "/tmp/tvx-restore-bench";
}

void Run(const std::string& command)
{
    if (std::system(command.c_str()) != 0) std::fprintf(stderr, "failed: %s\n", command.c_str());
}

double Seconds(std::chrono::steady_clock::time_point since)
{
    return std::chrono::duration<double>(std::chrono::steady_clock::now() - since).count();
}

// Backs up source (moved into two/) with a mirror run, restores it into
// two/ again and times the restore against cp -a of the backup.
void Compare(const char* label, const std::string& source, double units, const char* unit)
{
    const std::string base = Base(), one = base + "/one", two = base + "/two", bk = base + "/bk";
    Run("rm -rf '" + one + "' '" + two + "' '" + bk + "' && mkdir -p '" + one + "' '" + bk + "'");
    Run("cp -a '" + source + "' '" + two + "'");
    tagSYNC_ITEM task;
    task.General.iDirection = task.iRunDirection = DIRECTION_1_TO_2;
    task.Delete.DeleteMode = DELETE_MIRROR;
    task.Backup.bBackup = 1;
    task.Backup.dwSubFolderMode = task.Backup.dwSubFolderModeRun = SUBFOLDER_NONE;
    SafeCopyW(task.General.Side1.szFolder, WideFromUtf8(one).c_str(), kSideFolderSize);
    SafeCopyW(task.General.Side2.szFolder, WideFromUtf8(two).c_str(), kSideFolderSize);
    SafeCopyW(task.Backup.SideB.szFolder, WideFromUtf8(bk).c_str(), kSideFolderSize);
    SetTaskFilePath(kUserTaskFile, WideFromUtf8(base + "/tasks.qmvr").c_str());
    auto* engine = new CKestranehroniser(&task);
    engine->InitFileSystems(1);
    engine->ScanAndCompare();
    engine->InitFileSystems(0);
    engine->ExecutePlan(0, nullptr);
    engine->WriteRunLogs(1);
    engine->CloseFileSystems();
    engine->Release();

    WCHAR database[1024] = {};
    GetTaskLogDatabasePath(&task, database, 1024);
    SYSTEMTIME* times = nullptr;
    int count = 0;
    if (!ReadTaskLogRunList(database, &task, &times, &count) || count < 1) {
        std::fprintf(stderr, "no logged run\n");
        return;
    }
    CFileTreeNode root;
    tagTASK_LOG_HEADER log;
    ReadTaskLogRun(database, &task, &root, &times[count - 1], &log);
    free(times);
    std::vector<CFileTreeItem*> all;
    for (int i = 0; log.pTree && i < log.pTree->GetCount(); ++i) all.push_back(log.pTree->GetItem(i));

    const std::string copy = base + "/copy";
    Run("rm -rf '" + copy + "'");
    ::sync();
    auto start = std::chrono::steady_clock::now();
    Run("cp -a '" + bk + "' '" + copy + "'");
    ::sync();
    const double cp = Seconds(start);

    Run("rm -rf '" + two + "' && mkdir -p '" + two + "'");
    ::sync();
    start = std::chrono::steady_clock::now();
    {
        CFolderRestorer restorer(&task);
        restorer.Prepare(RESTORE_TO_ORIGINAL, &log, nullptr);
        restorer.Restore(RESTORE_TO_ORIGINAL, log.pTree, all);
        if (restorer.nFail) std::fprintf(stderr, "%d files failed\n", restorer.nFail);
    }
    ::sync();
    const double s = Seconds(start);
    std::printf("%-28s cp -a     %7.2f s  %9.1f %s/s\n", label, cp, units / cp, unit);
    std::printf("%-28s restore   %7.2f s  %9.1f %s/s  (%.2fx cp -a)\n", label, s, units / s, unit, s / cp);
    Run("diff -r -q '" + source + "' '" + two + "' > /dev/null || echo 'restored tree differs'");
    SetTaskFilePath(kUserTaskFile, u"");
}

}   // namespace

int main()
{
    const int small = Env("TVX_BENCH_SMALL", 20000);
    const int largeMb = Env("TVX_BENCH_LARGE_MB", 1024);
    const std::string base = Base();
    Run("rm -rf '" + base + "' && mkdir -p '" + base + "/small' '" + base + "/large'");
    const std::string block(4096, 'x');
    for (int i = 0; i < small; ++i) {
        const std::string folder = base + "/small/d" + std::to_string(i / 100);
        if (i % 100 == 0) ::mkdir(folder.c_str(), 0755);
        if (FILE* f = std::fopen((folder + "/f" + std::to_string(i)).c_str(), "wb")) {
            std::fwrite(block.data(), 1, block.size(), f);
            std::fclose(f);
        }
    }
    Run("head -c " + std::to_string(largeMb) + "M /dev/urandom > '" + base + "/large/big.bin'");
    Compare((std::to_string(small) + " files of 4 KiB").c_str(), base + "/small", small, "files");
    Compare((std::to_string(largeMb) + " MiB file").c_str(), base + "/large", largeMb, "MiB");
    Run("rm -rf '" + base + "'");
    return 0;
}
