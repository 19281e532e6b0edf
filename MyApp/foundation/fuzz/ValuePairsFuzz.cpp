// libFuzzer target of the name/value parser (headers, OAuth parameters,
// query strings, the extension table): any text parses, and every name it
// holds is found again with its values. The first byte picks the
// separators; the rest is the text.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>

#include "foundation/ValuePairs.h"
#include "platform/codepage.h"
#include "platform/wstr.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    if (size < 1 || size > 8192) return 0;
    struct Separators {
        const char16_t *item, *nameValue, *value;
    };
    const Separators kinds[] = {{u";", u":", u","}, {u"&", u"=", u","}, {u"\r\n", u": ", u", "}, {u",", u"=", u" "}};
    const Separators& s = kinds[data[0] % 4];
    const std::u16string text = WideFromUtf8(std::string(reinterpret_cast<const char*>(data + 1), size - 1));
    CValuePairs pairs;
    pairs.itemSeparator = s.item;
    pairs.nameValueSeparator = s.nameValue;
    pairs.valueSeparator = s.value;
    pairs.Parse(text.c_str());
    pairs.Parse(text.c_str());   // the same pairs again: replaced, not added
    for (int i = 0; i < pairs.GetCount(); ++i) {
        const CValuePair* pair = pairs.GetAt(i);
        if (!pair || !pair->GetName()) std::abort();
        for (int k = 0; k < pair->GetValueCount(); ++k)
            if (!pair->GetValueAt(k)) std::abort();
        const WCHAR* value = pairs.GetValue(pair->GetName());
        if (pair->GetValueCount() > 0 && !value) std::abort();
    }
    CValuePairs::FindUnquoted(text.c_str(), s.item);
    return 0;
}
