// libFuzzer target: an object page, a container list and an identity
// answer as a Swift proxy and its token service send them, read by the
// Swift side.
#include <cstdint>
#include <cstdlib>
#include <string>
#include <vector>

#include "objectstore/SyncFileSysRackspace.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    static CSyncFileSys_Rackspace* fs = new CSyncFileSys_Rackspace();
    const std::string body(reinterpret_cast<const char*>(data), size);
    for (DWORD flags : {0u, 1u}) {
        for (int mode = 0; mode < 3; ++mode) {
            BYTE* list = nullptr;
            int32_t capacity = 0;
            std::u16string marker;
            std::vector<tagRACKSPACE_SEGMENTED> segments;
            std::vector<tagRACKSPACE_SEGMENT> raw;
            fs->ParseObjectPage(body.c_str(), size % 7, true, u"", list, capacity, mode == 1 ? &segments : nullptr,
                                mode == 2 ? &raw : nullptr, marker, flags);
            std::free(list);
        }
    }
    BYTE* list = nullptr;
    int32_t capacity = 0;
    std::u16string marker;
    fs->ParseContainerList(body.c_str(), list, capacity, marker);
    std::free(list);
    fs->ReadIdentityAnswer(body.c_str());
    return 0;
}
