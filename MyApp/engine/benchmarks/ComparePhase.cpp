// The compare phase of a one-way task over two local trees, timed apart
// from the listing: tvx_engine_compare_phase SIDE1 SIDE2 WORKERS [REPEAT]
// prints "list S compare S planned N cpu S" (seconds; with REPEAT the
// phase runs that often over the one listing and the median is given; cpu
// is the processor time of all threads over the compares, a share of it).
// bench/service-compare.sh runs it with 0 and 4 workers over the same trees.
#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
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

int main(int argc, char** argv)
{
    if (argc != 4 && argc != 5) {
        std::fprintf(stderr, "usage: %s SIDE1 SIDE2 WORKERS [REPEAT]\n", argv[0]);
        return 2;
    }
    const int repeat = argc == 5 ? std::max(1, std::atoi(argv[4])) : 1;
    tagSYNC_ITEM task;
    task.General.iDirection = DIRECTION_1_TO_2;
    task.iRunDirection = DIRECTION_1_TO_2;
    task.CopyOptions.iNumOfThread = static_cast<uint32_t>(std::atoi(argv[3]));
    SafeCopyW(task.General.Side1.szFolder, WideFromUtf8(argv[1]).c_str(), kSideFolderSize);
    SafeCopyW(task.General.Side2.szFolder, WideFromUtf8(argv[2]).c_str(), kSideFolderSize);
    auto* engine = new CKestranehroniser(&task);
    if (!engine->InitFileSystems(1)) {
        std::fprintf(stderr, "the sides could not be opened\n");
        engine->Release();
        return 1;
    }
    auto start = std::chrono::steady_clock::now();
    if (!engine->ListTree()) {
        std::fprintf(stderr, "the listing failed\n");
        engine->Release();
        return 1;
    }
    const double list = Seconds(start);
    std::vector<double> compares;
    const double cpuStart = ProcessorSeconds();
    for (int i = 0; i < repeat; ++i) {
        start = std::chrono::steady_clock::now();
        engine->CompareTree();
        compares.push_back(Seconds(start));
    }
    const double cpu = (ProcessorSeconds() - cpuStart) / repeat;
    std::sort(compares.begin(), compares.end());
    const double compare = compares[compares.size() / 2];
    std::printf("list %.3f compare %.3f planned %llu cpu %.3f\n", list, compare,
                static_cast<unsigned long long>(Planned(engine->GetTree())), cpu);
    engine->Release();
    return 0;
}
