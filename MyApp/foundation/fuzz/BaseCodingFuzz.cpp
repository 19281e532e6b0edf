// libFuzzer target: the base64 and base32 decoders within their stated
// output bounds, and whatever they accept is the canonical text of the
// bytes they return (blanks aside; base32 in any case).
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <string>
#include <vector>

#include "foundation/Base64.h"

namespace {

// Drops spaces, tabs, CR and LF and, with upper set, folds a-z to capitals, so that accepted input
// can be compared directly with what the encoder writes.
template <class C>
std::basic_string<C> WithoutBlanks(const std::basic_string<C>& text, bool upper)
{
    std::basic_string<C> out;
    for (C c : text) {
        if (c == ' ' || c == '\t' || c == '\r' || c == '\n') continue;
        out.push_back(upper && c >= 'a' && c <= 'z' ? static_cast<C>(c - 'a' + 'A') : c);
    }
    return out;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    // The input carries no terminator, so strnlen bounds the scan; the text ends at the first zero
    // byte or at size.
    const std::string narrow(reinterpret_cast<const char*>(data), strnlen(reinterpret_cast<const char*>(data), size));
    std::vector<uint8_t> out(narrow.size() / 4 * 3 + 4);
    const int32_t n = Base64Decode(narrow.c_str(), out.data());
    // One byte must stay spare: 8 characters give a buffer of 8 / 4 * 3 + 4 = 10 bytes, so n may
    // reach 9.
    if (n < kBase64Invalid || static_cast<size_t>(n) + 1 > out.size()) __builtin_trap();
    if (n > 0) {
        const std::string bytes(reinterpret_cast<const char*>(out.data()), static_cast<size_t>(n));
        const std::string text = WithoutBlanks(narrow, false);
        // The encoder pads only if the input ended in '=', since both forms can be accepted.
        if (Base64EncodeString(bytes, 0, text.back() == '=') != text) __builtin_trap();
    }

    // An odd last byte is dropped: 7 bytes make 3 units.
    std::u16string wide(size / 2, u'\0');
    std::memcpy(wide.data(), data, wide.size() * 2);
    std::vector<uint8_t> outW(wide.size() / 4 * 3 + 4);
    Base64DecodeW(wide.c_str(), outW.data());

    std::vector<uint8_t> out32(wide.size() + 2);
    // count goes in as the capacity and comes back as the number of bytes decoded.
    uint32_t count = static_cast<uint32_t>(out32.size());
    if (Base32Decode(wide.data(), static_cast<int32_t>(wide.size()), out32.data(), &count)) {
        const std::u16string text = WithoutBlanks(wide, true);
        const bool padded = text.back() == u'=';
        std::u16string again(Base32EncodedLength(count, padded) + 1, u'\0');
        uint32_t length = static_cast<uint32_t>(again.size());
        if (!Base32Encode(out32.data(), count, again.data(), &length, padded)) __builtin_trap();
        // Cuts the buffer to the length the encoder reported, otherwise the spare unit would spoil
        // the comparison.
        again.resize(length);
        if (again != text) __builtin_trap();
    }
    // Repeats the decode with a stated capacity of three bytes, to exercise the limit; either
    // result is accepted.
    count = 3;
    Base32Decode(wide.data(), static_cast<int32_t>(wide.size()), out32.data(), &count);
    return 0;
}
