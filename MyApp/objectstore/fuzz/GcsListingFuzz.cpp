// libFuzzer target: a listing page and a bucket list as the XML interface
// sends them, read by the GCS side.
#include <cstdint>
#include <cstdlib>
#include <string>

#include "objectstore/SyncFileSysGcs.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    static CSyncFileSys_GoogleStorage* fs = new CSyncFileSys_GoogleStorage();
    const std::string body(reinterpret_cast<const char*>(data), size);
    for (DWORD flags : {0u, 1u}) {
        for (bool oneLevel : {false, true}) {
            BYTE* list = nullptr;
            int32_t capacity = 0;
            std::u16string marker;
            fs->ParseListing(body.c_str(), list, capacity, marker, u"", size % 7, true, oneLevel, flags);
            std::free(list);
        }
    }
    BYTE* list = nullptr;
    int32_t capacity = 0;
    fs->ParseBucketList(body.c_str(), list, capacity);
    std::free(list);
    return 0;
}
