// The crawl cache "_cache.save" as the web-download side reads it: a
// damaged or foreign file is ignored whole; what is taken holds only safe
// names and terminated URLs.
#include <cstddef>
#include <cstdint>

#include "foundation/PropertyBag.h"
#include "webdav/SyncFileSysWebDownload.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    static CSyncFileSys_WebDownload* side = [] {
        auto* fs = new CSyncFileSys_WebDownload();
        CVykPropertyBag bag;
        bag.SetString("szServer", u"example.com");
        bag.SetInt("bUseHttpProxy", 0);
        fs->LoadSettings(&bag);
        return fs;
    }();
    CWebDownloadShareSetting* share = side->Shared();
    if (!share) __builtin_trap();
    share->queue.clear();
    share->tree.RemoveAll();
    if (side->ReadCrawlCache(data, size) != 1) {
        if (!share->queue.empty() || share->tree.GetSiteCount() != 0) __builtin_trap();
        return 0;
    }
    for (const auto& e : share->queue)
        if (e.url.find(u'\0') != std::u16string::npos) __builtin_trap();
    for (int s = 0; s < share->tree.GetSiteCount(); ++s) {
        const CWebDownload_RscSite* site = share->tree.GetSite(s);
        for (int i = 0; i < site->GetItemCount(); ++i) {
            const CWebDownload_RscItem* item = site->GetItem(i);
            if (item->name && !IsSafeWebItemName(*item->name)) __builtin_trap();
        }
    }
    return 0;
}
