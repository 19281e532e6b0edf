// The compare phase of a one-way task over two local trees, timed apart
// from the listing: tvx_engine_compare_phase SIDE1 SIDE2 WORKERS prints
// "list S compare S planned N" (seconds). bench/service-compare.sh runs it
// with 0 and 4 workers over the same trees.
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <string>

#include "engine/Kestranehroniser.h"
#include "foundation/SafeText.h"
#include "platform/codepage.h"
#include "tasks/SyncItem.h"

namespace {

double Seconds(std::chrono::steady_clock::time_point from)
{
    return std::chrono::duration<double>(std::chrono::steady_clock::now() - from).count();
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
    if (argc != 4) {
        std::fprintf(stderr, "usage: %s SIDE1 SIDE2 WORKERS\n", argv[0]);
        return 2;
    }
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
    start = std::chrono::steady_clock::now();
    engine->CompareTree();
    const double compare = Seconds(start);
    std::printf("list %.3f compare %.3f planned %llu\n", list, compare,
                static_cast<unsigned long long>(Planned(engine->GetTree())));
    engine->Release();
    return 0;
}
