// libFuzzer target of the log viewer's text decoding: any bytes give text
// without a crash or a read past their end, never more units than bytes.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>

#include "views/ViewLogFile.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    if (size > (1u << 20)) return 0;
    // An exact copy, so that a read past the end is caught by the sanitizer.
    const std::string bytes(reinterpret_cast<const char*>(data), size);
    const std::u16string text = DecodeLogText(bytes);
    if (text.size() > size) std::abort();
    return 0;
}
