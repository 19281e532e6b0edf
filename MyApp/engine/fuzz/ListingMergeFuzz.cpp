// libFuzzer target of the listing merge: a folder listing as a back-end
// hands it over (count, 72-byte headers, names; relative paths of
// recursive listings) goes into the comparison tree of an engine. Every
// item stays inside the tree: no name is empty, ".", ".." or holds a
// separator, and the walk of the tree ends.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <vector>

#include "engine/Kestranehroniser.h"
#include "platform/wstr.h"
#include "tasks/SyncItem.h"

namespace {

void Check(CFileTreeNode* node, int depth)
{
    if (depth > 4096) std::abort();
    for (int i = 0; i < node->GetCount(); ++i) {
        CFileTreeItem* item = node->GetItem(i);
        const WCHAR* name = item->GetName();
        if (!*name || WcsCmp(name, u".") == 0 || WcsCmp(name, u"..") == 0 || WcsChr(name, u'/') ||
            WcsChr(name, u'\\'))
            std::abort();
        if (item->child) Check(item->child, depth + 1);
    }
}

}   // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    if (size > 65536) return 0;
    static tagSYNC_ITEM task;
    CKestranehroniser* engine = new CKestranehroniser(&task);
    // The listing block as a back-end allocates it: its own copy, the
    // capacity beside it.
    std::vector<uint8_t> list(data, data + size);
    for (int side = 0; side < 2; ++side)
        engine->MergeListing(engine->GetTree(), side, list.data(), static_cast<int32_t>(list.size()), 0);
    Check(engine->GetTree(), 0);
    engine->Release();
    return 0;
}
