/*
 * Encodes bytes as Base64 and decodes it strictly, with one template for narrow and wide text in
 * each direction. Neither direction is told the size of its output, so the caller has to provide
 * enough room, terminator included. The decoder skips blanks and accepts a last group with or
 * without padding, but refuses stray symbols, misplaced padding and leftover bits that are not 0.
 * The string and digest helpers build on the same encoder.
 */
#include "foundation/Base64.h"

#include <cstring>
#include <type_traits>

namespace {

bool IsBlank(uint32_t c) { return c == ' ' || c == '\t' || c == '\r' || c == '\n'; }

constexpr char kAlphabet64[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";

template <class C>
void Encode64(C* output, const void* data, int32_t length)
{
    if (!output) return;
    const auto* in = static_cast<const uint8_t*>(data);
    // A length of 0 or less means NUL-ended text, measured here. Binary data therefore needs its
    // real length, and an empty block must not be passed as 0 unless a zero byte follows.
    if (!in) length = 0;
    else if (length <= 0) length = static_cast<int32_t>(std::strlen(static_cast<const char*>(data)));
    C* out = output;
    int32_t i = 0;
    for (; i + 3 <= length; i += 3) {
        const uint32_t v = (uint32_t{in[i]} << 16) | (uint32_t{in[i + 1]} << 8) | in[i + 2];
        *out++ = static_cast<C>(kAlphabet64[(v >> 18) & 63]);
        *out++ = static_cast<C>(kAlphabet64[(v >> 12) & 63]);
        *out++ = static_cast<C>(kAlphabet64[(v >> 6) & 63]);
        *out++ = static_cast<C>(kAlphabet64[v & 63]);
    }
    // One byte left gives two symbols and "==", two give three and "=": 'M' becomes "TQ==".
    const int32_t rest = length - i;
    if (rest > 0) {
        uint32_t v = uint32_t{in[i]} << 16;
        if (rest == 2) v |= uint32_t{in[i + 1]} << 8;
        *out++ = static_cast<C>(kAlphabet64[(v >> 18) & 63]);
        *out++ = static_cast<C>(kAlphabet64[(v >> 12) & 63]);
        *out++ = static_cast<C>(rest == 2 ? kAlphabet64[(v >> 6) & 63] : '=');
        *out++ = static_cast<C>('=');
    }
    *out = 0;
}

int Value64(uint32_t c)
{
    if (c >= 'A' && c <= 'Z') return static_cast<int>(c - 'A');
    if (c >= 'a' && c <= 'z') return static_cast<int>(c - 'a' + 26);
    if (c >= '0' && c <= '9') return static_cast<int>(c - '0' + 52);
    if (c == '+') return 62;
    if (c == '/') return 63;
    if (c == '=') return 64;
    return -1;
}

// The first n bytes of a 24-bit group; the bits left over must be 0, as
// every encoder writes them (a dropped or changed last symbol shows).
bool PutGroup(uint32_t acc, int n, uint8_t* out, int32_t* written)
{
    // "TQ==" leaves twelve... bits of 0 after its byte and passes; "TR==" has the same first byte
    // but a 1 among them and is refused before anything is stored.
    if (n < 3 && (acc & ((1u << (24 - 8 * n)) - 1)) != 0) return false;
    for (int k = 0; k < n; ++k) out[(*written)++] = static_cast<uint8_t>(acc >> (16 - 8 * k));
    return true;
}

// Room is needed for 3 bytes per 4 symbols and a zero byte. After kBase64Invalid the output may
// hold the groups decoded so far, so its content must not be used.
template <class C>
int32_t Decode64(const C* text, void* output)
{
    auto* out = static_cast<uint8_t*>(output);
    if (!out) return 0;
    out[0] = 0;
    if (!text) return 0;
    int32_t written = 0;
    uint32_t acc = 0;
    int symbols = 0, pads = 0;
    bool ended = false;   // a padded group closed the text
    for (const C* p = text; *p; ++p) {
        // Goes through the unsigned type, so a char above 0x7F does not become a huge number by
        // sign extension.
        const uint32_t c = static_cast<uint32_t>(static_cast<std::make_unsigned_t<C>>(*p));
        if (IsBlank(c)) continue;
        const int v = Value64(c);
        if (v < 0 || ended) return kBase64Invalid;
        if (v == 64) {
            // symbols includes the padding, so the difference is the number of real symbols; at
            // least two are needed for one byte.
            if (symbols - pads < 2) return kBase64Invalid;   // "x===" or "===="
            ++pads;
        } else if (pads > 0) {
            return kBase64Invalid;   // a symbol after '='
        }
        // Padding shifts in zero bits, so a padded group reaches 24 bits like a full one.
        acc = (acc << 6) | static_cast<uint32_t>(v == 64 ? 0 : v);
        if (++symbols < 4) continue;
        if (!PutGroup(acc, 3 - pads, out, &written)) return kBase64Invalid;
        // After a padded group, blanks are still skipped but anything else is refused.
        ended = pads > 0;
        acc = 0;
        symbols = 0;
    }
    // What remains is an unpadded tail of 2 or 3 symbols, shifted up by 12 or 6 bits to stand as
    // in a full group and giving 1 or 2 bytes.
    if ((symbols > 0 && pads > 0) || symbols == 1) return kBase64Invalid;   // a cut padded group, or 6 bits
    // An unpadded tail gives the whole bytes its bits hold.
    if (symbols > 1 && !PutGroup(acc << (6 * (4 - symbols)), symbols - 1, out, &written)) return kBase64Invalid;
    out[written] = 0;
    return written;
}

} // namespace

void Base64Encode(char* output, const void* data, int32_t length) { Encode64(output, data, length); }

void Base64EncodeW(WCHAR* output, const void* data, int32_t length) { Encode64(output, data, length); }

std::u16string Md5Base64(const void* digest)
{
    // 16 bytes become 22 symbols and "==", 24 characters, so 32 places are enough.
    WCHAR text[32] = {};
    Base64EncodeW(text, digest, 16);
    return text;
}

int32_t Base64EncodedSize(int32_t length)
{
    if (length < 0) length = 0;
    // An upper bound, not the exact length: 100 bytes give 136 characters and a size of 141. The
    // 64-bit sum keeps length + 2 from overflowing.
    const int64_t t = 4 * ((int64_t{length} + 2) / 3);
    return static_cast<int32_t>(t + t / 80 + 4);
}

int32_t Base64Decode(const char* text, void* output) { return Decode64(text, output); }

int32_t Base64DecodeW(const WCHAR* text, void* output) { return Decode64(text, output); }

std::string Base64EncodeString(const std::string& bytes, int alphabet, bool padding)
{
    if (bytes.empty() || bytes.size() > 0x5FFFFFF0u) return std::string();
    std::string out(static_cast<size_t>(Base64EncodedSize(static_cast<int32_t>(bytes.size()))), '\0');
    Encode64(out.data(), bytes.data(), static_cast<int32_t>(bytes.size()));
    // The string was made to the upper bound; this cuts it at the encoder's terminator.
    out.resize(std::strlen(out.c_str()));
    if (!padding)
        while (!out.empty() && out.back() == '=') out.pop_back();
    // Alphabet 1 is the URL-safe form with '-' and '_'. The decoders above do not accept those two
    // characters.
    if (alphabet == 1)
        for (char& c : out) c = c == '+' ? '-' : c == '/' ? '_' : c;
    return out;
}
