// Pages from outside into the HTML tree, then every search and the writer.
#include <cstddef>
#include <cstdint>

#include "foundation/Buffers.h"
#include "net/HtmlParser.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    CHtmlParser parser;
    if (!parser.ParseData(data, 65001, (long long)size)) return 0;
    parser.root.FindPath(u"head/meta@charset");
    parser.root.FindPath(u"body/div#1/p@id=*res*");
    CArrayT<CHtmlTag*> found;
    parser.root.FindAll(u"a", nullptr, u"href", u"*.css", found, false);
    parser.root.FindAll(u"p", u"x", nullptr, nullptr, found, true);
    CBuf out(0, true);
    parser.root.WriteHtml(out, 0);
    parser.root.GetText(out);
    return 0;
}
