// Reading and writing the little-endian fields and texts of the resume
// streams.
#pragma once

#include <string>

#include "platform/istream.h"

namespace resumeio {

// Whole writes and reads: a short transfer counts as failure.
bool Put(IStream* s, const void* data, ULONG size);
bool Get(IStream* s, void* data, ULONG size);
bool Put32(IStream* s, DWORD v);
bool Get32(IStream* s, DWORD& v);
bool Put64(IStream* s, ULONGLONG v);
bool Get64(IStream* s, ULONGLONG& v);
// A text: u32 length in characters, then (when not 0) the characters and
// their NUL, UTF-16LE. Reading fails above `limit` characters, on a short
// read and on a missing terminator; at most `keep` characters are kept.
bool PutText(IStream* s, const WCHAR* text);
bool GetText(IStream* s, std::u16string& out, bool& present, size_t keep = ~size_t{0});

} // namespace resumeio
