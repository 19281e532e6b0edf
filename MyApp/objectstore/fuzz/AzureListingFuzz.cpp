// libFuzzer target: a List Blobs page and a List Containers page as the
// Azure Blob service sends them, read by the Azure side.
#include <cstdint>
#include <cstdlib>
#include <set>
#include <string>

#include "objectstore/SyncFileSysAzure.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    static CSyncFileSys_Azure* fs = new CSyncFileSys_Azure();
    const std::string body(reinterpret_cast<const char*>(data), size);
    for (DWORD flags : {0u, 1u}) {
        for (bool oneLevel : {false, true}) {
            std::set<std::u16string> folders;
            tagAZURE_LISTING_PAGE page;
            page.prefixLength = size % 7;
            page.oneLevel = oneLevel;
            page.flags = flags;
            page.folders = &folders;
            BYTE* list = nullptr;
            int32_t capacity = 0;
            std::u16string marker;
            fs->ParseBlobList(body.c_str(), page, list, capacity, marker);
            std::free(list);
        }
    }
    BYTE* list = nullptr;
    int32_t capacity = 0;
    std::u16string marker;
    fs->ParseContainerList(body.c_str(), list, capacity, marker);
    std::free(list);
    return 0;
}
