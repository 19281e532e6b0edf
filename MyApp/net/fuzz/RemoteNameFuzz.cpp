// Names from listings through the decoder: whatever comes out stays inside
// the folder it was listed in.
#include <cstddef>
#include <cstdint>
#include <string>

#include "net/RemotePath.h"

// Decodes one name under four flag sets and traps if a result is empty, starts with a separator or
// has a "." or ".." component, since each of these could lead out of the folder or name the folder
// itself.
extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    std::string name(reinterpret_cast<const char*>(data), size);
    // The decoder takes a C string, so the name ends at the first NUL.
    name = name.substr(0, name.find('\0'));
    for (DWORD flags : {0xDDu, 0x11u, 0x18u, 0x3Du}) {
        RemoteNameDecoder d;
        RemoteNameDecoder_Init(&d, 65001, flags);
        const WCHAR* out = RemoteNameDecoder_DecodeA(&d, name.c_str());
        if (!out) continue;
        std::u16string local(out);
        if (local.empty() || local[0] == '\\' || local[0] == '/') __builtin_trap();
        size_t start = 0;
        for (;;) {
            // Both separators split: "a/..\b" yields "a", ".." and "b", and the second one traps.
            size_t end = local.find_first_of(u"\\/", start);
            std::u16string part = local.substr(start, end == std::u16string::npos ? std::u16string::npos : end - start);
            if (part == u".." || part == u".") __builtin_trap();
            if (end == std::u16string::npos) break;
            start = end + 1;
        }
        RemoteNameDecoder_Free(&d);
    }
    return 0;
}
