// One part of a multipart byte-range answer: the boundary is the input's
// first line.
#include <cstddef>
#include <cstdint>
#include <string>

#include "net/HttpText.h"

// Splits the input at its first line feed and traps if the part found starts outside the body;
// "--x", a line feed and "abc" search "abc" for "--x".
extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    std::string all(reinterpret_cast<const char*>(data), size);
    size_t cut = all.find('\n');
    std::string boundary = cut == std::string::npos ? std::string("--B") : all.substr(0, cut);
    std::string body = cut == std::string::npos ? all : all.substr(cut + 1);
    int64_t length = -1;
    const char* part = FindMultipartRangePart(body.data(), int64_t(body.size()), boundary.data(),
                                              int64_t(boundary.size()), &length);
    // A pointer to the very end is allowed, as for an empty part.
    if (part && (part < body.data() || part > body.data() + body.size())) __builtin_trap();
    return 0;
}
