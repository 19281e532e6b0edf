// Attributed texts: strings of 32-bit cells, each a UTF-16 unit (bits 0-15)
// with two small attributes (bits 16-23 and 24-31). The field editor keeps
// font and colour indexes there; rename patterns mark the characters that
// belong to a numbering token with attribute 1 = 5 and attribute 2 = 8. A
// string ends at the first cell whose character bits are 0.
//
// Source counts of -1 mean up to the terminator; a destination count of 0
// asks for the length only.
#pragma once

#include <cstdint>
#include <memory>

#include "platform/wintypes.h"

constexpr uint32_t kPatternTokenAttr1 = 5;
constexpr uint32_t kPatternTokenAttr2 = 8;

inline WCHAR AttributedChar(uint32_t cell) { return static_cast<WCHAR>(cell & 0xFFFF); }
inline uint32_t AttributedAttr1(uint32_t cell) { return cell >> 16 & 0xFF; }
inline uint32_t AttributedAttr2(uint32_t cell) { return cell >> 24 & 0xFF; }

// The font index of the input language of an East Asian ANSI code page:
// 950 -> 1, 932 -> 2, 949 -> 3, 936 -> 4, anything else -1.
int CjkIndexFromCodePage(UINT codePage);

// 0 for a null text or count 0; with cellCount 0 the character count;
// otherwise at most cellCount - 1 cells and a zero cell, and the cells
// written.
int ToAttributedText(const WCHAR* text, int count, uint32_t* cells, int cellCount, int attr1, int attr2);
// A new array of length + 1 cells; cellCount = the length (0 on failure).
bool ToAttributedTextAlloc(const WCHAR* text, int count, std::unique_ptr<uint32_t[]>& cells, int& cellCount,
                           int attr1, int attr2);
// The characters of the cells; the same conventions.
int AttributedTextToWide(const uint32_t* cells, int count, WCHAR* text, int textCount);
// A new text of length + 2 characters, ended by two zeros; length = the
// length (0 on failure).
bool AttributedTextToWideAlloc(const uint32_t* cells, int count, std::unique_ptr<WCHAR[]>& text, int& length);
// The plain text of a rename pattern: a '|' goes after a wildcard token
// that a literal digit follows, so the digit is not read as part of it.
// text holds textCount + 1 characters; returns the characters written.
int AttributedPatternToText(const uint32_t* cells, int count, WCHAR* text, int textCount);
int AttributedTextLength(const uint32_t* cells);   // 0 for null
// 0 for an empty string, else 1 + the places where attribute 1 changes.
int CountAttributeRuns(const uint32_t* cells);
// The first cell of the character, or of any character of chars; null
// when none (or chars is empty).
const uint32_t* FindAttributedChar(const uint32_t* cells, WCHAR ch);
const uint32_t* FindAttributedCharOf(const uint32_t* cells, const WCHAR* chars);
// Up to and including the terminator; a null src gives an empty dst.
// Null dst: null.
uint32_t* CopyAttributedText(uint32_t* dst, const uint32_t* src);
// At most count cells, the last of them always 0; count 0 or less writes
// nothing.
uint32_t* CopyAttributedTextN(uint32_t* dst, const uint32_t* src, int count);
// Upper-cased characters cell by cell, attributes ignored; -1, 0 or 1.
// Null sorts before everything else.
int CompareAttributedTextNoCase(const uint32_t* a, const uint32_t* b);
