/*
 * Keeps a narrow string in a code page chosen at construction, in a heap block that the object
 * owns and reuses while it is large enough. Both setters go through Reserve, which discards the
 * old text when it has to grow, and then write the new text and its terminator. Two free functions
 * convert between wide and ANSI text in buffers of the caller.
 */
#include "foundation/Strings.h"

#include <cstdlib>
#include <cstring>

#include "CodePageFlags.h"
#include "platform/codepage.h"
#include "platform/wstr.h"

namespace {

// Rounds up to whole blocks of 32: 32 stays 32 and 33 becomes 64.
int RoundUp32(int n) { return (n + 31) / 32 * 32; }


} // namespace

CMString::CMString(int cp) : codePage(cp) {}

// A constructor cannot return the setter's result; if the block could not be allocated, text is
// null.
CMString::CMString(const char* t, int cp) : codePage(cp) { SetText(t, -1); }

CMString::CMString(const WCHAR* t, int cp) : codePage(cp) { FromWide(t, -1); }

CMString::~CMString() { Empty(); }

// n includes the terminator. A new block is uninitialised, so the caller must write the text at
// once; on failure text is null and capacity 0.
bool CMString::Reserve(int n)
{
    if (n < capacity) return true;
    std::free(text);
    text = nullptr;
    capacity = 0;
    // The upper bound keeps the rounding, which adds 31, from overflowing an int.
    if (n < 0 || n > INT32_MAX - 32) return false;
    const int size = RoundUp32(n == 0 ? 1 : n);
    text = static_cast<char*>(std::malloc(static_cast<size_t>(size)));
    if (!text) return false;
    capacity = size;
    return true;
}

bool CMString::SetText(const char* t, int n)
{
    if (!t) {
        Empty();
        return true;
    }
    if (n < 0) n = static_cast<int>(std::strlen(t));
    // Reserving may free our own block, so a self-copy goes through a copy.
    char* copy = nullptr;
    if (text && t >= text && t < text + capacity) {
        copy = static_cast<char*>(std::malloc(static_cast<size_t>(n) + 1));
        if (!copy) return false;
        std::memcpy(copy, t, static_cast<size_t>(n));
        t = copy;
    }
    const bool ok = Reserve(n + 1);
    if (ok) {
        std::memcpy(text, t, static_cast<size_t>(n));
        text[n] = 0;
    }
    std::free(copy);
    return ok;
}

bool CMString::FromWide(const WCHAR* t, int n)
{
    if (!t) {
        Empty();
        return true;
    }
    if (n < 0) n = static_cast<int>(WcsLen(t));
    // The same flags serve both calls, so the size measured first fits the bytes written second.
    const DWORD flags = WideConversionFlags(codePage);
    const int size = n > 0 ? WideCharToMultiByte(static_cast<UINT>(codePage), flags, t, n, nullptr, 0, nullptr, nullptr) : 0;
    if (!Reserve(size + 1)) return false;
    const int written =
        n > 0 ? WideCharToMultiByte(static_cast<UINT>(codePage), flags, t, n, text, capacity, nullptr, nullptr) : 0;
    // With an explicit length WideCharToMultiByte writes no terminator, so it is added here;
    // Reserve was asked for one byte more.
    text[written > 0 ? written : 0] = 0;
    return true;
}

void CMString::Empty()
{
    std::free(text);
    text = nullptr;
    capacity = 0;
}

int WideToAnsi(const WCHAR* t, char* buffer, int bufferSize)
{
    if (!buffer || bufferSize <= 0) return 0;
    if (!t) {
        buffer[0] = 0;
        return 0;
    }
    // The length -1 converts the terminator too, so the result counts it: "ab" gives 3. When the
    // buffer is too small the call returns 0, and the next line makes sure that the buffer still
    // ends in a zero.
    const int written = WideCharToMultiByte(CP_ACP, WideConversionFlags(CP_ACP), t, -1, buffer, bufferSize, nullptr, nullptr);
    if (written <= 0) buffer[bufferSize - 1] = 0;
    return written > 0 ? written : 0;
}

int AnsiToWide(const char* t, WCHAR* buffer, int bufferSize)
{
    if (!buffer || bufferSize <= 0) return 0;
    if (!t) {
        buffer[0] = 0;
        return 0;
    }
    const int written = MultiByteToWideChar(CP_ACP, NarrowConversionFlags(CP_ACP), t, -1, buffer, bufferSize);
    if (written <= 0) buffer[bufferSize - 1] = 0;
    return written > 0 ? written : 0;
}
