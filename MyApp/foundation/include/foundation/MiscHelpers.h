// Small helpers several subsystems share: size texts, time comparison with
// a tolerance, the word XOR of header fields, numbered names, the clipboard
// and a one-file zip archive.
#pragma once

#include "platform/wintypes.h"

// "999", "1,000", "97.65 KB", "1.000 MB" ...: units from the string
// resources 6201-6204 (only "TB" has a built-in fallback); all bits set
// (an unknown size) gives an empty text. Cut to the buffer.
void FormatSize(ULONGLONG bytes, LPWSTR buffer, int size);

// The earliest time the ext file systems keep (signed 32-bit seconds,
// 1901-12-13 20:45:52 UTC): an earlier time set there is kept as this one.
constexpr ULONGLONG kEarliestExtFileTime = (11644473600ULL - 2147483648ULL) * 10000000ULL;

// 0 when equal within the tolerance (100 ns units), 1 when the first is
// later, -1 when earlier. Tolerance 0 compares exactly. Two times both at
// or before the earliest an ext file system keeps (kEarliestExtFileTime)
// are equal: that is where a local copy of either stands.
int CompareFileTimeTolerance(const FILETIME* a, const FILETIME* b, ULONGLONG tolerance);

// XORs 32-bit words (little-endian) from the first byte while the offset is
// below count, so the last word is done whole: the buffer must hold count
// rounded up to 4. Returns that rounded count (0 for count <= 0). Its own
// inverse.
int XorDwords(void* buffer, int count, DWORD value);

// Raises the number in text by one, walking from its end (base 16, 8, or
// anything else for 10; other characters are skipped). "Folder 9" becomes
// "Folder 10", "Folder" becomes "Folder1". 0 when a carry needs a place the
// buffer (size characters) lacks; the digits are then all '0'.
int IncrementNumberText(LPWSTR text, int size, int base);

// The text with its terminator as CF_UNICODETEXT; 0 for a null or empty
// text or when the clipboard cannot be opened.
BOOL CopyTextToClipboard(HWND owner, LPCWSTR text);

// A new archive at archivePath holding the one file under its bare name.
bool ZipSingleFile(LPCWSTR archivePath, LPCWSTR filePath);
