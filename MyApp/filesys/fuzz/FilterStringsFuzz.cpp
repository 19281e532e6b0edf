// libFuzzer target of the filter strings of the search box and of stored
// filters: any text parses, and matching it against itself and any text
// ends. Input: the filter text, a line break, the text matched.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>

#include "filesys/FilterStrings.h"
#include "platform/codepage.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    if (size > 8192) return 0;
    const std::string text(reinterpret_cast<const char*>(data), size);
    const size_t nl = text.find('\n');
    const std::u16string filter = WideFromUtf8(text.substr(0, nl));
    const std::u16string subject = nl == std::string::npos ? filter : WideFromUtf8(text.substr(nl + 1));
    CFilterStrings strings;
    const int parsed = strings.Parse(filter.c_str());
    if (parsed != 0 && parsed != 1) std::abort();
    if (parsed == 0 && strings.GetCount() != 0) std::abort();
    const int matches = strings.CountMatches(subject.c_str());
    if (matches < 0 || matches > strings.GetCount()) std::abort();
    strings.CountMatches(filter.c_str());
    strings.Clear();
    if (strings.GetCount() != 0) std::abort();
    return 0;
}
