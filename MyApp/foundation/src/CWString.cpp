#include "foundation/Strings.h"

#include <cstdlib>
#include <cstring>

#include "CodePageFlags.h"
#include "platform/codepage.h"
#include "platform/wstr.h"

CWString::CWString(int cp) : codePage(cp) {}

CWString::CWString(const char* t, int cp) : codePage(cp) { FromMultiByte(t, -1); }

CWString::CWString(const WCHAR* t, int cp) : codePage(cp) { SetText(t, -1); }

CWString::~CWString() { Empty(); }

bool CWString::Reserve(int n)
{
    if (n < capacity) return true;
    std::free(text);
    text = nullptr;
    capacity = 0;
    if (n < 0 || n > INT32_MAX / 2 - 32) return false;
    const int size = ((n == 0 ? 1 : n) + 31) / 32 * 32;
    text = static_cast<WCHAR*>(std::malloc(static_cast<size_t>(size) * sizeof(WCHAR)));
    if (!text) return false;
    capacity = size;
    text[0] = 0;
    return true;
}

void CWString::SetText(const WCHAR* t, int n)
{
    if (t && t == text) return;
    if (!t) {
        Empty();
        return;
    }
    if (n < 0) n = static_cast<int>(WcsLen(t));
    WCHAR* copy = nullptr;
    if (text && t > text && t < text + capacity) {
        copy = static_cast<WCHAR*>(std::malloc((static_cast<size_t>(n) + 1) * sizeof(WCHAR)));
        if (!copy) {
            Empty();
            return;
        }
        std::memcpy(copy, t, static_cast<size_t>(n) * sizeof(WCHAR));
        t = copy;
    }
    if (Reserve(n + 1)) {
        std::memcpy(text, t, static_cast<size_t>(n) * sizeof(WCHAR));
        text[n] = 0;
    }
    std::free(copy);
}

void CWString::FromMultiByte(const char* t, int n)
{
    if (!t) {
        Empty();
        return;
    }
    if (n < 0) n = static_cast<int>(std::strlen(t));
    const DWORD flags = NarrowConversionFlags(codePage);
    const int size = n > 0 ? MultiByteToWideChar(static_cast<UINT>(codePage), flags, t, n, nullptr, 0) : 0;
    if (!Reserve(size + 1)) return;
    const int written = n > 0 ? MultiByteToWideChar(static_cast<UINT>(codePage), flags, t, n, text, capacity) : 0;
    text[written > 0 ? written : 0] = 0;
}

CWString& CWString::AssignMultiByte(const char* t)
{
    FromMultiByte(t, -1);
    return *this;
}

CWString& CWString::Assign(const CWString& other)
{
    if (other.text == text) return *this;
    Empty();
    codePage = other.codePage;
    SetText(other.text, -1);
    return *this;
}

void CWString::Empty()
{
    std::free(text);
    text = nullptr;
    capacity = 0;
}
