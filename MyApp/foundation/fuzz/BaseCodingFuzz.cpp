// libFuzzer target: the base64 and base32 decoders within their stated
// output bounds.
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <string>
#include <vector>

#include "foundation/Base64.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    const std::string narrow(reinterpret_cast<const char*>(data), size);
    std::vector<uint8_t> out(narrow.size() / 4 * 3 + 4);
    const int32_t n = Base64Decode(narrow.c_str(), out.data());
    if (n < 0 || static_cast<size_t>(n) + 1 > out.size()) __builtin_trap();

    std::u16string wide(size / 2, u'\0');
    std::memcpy(wide.data(), data, wide.size() * 2);
    std::vector<uint8_t> outW(wide.size() / 4 * 3 + 4);
    Base64DecodeW(wide.c_str(), outW.data());

    std::vector<uint8_t> out32(wide.size() + 2);
    uint32_t count = static_cast<uint32_t>(out32.size());
    Base32Decode(wide.data(), static_cast<int32_t>(wide.size()), out32.data(), &count);
    count = 3;
    Base32Decode(wide.data(), static_cast<int32_t>(wide.size()), out32.data(), &count);
    return 0;
}
