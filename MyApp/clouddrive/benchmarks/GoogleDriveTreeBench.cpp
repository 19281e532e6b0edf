// Time of placing a whole drive's listing in the Google Drive item tree:
// folders in folders, files spread over them, listed in a shuffled order
// as the service lists a drive (run by hand: tvx_gdrive_tree_bench
// [folders] [files], default 5000 and 50000).
#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <random>
#include <string>
#include <vector>

#include "clouddrive/GoogleDriveCache.h"

int main(int argc, char** argv)
{
    const int folders = argc > 1 ? std::atoi(argv[1]) : 5000;
    const int files = argc > 2 ? std::atoi(argv[2]) : 50000;
    struct Listed {
        std::string parent, name, id;
        bool folder;
    };
    std::mt19937 random(7);
    std::vector<Listed> listing;
    for (int i = 0; i < folders; ++i) {
        // Each folder below one made before it (or the root): a tree of any depth.
        const int parent = i ? int(random() % uint32_t(i + 1)) - 1 : -1;
        listing.push_back({parent < 0 ? "root" : "D" + std::to_string(parent), "d" + std::to_string(i),
                           "D" + std::to_string(i), true});
    }
    for (int i = 0; i < files; ++i) {
        const int parent = int(random() % uint32_t(folders + 1)) - 1;
        listing.push_back({parent < 0 ? "root" : "D" + std::to_string(parent), "f" + std::to_string(i) + ".txt",
                           "F" + std::to_string(i), false});
    }
    std::shuffle(listing.begin(), listing.end(), random);
    CGoogleDrive_RscRoot tree;
    const FILETIME time{1, 1};
    const int64_t size = 7;
    for (const Listed& l : listing)
        tree.AddPendingItem(0, l.folder, l.parent, l.name, l.id, l.folder ? kGoogleFolderMime : "text/plain", "", "",
                            &time, &size, nullptr);
    const auto start = std::chrono::steady_clock::now();
    std::vector<tagGDRIVE_MISSING_PARENT> missing;
    std::vector<CGoogleDrive_RscItem*> duplicates;
    tree.PlacePendingItems(0, &missing, &duplicates);
    tree.PlacePendingItems(1, nullptr, &duplicates);
    const double seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    const bool placed = tree.pending.Count() == 0 && missing.empty() && duplicates.empty() &&
                        tree.FindById("F" + std::to_string(files - 1)) != nullptr;
    std::printf("placed %d folders and %d files in %.3f s (%s)\n", folders, files, seconds, placed ? "ok" : "failed");
    return placed ? 0 : 1;
}
