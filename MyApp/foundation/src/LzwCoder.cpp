#include "foundation/Lzw.h"

#include <cstdlib>
#include <cstring>

namespace {

constexpr int32_t kEndCode = 256;
constexpr int32_t kWidthCode = 257;
constexpr int32_t kResetCode = 258;
constexpr uint32_t kFirstCode = 259;
constexpr uint32_t kLastCode = 32767;
constexpr int32_t kMaxWidth = 15;

void LzwResetDictionary(tagLZW_CODER* c)
{
    for (uint32_t i = 0; i < kLzwDictionaryEntries; ++i) c->dictionary[i].code = -1;
    c->nextCode = kFirstCode;
    c->codeWidth = 9;
    c->nextWidthStep = 511;
}

void LzwPutCode(tagLZW_CODER* c, uint32_t code)
{
    int32_t s = c->codeWidth - c->freeBits;
    c->buffer[c->position++] = static_cast<uint8_t>(c->pendingBits | (code >> s));
    if (s >= 8) {
        c->buffer[c->position++] = static_cast<uint8_t>(code >> (s - 8));
        s -= 8;
    }
    c->freeBits = 8 - s;
    c->pendingBits = s == 0 ? 0 : (code << c->freeBits) & 0xFF;
}

// Reads one code of the current width, MSB first. The unread low bits of
// the last byte taken stay at the top of pendingBits; freeBits counts them.
bool LzwGetCode(tagLZW_CODER* c, uint32_t sourceLength, uint32_t* code)
{
    const int32_t width = c->codeWidth;
    const uint64_t available = static_cast<uint64_t>(sourceLength - c->position) * 8 + c->freeBits;
    if (available < static_cast<uint64_t>(width)) return false;
    uint32_t value = c->pendingBits >> (8 - c->freeBits);   // freeBits 0 gives 0
    if (c->freeBits == 0) value = 0;
    int32_t have = c->freeBits;
    uint32_t last = 0;
    while (have < width) {
        last = c->buffer[c->position++];
        value = (value << 8) | last;
        have += 8;
    }
    const int32_t extra = have - width;
    *code = (value >> extra) & ((1u << width) - 1);
    c->freeBits = extra;
    c->pendingBits = extra ? (last << (8 - extra)) & 0xFF : 0;
    return true;
}

}  // namespace

void LzwCoderInit(tagLZW_CODER* coder)
{
    std::memset(coder, 0, sizeof(*coder));
    coder->dictionary =
        static_cast<tagLZW_DICT_ENTRY*>(std::malloc(kLzwDictionaryEntries * sizeof(tagLZW_DICT_ENTRY)));
    coder->decodeStack = static_cast<uint8_t*>(std::malloc(kLzwHashSlots));
    coder->ready = coder->dictionary && coder->decodeStack ? 1 : 0;
}

void LzwCoderFree(tagLZW_CODER* coder)
{
    if (coder->dictionary) std::free(coder->dictionary);
    if (coder->decodeStack) std::free(coder->decodeStack);
    coder->dictionary = nullptr;
    coder->decodeStack = nullptr;
    coder->ready = 0;
}

uint32_t LzwEncode(tagLZW_CODER* c, const uint8_t* source, uint32_t length, uint8_t* output)
{
    if (!c->ready || length == 0) return 0;
    c->freeBits = 8;
    c->pendingBits = 0;
    c->position = 0;
    c->buffer = output;
    std::memset(c->decodeStack, 0, kLzwHashSlots);
    LzwResetDictionary(c);
    c->stringCode = source[0];
    for (uint32_t i = 1; i < length; ++i) {
        const int32_t ch = source[i];
        c->currentByte = ch;
        int32_t h = (ch << 7) ^ c->stringCode;
        const int32_t step = h == 0 ? 1 : static_cast<int32_t>(kLzwHashSlots) - h;
        while (c->dictionary[h].code != -1 &&
               (c->dictionary[h].prefix != c->stringCode || c->dictionary[h].byte != ch)) {
            h -= step;
            if (h < 0) h += kLzwHashSlots;
        }
        c->hashSlot = h;
        if (c->dictionary[h].code != -1) {
            c->stringCode = c->dictionary[h].code;
            continue;
        }
        c->dictionary[h].code = static_cast<int32_t>(c->nextCode++);
        c->dictionary[h].prefix = c->stringCode;
        c->dictionary[h].byte = static_cast<uint8_t>(ch);
        LzwPutCode(c, static_cast<uint32_t>(c->stringCode));
        c->stringCode = ch;
        if (c->nextCode > kLastCode) {
            LzwPutCode(c, kResetCode);
            LzwResetDictionary(c);
        } else if (c->nextCode > c->nextWidthStep) {
            LzwPutCode(c, kWidthCode);
            ++c->codeWidth;
            c->nextWidthStep = c->nextWidthStep * 2 + 1;
        }
    }
    LzwPutCode(c, static_cast<uint32_t>(c->stringCode));
    LzwPutCode(c, kEndCode);
    LzwPutCode(c, kEndCode);   // its unfinished last byte is not written
    return c->position;
}

int32_t LzwDecode(tagLZW_CODER* c, const uint8_t* source, uint32_t sourceLength, uint8_t* output,
                  uint32_t capacity)
{
    if (!c->ready) return kLzwDamaged;
    c->buffer = const_cast<uint8_t*>(source);
    c->position = 0;
    c->pendingBits = 0;
    c->freeBits = 0;
    uint32_t produced = 0;
    uint32_t code = 0;

    for (;;) {   // one dictionary
        LzwResetDictionary(c);
        if (!LzwGetCode(c, sourceLength, &code)) return kLzwDamaged;   // cut before its end code
        if (code == kEndCode) return static_cast<int32_t>(produced);
        // A dictionary starts with a literal; anything else is damage.
        if (code > 255 || produced >= capacity) return kLzwDamaged;
        output[produced++] = static_cast<uint8_t>(code);
        c->oldCode = static_cast<int32_t>(code);
        c->currentByte = static_cast<int32_t>(code);

        for (;;) {
            if (!LzwGetCode(c, sourceLength, &code)) return kLzwDamaged;
            if (code == kEndCode) return static_cast<int32_t>(produced);
            if (code == kResetCode) break;
            if (code == kWidthCode) {
                if (c->codeWidth >= kMaxWidth) return kLzwDamaged;
                ++c->codeWidth;
                continue;
            }
            if (code > c->nextCode) return kLzwDamaged;
            uint32_t depth = 0;
            uint32_t walk = code;
            if (code == c->nextCode) {
                c->decodeStack[depth++] = static_cast<uint8_t>(c->currentByte);
                walk = static_cast<uint32_t>(c->oldCode);
            }
            while (walk >= kFirstCode) {
                if (depth >= kLzwHashSlots - 1) return kLzwDamaged;
                c->decodeStack[depth++] = c->dictionary[walk].byte;
                walk = static_cast<uint32_t>(c->dictionary[walk].prefix);
            }
            if (walk > 255) return kLzwDamaged;   // 256-258 are no strings
            c->decodeStack[depth++] = static_cast<uint8_t>(walk);
            c->currentByte = static_cast<int32_t>(walk);
            while (depth > 0) {
                if (produced >= capacity) return kLzwDamaged;   // more than the caller expects
                output[produced++] = c->decodeStack[--depth];
            }
            if (c->nextCode > kLastCode) return kLzwDamaged;
            c->dictionary[c->nextCode].code = static_cast<int32_t>(c->nextCode);
            c->dictionary[c->nextCode].prefix = c->oldCode;
            c->dictionary[c->nextCode].byte = static_cast<uint8_t>(c->currentByte);
            ++c->nextCode;
            c->oldCode = static_cast<int32_t>(code);
        }
    }
}
