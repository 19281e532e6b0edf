// libFuzzer target: a listing page and an error document as a server sends
// them, read by the S3 side.
#include <cstdint>
#include <cstdlib>
#include <string>

#include "objectstore/SyncFileSysS3.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    static CSyncFileSys_AmazonS3* fs = new CSyncFileSys_AmazonS3();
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
    std::string code, message;
    CSyncFileSys_AmazonS3::ParseErrorXml(body.c_str(), body.size(), code, message);
    return 0;
}
