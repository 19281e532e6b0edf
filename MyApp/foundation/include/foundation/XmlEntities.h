// The character-entity coder: a fixed table of 103 named entities (the XML
// five, the old writer's "lf" and "cr", "nbsp" and the HTML 4 Latin-1 set)
// for escaping and unescaping wide text, and the decoding of XML element
// texts.
#pragma once

#include <cstdint>

#include "platform/wintypes.h"

// Entity sets of the coder.
constexpr int ENTITY_FULL = 0;    // all 103 rows
constexpr int ENTITY_BASIC = 1;   // rows 0-7
// What the XML writer uses: '&', '<', '>', '"' and ''' as the five XML
// entities (an '&' always, so text that looks like a reference survives),
// tabs, line ends and other control characters, and spaces at either end
// of the text (which the parser trims) as numeric references. Any
// conforming XML reader reads back exactly the text.
constexpr int ENTITY_XML = 2;

struct tagXML_ENTITY {
    int32_t code;        // the number of a numeric reference
    int32_t character;   // what decoding yields
    char name[10];
    int32_t nameLength;
};

// The table in its fixed order (103 rows).
const tagXML_ENTITY* EntityTable(int* count);

struct EntityBuf {
    int32_t capacity = 0;   // wide characters
    int32_t mode = ENTITY_BASIC;
    WCHAR* text = nullptr;
};

// Lengths: n characters, 0 (or -1 for decoding) meaning up to the NUL.
bool EntityBufInit(EntityBuf* buffer, int32_t capacity, int32_t mode);
void EntityBufFree(EntityBuf* buffer);
// The input itself when nothing needs encoding, else the encoded copy in the
// buffer; null when memory runs out.
const WCHAR* EntityBufEncode(EntityBuf* buffer, const WCHAR* text, int32_t n);
const WCHAR* EntityBufDecode(EntityBuf* buffer, const WCHAR* text, int32_t n);
// Characters written; the output is always terminated and encoding stops
// at a character boundary when the next item would not fit.
int32_t EncodeEntities(const WCHAR* text, int32_t n, WCHAR* out, int32_t outCapacity, int32_t mode);
int32_t CountEncodableChars(const WCHAR* text, int32_t n, int32_t mode);
// Each reference the table knows becomes its row's character (so &nbsp; and
// &#160; a space, &middot; U+2022, &lf; a line feed); others stay.
int32_t DecodeEntities(const WCHAR* text, int32_t n, WCHAR* out, int32_t outCapacity);

// An element text or attribute value (UTF-8 as the parser keeps it) as wide
// text with its references decoded the XML way: a reference yields the
// character it names (&#160; U+00A0, &#x20AC; the euro sign); names come
// from the table, which also keeps the old writer's &lf; and &cr; readable.
// Returns the characters written; null or empty text gives 0.
int32_t XmlTextToWide(const char* utf8, WCHAR* out, int32_t outCapacity);
