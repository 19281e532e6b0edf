// Drive answers as the Google Drive side reads them: files.list pages (of
// the tree load and of folder listings) and single items, placed into an
// item tree. Whatever a server sends, every item taken has a name that can
// be a local name, each folder stays in child order, the pending list ends
// empty, and every placed item is found again by the path built for it.
#include <json/json.h>

#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>

#include "clouddrive/GoogleDriveCache.h"
#include "clouddrive/SyncFileSysGoogleDrive.h"
#include "net/JsonAnswer.h"
#include "platform/codepage.h"

namespace {

void CheckFolder(CGoogleDrive_RscRoot& root, CGoogleDrive_RscFolder* folder, int depth, bool reachable)
{
    if (depth > 100) return;
    for (int i = 0; i < folder->Count(); ++i) {
        CGoogleDrive_RscItem* item = folder->GetItem(i);
        if (item->owner != folder) __builtin_trap();
        if (item->name.empty() || item->name == "." || item->name == ".." ||
            item->name.find('/') != std::string::npos || item->name.find('\0') != std::string::npos)
            __builtin_trap();
        if (i > 0) {
            const CGoogleDrive_RscItem* before = folder->GetItem(i - 1);
            if (before->IsFolder() && !item->IsFolder()) __builtin_trap();
            if (before->IsFolder() == item->IsFolder() && GDriveCompareNoCase(before->name, item->name) > 0)
                __builtin_trap();
        }
        // Items below a folder known to be gone are not looked up by path.
        const bool here = reachable && item->present == 1;
        const std::string path = Utf8FromWide(root.BuildPath(item));
        std::vector<CGoogleDrive_RscItem*> found;
        if (here && (!root.PathExists(item->IsFolder() ? kGDriveFolder : kGDriveFile, path.c_str(), &found) ||
                     found.empty()))
            __builtin_trap();
        if (item->childFolder) {
            if (item->childFolder->selfItem != item) __builtin_trap();
            CheckFolder(root, item->childFolder, depth + 1, here);
        }
    }
}

}   // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    // The side's own reader of answers.
    Json::Value root;
    if (!ParseJsonObject(reinterpret_cast<const char*>(data), size, root)) return 0;
    for (bool folderListing : {false, true}) {
        CGoogleDrive_RscRoot tree;
        auto take = [&](const Json::Value& element) {
            tagGDRIVE_LISTED listed;
            try {
                if (!ReadDriveFile(element, folderListing, listed)) return;
            } catch (...) {
                return;
            }
            CGoogleDrive_MidRscItem* record =
                tree.AddPendingItem(listed.trashed, listed.folder, listed.parentId, listed.name, listed.id,
                                    listed.mimeType, listed.exportLink, listed.md5, &listed.time, &listed.size, nullptr);
            if (record) record->targetId = listed.targetId;
        };
        if (root["files"].isArray())
            for (const Json::Value& element : root["files"]) take(element);
        else
            take(root);
        std::vector<tagGDRIVE_MISSING_PARENT> missing;
        std::vector<CGoogleDrive_RscItem*> duplicates;
        tree.PlacePendingItems(0, &missing, &duplicates);
        tree.PlacePendingItems(1, nullptr, &duplicates);
        for (CGoogleDrive_RscItem* d : duplicates) delete d;
        // Records whose parent is a file stay; the side empties them after.
        tree.pending.RemoveAll();
        CheckFolder(tree, &tree, 0, true);
    }
    return 0;
}
