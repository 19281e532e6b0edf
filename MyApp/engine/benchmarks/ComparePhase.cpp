// The compare phase of a one-way task over two local trees, timed apart
// from the listing: tvx_engine_compare_phase SIDE1 SIDE2 WORKERS [REPEAT]
// with WORKERS one count or several ("0,4"): each gets its own engine and
// listing, then the compares take turns, REPEAT rounds, so that the load of
// a shared machine weighs on each alike. One line per count:
// "workers N list S compare S planned N cpu S" (seconds; compare is the
// median, cpu the processor time of the process over one compare).
// bench/service-compare.sh runs it with 0 and 4 workers.
#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <memory>
#include <string>
#include <sys/resource.h>
#include <vector>

#include "engine/Kestranehroniser.h"
#include "foundation/SafeText.h"
#include "platform/codepage.h"
#include "tasks/SyncItem.h"

namespace {

double Seconds(std::chrono::steady_clock::time_point from)
{
    return std::chrono::duration<double>(std::chrono::steady_clock::now() - from).count();
}

// User and system time of the whole process so far.
double ProcessorSeconds()
{
    rusage u{};
    getrusage(RUSAGE_SELF, &u);
    auto s = [](const timeval& t) { return static_cast<double>(t.tv_sec) + static_cast<double>(t.tv_usec) / 1e6; };
    return s(u.ru_utime) + s(u.ru_stime);
}

uint64_t Planned(CFileTreeNode* node)
{
    uint64_t n = 0;
    for (int i = 0; node && i < node->GetCount(); ++i) {
        CFileTreeItem* item = node->GetItem(i);
        if (item->child) n += Planned(item->child);
        else n += (item->marks & ITEM_MARK_SELECTED) && item->action;
    }
    return n;
}

}   // namespace

struct Run {
    int workers = 0;
    tagSYNC_ITEM task;
    CKestranehroniser* engine = nullptr;
    double list = 0;
    std::vector<double> compares, cpus;
};

int main(int argc, char** argv)
{
    if (argc != 4 && argc != 5) {
        std::fprintf(stderr, "usage: %s SIDE1 SIDE2 WORKERS[,WORKERS...] [REPEAT]\n", argv[0]);
        return 2;
    }
    const int repeat = argc == 5 ? std::max(1, std::atoi(argv[4])) : 1;
    std::vector<std::unique_ptr<Run>> runs;
    for (const char* at = argv[3]; *at;) {
        char* end = nullptr;
        auto run = std::make_unique<Run>();
        run->workers = static_cast<int>(std::strtol(at, &end, 10));
        if (end == at) {
            std::fprintf(stderr, "bad worker count: %s\n", argv[3]);
            return 2;
        }
        runs.push_back(std::move(run));
        at = *end == ',' ? end + 1 : end;
    }
    int failed = 0;
    for (auto& run : runs) {
        tagSYNC_ITEM& task = run->task;
        task.General.iDirection = DIRECTION_1_TO_2;
        task.iRunDirection = DIRECTION_1_TO_2;
        task.CopyOptions.iNumOfThread = static_cast<uint32_t>(run->workers);
        SafeCopyW(task.General.Side1.szFolder, WideFromUtf8(argv[1]).c_str(), kSideFolderSize);
        SafeCopyW(task.General.Side2.szFolder, WideFromUtf8(argv[2]).c_str(), kSideFolderSize);
        run->engine = new CKestranehroniser(&task);
        if (!run->engine->InitFileSystems(1)) {
            std::fprintf(stderr, "the sides could not be opened\n");
            failed = 1;
            break;
        }
        const auto start = std::chrono::steady_clock::now();
        if (!run->engine->ListTree()) {
            std::fprintf(stderr, "the listing failed\n");
            failed = 1;
            break;
        }
        run->list = Seconds(start);
    }
    for (int i = 0; i < repeat && !failed; ++i) {
        for (auto& run : runs) {
            const double cpu = ProcessorSeconds();
            const auto start = std::chrono::steady_clock::now();
            run->engine->CompareTree();
            run->compares.push_back(Seconds(start));
            run->cpus.push_back(ProcessorSeconds() - cpu);
        }
    }
    for (auto& run : runs) {
        if (!failed) {
            auto median = [](std::vector<double> v) {
                std::sort(v.begin(), v.end());
                return v[v.size() / 2];
            };
            std::printf("workers %d list %.3f compare %.3f planned %llu cpu %.3f\n", run->workers, run->list,
                        median(run->compares), static_cast<unsigned long long>(Planned(run->engine->GetTree())),
                        median(run->cpus));
        }
        if (run->engine) run->engine->Release();
    }
    return failed;
}
