// The web-download tree read from an archive: a damaged one ends in the
// archive exception; what is read back holds only safe names and stores
// to the same bytes again.
#include <cstddef>
#include <cstdint>

#include "tasks/LegacyArchive.h"
#include "webdav/WebDownloadRsc.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    CLegacyArchive in(data, size, true);
    CWebDownload_RscRoot root;
    try {
        root.Serialize(in);
    } catch (const CLegacyArchiveError&) {
        if (root.GetSiteCount() != 0) __builtin_trap();
        return 0;
    }
    for (int s = 0; s < root.GetSiteCount(); ++s) {
        const CWebDownload_RscSite* site = root.GetSite(s);
        for (int i = 0; i < site->GetItemCount(); ++i) {
            const CWebDownload_RscItem* item = site->GetItem(i);
            if (item->name && !IsSafeWebItemName(*item->name)) __builtin_trap();
            if (item->mark != 0) __builtin_trap();
        }
    }
    CLegacyArchive out;
    root.Serialize(out);
    CLegacyArchive again(out.Bytes().data(), out.Bytes().size(), true);
    CWebDownload_RscRoot back;
    back.Serialize(again);
    CLegacyArchive out2;
    back.Serialize(out2);
    if (out2.Bytes() != out.Bytes()) __builtin_trap();
    return 0;
}
