/*
 * Converts between bytes and hex text for char and WCHAR strings. Templates hold the logic once,
 * and the exported A and W functions only choose the character type. Null pointers are tolerated
 * throughout, and no state is kept.
 */
#include "foundation/Hex.h"

namespace {

template <class C>
C Digit(unsigned v, bool lower)
{
    return static_cast<C>(v < 10 ? '0' + v : (lower ? 'a' : 'A') + v - 10);
}

template <class C>
int Value(C c)
{
    if (c >= '0' && c <= '9') return c - '0';
    if (c >= 'a' && c <= 'f') return c - 'a' + 10;
    if (c >= 'A' && c <= 'F') return c - 'A' + 10;
    return -1;
}

// The output needs 2 * count + 1 characters, the last for the terminator. Null bytes give an empty
// string.
template <class C>
void BytesToHex(const void* bytes, uint32_t count, C* output, bool lower)
{
    if (!output) return;
    const auto* b = static_cast<const uint8_t*>(bytes);
    for (uint32_t i = 0; b && i < count; ++i) {
        output[2 * i] = Digit<C>(b[i] >> 4, lower);
        output[2 * i + 1] = Digit<C>(b[i] & 15, lower);
    }
    output[b ? 2 * count : 0] = 0;
}

template <class C>
void HexPairToByte(const C* digits, uint8_t* output)
{
    if (!digits || !output) return;
    const int hi = Value(digits[0]);
    // The second character is not read when the first is the terminator. "A" gives 0xA0, since a
    // character that is no digit counts as 0.
    const int lo = hi < 0 && digits[0] == 0 ? -1 : Value(digits[1]);
    *output = static_cast<uint8_t>((hi < 0 ? 0 : hi) * 16 + (lo < 0 ? 0 : lo));
}

// Skips leading spaces and an optional 0x, then stops at the first character that is no hex digit:
// " 0x1Fz" gives 31, and text without digits gives 0.
template <class C>
uint32_t HexToUInt32(const C* text)
{
    if (!text) return 0;
    while (*text == ' ') ++text;
    if (text[0] == '0' && (text[1] == 'x' || text[1] == 'X')) text += 2;
    uint64_t value = 0;
    int digits = 0;
    for (int v; (v = Value(*text)) >= 0; ++text) {
        // A tenth digit, leading zeros included, ends the scan with all bits set, so the 64-bit
        // value can't overflow.
        if (++digits >= 10) return 0xFFFFFFFFu;
        value = value * 16 + static_cast<unsigned>(v);
    }
    return static_cast<uint32_t>(value);
}

} // namespace

char* ByteToHexA(uint8_t byte, char* output, bool lower)
{
    BytesToHex(&byte, 1, output, lower);
    return output;
}

WCHAR* ByteToHexW(uint8_t byte, WCHAR* output, bool lower)
{
    BytesToHex(&byte, 1, output, lower);
    return output;
}

void BytesToHexA(const void* bytes, uint32_t count, char* output, bool lower) { BytesToHex(bytes, count, output, lower); }
void BytesToHexW(const void* bytes, uint32_t count, WCHAR* output, bool lower) { BytesToHex(bytes, count, output, lower); }
void HexPairToByteA(const char* digits, uint8_t* output) { HexPairToByte(digits, output); }
void HexPairToByteW(const WCHAR* digits, uint8_t* output) { HexPairToByte(digits, output); }
uint32_t HexToUInt32A(const char* text) { return HexToUInt32(text); }
uint32_t HexToUInt32W(const WCHAR* text) { return HexToUInt32(text); }
