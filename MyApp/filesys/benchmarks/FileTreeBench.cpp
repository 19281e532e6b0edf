// Building, sorting and looking up a folder tree of about 1,000,000 items
// (1000 folders of 1000 files, both sides listed), with the memory the tree
// takes per item beyond its names. Run by hand: tvx_filesys_bench.
#include <benchmark/benchmark.h>

#include <algorithm>
#include <cstdio>
#include <malloc.h>
#include <random>
#include <string>
#include <vector>

#include "filesys/FileTree.h"

namespace {

// Times three operations on a two-level tree: building it from shuffled names, finding each file
// by name, and copying the whole. Build fills a root node from a shared set of names that is made
// once, and the look-up and copy benchmarks call it before their timed loops. The build benchmark
// also reads the heap before and after, and compares that with the tree's own count of its memory.
constexpr int kFolders = 1000;
constexpr int kFilesPerFolder = 1000;

std::u16string Name(const char* prefix, int n)
{
    // The longest prefix used here has 27 characters; with six digits and ".txt" that makes 37,
    // well within the buffer. Name("Folder ", 7) gives "Folder 000007.txt", so folders carry the
    // ending as well. The widening is character by character and suits ASCII only.
    char text[64];
    std::snprintf(text, sizeof text, "%s%06d.txt", prefix, n);
    return std::u16string(text, text + std::char_traits<char>::length(text));
}

struct Names {
    std::vector<std::u16string> folders;
    std::vector<std::u16string> files;
    Names()
    {
        // The fixed seed gives the same order on each run, which keeps results comparable.
        std::mt19937 random(42);
        for (int i = 0; i < kFolders; ++i) folders.push_back(Name("Folder ", i));
        for (int i = 0; i < kFilesPerFolder; ++i) files.push_back(Name("a file name of some length ", i));
        // Listings come in no particular order: the tree sorts.
        std::shuffle(folders.begin(), folders.end(), random);
        std::shuffle(files.begin(), files.end(), random);
    }
};

const Names& TheNames()
{
    static const Names names;
    return names;
}

void Build(CFileTreeNode& root)
{
    const Names& names = TheNames();
    // The second side adds the same names again, so a name listed on both sides counts as one
    // item: 1000 * 1001 = 1,001,000 items from 2,002,000 entries.
    for (int side = 0; side < 2; ++side) {
        for (const std::u16string& folder : names.folders) {
            const int f = root.AddEntry(folder.c_str(), 1, side, 1, 0, 0x10, 0, 0, 3, nullptr, 0, 0, 0, 0);
            CFileTreeNode* child = root.GetItem(f)->child;
            for (const std::u16string& file : names.files)
                child->AddEntry(file.c_str(), 0, side, 2, 100, 0x20, 0, ~0ULL, 3, nullptr, 0, 0, 3, 0);
        }
    }
}

uint64_t HeapInUse() { return mallinfo2().uordblks; }

void BM_BuildTree(benchmark::State& state)
{
    // Makes the shared names now, so that neither the timing nor the heap difference includes
    // them.
    TheNames();
    const double items = double(kFolders) * (kFilesPerFolder + 1);
    for (auto _ : state) {
        const uint64_t before = HeapInUse();
        auto* root = new CFileTreeNode();
        Build(*root);
        state.PauseTiming();
        uint64_t nameBytes = 0;
        const uint64_t counted = root->MemoryUse(&nameBytes);
        // Has to be read while the tree still exists; deleting it first would bring the difference
        // back towards zero.
        const uint64_t heap = HeapInUse() - before;
        state.counters["items"] = items;
        state.counters["heap_bytes_per_item"] = double(heap) / items;
        state.counters["bytes_per_item_beyond_names"] = double(counted - nameBytes) / items;
        state.counters["name_bytes_per_item"] = double(nameBytes) / items;
        state.counters["item_struct_bytes"] = double(sizeof(CFileTreeItem));
        delete root;
        state.ResumeTiming();
    }
    // Both sides are listed: two entries per item.
    state.SetItemsProcessed(static_cast<int64_t>(state.iterations() * items * 2));
}
BENCHMARK(BM_BuildTree)->Unit(benchmark::kMillisecond)->Iterations(1);

void BM_LookUp(benchmark::State& state)
{
    CFileTreeNode root;
    Build(root);
    const Names& names = TheNames();
    int64_t found = 0;
    for (auto _ : state) {
        for (const std::u16string& folder : names.folders) {
            CFileTreeItem* f = root.FindItem(folder.c_str(), 1);
            // Build has added each of these folders, so f is used without a null check. Each hit
            // adds 1 to found, as an index of 0 or more means the name is there.
            for (const std::u16string& file : names.files) found += f->child->FindIndex(file.c_str(), 0) >= 0;
        }
    }
    benchmark::DoNotOptimize(found);
    // Counts the file look-ups only; the 1000 folder look-ups of each pass are left out.
    state.SetItemsProcessed(state.iterations() * kFolders * kFilesPerFolder);
}
BENCHMARK(BM_LookUp)->Unit(benchmark::kMillisecond)->Iterations(3);

void BM_CopyTree(benchmark::State& state)
{
    CFileTreeNode root;
    Build(root);
    for (auto _ : state) {
        // The copy lives for one iteration, so the time includes destroying it.
        CFileTreeNode copy;
        copy.CopyTree(&root);
        benchmark::DoNotOptimize(copy.GetCount());
    }
    state.SetItemsProcessed(state.iterations() * kFolders * (kFilesPerFolder + 1));
}
BENCHMARK(BM_CopyTree)->Unit(benchmark::kMillisecond)->Iterations(1);

} // namespace

// Supplies main for the program, which also runs the benchmarks registered by other files linked
// into it.
BENCHMARK_MAIN();
