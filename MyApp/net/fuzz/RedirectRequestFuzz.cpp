// The redirect listener's reading of a request head and of its state.
#include <cstddef>
#include <cstdint>

#include "foundation/Buffers.h"
#include "net/RedirectListener.h"

// Parses the input as a request head, then checks that the code is no longer than the input, that
// decoding never lengthens the state, and that a redirect's code yields a non-empty page.
extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    const tagREDIRECT_REQUEST request = ParseRedirectHead(reinterpret_cast<const char*>(data), size);
    if (request.isRedirect && request.code.size() > size) __builtin_trap();
    if (request.hasState) {
        const std::string state = PercentDecodeQueryValue(request.state);
        if (state.size() > request.state.size()) __builtin_trap();
    }
    if (request.isRedirect) {
        CBuf page(0, true);
        // Capped at 511 characters, with NULs made spaces so that c_str() does not end the code
        // early.
        std::string code = request.code.substr(0, 511);
        for (char& c : code)
            if (!c) c = ' ';
        if (BuildCodePage(page, code.c_str()) <= 0) __builtin_trap();
    }
    return 0;
}
