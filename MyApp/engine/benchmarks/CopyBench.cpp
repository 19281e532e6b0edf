// A local one-way copy into an empty folder with 0 and N workers beside
// cp -a of the same tree: many small files (TVX_BENCH_SMALL files of 4 KiB
// in folders of 100, default 20000) and one large file (TVX_BENCH_LARGE_MB,
// default 1024). Run by hand: tvx_engine_copy_bench [workers...]; the trees
// live under TVX_BENCH_DIR (default /tmp/tvx-copy-bench) and are removed
// afterwards. With TVX_BENCH_DROP=1 (as root) the page cache is dropped
// before each copy; otherwise every copy reads the same warm source.
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <sys/stat.h>
#include <unistd.h>
#include <vector>

#include "engine/Kestranehroniser.h"
#include "foundation/SafeText.h"
#include "platform/codepage.h"
#include "tasks/SyncItem.h"

namespace {

// The fallback stands in only for an unset variable. A set one goes through atoi, so text without
// a leading number, or an empty value, counts as 0.
int Env(const char* name, int fallback)
{
    const char* v = std::getenv(name);
    return v ? std::atoi(v) : fallback;
}

std::string Base()
{
    const char* d = std::getenv("TVX_BENCH_DIR");
    return d ? d : "/tmp/tvx-copy-bench";
}

// Callers put every path in single quotes for the shell, so a folder name may hold spaces but no
// single quote. A failing command is printed and the bench goes on.
void Run(const std::string& command)
{
    if (std::system(command.c_str()) != 0) std::fprintf(stderr, "failed: %s\n", command.c_str());
}

// The sync comes first because the kernel drops only clean pages. It also runs without the drop,
// so that writes left over from making or removing trees do not fall into the next timed copy.
void DropCaches()
{
    ::sync();
    if (::geteuid() == 0 && Env("TVX_BENCH_DROP", 0)) Run("echo 3 > /proc/sys/vm/drop_caches");
}

double Seconds(std::chrono::steady_clock::time_point since)
{
    return std::chrono::duration<double>(std::chrono::steady_clock::now() - since).count();
}

// The time covers making the engine, scan, compare, execution, release and the final sync;
// emptying the target stays outside it.
double EngineCopy(const std::string& from, const std::string& to, int workers)
{
    Run("rm -rf '" + to + "' && mkdir -p '" + to + "'");
    DropCaches();
    tagSYNC_ITEM task;
    task.General.iDirection = task.iRunDirection = DIRECTION_1_TO_2;
    task.CopyOptions.iNumOfThread = static_cast<uint32_t>(workers);
    SafeCopyW(task.General.Side1.szFolder, WideFromUtf8(from).c_str(), kSideFolderSize);
    SafeCopyW(task.General.Side2.szFolder, WideFromUtf8(to).c_str(), kSideFolderSize);
    const auto start = std::chrono::steady_clock::now();
    auto* engine = new CKestranehroniser(&task);
    engine->InitFileSystems(1);
    engine->ScanAndCompare();
    engine->InitFileSystems(0);
    const auto executing = std::chrono::steady_clock::now();
    engine->ExecutePlan(0, nullptr);
    // The two phases add up to less than the returned time, which also holds the closing, the
    // release and the sync.
    if (Env("TVX_BENCH_PHASES", 0)) std::printf("  (scan and compare %.2f s, execution %.2f s)\n",
                                                std::chrono::duration<double>(executing - start).count(),
                                                Seconds(executing));
    engine->CloseFileSystems();
    engine->Release();
    ::sync();
    const double s = Seconds(start);
    // The counters are read after the release, which works because the task belongs to this
    // function and not to the engine.
    if (task.Statistics.nFail) std::fprintf(stderr, "%d items failed\n", task.Statistics.nFail);
    return s;
}

double CpCopy(const std::string& from, const std::string& to)
{
    // The target is removed and not made again: cp -a into an existing folder would put the source
    // below it, as target/small.
    Run("rm -rf '" + to + "'");
    DropCaches();
    const auto start = std::chrono::steady_clock::now();
    Run("cp -a '" + from + "' '" + to + "'");
    ::sync();
    return Seconds(start);
}

// Speeds are units per second and the factor is engine time over cp time. With 20000 files, cp at
// 2 s and the engine at 3 s print 10000.0 files/s, 6666.7 files/s and 1.50x, so above 1 means
// slower than cp.
void Compare(const char* label, const std::string& from, const std::vector<int>& workers, double units,
             const char* unit)
{
    const std::string to = Base() + "/target";
    const double cp = CpCopy(from, to);
    std::printf("%-28s cp -a        %7.2f s  %9.1f %s/s\n", label, cp, units / cp, unit);
    for (int n : workers) {
        const double s = EngineCopy(from, to, n);
        std::printf("%-28s %2d workers   %7.2f s  %9.1f %s/s  (%.2fx cp -a)\n", label, n, s, units / s, unit, s / cp);
    }
    Run("rm -rf '" + to + "'");
}

}   // namespace

int main(int argc, char** argv)
{
    std::vector<int> workers;
    for (int i = 1; i < argc; ++i) workers.push_back(std::atoi(argv[i]));
    if (workers.empty()) workers = {0, 4, 8};
    const int small = Env("TVX_BENCH_SMALL", 20000);
    const int largeMb = Env("TVX_BENCH_LARGE_MB", 1024);
    const std::string base = Base();
    // The whole base folder is deleted here and again at the end, so TVX_BENCH_DIR must name a
    // folder that holds nothing else.
    Run("rm -rf '" + base + "' && mkdir -p '" + base + "/small' '" + base + "/large'");
    const std::string block(4096, 'x');
    for (int i = 0; i < small; ++i) {
        const std::string folder = base + "/small/d" + std::to_string(i / 100);
        // File 0 makes d0, file 100 makes d1, and so on; 250 files give three folders, the last
        // with 50 files.
        if (i % 100 == 0) ::mkdir(folder.c_str(), 0755);
        if (FILE* f = std::fopen((folder + "/f" + std::to_string(i)).c_str(), "wb")) {
            std::fwrite(block.data(), 1, block.size(), f);
            std::fclose(f);
        }
    }
    Run("head -c " + std::to_string(largeMb) + "M /dev/urandom > '" + base + "/large/big.bin'");
    Compare((std::to_string(small) + " files of 4 KiB").c_str(), base + "/small", workers, small, "files");
    Compare((std::to_string(largeMb) + " MiB file").c_str(), base + "/large", workers, largeMb, "MiB");
    Run("rm -rf '" + base + "'");
    return 0;
}
