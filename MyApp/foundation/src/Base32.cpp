/*
 * Encodes bytes as Base32 text and decodes such text strictly. In both directions count enters as
 * the capacity and leaves as the length needed, so a call without an output buffer measures and a
 * short buffer yields false with the full length. Both work in groups of 5 bytes and 8 symbols,
 * held as 40 bits in one integer. The decoder first gathers and checks the symbols, then turns
 * them into bytes.
 */
#include "foundation/Base64.h"

#include <vector>

namespace {

constexpr char kAlphabet32[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZ234567";

// 0-31, 32 for padding, -1 for anything else.
int Value32(WCHAR c)
{
    // Small letters are taken like capitals, though the encoder writes capitals.
    if (c >= u'A' && c <= u'Z') return c - u'A';
    if (c >= u'a' && c <= u'z') return c - u'a';
    if (c >= u'2' && c <= u'7') return c - u'2' + 26;
    if (c == u'=') return 32;
    return -1;
}

// A last group of this many symbols holds whole bytes (0: no last group).
bool WholeBytesTail(size_t symbols) { return symbols == 0 || symbols == 2 || symbols == 4 || symbols == 5 || symbols == 7; }

} // namespace

uint32_t Base32EncodedLength(uint32_t length, bool padding)
{
    if (padding) return 8 * ((length + 4) / 5);
    // Rounds the bits of the last group up to whole symbols. Seven bytes need 8 + 4 = 12
    // characters, or 16 with padding.
    return 8 * (length / 5) + (8 * (length % 5) + 4) / 5;
}

bool Base32Encode(const void* data, uint32_t length, WCHAR* output, uint32_t* count, bool padding)
{
    if (!count) return false;
    // Empty input counts as a failure, with count 0 and an empty string.
    if (!data || length == 0) {
        if (output && *count > 0) output[0] = 0;
        *count = 0;
        return false;
    }
    const uint32_t capacity = *count;
    const auto* in = static_cast<const uint8_t*>(data);
    bool ok = true;
    uint32_t pos = 0;
    auto put = [&](char c, bool mustFit) {
        if (output) {
            if (pos < capacity) output[pos] = static_cast<WCHAR>(c);
            else if (mustFit) ok = false;
        }
        // Counts even what was not stored, which is how the caller learns the full length.
        ++pos;
    };
    uint32_t i = 0;
    for (; i + 5 <= length; i += 5) {
        uint64_t v = 0;
        for (int k = 0; k < 5; ++k) v = (v << 8) | in[i + k];
        for (int k = 7; k >= 0; --k) put(kAlphabet32[(v >> (5 * k)) & 31], true);
    }
    const uint32_t r = length - i;
    if (r > 0) {
        uint64_t v = 0;
        for (uint32_t k = 0; k < 5; ++k) v = (v << 8) | (k < r ? in[i + k] : 0);
        // 1, 2, 3 or 4 bytes left give 2, 4, 5 or 7 symbols. The byte 0x66 gives "MY", and with
        // padding "MY======".
        const uint32_t d = (8 * r + 4) / 5;
        for (uint32_t k = 0; k < d; ++k) put(kAlphabet32[(v >> (5 * (7 - k))) & 31], padding);
        if (padding)
            for (uint32_t k = d; k < 8; ++k) put('=', true);
    }
    // Without padding a cut final group still counts as not stored.
    if (output && pos > capacity) ok = false;
    // The terminator is written if there is room; a buffer of exactly the right length succeeds
    // without one.
    if (output && pos < capacity) output[pos] = 0;
    *count = pos;
    return ok;
}

bool Base32Decode(const WCHAR* text, int32_t textLength, void* output, uint32_t* count)
{
    if (!count) return false;
    auto* out = static_cast<uint8_t*>(output);
    const uint32_t capacity = *count;
    *count = 0;
    // Count and output are emptied first, so the early returns below leave an empty result.
    if (out && capacity > 0) out[0] = 0;
    uint32_t length = 0;
    if (text) {
        if (textLength < 0)
            while (text[length]) ++length;
        else
            length = static_cast<uint32_t>(textLength);
    }
    // The symbols' values; padding only completes the last group, and only
    // after as many symbols as whole bytes leave (2, 4, 5 or 7).
    std::vector<uint8_t> values;
    values.reserve(length);
    uint32_t pads = 0;
    for (uint32_t i = 0; i < length; ++i) {
        const WCHAR c = text[i];
        if (c == u' ' || c == u'\t' || c == u'\r' || c == u'\n') continue;
        const int v = Value32(c);
        if (v < 0) return false;
        if (v == 32) {
            // Checked at the first '=' alone, as more padding does not change the number of
            // symbols.
            if (pads == 0 && !WholeBytesTail(values.size() % 8)) return false;
            if (values.size() % 8 == 0 || (values.size() + pads) % 8 == 0) return false;   // past its group
            ++pads;
        } else {
            if (pads > 0) return false;   // a symbol after '='
            values.push_back(static_cast<uint8_t>(v));
        }
    }
    if (values.empty()) return false;
    // Padding, once begun, has to fill its group: "MY" and "MY======" pass, "MY=" does not.
    if (pads > 0 ? (values.size() + pads) % 8 != 0 : !WholeBytesTail(values.size() % 8)) return false;

    bool ok = true;
    uint32_t written = 0;
    for (size_t at = 0; at < values.size(); at += 8) {
        const size_t symbols = values.size() - at < 8 ? values.size() - at : 8;
        uint64_t acc = 0;
        for (size_t k = 0; k < 8; ++k) acc = (acc << 5) | (k < symbols ? values[at + k] : 0);
        // 2, 4, 5, 7 or 8 symbols hold 1, 2, 3, 4 or 5 bytes. "MZ" fails the check below: its ten
        // bits are 0x66 and a remainder of 01.
        const size_t n = symbols * 5 / 8;
        // The bits left over must be 0, as every encoder writes them.
        if (n < 5 && (acc & ((uint64_t{1} << (40 - 8 * n)) - 1)) != 0) {
            // Earlier groups may already be in the buffer; the result is emptied all the same.
            if (out && capacity > 0) out[0] = 0;
            *count = 0;
            return false;
        }
        for (size_t k = 0; k < n; ++k) {
            if (out) {
                if (written < capacity) out[written] = static_cast<uint8_t>(acc >> (32 - 8 * k));
                else ok = false;
            }
            ++written;
        }
    }
    // Up to two zero bytes follow the data where they fit. They are not counted, and their absence
    // is no error.
    if (out && written < capacity) out[written] = 0;
    if (out && written + 1 < capacity) out[written + 1] = 0;
    *count = written;
    return ok;
}
