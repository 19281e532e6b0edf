// Marked names: the temporary names of files being written, which carry
// the modification time and size of the file they stand for, the task
// number, the MD5 of its full name and its first characters:
//   "_KV8_" B32(time) "_" H(size) "_" H(task) "_" H(extra) "_MD5_" D(name)
//   "_" S(name) ".KV_" E(name)
// ("._slice_" appended marks a slice of such a file).
#pragma once

#include <cstdint>

#include "platform/wintypes.h"

constexpr int kMarkedShortNameChars = 16;

// Kinds: 1 "_KV8_" ... ".KV_", 2 its slice; 17/18 "_KV7_", 9/10 "_KVT_",
// 5/6 "_tarvenix_tmp_" (whole file / slice); 0 anything else.
constexpr int kMarkedKindNumberEndsAtMd5Tilde = 0x1C;   // kinds whose numbers end at "~MD5~"

// Rewrites the name in place into its marked form: 1, or 0 with nothing
// changed (empty name, capacity of 1 or less, or too small).
int MakeMarkedName(WCHAR* name, int capacity, const void* time8, const void* size8, uint32_t task, uint32_t extra);
int GetMarkedNameKind(const WCHAR* name);
// 1 or 2 (whole file or slice) only when the name follows the grammar of a
// "_KV8_" companion in every field; 0 for anything else, such as a user's
// file that merely begins with "_KV8_".
int GetCompanionNameKind(const WCHAR* name);
// The decoded short name (in shortName, 17 characters), with *digest at the
// 32 digits of the name's MD5; a name that does not follow the grammar is
// returned itself, *digest null and shortName empty. skipMarker: the name
// is read from its start even when it begins with "_KV8_".
const WCHAR* ParseMarkedName(const WCHAR* name, int skipMarker, WCHAR* shortName, const WCHAR** digest);
// Fields up to the next '_' (hex fields of the kinds 0x1C: up to "~MD5~");
// the pointer moves past the field's end. 0 with the output cleared for a
// missing end, bad characters (hex: 0-9 and A-F only, an even count) or a
// value that does not fit.
int ReadMarkedBase32Field(const WCHAR** text, void* output8);
int ReadMarkedHexField(const WCHAR** text, uint64_t* value, int kind);
// 0 when the plain name begins with the short name that follows the digest
// and its MD5 equals the digest (both case-insensitive).
int CompareWithMarkedName(const WCHAR* plainName, const WCHAR* digest);
int GetMarkedNameFixedLength();
// MD5 of the name's UTF-8 form, 32 upper-case hex digits, terminated.
void GetNameDigestHex(const WCHAR* name, WCHAR* output33);
// Base-32 of the UTF-8 of the first 16 units; at most room characters
// (terminated within room). Returns the full encoded length.
int EncodeMarkedShortName(const WCHAR* name, WCHAR* output, int room);
void DecodeMarkedShortName(const WCHAR* text, WCHAR* output17);
