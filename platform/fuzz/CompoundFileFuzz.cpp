// libFuzzer target of the compound file parser: any bytes either fail
// cleanly or give a tree whose written form parses again to the same
// written form.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <vector>

#include "CompoundFile.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    tvxcfb::Document doc;
    if (FAILED(tvxcfb::Parse(data, size, doc))) return 0;
    std::vector<BYTE> once;
    if (FAILED(tvxcfb::Serialize(doc, once))) return 0;
    tvxcfb::Document again;
    if (FAILED(tvxcfb::Parse(once.data(), once.size(), again))) std::abort();
    std::vector<BYTE> twice;
    if (FAILED(tvxcfb::Serialize(again, twice)) || twice != once) std::abort();
    return 0;
}
