// Scan and compare of two identical local trees (100,000 files in 100
// folders; TVX_BENCH_FILES=1000000 for the long mode), with the time, the
// peak memory of the process, the tree's bytes per item, and `find` over
// the same trees for scale. Run by hand: tvx_engine_bench. The trees are
// made once under TVX_BENCH_DIR (default /tmp/tvx-compare-bench) and kept.
#include <benchmark/benchmark.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <fcntl.h>
#include <malloc.h>
#include <string>
#include <sys/resource.h>
#include <sys/stat.h>
#include <unistd.h>
#include <utime.h>

#include "engine/Kestranehroniser.h"
#include "foundation/SafeText.h"
#include "platform/codepage.h"
#include "tasks/SyncItem.h"

namespace {

int Files()
{
    const char* n = std::getenv("TVX_BENCH_FILES");
    return n ? std::atoi(n) : 100000;
}

std::string Base()
{
    const char* d = std::getenv("TVX_BENCH_DIR");
    return (d ? d : "/tmp/tvx-compare-bench") + std::string("/") + std::to_string(Files());
}

// Both sides hold the same names, sizes and times.
void MakeTrees()
{
    const std::string base = Base();
    const std::string done = base + "/.made";
    if (access(done.c_str(), F_OK) == 0) return;
    std::system(("rm -rf '" + base + "' && mkdir -p '" + base + "'").c_str());
    const int files = Files(), folders = files / 1000 > 0 ? files / 1000 : 1;
    for (const char* side : {"one", "two"}) {
        const std::string root = base + "/" + side;
        mkdir(root.c_str(), 0755);
        for (int f = 0; f < folders; ++f) {
            const std::string folder = root + "/folder " + std::to_string(f);
            mkdir(folder.c_str(), 0755);
            for (int i = 0; i < files / folders; ++i) {
                const std::string path = folder + "/a file of some length " + std::to_string(i) + ".txt";
                const int fd = open(path.c_str(), O_CREAT | O_WRONLY | O_TRUNC, 0644);
                if (fd >= 0) {
                    (void)!write(fd, "content", 1 + i % 7);
                    close(fd);
                }
                struct utimbuf t = {1600000000 + i, 1600000000 + i};
                utime(path.c_str(), &t);
            }
        }
    }
    close(open(done.c_str(), O_CREAT | O_WRONLY, 0644));
}

long PeakRssKiB()
{
    struct rusage usage {};
    getrusage(RUSAGE_SELF, &usage);
    return usage.ru_maxrss;
}

void BM_ScanAndCompareIdenticalTrees(benchmark::State& state)
{
    MakeTrees();
    const std::string base = Base();
    uint64_t items = 0, bytes = 0, nameBytes = 0, heap = 0, selected = 0;
    for (auto _ : state) {
        // The items of large folders sit in blocks of their own, beside the heap.
        const uint64_t before = mallinfo2().uordblks + TreeRunBlockBytes();
        tagSYNC_ITEM task;
        task.General.iDirection = DIRECTION_1_TO_2;
        task.iRunDirection = DIRECTION_1_TO_2;
        SafeCopyW(task.General.Side1.szFolder, WideFromUtf8(base + "/one").c_str(), kSideFolderSize);
        SafeCopyW(task.General.Side2.szFolder, WideFromUtf8(base + "/two").c_str(), kSideFolderSize);
        auto* engine = new CKestranehroniser(&task);
        if (!engine->InitFileSystems(1) || !engine->ListAndCompare()) {
            state.SkipWithError("scan failed");
            engine->Release();
            break;
        }
        state.PauseTiming();
        heap = mallinfo2().uordblks + TreeRunBlockBytes() - before;
        nameBytes = 0;
        bytes = engine->GetTree()->MemoryUse(&nameBytes);
        items = 0;
        selected = 0;
        struct Count {
            static void Walk(CFileTreeNode* n, uint64_t& items, uint64_t& selected)
            {
                for (int i = 0; i < n->GetCount(); ++i) {
                    CFileTreeItem* item = n->GetItem(i);
                    ++items;
                    selected += (item->marks & ITEM_MARK_SELECTED) && item->action;
                    if (item->child) Walk(item->child, items, selected);
                }
            }
        };
        Count::Walk(engine->GetTree(), items, selected);
        engine->Release();
        state.ResumeTiming();
    }
    state.counters["items"] = double(items);
    state.counters["selected_actions"] = double(selected);   // identical trees: 0
    state.counters["tree_bytes_per_item_beyond_names"] = items ? double(bytes - nameBytes) / double(items) : 0;
    state.counters["name_bytes_per_item"] = items ? double(nameBytes) / double(items) : 0;
    state.counters["heap_bytes_per_item"] = items ? double(heap) / double(items) : 0;
    state.counters["peak_rss_MiB"] = double(PeakRssKiB()) / 1024.0;
    state.SetItemsProcessed(static_cast<int64_t>(state.iterations() * items));
}
BENCHMARK(BM_ScanAndCompareIdenticalTrees)->Unit(benchmark::kMillisecond)->Iterations(3);

// The same trees walked by find (both sides, names and stat data), for scale.
void BM_FindOverBothTrees(benchmark::State& state)
{
    MakeTrees();
    const std::string command = "find '" + Base() + "/one' '" + Base() + "/two' -printf '%s %T@ %p\\n' > /dev/null";
    for (auto _ : state)
        if (std::system(command.c_str()) != 0) state.SkipWithError("find failed");
}
BENCHMARK(BM_FindOverBothTrees)->Unit(benchmark::kMillisecond)->Iterations(3);

}   // namespace

BENCHMARK_MAIN();
