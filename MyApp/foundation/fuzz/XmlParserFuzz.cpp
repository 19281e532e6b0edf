// libFuzzer target: the XML parser and the text decoding behind it, on
// anything a server or a damaged file may send.
#include <cstddef>
#include <cstdint>
#include <string>

#include "foundation/PropertyBag.h"
#include "foundation/Xml.h"
#include "foundation/XmlEntities.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    const std::string text(reinterpret_cast<const char*>(data), size);
    const char* cursor = text.c_str();
    CXmlError errors;
    for (int elements = 0; *cursor && elements < 64; ++elements) {
        CXmlTag tag;
        const char* before = cursor;
        const int r = tag.Parse(&cursor, &errors);
        if (r != 0 && r != 1 && r != 2) __builtin_trap();
        if (cursor < before || cursor > text.c_str() + text.size()) __builtin_trap();
        if (cursor == before) break;
        tag.FindPath("a/b|1/c", true);
        WCHAR wide[256];
        if (tag.text) XmlTextToWide(tag.text, wide, 256);
        CVykPropertyBag bag;
        bag.ReadXml(&tag);
        CVykPropertyBags bags;
        bags.ReadXml(&tag);
    }
    CWString formatted(65001);
    errors.FormatErrors(formatted);
    return 0;
}
