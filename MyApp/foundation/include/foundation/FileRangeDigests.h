// CRC-32, MD5 and SHA-256 of a byte range [start, end) of a file; end -1
// (or any end before start) means to the end of the file. Nonzero on
// success. The open-file forms read from start and put the file pointer
// back where it was; the digest is written also when a read fails (of the
// bytes read until then; of no data when the seek failed).
#pragma once

#include <cstdint>

#include "platform/wintypes.h"

int Crc32FileRange(HANDLE file, LONGLONG start, LONGLONG end, uint32_t* crc);
int Md5FileRange(HANDLE file, LONGLONG start, LONGLONG end, uint8_t* digest16);
int Sha256FileRange(HANDLE file, LONGLONG start, LONGLONG end, uint8_t* digest32);

// Open the file for reading with read sharing (then with read and write
// sharing), run the form above, close. 0 when the file cannot be opened.
int Crc32FileRangeByName(const WCHAR* path, LONGLONG start, LONGLONG end, uint32_t* crc);
int Md5FileRangeByName(const WCHAR* path, LONGLONG start, LONGLONG end, uint8_t* digest16);
int Sha256FileRangeByName(const WCHAR* path, LONGLONG start, LONGLONG end, uint8_t* digest32);
