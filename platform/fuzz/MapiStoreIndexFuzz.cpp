// libFuzzer target of the mail-store index: any text is refused or gives
// an index whose written form parses to the same written form.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>

#include "MapiStoreIndex.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    tvxmapi::StoreIndex index;
    if (!tvxmapi::ParseStoreIndex(std::string(reinterpret_cast<const char*>(data), size), index)) return 0;
    const std::string once = tvxmapi::FormatStoreIndex(index);
    tvxmapi::StoreIndex again;
    if (!tvxmapi::ParseStoreIndex(once, again) || tvxmapi::FormatStoreIndex(again) != once) std::abort();
    return 0;
}
