// Base64 and base32 text of binary values (RFC 4648 alphabets, '='
// padding). Plain functions over caller buffers; no state.
#pragma once

#include <cstdint>
#include <string>

#include "platform/wintypes.h"

// output holds Base64EncodedSize(length) characters. A length of 0 (or
// less) takes data as a terminated byte string, as callers of text values
// rely on; binary values of length 0 are the caller's to skip. No line
// breaks.
void Base64Encode(char* output, const void* data, int32_t length);
void Base64EncodeW(WCHAR* output, const void* data, int32_t length);
int32_t Base64EncodedSize(int32_t length);
// The bytes as narrow text: alphabet 0 standard, 1 the URL and file-name
// safe one ('-' and '_'); '=' padding only when asked.
std::string Base64EncodeString(const std::string& bytes, int alphabet, bool padding);
// A 16-byte digest (MD5) as headers carry it.
std::u16string Md5Base64(const void* digest);
// Blanks and line breaks are skipped. A character outside the alphabet, '='
// anywhere but at the end of the last group of four, anything after that
// group or a last group of one symbol give kBase64Invalid. A final unpadded
// group yields the whole bytes its bits hold. output holds (L / 4) * 3 + 4
// bytes for a text of L characters; a NUL is written after the bytes and
// not counted.
inline constexpr int32_t kBase64Invalid = -1;
int32_t Base64Decode(const char* text, void* output);
int32_t Base64DecodeW(const WCHAR* text, void* output);

// *count: output capacity in characters on entry, full text length on
// return (also when false). Without output only the length is measured.
bool Base32Encode(const void* data, uint32_t length, WCHAR* output, uint32_t* count, bool padding);
// textLength -1 for a terminated text. *count: capacity in bytes on entry,
// decoded bytes on return. Blanks and line breaks are skipped. False (and
// *count 0) for an empty or invalid text: a character outside the alphabet,
// '=' other than completing the last group of eight, anything after it, or
// a last group that holds no whole bytes; false with the length when the
// bytes did not fit. Without output only the length is measured.
bool Base32Decode(const WCHAR* text, int32_t textLength, void* output, uint32_t* count);
uint32_t Base32EncodedLength(uint32_t length, bool padding);
