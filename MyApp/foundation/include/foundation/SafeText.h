// Bounded copies into fixed buffers, reverse search, trimming, replacing
// and splitting of terminated texts. Sizes count characters of the
// function's width and include the terminator.
#pragma once

#include "platform/wintypes.h"

int SafeCopyA(char* destination, const char* source, int size);
int SafeCopyW(WCHAR* destination, const WCHAR* source, int size);
// 1 when all of source fit; 0 when it was cut or the destination is unusable.
int SafeCopyCheckedW(WCHAR* destination, int size, const WCHAR* source);
bool SafeCatA(char* destination, const char* source, int size);
bool SafeCatW(WCHAR* destination, const WCHAR* source, int size);
// Appends at most n characters (n < 1: all) of source.
bool SafeCatNA(char* destination, const char* source, int size, int n);
bool SafeCatNW(WCHAR* destination, const WCHAR* source, int size, int n);

// Last occurrence of pattern beginning at or before position start.
const char* ReverseFindA(const char* text, const char* pattern, int start);
const WCHAR* ReverseFindW(const WCHAR* text, const WCHAR* pattern, int start);

// Modes: 1 leading, 2 trailing, 3 both ends and inner runs collapsed to one,
// 4 both ends, 5 every occurrence. Only U+0020 counts as a space.
void TrimSpacesW(const WCHAR* source, int mode, WCHAR* destination);
// In place, with the characters of set; 1 when characters were removed.
int TrimCharsA(char* text, int mode, const char* set);
int TrimCharsW(WCHAR* text, int mode, const WCHAR* set);

// A new text (free with free()) with up to maximum matches (-1 all)
// replaced; whole-word mode replaces only tokens equal to find.
WCHAR* ReplaceSubstringAllocW(const WCHAR* text, const WCHAR* find, const WCHAR* replacement, int maximum,
                              int caseSensitive, int wholeWords);
void ReplaceSubstringW(WCHAR* buffer, int bufferSize, const WCHAR* find, const WCHAR* replacement, int maximum,
                       int caseSensitive, int wholeWords);
// Replaces the heap text *pointer with a copy of length characters of text
// (length < 1: all of it).
bool ReplaceStringA(char** pointer, const char* text, int length);

// Formats into a 32-character buffer with _snwprintf_s rules: maximumCount
// is the most characters to write, or -1 to cut at the buffer. Returns the
// characters written, or -1 on error or when cut.
int FormatShortText(WCHAR* buffer32, int maximumCount, const WCHAR* format, ...);

// "label|path" into its trimmed parts; without '|' the label is empty.
// label holds 260 characters, path 520; either may be null.
void SplitLabeledPath(const WCHAR* text, WCHAR* label, WCHAR* path);

// Replaces *owned (freed with free()) by a copy of [start, end); a null end
// means up to start's terminator. 0 for an end before the start or no memory.
int SetStringRangeW(WCHAR** owned, const WCHAR* start, const WCHAR* end);
