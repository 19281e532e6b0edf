/*
 * Stores numbers and texts in a stream in a fixed byte order, independent of the machine. The
 * wider forms are built on the narrower ones, down to a whole-transfer write and read, so a short
 * transfer at the bottom fails the entire field. Fields carry no tags, so a reader must fetch them
 * in the order they were written.
 */
#include "SharedResumeStreams.h"

#include "filesys/SharedReadWriteFile.h"
#include "platform/wstr.h"

namespace resumeio {

bool Put(IStream* s, const void* data, ULONG size)
{
    ULONG done = 0;
    return SUCCEEDED(s->Write(data, size, &done)) && done == size;
}

bool Get(IStream* s, void* data, ULONG size)
{
    ULONG done = 0;
    return SUCCEEDED(s->Read(data, size, &done)) && done == size;
}

bool Put32(IStream* s, DWORD v)
{
    // 0x01020304 is written as 04 03 02 01.
    const BYTE b[4] = {static_cast<BYTE>(v), static_cast<BYTE>(v >> 8), static_cast<BYTE>(v >> 16),
                       static_cast<BYTE>(v >> 24)};
    return Put(s, b, 4);
}

bool Get32(IStream* s, DWORD& v)
{
    BYTE b[4];
    if (!Get(s, b, 4)) return false;
    // The top byte is widened first; shifted as an int, a value from 0x80 up would reach the sign
    // bit.
    v = b[0] | (b[1] << 8) | (b[2] << 16) | (static_cast<DWORD>(b[3]) << 24);
    return true;
}

bool Put64(IStream* s, ULONGLONG v) { return Put32(s, static_cast<DWORD>(v)) && Put32(s, static_cast<DWORD>(v >> 32)); }

bool Get64(IStream* s, ULONGLONG& v)
{
    DWORD lo = 0, hi = 0;
    if (!Get32(s, lo) || !Get32(s, hi)) return false;
    v = lo | (static_cast<ULONGLONG>(hi) << 32);
    return true;
}

bool PutText(IStream* s, const WCHAR* text)
{
    // Null and empty texts are both written as a bare length of 0, so reading cannot tell them
    // apart.
    const size_t n = text ? WcsLen(text) : 0;
    if (n > kResumeMaxTextLength || !Put32(s, static_cast<DWORD>(n))) return false;
    if (n == 0) return true;
    std::string bytes;
    bytes.reserve((n + 1) * 2);
    // The loop includes n itself, which writes the terminator.
    for (size_t i = 0; i <= n; ++i) {
        bytes.push_back(static_cast<char>(text[i]));
        bytes.push_back(static_cast<char>(text[i] >> 8));
    }
    return Put(s, bytes.data(), static_cast<ULONG>(bytes.size()));
}

bool GetText(IStream* s, std::u16string& out, bool& present, size_t keep)
{
    out.clear();
    present = false;
    DWORD n = 0;
    // The length is checked before it sizes the buffer.
    if (!Get32(s, n) || n > kResumeMaxTextLength) return false;
    if (n == 0) return true;
    std::string bytes(static_cast<size_t>(n + 1) * 2, '\0');
    if (!Get(s, bytes.data(), static_cast<ULONG>(bytes.size()))) return false;
    // With n = 2 the buffer has 6 bytes and the terminator sits at 4 and 5.
    if (bytes[2 * n] != 0 || bytes[2 * n + 1] != 0) return false;
    // The whole text has been read by now, so a smaller keep does not shift the next field.
    for (DWORD i = 0; i < n && out.size() < keep; ++i)
        out.push_back(static_cast<WCHAR>(static_cast<BYTE>(bytes[2 * i]) | (static_cast<BYTE>(bytes[2 * i + 1]) << 8)));
    present = true;
    return true;
}

} // namespace resumeio
