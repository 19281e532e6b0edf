// libFuzzer target of the LZW decoder: any stream ends in a length or the
// damage result within its bounds, and any input survives encoding and
// decoding unchanged.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <vector>

#include "foundation/Lzw.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    static tagLZW_CODER coder = [] {
        tagLZW_CODER c{};
        LzwCoderInit(&c);
        return c;
    }();
    if (size < 2 || size > (1 << 20)) return 0;
    const uint32_t capacity = (static_cast<uint32_t>(data[0]) << 8 | data[1]) * 8;
    std::vector<uint8_t> out(capacity + 1, 0xA5);
    const int32_t n = LzwDecode(&coder, data + 2, static_cast<uint32_t>(size - 2), out.data(), capacity);
    if (n < kLzwDamaged || (n >= 0 && static_cast<uint32_t>(n) > capacity) || out[capacity] != 0xA5) std::abort();

    std::vector<uint8_t> packed(LzwEncodeBound(static_cast<uint32_t>(size)));
    const uint32_t m = LzwEncode(&coder, data, static_cast<uint32_t>(size), packed.data());
    if (m == 0 || m > packed.size()) std::abort();
    std::vector<uint8_t> back(size);
    if (LzwDecode(&coder, packed.data(), m, back.data(), static_cast<uint32_t>(size)) != static_cast<int32_t>(size) ||
        std::memcmp(back.data(), data, size) != 0)
        std::abort();
    return 0;
}
