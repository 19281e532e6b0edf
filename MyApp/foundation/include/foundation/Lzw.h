// Memory-to-memory LZW with 9- to 15-bit codes, MSB-first packing and
// explicit width-increase (257) and reset (258) codes; 256 ends a stream.
// The stream is stored in encrypted files, names and stripes: the encoder
// produces exactly these bytes, and the decoder reads every stream it
// writes. Each call handles one self-contained stream. One thread at a
// time per coder.
#pragma once

#include <cstdint>

struct tagLZW_DICT_ENTRY {
    int32_t code;     // -1: empty slot
    int32_t prefix;
    uint8_t byte;
};

struct tagLZW_CODER {
    uint32_t position;
    uint8_t* buffer;
    tagLZW_DICT_ENTRY* dictionary;   // 35072 entries
    uint8_t* decodeStack;            // 35023 bytes
    uint32_t nextCode;
    int32_t codeWidth;
    uint32_t nextWidthStep;
    int32_t ready;
    int32_t currentByte;
    int32_t stringCode;
    int32_t hashSlot;
    int32_t newCode;
    int32_t oldCode;
    int32_t stringLength;
    uint32_t pendingBits;
    int32_t freeBits;
};

inline constexpr uint32_t kLzwDictionaryEntries = 35072;
inline constexpr uint32_t kLzwHashSlots = 35023;

// The output room LzwEncode may need for n input bytes.
inline constexpr uint32_t LzwEncodeBound(uint32_t n) { return 2 * n + 100; }

void LzwCoderInit(tagLZW_CODER* coder);
void LzwCoderFree(tagLZW_CODER* coder);
// Needs at least one byte and LzwEncodeBound(length) bytes of output.
// Returns the bytes written (0 when the coder is not ready).
uint32_t LzwEncode(tagLZW_CODER* coder, const uint8_t* source, uint32_t length, uint8_t* output);
// The result of LzwDecode for a stream that is cut before its end code,
// holds a code that cannot occur, or expands beyond capacity.
inline constexpr int32_t kLzwDamaged = -1;

// Returns the bytes produced up to the end code, or kLzwDamaged (also when
// the coder is not ready). Never reads past sourceLength nor writes past
// capacity; what was written before damage was found is meaningless.
int32_t LzwDecode(tagLZW_CODER* coder, const uint8_t* source, uint32_t sourceLength, uint8_t* output,
                  uint32_t capacity);
