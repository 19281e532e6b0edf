// Recognising what a stored file holds from its first bytes.
#pragma once

#include <cstdint>

#include "platform/wintypes.h"

// 1 and the uncompressed and compressed sizes (each output optional) when
// the bytes are more than 30 and begin with a zip local file header.
int ParseZipLocalHeader(const BYTE* bytes, DWORD length, uint64_t* uncompressed, uint64_t* compressed, void* reserved);
// 1 encrypted-file header (size = original size), 2 zip local file header
// (size = first entry's uncompressed size), 0 neither (size unchanged).
int ParseStoredFileHeader(const BYTE* bytes, DWORD length, uint64_t* size, void* reserved1, void* reserved2);
// The zip test on the first 286 bytes of a file; 0 when it cannot be read.
int ProbeZipFile(const WCHAR* path, uint64_t* uncompressed, uint64_t* compressed, void* reserved);
