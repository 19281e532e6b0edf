// libFuzzer target: the streaming XML reader over the blocking stream, fed in
// small pieces, on anything a WebDAV server may send.
#include <cstddef>
#include <cstdint>

#include "foundation/IoStream.h"
#include "foundation/XmlStream.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    CIoStreamAutoContract stream;
    for (size_t at = 0, n = 1; at < size; at += n, n = n % 13 + 1)
        stream.Write(data + at, static_cast<uint32_t>(n < size - at ? n : size - at), nullptr);
    stream.Write(nullptr, 0, nullptr);
    static const char filter[] = "response\0multistatus\0";
    int calls = 0;
    for (int elements = 0; elements < 16; ++elements) {
        XMLS::CXmlTag root;
        int r = root.Parse(stream, filter, [](void* c, XMLS::CXmlTag* e) {
            ++*static_cast<int*>(c);
            e->FindPath("propstat/prop|1/getetag", true);
        }, &calls);
        if (r < 0 || r > 4) __builtin_trap();
        if (r != 0 || !root.hasName) break;
    }
    return 0;
}
