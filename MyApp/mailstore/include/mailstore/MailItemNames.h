// File names of mail items. A mail store has no file names, so every
// message is listed as "@" key "@" subject extension, where the key is the
// CRC-32 of the subject's UTF-16 bytes and, outside contacts folders, the
// message time, both as upper-case hex digits of their bytes in memory
// order. Also the display title of such a name and a reversible coding of
// characters that are not safe in file names.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "platform/wintypes.h"

struct tagMAPI_NAME_KEY {
    uint32_t crc;
    FILETIME time;
};
static_assert(sizeof(tagMAPI_NAME_KEY) == 12);

// Flags of BuildMailItemName (4 has no effect).
constexpr int MAIL_NAME_CRC = 0x1;
constexpr int MAIL_NAME_TIME = 0x2;
constexpr int MAIL_NAME_SUBJECT = 0x8;
constexpr int MAIL_NAME_MSG = 0x10;
constexpr int MAIL_NAME_EML = 0x20;
constexpr int MAIL_NAME_MAIL_FOLDER = 31;   // CRC, time, subject, ".msg"
constexpr int MAIL_NAME_CONTACTS = 29;      // CRC, subject, ".msg"

// Always 1. Without a key the name has no key part and no '@'. A subject
// ending in spaces or dots loses all of them (an all-dots subject leaves the
// name ending in "@").
int BuildMailItemName(std::u16string& out, const WCHAR* subject, const tagMAPI_NAME_KEY* key, int flags);
// Nonzero when the file-name part of path carries a key: '@', 8, 16, 24 or
// 32 upper-case hex digits, '@'. *flags is 1 (CRC) or 3 (CRC and time);
// *title, when asked, points after the second '@'.
int ParseMailItemName(const WCHAR* path, tagMAPI_NAME_KEY* key, int* flags, const WCHAR** title);
// The text after the second '@' up to the last '.', or the whole name when
// it carries no "@...@" part; cut to size - 1 characters, then its escapes
// undone. 0 for a null name (the buffer emptied when it has room).
int GetMailItemTitle(const WCHAR* name, WCHAR* buffer, int size);
// Characters that are not safe in file names become three signs of a
// 41-sign alphabet, after '%' when alone, inside "(...)" as a run. Writes
// at most maximum characters and a terminator; returns the count.
int EncodeSafeNameChars(const WCHAR* source, int length, WCHAR* out, int maximum);
// The alphabet, value = position (a decoder uses the same order).
extern const char kSafeNameAlphabet[42];
// The inverse of EncodeSafeNameChars; false for text the encoder never
// writes (a sign outside the alphabet, a cut triplet, an unclosed run).
bool DecodeSafeNameChars(const WCHAR* source, int length, std::u16string& out);

// A subject as it enters a message name: escaped by PercentEscapeName with
// slashes, invalid characters, a leading dot, control characters and '%'
// itself (0xF2) when it holds any of the first four, so the name is one
// path part and unescaping gives back the subject.
std::u16string EscapeMailSubject(const std::u16string& subject);
constexpr DWORD kMailSubjectEscapes = 0xF2;

// Two messages of one folder with one key could not both be reached: in id
// order the first keeps the key, each later one takes the next free time
// (starting from its fallback when its key has no time). changed marks the
// keys that moved.
struct tagMAIL_KEY_SLOT {
    tagMAPI_NAME_KEY* key;
    uint64_t fallbackTime;
    bool changed;
};
void MakeMailKeysUnique(std::vector<tagMAIL_KEY_SLOT>& slotsInIdOrder);
