// libFuzzer target: what a WebDAV server answers, read by the WebDAV side:
// a multistatus listing (each response against the listed folder, one
// level and a subtree) and the part header of a multipart/byteranges
// download with its Content-Range.
#include <cstdint>
#include <string>

#include "foundation/IoStream.h"
#include "foundation/XmlStream.h"
#include "webdav/SyncFileSysWebDav.h"

namespace {

void OnResponse(void* context, XMLS::CXmlTag* response)
{
    const bool oneLevel = *static_cast<bool*>(context);
    tagDAV_ITEM item;
    std::string refused;
    ReadDavResponse(*response, "/dav/list", oneLevel, item, refused);
    response->children.clear();
}

}   // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    const std::string body(reinterpret_cast<const char*>(data), size);
    for (bool oneLevel : {true, false}) {
        CIoStreamAutoContract stream;
        stream.Write(body.data(), uint32_t(body.size()), nullptr);
        stream.Write(nullptr, 0, nullptr);
        XMLS::CXmlTag root;
        static const char kFilter[] = "response\0multistatus\0";
        root.Parse(stream, kFilter, &OnResponse, &oneLevel);
    }
    size_t start = 0;
    uint64_t first = 0, last = 0;
    FindDavRangePart(body, "--XYZ", start, first, last);
    ParseDavContentRange(body, first, last);
    return 0;
}
